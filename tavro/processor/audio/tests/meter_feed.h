#pragma once
// Test helpers of the loudness meter: a prepared, enabled meter, feeding it
// a generated stereo signal, and a reading after publication.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "tavro/processor/audio/tests/loudness_signals.h"
#include "tavro/processor/audio/true_peak_meter.h"

namespace tavro::vst3::testing {

inline std::unique_ptr<TruePeakMeter> enabledMeter(double rate, int channels = 2) {
    auto m = std::make_unique<TruePeakMeter>();
    EXPECT_TRUE(m->prepare(rate, channels));
    m->reset(true);
    return m;
}

// Feeds samples [from, to) of s to the meter's loudness and true-peak inputs
// (compiled optimised with the signal generators).
void feed(TruePeakMeter& m, const Stereo& s, std::size_t from = 0, std::size_t to = SIZE_MAX);

inline LoudnessReading read(TruePeakMeter& m) {
    m.publishBlock(7);
    LoudnessReading r;
    EXPECT_TRUE(m.readLoudness(r));
    return r;
}

}  // namespace tavro::vst3::testing
