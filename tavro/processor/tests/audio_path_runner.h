#pragma once
// Drives an AudioPath the way the processor does, without VST3 glue: host
// blocks of a chosen size, parameter lanes turned into each block's queues
// as a host sends automation (every breakpoint at its offset, and where a
// ramp crosses the block's end a point at its last sample), a side-chain.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "hosting/parameter_changes.h"
#include "tavro/processor/audio_path.h"
#include "testsupport/allocation_counter.h"
#include "testsupport/test_signals.h"

namespace tavro::vst3::testing {

// One automated parameter: breakpoints (sample, normalized value); linear
// lanes ramp between breakpoints, stepped ones jump at them.
struct Lane {
    params::ParameterId id = 0;
    std::vector<std::pair<std::int64_t, double>> points;
    bool linear = false;

    double valueAt(std::int64_t at) const {
        double v = points.front().second;
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (points[i].first > at) {
                if (linear && i > 0) {
                    const auto& [a, va] = points[i - 1];
                    const auto& [b, vb] = points[i];
                    return va + (vb - va) * static_cast<double>(at - a) / static_cast<double>(b - a);
                }
                return v;
            }
            v = points[i].second;
        }
        return v;
    }
};

struct Signal {
    std::vector<double> left, right;
    std::vector<double> keyLeft, keyRight;  // empty: no side-chain
};

// Program-like material at 48 kHz: kicks on a sweep on the left, noise
// bursts on the sweep on the right.
inline Signal program(double seconds, double level = 1.0) {
    constexpr double rate = 48000.0;
    const auto sweep = vask::testing::sineSweep(rate, seconds, 40.0, 16000.0, 0.25f);
    const auto kicks = vask::testing::kickPattern(rate, seconds, 120.0, 0.7f);
    const auto bursts = vask::testing::noiseBursts(rate, seconds, 0.05, 0.03, {0.4f, 0.05f, 0.2f}, 5u);
    Signal s;
    for (std::size_t i = 0; i < sweep.size(); ++i) {
        s.left.push_back(level * (kicks[i] + sweep[i]));
        s.right.push_back(level * (bursts[i] + sweep[i]));
    }
    return s;
}

class PathRunner {
public:
    PathRunner() : path(std::make_unique<AudioPath>()), cursors(std::make_unique<ParameterCursors>()) {}

    bool activate(double rate, int channels, std::uint8_t flags, bool offline = true) {
        rate_ = rate;
        channels_ = channels;
        AudioSetup setup;
        setup.sampleRate = rate;
        setup.channels = channels;
        setup.offline = offline;
        if (!path->activate(setup, flags)) return false;
        path->startProcessing();
        return true;
    }

    // Sets values before activation as a loaded state would (parameter-only call).
    void set(params::ParameterId id, double normalized) {
        path->applyHostParameter(params::indexOf(id), params::snapNormalized(id, normalized));
        path->applyDirtySettings();
    }
    void setPlain(params::ParameterId id, double plain) { set(id, params::toNormalized(id, plain)); }
    // Every value of `values` that differs from the one in force.
    void setAll(const params::ParameterValues& values) {
        for (std::size_t i = 0; i < values.size(); ++i)
            if (values[i] != path->values()[i]) set(params::idAt(i), values[i]);
    }

    template <typename Sample = double>
    Signal run(const Signal& in, std::int32_t block, const std::vector<Lane>& lanes = {}, bool offlineMode = false,
               bool telemetry = false) {
        const std::size_t total = in.left.size();
        Signal out;
        out.left.assign(total, 0.0);
        out.right.assign(total, 0.0);
        std::vector<Sample> inL(static_cast<std::size_t>(block)), inR(inL.size()), outL(inL.size()), outR(inL.size());
        std::vector<Sample> keyL(inL.size()), keyR(inL.size());
        vask::hosting::ParameterChanges changes(64, 64);
        for (std::size_t pos = 0; pos < total;) {
            const auto n = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(block), total - pos));
            for (std::int32_t i = 0; i < n; ++i) {
                inL[i] = static_cast<Sample>(in.left[pos + i]);
                inR[i] = static_cast<Sample>(in.right.empty() ? 0.0 : in.right[pos + i]);
                if (!in.keyLeft.empty()) {
                    keyL[i] = static_cast<Sample>(in.keyLeft[pos + i]);
                    keyR[i] = static_cast<Sample>(in.keyRight.empty() ? 0.0 : in.keyRight[pos + i]);
                }
            }
            changes.clear();
            for (const Lane& lane : lanes) {
                for (const auto& [at, value] : lane.points)
                    if (at >= static_cast<std::int64_t>(pos) && at < static_cast<std::int64_t>(pos) + n)
                        changes.addPoint(lane.id, static_cast<Steinberg::int32>(at - static_cast<std::int64_t>(pos)), value);
                const std::int64_t last = static_cast<std::int64_t>(pos) + n - 1;
                if (lane.linear && lane.points.front().first < last && lane.points.back().first > last)
                    changes.addPoint(lane.id, n - 1, lane.valueAt(last));
            }
            const Sample* ins[2] = {inL.data(), inR.data()};
            Sample* outs[2] = {outL.data(), outR.data()};
            const Sample* keys[2] = {keyL.data(), keyR.data()};
            AudioBlock<Sample> b;
            b.input = ins;
            b.output = outs;
            if (!in.keyLeft.empty()) {
                b.key = keys;
                b.keyChannels = in.keyRight.empty() ? 1 : 2;
            }
            b.frames = n;
            b.offline = offlineMode;
            b.telemetryEnabled = telemetry;
            {
                vask::testing::ScopedAllocationCounter counter;
                path->takeHandOvers(latencyRequest);
                path->beginBlock();
                cursors->collect(&changes, path->values(), n);
                path->process(b, *cursors);
                path->publishBlockEnd();
                audioAllocations += counter.count();
            }
            for (std::int32_t i = 0; i < n; ++i) {
                out.left[pos + i] = static_cast<double>(outL[i]);
                out.right[pos + i] = channels_ == 2 ? static_cast<double>(outR[i]) : 0.0;
            }
            pos += static_cast<std::size_t>(n);
        }
        return out;
    }

    std::unique_ptr<AudioPath> path;
    std::unique_ptr<ParameterCursors> cursors;
    std::size_t audioAllocations = 0;  // made inside the path's block calls
    std::uint64_t latencyRequest = 0;  // the component's word handed to each block

private:
    double rate_ = 48000.0;
    int channels_ = 2;
};

}  // namespace tavro::vst3::testing
