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

inline void feed(TruePeakMeter& m, const Stereo& s, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    to = std::min(to, s.size());
    for (std::size_t i = from; i < to; ++i) {
        m.addLoudness(s.left[i], s.right[i]);
        m.addTruePeak(0, s.left[i]);
        if (m.channels() == 2) m.addTruePeak(1, s.right[i]);
    }
}

inline LoudnessReading read(TruePeakMeter& m) {
    m.publishBlock(7);
    LoudnessReading r;
    EXPECT_TRUE(m.readLoudness(r));
    return r;
}

}  // namespace tavro::vst3::testing
