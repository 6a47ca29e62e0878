#pragma once
// The built-in demo signal: a kick pattern over a sustained minor-ninth
// chord, generated (no sample files), 48 kHz stereo, 8 bars at 120 BPM by
// default. Four kicks a bar plus an extra off-beat kick before the downbeat
// of every fourth bar, so kick-driven and tempo-driven ducking can be told
// apart. The stems (chord, kick) sum exactly to the mix.
#include <cstdint>
#include <vector>

#include "tools/audio/wav_file.h"

namespace vask::tools {

struct KickHit {
    std::int64_t sample;  // start of the hit
    double quarterNotes;  // its musical position
    float velocity;       // 0..1, also the hit's relative level
};

struct DefaultSignal {
    Audio mix;
    Audio chord;
    Audio kick;
    std::vector<KickHit> hits;
};

struct DefaultSignalSettings {
    double sampleRate = 48000.0;
    double tempo = 120.0;
    int beatsPerBar = 4;
    int bars = 8;
};

// Kick positions of the pattern over `frames` samples (used for MIDI notes
// and side-chain keys over any input).
std::vector<KickHit> kickPattern(const DefaultSignalSettings& settings, std::int64_t frames);
DefaultSignal makeDefaultSignal(const DefaultSignalSettings& settings);
// Only the kick stem, `frames` long (a side-chain key for any input).
Audio makeKickStem(const DefaultSignalSettings& settings, std::int64_t frames);

}  // namespace vask::tools
