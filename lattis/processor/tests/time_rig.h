#pragma once
// A LATTIS processor for the Time tests: linked to a recording peer that
// stands in for the controller (requests are built by hand, replies read
// back from inside the same notify), challenged once, and driven block by
// block on a host transport with a recognisable main input (the sample
// index), Depth at 0 dB (unity gain) and optional "Time Trigger" points.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "hosting/host_application.h"
#include "hosting/message.h"
#include "hosting/process_data.h"
#include "hosting/transport.h"
#include "lattis/controller/messages/challenge.h"
#include "lattis/controller/messages/time_codecs.h"
#include "lattis/processor/parameters.h"
#include "lattis/processor/processor.h"
#include "lattis/processor/tests/private_peer.h"
#include "testsupport/allocation_counter.h"

namespace lattis_test {

inline constexpr int kDepth = 3;  // model index of "Depth"

// The input at absolute sample t: distinct for every sample of a run, so a
// replayed frame tells where it was captured.
inline float timeInput(std::int64_t t) { return static_cast<float>((t % 200000) + 1) * 1e-6f; }

// A mapped plan at 48 kHz, 120 BPM, one beat (24000 frames): the second
// half of the capture, then the first half backwards, then frame 0 held.
inline lattis_new_time::Plan rearranged(std::int32_t landing = 0) {
    lattis_new_time::Plan p;
    p.mapped = 1;
    p.enabled = 1;
    p.musical = 1;
    p.landing = landing;
    p.beats = 1.0;
    p.sampleRate = 48000;
    p.tempo = 120;
    p.map.count = 3;
    p.map.slices[0] = {12000, 12000, 0, 1};
    p.map.slices[1] = {11000, 11999, 4, -1};
    p.map.slices[2] = {1000, 1000, 0, 0};
    return p;
}

// The input the rearranged map plays at position p after the landing, for
// a capture that began at absolute sample `capturedFrom`, ramps aside.
inline std::int64_t rearrangedSource(std::int64_t capturedFrom, std::int64_t p) {
    if (p < 12000) return capturedFrom + 12000 + p;
    if (p < 23000) return capturedFrom + 11999 - (p - 12000);
    return capturedFrom + 1000;
}

class TimeRig {
public:
    static constexpr std::uint64_t kTokenA = 0x7A;
    static constexpr std::uint64_t kTokenB = 0x7B;

