#include "tavro/processor/audio/tests/meter_feed.h"

#include <algorithm>

namespace tavro::vst3::testing {

void feed(TruePeakMeter& m, const Stereo& s, std::size_t from, std::size_t to) {
    to = std::min(to, s.size());
    for (std::size_t i = from; i < to; ++i) {
        m.addLoudness(s.left[i], s.right[i]);
        m.addTruePeak(0, s.left[i]);
        if (m.channels() == 2) m.addTruePeak(1, s.right[i]);
    }
}

}  // namespace tavro::vst3::testing
