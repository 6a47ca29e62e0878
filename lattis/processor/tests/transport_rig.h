#pragma once
// A LATTIS processor with a stereo main input, a stereo side-chain and a
// stereo output, run block by block on a 120 BPM host transport, and the
// signals the Time tests hear through it: the main input is the sample
// index scaled (so a replayed frame tells where it was captured), Depth is
// at 0 dB (unity gain), and "Time Trigger" points can be automated at
// absolute samples. The rigs built on it set the processor up (alone with a
// scripted peer, or with its controller through hosting's PluginInstance).
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "hosting/com.h"
#include "hosting/process_data.h"
#include "hosting/transport.h"
#include "lattis/messages/time_codecs.h"
#include "lattis/processor/parameters.h"
#include "lattis/processor/processor.h"
#include "testsupport/allocation_counter.h"

namespace lattis_test {

// The input at absolute sample t: distinct for every sample of a run, so a
// replayed frame tells where it was captured.
inline float timeInput(std::int64_t t) { return static_cast<float>((t % 200000) + 1) * 1e-6f; }

// A mapped plan at 48 kHz, 120 BPM, one beat (24000 frames): the second
// half of the capture, then the first half backwards (ramped in over 4
// frames), then frame 1000 held.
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

class TransportRig {
public:
    static constexpr int kDepth = 3;  // model index of "Depth"

    TransportRig(double rate, std::int32_t maxBlock)
        : processor_(vask::hosting::owned(new lattismodule::Processor())),
          buffers_({2, 2}, {2}, maxBlock),
          transport_(rate, 120.0),
          builder_(buffers_, &transport_),
          maxBlock_(maxBlock) {}

    lattismodule::Processor& processor() const { return *processor_; }
    vask::hosting::Transport& transport() { return transport_; }
    vask::hosting::ProcessDataBuilder& builder() { return builder_; }

    // Runs `total` samples in blocks of `block` (at most the maximum block);
    // the first block of the rig sets Depth to 0 dB. `triggers` holds
    // "Time Trigger" points at absolute samples. Keeps the output when
    // `record` is set and counts allocations inside process.
    struct Point {
        std::int64_t sample;
        double value;
    };
    void run(std::int64_t total, std::int32_t block = 512, const std::vector<Point>& triggers = {}) {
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
            for (; next < triggers.size() && triggers[next].sample < position + n; ++next) {
                if (triggers[next].sample >= position)
                    builder_.inputChanges().addPoint(lattismodule::Processor::kTimeTriggerId,
                                                     static_cast<std::int32_t>(triggers[next].sample - position),
                                                     triggers[next].value);
            }
            auto& data = builder_.build(n);
            for (std::int32_t i = 0; i < n; ++i) {
                data.inputs[0].channelBuffers32[0][i] = input ? input(position + i, 0) : timeInput(position + i);
                data.inputs[0].channelBuffers32[1][i] = input ? input(position + i, 1) : -timeInput(position + i);
                data.inputs[1].channelBuffers32[0][i] = 0.0f;
                data.inputs[1].channelBuffers32[1][i] = 0.0f;
            }
            {
                vask::testing::ScopedAllocationCounter counter;
                lastResult = processor_->process(data);
                allocations += counter.count();
            }
            for (std::int32_t i = 0; i < n && record; ++i) {
                out.push_back(data.outputs[0].channelBuffers32[0][i]);
                outRight.push_back(data.outputs[0].channelBuffers32[1][i]);
                at.push_back(position + i);
            }
            builder_.nextBlock();
            done += n;
        }
    }
    // The output at absolute sample t (the last rendered one there), or -1.
    float outAt(std::int64_t t) const {
        // Rendered on a transport that ran from 0 without a stop or a jump,
        // sample t is entry t.
        if (!at.empty() && at.front() == 0 && at.back() + 1 == static_cast<std::int64_t>(at.size()))
            return t >= 0 && t <= at.back() ? out[static_cast<std::size_t>(t)] : -1.0f;
        for (std::size_t k = out.size(); k-- > 0;)
            if (at[k] == t) return out[k];
        return -1.0f;
    }
    // The absolute sample at which the output first differs from the input
    // from sample `from` on (where a replay became audible), or -1.
    std::int64_t firstReplayed(std::int64_t from = 0) const {
        for (std::size_t k = 0; k < out.size(); ++k)
            if (at[k] >= from && out[k] != timeInput(at[k])) return at[k];
        return -1;
    }

    // The main input at (project sample, channel); the scaled sample index
    // (negated on the right) when empty.
    std::function<float(std::int64_t, int)> input;
    bool record = true;            // keep the output (off for long runs)
    std::vector<float> out;        // channel 0 of every rendered sample
    std::vector<float> outRight;   // channel 1
    std::vector<std::int64_t> at;  // the project sample of each
    std::size_t allocations = 0;
    Steinberg::tresult lastResult = Steinberg::kResultOk;

private:
    Steinberg::IPtr<lattismodule::Processor> processor_;
    vask::hosting::ProcessBuffers buffers_;
    vask::hosting::Transport transport_;
    vask::hosting::ProcessDataBuilder builder_;
    std::int32_t maxBlock_;
    bool depthSet_ = false;
};

}  // namespace lattis_test