    explicit TimeRig(double rate = 48000.0, std::int32_t maxBlock = 512)
        : host_(vask::hosting::HostApplication::create()),
          peer_(RecordingPeer::create()),
          buffers_({2, 2}, {2}, maxBlock),
          transport_(rate, 120.0),
          builder_(buffers_, &transport_),
          maxBlock_(maxBlock) {
        using namespace Steinberg::Vst;
        processor_ = vask::hosting::owned(new lattismodule::Processor());
        processor_->initialize(static_cast<IHostApplication*>(host_.get()));
        SpeakerArrangement ins[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
        SpeakerArrangement outs[1] = {SpeakerArr::kStereo};
        processor_->setBusArrangements(ins, 2, outs, 1);
        ProcessSetup setup{kRealtime, kSample32, maxBlock, rate};
        processor_->setupProcessing(setup);
        processor_->connect(peer_);
        challenge();
    }
    ~TimeRig() {
        processor_->setProcessing(false);
        processor_->setActive(false);
        processor_->disconnect(peer_);
        processor_->terminate();
    }

    lattismodule::Processor& processor() { return *processor_; }
    const lattismodule::TimeState& time() { return processor_->timeState(); }
    vask::hosting::Transport& transport() { return transport_; }
    RecordingPeer& peer() { return *peer_; }
    std::uint64_t session() const { return session_; }

    bool challenge(std::uint64_t tokenB = kTokenB) {
        auto m = message(lattis_challenge::requestId);
        lattis_challenge::write(m, {kTokenA, tokenB, 0, 0});
        if (deliver(m) != Steinberg::kResultOk) return false;
        lattis_challenge::Packet reply;
        if (!lattis_challenge::read(last(), lattis_challenge::replyId, reply)) return false;
        session_ = reply.session;
        tokenB_ = tokenB;
        return true;
    }
    void start() {
        processor_->setActive(true);
        processor_->setProcessing(true);
    }
    void stop() {
        processor_->setProcessing(false);
        processor_->setActive(false);
    }

    static Steinberg::IPtr<vask::hosting::Message> message(const char* id) {
        auto m = vask::hosting::Message::create();
        m->setMessageID(id);
        return m;
    }
    Steinberg::tresult deliver(Steinberg::Vst::IMessage* m) {
        before_ = peer_->received.size();
        return processor_->notify(m);
    }
    bool replied() const { return peer_->received.size() > before_; }
    Steinberg::Vst::IMessage* last() const { return peer_->received.empty() ? nullptr : peer_->received.back().get(); }

    // --- Time records -----------------------------------------------------
    lattis_fixed_control::Packet fixedRequest() {
        lattis_fixed_control::Packet p;
        p.controllerSession = kTokenA;
        p.processorSession = session_;
        p.challengeToken = tokenB_;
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
        p.processorSession = session_;
        p.challengeToken = tokenB_;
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
        p.authority = {kTokenA, session_, tokenB_, 5, 6, ++editSequence_, state ? state->revision : 0,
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

    // --- audio ------------------------------------------------------------------
    // Runs `total` samples in blocks of `block`; the first block of the rig
    // sets Depth to 0 dB. `triggerAt` holds absolute samples of "Time
    // Trigger" points (value, sample). Appends channel 0 of the output to
    // `out` and counts allocations inside process.
    struct TriggerPoint {
        std::int64_t sample;
        double value;
    };
    void run(std::int64_t total, std::int32_t block = 512, const std::vector<TriggerPoint>& triggerAt = {}) {
        std::size_t next = 0;
        std::int64_t done = 0;
        while (done < total) {
            const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(std::min(block, maxBlock_), total - done));
            const std::int64_t position = transport_.positionSamples();
            if (!depthSet_) {
                builder_.inputChanges().addPoint(vask::lattislab::HostParameters::ids[kDepth], 0,
                                                 vask::lattislab::Parameters::normalized(kDepth, 0.0f));
                depthSet_ = true;
            }
            for (; next < triggerAt.size() && triggerAt[next].sample < position + n; ++next) {
                if (triggerAt[next].sample >= position)
                    builder_.inputChanges().addPoint(lattismodule::Processor::kTimeTriggerId,
                                                     static_cast<std::int32_t>(triggerAt[next].sample - position),
                                                     triggerAt[next].value);
            }
            auto& data = builder_.build(n);
            for (std::int32_t i = 0; i < n; ++i) {
                const float x = timeInput(position + i);
                data.inputs[0].channelBuffers32[0][i] = x;
                data.inputs[0].channelBuffers32[1][i] = -x;
                data.inputs[1].channelBuffers32[0][i] = 0.0f;
                data.inputs[1].channelBuffers32[1][i] = 0.0f;
            }
            {
                vask::testing::ScopedAllocationCounter counter;
                lastResult = processor_->process(data);
                allocations += counter.count();
            }
            for (std::int32_t i = 0; i < n; ++i) {
                out.push_back(data.outputs[0].channelBuffers32[0][i]);
                at.push_back(position + i);
            }
            builder_.nextBlock();
            done += n;
        }
    }
    // The absolute sample at which the output first differs from the input
    // from sample `from` on (where a replay became audible), or -1.
    std::int64_t firstReplayed(std::int64_t from = 0) const {
        for (std::size_t k = 0; k < out.size(); ++k)
            if (at[k] >= from && out[k] != timeInput(at[k])) return at[k];
        return -1;
    }
    // The output at absolute sample t (the last rendered one there).
    float outAt(std::int64_t t) const {
        // Rendered on a transport that ran from 0 without a stop or a jump,
        // sample t is entry t.
        if (!at.empty() && at.front() == 0 && at.back() + 1 == static_cast<std::int64_t>(at.size()))
            return t >= 0 && t <= at.back() ? out[static_cast<std::size_t>(t)] : -1.0f;
        for (std::size_t k = out.size(); k-- > 0;)
            if (at[k] == t) return out[k];
        return -1.0f;
    }

    std::vector<float> out;         // channel 0 of every rendered sample
    std::vector<std::int64_t> at;   // the project sample of each
    std::size_t allocations = 0;
    Steinberg::tresult lastResult = Steinberg::kResultOk;
    std::pair<std::uint64_t, std::uint64_t> lastStamp{0, 0};

private:
    Steinberg::IPtr<vask::hosting::HostApplication> host_;
    Steinberg::IPtr<RecordingPeer> peer_;
    Steinberg::IPtr<lattismodule::Processor> processor_;
    vask::hosting::ProcessBuffers buffers_;
    vask::hosting::Transport transport_;
    vask::hosting::ProcessDataBuilder builder_;
    std::int32_t maxBlock_;
    std::uint64_t session_ = 0;
    std::uint64_t tokenB_ = 0;
    std::uint64_t sequence_ = 0;
    std::uint64_t editSequence_ = 0;
    std::uint64_t completionSequence_ = 0;
    std::size_t before_ = 0;
    bool depthSet_ = false;
};

}  // namespace lattis_test
