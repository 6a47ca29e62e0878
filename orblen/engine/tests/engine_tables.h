// The engine's tables whose every row builds fresh engines (delay lines of
// twelve seconds in four lane banks: a fraction of a second each under the
// sanitizers): engine_test.cpp runs each table's first rows (fast, also in
// the sanitizer tree), engine_rows_test.cpp the others (orblen_engine_rows_tests,
// slow, the Release tree).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "orblen/engine/tests/engine_harness.h"

namespace vask::orblen {
namespace {

using testing::Harness;

inline std::vector<Stereo> impulse(int samples, int at) {
    std::vector<Stereo> v(static_cast<std::size_t>(samples));
    v[static_cast<std::size_t>(at)] = {1.0f, -0.5f};
    return v;
}

// The latency at rates {rate, latency in samples}.
inline void latencyRows(std::initializer_list<std::pair<double, int>> rows) {
    for (const auto& [rate, latency] : rows) {
        Harness h;
        ASSERT_TRUE(h.prepare(rate, true));
        const auto out = h.run(impulse(latency + 200, 10), 512);
        int found = -1;
        for (int n = 0; n < static_cast<int>(out.size()); ++n)
            if (out[n].left != 0.0f) found = n;
        EXPECT_EQ(found, 10 + latency) << rate;
    }
}

// The same output at blocks of 512, 64, 37 and 1 samples, without and with
// the latency mode (`modes`).
inline void blockSizeRows(std::initializer_list<bool> modes) {
    for (const bool latency : modes) {
        std::vector<std::vector<Stereo>> outs;
        const auto in = testing::testSignal(9000);
        for (const int block : {512, 64, 37, 1}) {
            Harness h;
            testing::allModulesOn(h, true);
            ASSERT_TRUE(h.prepare(48000.0, latency));
            outs.push_back(h.run(in, block, &in));
        }
        for (std::size_t k = 1; k < outs.size(); ++k)
            for (std::size_t n = 0; n < in.size(); ++n) {
                ASSERT_EQ(outs[k][n].left, outs[0][n].left) << "latency " << latency << " case " << k << " at " << n;
                ASSERT_EQ(outs[k][n].right, outs[0][n].right) << n;
            }
    }
}

// Rows [from, to) of the tail lengths table.
inline void tailLengthRows(std::size_t from, std::size_t to) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
        double tail;
    };
    const Case cases[] = {
        {"nothing on", {}, 0.0},
        {"reverb", {{"reverb_on", 1}}, 6.4},
        {"reverb bypassed", {{"reverb_on", 1}, {"bypass", 1}}, 0.0},
        {"reverb mix 0", {{"reverb_on", 1}, {"mix", 0}}, 0.0},
        {"reverb and time", {{"reverb_on", 1}, {"time_on", 1}}, 11.45},
        {"delay free 500 ms 50 %", {{"delay_on", 1}, {"delay_b", 500}, {"delay_c", 50}}, 5.025},
        {"delay no feedback", {{"delay_on", 1}, {"delay_b", 500}, {"delay_c", 0}}, 0.525},
        {"a short delay without feedback", {{"delay_on", 1}, {"delay_b", 20}, {"delay_c", 0}}, 0.045},
        {"delay sync uses the cycle", {{"delay_on", 1}, {"delay_mode", 2}, {"delay_c", 0}}, 2.025},
        {"multiband picks the longest band",
         {{"delay_on", 1}, {"delay_multiband", 1}, {"delay_low_b", 100}, {"delay_low_c", 0}, {"delay_high_b", 900},
          {"delay_high_c", 0}, {"delay_mid_b", 2000}, {"delay_mid_c", 0}, {"delay_mid_enabled", 0}},
         0.925},
        {"mod noise", {{"mod_on", 1}, {"noise_on", 1}}, 1.5},
        {"reverb at a mix just over 0", {{"reverb_on", 1}, {"mix", 0.05f}}, 6.4},
        // 66 echoes of 100 ms fall 60 dB at 90 % feedback (65.6 would).
        {"delay feedback 90 %", {{"delay_on", 1}, {"delay_b", 100}, {"delay_c", 90}}, 6.625},
    };
    ASSERT_LE(to, std::size(cases));
    for (std::size_t row = from; row < to; ++row) {
        const Case& c = cases[row];
        Harness h;
        for (const auto& [id, v] : c.settings) h.set(id, v);
        EXPECT_NEAR(h.engine->tailLengthSeconds(), c.tail, 1e-9) << c.name;
    }
}

}  // namespace
}  // namespace vask::orblen
