// The modulation clock's tables of engines at host positions: the fast
// program (modulation_test.cpp) runs each table's first rows, the slow
// orblen_engine_rows_tests the others in the Release tree (every row builds
// fresh engines, whose delay lines take a fraction of a second each under
// the sanitizers).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

#include "orblen/engine/tests/engine_harness.h"

namespace vask::orblen {
namespace {

using testing::Harness;

inline HostTransport playingAt(double ppq, double barStart, int numerator = 4, int denominator = 4, double bpm = 120) {
    HostTransport t;
    t.hasPosition = true;
    t.bpm = bpm;
    t.timeSignatureNumerator = numerator;
    t.timeSignatureDenominator = denominator;
    t.ppqPosition = ppq;
    t.ppqLastBarStart = barStart;
    t.playing = true;
    return t;
}

// The curve value the volume lane reads at the first sample of a one-sample
// block at a host position: with depth 100 % its modulation is curve - 1.
inline float curveAt(Harness& h, const HostTransport& t) {
    h.run({Stereo{0.1f, 0.1f}}, 1, nullptr, [&](int) { return t; });
    return h.engine->getLaneStatus(module_index::kVolume, -1).modulation + 1.0f;
}

struct SyncCase {
    const char* name;
    int cycle;
    bool hold;
    double ppq, barStart;
    int numerator;
    float want;
};

// The curve value at host positions, rows [from, to) of the table (each row
// a fresh engine: a fraction of a second under the sanitizers).
inline void hostSyncRows(std::size_t from, std::size_t to) {
    const SyncCase cases[] = {
        {"bar start", 4, false, 0.0, 0.0, 4, 0.5f},
        {"quarter into the bar", 4, false, 1.0, 0.0, 4, 1.0f},
        {"half way through step 1", 4, false, 0.125, 0.0, 4, 0.595f},
        {"hold keeps step 1", 4, true, 0.125, 0.0, 4, 0.5f},
        {"mid bar", 4, false, 2.0, 0.0, 4, 0.5f},
        {"three quarters", 4, false, 3.0, 0.0, 4, 0.0f},
        {"second bar counts from its start", 4, false, 5.0, 4.0, 4, 1.0f},
        {"1/16 cycle", 0, false, 0.125, 0.0, 4, 0.5f},
        {"1/4 cycle", 2, false, 7.75, 4.0, 4, 0.0f},
        {"2 bars from an odd bar start one bar earlier", 5, false, 6.0, 4.0, 4, 0.0f},
        {"2 bars from an even bar", 5, false, 10.0, 8.0, 4, 1.0f},
        {"3/4 bar", 4, false, 0.75, 0.0, 3, 1.0f},
        // A bar start up to a millionth of a bar short of a whole bar counts
        // as that bar (bar 1: odd); more than that short, as the bar before.
        {"bar start a hair short of bar 1", 5, false, 6.0, 4.0 - 4 * 0.95e-6, 4, 0.0f},
        {"bar start further short of bar 1", 5, false, 6.0, 4.0 - 4 * 1.05e-6, 4, 1.0f},
        {"2 bars from bar 3 (odd)", 5, false, 14.0, 12.0, 4, 0.0f},
        // A position a rounding under a cycle start has a phase that rounds
        // to 1: it reads as the cycle start.
        {"a rounding before the start", 0, false, -1e-18, 0.0, 4, 0.5f},
    };
    ASSERT_LE(to, std::size(cases));
    for (std::size_t row = from; row < to; ++row) {
        const SyncCase& c = cases[row];
        Harness h;
        h.set("volume_on", 1);
        h.set("volume_depth", 100);
        h.set("cycle", static_cast<float>(c.cycle));
        h.set("curve_interp", c.hold ? 1.0f : 0.0f);
        ASSERT_TRUE(h.prepare());
        EXPECT_NEAR(curveAt(h, playingAt(c.ppq, c.barStart, c.numerator)), c.want, 1e-4f) << c.name;
    }
}

// The tempo cycle the delay's sync modes and the editor's delay read-out
// use: cycle quarters x 60 / bpm, at most 12 s; 2000 ms before any block.
inline void cycleMsRows(std::size_t from, std::size_t to) {
    struct {
        int cycle;
        double bpm;
        int numerator, denominator;
        float want;
    } const cases[] = {
        {4, 120, 4, 4, 2000.0f},    // 1 bar of 4/4 at 120
        {3, 120, 4, 4, 1000.0f},    // 1/2
        {0, 90, 4, 4, 166.66667f},  // 1/16 at 90
        {4, 120, 3, 4, 1500.0f},    // a 3/4 bar
        {5, 20, 4, 4, 12000.0f},    // 2 bars at 20 BPM (24 s) is capped
        {0, 10, 4, 4, 750.0f},      // a tempo under 20 BPM plays as 20
        {0, 900, 4, 4, 25.0f},      // one over 600 as 600
        {0, std::nan(""), 4, 4, 125.0f},  // a tempo that is not a number as 120
        {4, 120, 1, 32, 125.0f},    // a bar under a quarter of a quarter note plays as one
        {4, 600, 64, 4, 3200.0f},   // a bar over 32 quarter notes plays as 32
    };
    ASSERT_LE(to, std::size(cases));
    for (std::size_t row = from; row < to; ++row) {
        const auto& c = cases[row];
        Harness h;
        EXPECT_FLOAT_EQ(h.engine->cycleMs(), 2000.0f);
        h.set("cycle", static_cast<float>(c.cycle));
        ASSERT_TRUE(h.prepare());
        h.run({Stereo{}}, 1, nullptr, [&](int) { return playingAt(0.0, 0.0, c.numerator, c.denominator, c.bpm); });
        EXPECT_NEAR(h.engine->cycleMs(), c.want, 0.01f) << c.cycle << " " << c.bpm;
    }
}

// Where a host that keeps musical time on a 1920-tick grid (Ardour) reports
// the block starting at `sample` (48 kHz, 120 BPM, 4/4): the tick at or
// before the play position, or the nearest tick, in quarter notes and
// samples alike (up to 12.5 samples off).
inline HostTransport onTickGrid(std::int64_t sample, bool nearest) {
    const double ticks = static_cast<double>(sample) / 24000.0 * 1920.0;
    const double q = (nearest ? std::round(ticks) : std::floor(ticks + 1e-6)) / 1920.0;
    HostTransport t = playingAt(q, std::floor(q / 4.0 + 1e-9) * 4.0);
    t.timeInSamples = std::llround(q * 24000.0);
    return t;
}

inline HostTransport exactAt(std::int64_t sample) {
    const double q = static_cast<double>(sample) / 24000.0;
    HostTransport t = playingAt(q, std::floor(q / 4.0 + 1e-9) * 4.0);
    t.timeInSamples = sample;
    return t;
}

// On a tick-grid host the clock runs as on an exact one and the scope shows
// whole cycles (one bar, 2 s): the grid's rounding is not a jump.
// Rows: {tick at or before, nearest tick} x {block 512, block 441}.
inline void tickGridRows(std::initializer_list<std::pair<bool, int>> rows) {
    for (const std::pair<bool, int>& row : rows) {
        {
            const bool nearest = row.first;
            const int block = row.second;
            SCOPED_TRACE(std::string(nearest ? "nearest tick" : "tick at or before") + ", block " + std::to_string(block));
            Harness grid, exact;
            ASSERT_TRUE(grid.prepare());
            ASSERT_TRUE(exact.prepare());
            const auto signal = testing::testSignal(5 * 48000);
            grid.run(signal, block, nullptr, [&](int start) { return onTickGrid(start, nearest); });
            exact.run(signal, block, nullptr, [&](int start) { return exactAt(start); });
            ScopeFrame frame;
            ASSERT_TRUE(grid.engine->scope().takeFrame(frame));
            EXPECT_EQ(frame.count, frame.columns);
            EXPECT_NEAR(frame.cycleSeconds, 2.0f, 1e-3f);
            EXPECT_NEAR(grid.engine->getLaneStatus(0, -1).phase, exact.engine->getLaneStatus(0, -1).phase, 1e-6f);
        }
    }
}

}  // namespace
}  // namespace vask::orblen
