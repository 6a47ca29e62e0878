#pragma once
// The 59 plain parameter defaults in model order, written out for engine
// tests that must not depend on the parameter table's code.
#include "lattis/processor/engine/processor_engine.h"

namespace vask::lattislab::testing {

inline PlainValues plainDefaults() {
    PlainValues v{};
    const float head[17] = {0, 1, 1, 24, 100, -30, 0, 7, 72, 0, 0, 50, 50, 0, 0, 0, 10};
    for (int i = 0; i < 17; ++i) v[static_cast<std::size_t>(i)] = head[i];
    const float points[12][3] = {{0, 0, 0},   {2, 100, 2},  {23, 0, 0},  {27, 100, 2}, {48, 0, 0},  {52, 100, 2},
                                 {73, 0, 0},  {77, 100, 2}, {98, 0, 1},  {100, 0, 1},  {100, 0, 1}, {100, 0, 1}};
    for (int j = 0; j < 12; ++j) {
        for (int f = 0; f < 3; ++f) v[static_cast<std::size_t>(17 + 3 * j + f)] = points[j][f];
    }
    v[53] = 0;    // keyDetector
    v[54] = 0;    // liveDucking
    v[55] = 100;  // liveRange
    v[56] = 0;    // liveRelease
    v[57] = 0;    // labBypass
    v[58] = 100;  // liveDepth
    return v;
}

inline Transport playingAt(double tempo, double quarterNotes) {
    Transport t;
    t.playing = t.tempoValid = t.musicValid = t.barValid = true;
    t.tempo = tempo;
    t.projectTimeMusic = quarterNotes;
    t.barPositionMusic = 4.0 * static_cast<double>(static_cast<long long>(quarterNotes / 4.0));
    return t;
}

}  // namespace vask::lattislab::testing
