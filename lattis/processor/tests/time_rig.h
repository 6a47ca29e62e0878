#pragma once
// A LATTIS processor for the Time tests: the LinkedProcessor (a recording
// peer stands in for the controller; requests are built by hand, replies
// read back from inside the same notify), challenged once, with the Time
// records built and exchanged; audio runs through TransportRig::run.
#include <cstdint>
#include <optional>
#include <utility>

#include "lattis/messages/time_codecs.h"
#include "lattis/processor/processor.h"
#include "lattis/processor/tests/private_peer.h"

namespace lattis_test {

class TimeRig : public LinkedProcessor {
public:
    static constexpr std::uint64_t kTokenA = 0x7A;
    static constexpr std::uint64_t kTokenB = 0x7B;

    explicit TimeRig(double rate = 48000.0, std::int32_t maxBlock = 512)
        : LinkedProcessor(rate, maxBlock, kTokenA, kTokenB) {}

    const lattismodule::TimeState& time() { return processor().timeState(); }

    bool challenge(std::uint64_t tokenB = kTokenB) { return LinkedProcessor::challenge(kTokenA, tokenB); }

    // --- Time records -----------------------------------------------------
    lattis_fixed_control::Packet fixedRequest() {
        lattis_fixed_control::Packet p;
        p.controllerSession = kTokenA;
        p.processorSession = session();
        p.challengeToken = tokenB();
        p.sequence = ++sequence_;
        return p;
    }
    std::optional<lattis_fixed_control::Packet> fixed(const char* id, const lattis_fixed_control::Packet& p) {
        auto m = message(id);
        if (!lattis_fixed_control::write(m, p)) return std::nullopt;
        deliver(m);
        if (!replied()) return std::nullopt;
        lattis_fixed_control::Packet reply;
        if (!lattis_fixed_control::read(last(), lattis_fixed_control::replyId, reply)) return std::nullopt;
        lastStamp = lattis_edited_preview::readStamp(last());
        return reply;
    }
    std::optional<lattis_fixed_control::Packet> read() { return fixed(lattis_fixed_control::readId, fixedRequest()); }
    // Prepare against the current revision: while stopped, or while running
    // (prepareActive with the processing epoch of `observed`).
    std::optional<lattis_fixed_control::Packet> prepare(const lattis_new_time::Plan& plan, bool running = false) {
        const auto state = read();
        if (!state) return std::nullopt;
        auto p = fixedRequest();
        p.baseRevision = state->revision;
        p.plan = plan;
        if (running) p.processingEpoch = state->processingEpoch;
        return fixed(running ? lattis_fixed_control::prepareActiveId : lattis_fixed_control::prepareId, p);
    }
    std::optional<lattis_fixed_control::Packet> stage(const lattis_new_time::Plan& plan, std::uint64_t kind) {
        const auto state = read();
        if (!state) return std::nullopt;
        auto p = fixedRequest();
        p.baseRevision = state->revision;
        p.plan = plan;
        p.inactive = state->inactive;
        p.arrangement = kind;
        p.arrangementRevision = state->arrangementRevision;
        return fixed(lattis_fixed_control::stageArrangementId, p);
    }

    lattis_fixed_trigger::Packet triggerRequest() {
        lattis_fixed_trigger::Packet p;
        p.controllerSession = kTokenA;
        p.processorSession = session();
        p.challengeToken = tokenB();
        p.sequence = ++sequence_;
        return p;
    }
    std::optional<lattis_fixed_trigger::Packet> trigger(bool submit, const lattis_fixed_trigger::Packet& p) {
        auto m = message(submit ? lattis_fixed_trigger::submitId : lattis_fixed_trigger::readId);
        lattis_fixed_trigger::write(m, p);
        deliver(m);
        if (!replied()) return std::nullopt;
        lattis_fixed_trigger::Packet reply;
        if (!lattis_fixed_trigger::read(last(), lattis_fixed_trigger::replyId, reply)) return std::nullopt;
        return reply;
    }
    std::optional<lattis_fixed_trigger::Packet> readTrigger() { return trigger(false, triggerRequest()); }
    // Submits against a fresh read.
    std::optional<lattis_fixed_trigger::Packet> submitTrigger() {
        const auto state = readTrigger();
        if (!state) return std::nullopt;
        auto p = triggerRequest();
        p.planRevision = state->planRevision;
        p.activationEpoch = state->activationEpoch;
        p.trigger = state->trigger;
        return trigger(true, p);
    }

    std::optional<lattis_edited_preview::Packet> preview(const lattis_edited_preview::Packet& p) {
        auto m = message(lattis_edited_preview::submitId);
        if (!lattis_edited_preview::write(m, p)) return std::nullopt;
        deliver(m);
        if (!replied()) return std::nullopt;
        lattis_edited_preview::Packet reply;
        if (!lattis_edited_preview::read(last(), false, reply)) return std::nullopt;
        return reply;
    }
    // An edited preview against a fresh read reply (its stamp).
    lattis_edited_preview::Packet previewRequest(const lattis_new_time::Plan& plan) {
        const auto state = read();
        lattis_edited_preview::Packet p;
        p.authority = {kTokenA, session(), tokenB(), 5, 6, ++editSequence_, state ? state->revision : 0,
                       state ? state->processingEpoch : 0, lastStamp.first, lastStamp.second};
        p.plan = plan;
        p.plan.onTrigger = 1;
        return p;
    }
    std::optional<lattis_edited_preview::Completion> completion(const lattis_edited_preview::Packet& admitted) {
        lattis_edited_preview::Completion c;
        c.authority = admitted.authority;
        c.admission = admitted.admission;
        c.completionSequence = ++completionSequence_;
        auto m = message(lattis_edited_preview::completionReadId);
        if (!lattis_edited_preview::writeCompletion(m, c)) return std::nullopt;
        deliver(m);
        if (!replied()) return std::nullopt;
        lattis_edited_preview::Completion reply;
        if (!lattis_edited_preview::readCompletion(last(), false, reply)) return std::nullopt;
        return reply;
    }

    std::pair<std::uint64_t, std::uint64_t> lastStamp{0, 0};

private:
    std::uint64_t sequence_ = 0;
    std::uint64_t editSequence_ = 0;
    std::uint64_t completionSequence_ = 0;
};

}  // namespace lattis_test
