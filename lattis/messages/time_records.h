#pragma once
// In-memory forms of the Time records: the Time control record ("fixed"),
// the Time trigger record ("trigger") and the edited-preview records
// ("editedPreview", "previewCompletion"). Their byte forms and codecs are
// in time_codecs.h.
#include <cstdint>

#include "lattis/processor/time/time_plan.h"

namespace lattis_fixed_control {

// 0 none; 1 and 2 the two kinds of staged arrangement.
using Arrangement = std::uint64_t;

struct Packet {
    std::uint64_t controllerSession = 0;
    std::uint64_t processorSession = 0;
    std::uint64_t challengeToken = 0;
    std::uint64_t sequence = 0;
    std::uint64_t baseRevision = 0;
    std::uint64_t revision = 0;
    std::uint64_t planRevision = 0;
    std::uint64_t status = 0;  // reply: 1 read, 2 installed, 3 refused, 5 accepted
    std::uint8_t inactive = 0;
    lattis_new_time::Plan plan{};
    double processRate = 0.0;
    std::uint64_t installState = 0;
    std::uint64_t processingEpoch = 0;
    Arrangement arrangement = 0;
    std::uint64_t arrangementRevision = 0;
    std::uint8_t staged = 0;

    bool operator==(const Packet& other) const = default;
};

}  // namespace lattis_fixed_control

namespace lattis_fixed_trigger {

struct Packet {
    std::uint64_t controllerSession = 0;
    std::uint64_t processorSession = 0;
    std::uint64_t challengeToken = 0;
    std::uint64_t sequence = 0;
    std::uint64_t planRevision = 0;
    std::uint64_t activationEpoch = 0;
    std::uint64_t trigger = 0;
    std::uint64_t status = 0;  // 0..10; the controller marks its cache 9 while a request is in flight
    std::int64_t landingSample = -1;
    std::int64_t landedSample = -1;

    bool operator==(const Packet& other) const = default;
};

}  // namespace lattis_fixed_trigger

namespace lattis_edited_preview {

struct Authority {
    std::uint64_t controllerSession = 0;
    std::uint64_t processorSession = 0;
    std::uint64_t challengeToken = 0;
    std::uint64_t claimToken = 0;
    std::uint64_t claimOwner = 0;
    std::uint64_t editSequence = 0;
    std::uint64_t revision = 0;
    std::uint64_t processingEpoch = 0;
    std::uint64_t stampEpoch = 0;
    std::uint64_t stampGeneration = 0;

    bool operator==(const Authority& other) const = default;
};

struct Packet {
    Authority authority{};
    lattis_new_time::Plan plan{};
    std::uint64_t status = 0;     // 0 submit, 1 admitted, 2 refused
    std::uint64_t admission = 0;  // non-zero exactly when admitted

    bool operator==(const Packet& other) const = default;
};

struct Completion {
    Authority authority{};
    std::uint64_t admission = 0;
    std::uint64_t completionSequence = 0;
    std::int64_t landing = -1;
    std::uint64_t status = 0;  // 0 request, 1 not landed yet, 2 landed, 3 failed

    bool operator==(const Completion& other) const = default;
};

}  // namespace lattis_edited_preview
