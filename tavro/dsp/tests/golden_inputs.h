#pragma once
// Inputs and helpers of the rack kernels' golden renders: the "program"
// signal from testsupport's deterministic generators, running a block entry
// over it, and turning the result into a render.
#include <algorithm>
#include <functional>
#include <vector>

#include "tavro/dsp/frames.h"
#include "testsupport/golden.h"
#include "testsupport/test_signals.h"

namespace tavro::dsp::testing {

struct GoldenInput {
    std::vector<double> left;
    std::vector<double> right;
    std::vector<KeyFrame> keys;  // empty: no key
};

inline std::vector<double> toDouble(const std::vector<float>& x) { return {x.begin(), x.end()}; }

inline std::vector<double> mixed(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<double> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = static_cast<double>(a[i]) + static_cast<double>(b[i]);
    return out;
}

// Kicks on the left, noise bursts at stepped levels on the right, a sweep under both.
inline GoldenInput programInput(double seconds, double rate = 48000.0) {
    using namespace vask::testing;
    const auto sweep = sineSweep(rate, seconds, 40.0, 16000.0, 0.2f);
    const auto kicks = kickPattern(rate, seconds, 240.0, 0.7f);
    const auto bursts = noiseBursts(rate, seconds, 0.03, 0.02, {0.5f, 0.05f, 0.2f, 0.01f}, 7u);
    return {mixed(kicks, sweep), mixed(bursts, sweep), {}};
}

inline vask::testing::GoldenRender toRender(const GoldenInput& in, double rate = 48000.0, int channels = 2) {
    vask::testing::GoldenRender r;
    r.sampleRate = rate;
    r.channels.resize(static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < in.left.size(); ++i) {
        r.channels[0].push_back(static_cast<float>(in.left[i]));
        if (channels > 1) r.channels[1].push_back(static_cast<float>(in.right[i]));
    }
    return r;
}

// Runs a block function over the input in blocks of `block` frames, in place.
inline void inBlocks(GoldenInput& in, const std::function<void(double*, double*, std::size_t, const KeyFrame*)>& run,
                     std::size_t block = 256) {
    for (std::size_t at = 0; at < in.left.size(); at += block) {
        const std::size_t n = std::min(block, in.left.size() - at);
        run(in.left.data() + at, in.right.data() + at, n, in.keys.empty() ? nullptr : in.keys.data() + at);
    }
}

}  // namespace tavro::dsp::testing
