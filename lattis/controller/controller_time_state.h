#pragma once
// What the LATTIS controller keeps for the Time exchanges with the
// processor: the Time state and Time trigger caches the editor polls, the
// edited-preview claim, submission, receipt and completion, the admission
// stamp of the last NewFixed read reply, and the refresh that waits for a
// connection challenge. UI thread only (the private link's owner thread).
#include <cstdint>
#include <optional>

#include "lattis/messages/time_records.h"

namespace lattismodule {

struct ControllerTimeState {
    // Time state exchange (NewFixed). `timeState` is the last accepted
    // reply; while a request is on record, that request with status 4;
    // after a failure, the default record.
    bool timeSending = false;
    bool timeReceiving = false;
    bool timeRequestChanges = false;
    std::uint64_t timeSequence = 0;
    lattis_fixed_control::Packet timeState{};
    // The last change request (prepare, prepareActive, stage) whose answer
    // has not come yet (sequence 0: none). Its answer counts when it
    // comes, also after a refresh cleared the cache or another exchange
    // began a new challenge meanwhile (a host that delivers messages
    // later): the processor made the change all the same.
    lattis_fixed_control::Packet timeChange{};

    // Time trigger exchange (NewFixedTrigger); status 9 while a request is
    // on record.
    bool triggerSending = false;
    bool triggerReceiving = false;
    std::uint64_t triggerSequence = 0;
    lattis_fixed_trigger::Packet triggerState{};

    // Edited previews.
    std::uint64_t claimOwner = 0;
    std::uint64_t claimToken = 0;
    std::uint64_t editSequence = 0;
    bool submitSending = false;
    bool submitReceiving = false;
    bool completionSending = false;
    bool completionReceiving = false;
    std::uint64_t completionSequence = 0;
    std::optional<lattis_edited_preview::Completion> pendingCompletionRead;
    std::optional<lattis_edited_preview::Completion> completion;
    std::uint64_t stampEpoch = 0;
    std::uint64_t stampGeneration = 0;
    std::uint64_t stampSequence = 0;
    std::optional<lattis_edited_preview::Packet> pendingSubmit;
    std::optional<lattis_edited_preview::Packet> receipt;

    // Refresh: slot 9 restarted the challenge and waits for its answer.
    bool timeRefreshing = false;
    bool awaitingChallenge = false;
    std::uint64_t awaitSession = 0;
    std::uint64_t awaitToken = 0;

    // The claim, the stamp and every preview record go.
    void resetPreview() noexcept {
        claimOwner = claimToken = 0;
        stampEpoch = stampGeneration = stampSequence = 0;
        pendingSubmit.reset();
        receipt.reset();
        pendingCompletionRead.reset();
        completion.reset();
    }
};

}  // namespace lattismodule
