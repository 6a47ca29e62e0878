#pragma once
// Whether a song position from the host continues playback or is a jump.
//
// Hosts that keep musical time in ticks report positions rounded to their
// grid: Ardour counts 1920 ticks per quarter note and hands out the tick at
// or before the play position (measured: up to 11.5 samples early at 48 kHz
// and 120 BPM), in quarter notes and in samples alike. A plug-in that takes
// every position off its own prediction by more than a few samples as a
// jump restarts its clocks, captures and schedules on every block in such a
// host. A real jump (a loop back, a locate, a cycle restart) moves by far
// more than one tick, so a position within one tick of the grid plus a
// margin of where continuous playback is counts as continuous playback;
// the plug-in then keeps its own exact position.
//
// Header-only and free of VST3 and framework types: the native plug-ins
// and ORBLEN's engine use it alike.
#include <cmath>
#include <cstdint>

namespace vask::foundation {

struct HostPosition {
    // The coarsest tick grid among the hosts we know of (Ardour's).
    static constexpr double kTicksPerQuarterNote = 1920.0;
    // Beyond the tick: the sample rounding of the reported sample position
    // and the float rounding of the quarter notes.
    static constexpr double kMarginSamples = 2.0;
    // A reported position this close to the prediction is the prediction
    // (float rounding of the host's own arithmetic): it is taken as it is.
    static constexpr double kExactQuarterNotes = 1e-9;

    // The largest distance, in quarter notes, between a reported position
    // and continuous playback that is still continuous playback.
    static double toleranceQuarterNotes(double tempo, double sampleRate) noexcept {
        const double perSample = tempo > 0.0 && sampleRate > 0.0 ? tempo / (60.0 * sampleRate) : 0.0;
        return 1.0 / kTicksPerQuarterNote + kMarginSamples * perSample;
    }
    // The same in samples.
    static double toleranceSamples(double tempo, double sampleRate) noexcept {
        const double samplesPerQuarter = tempo > 0.0 ? 60.0 * sampleRate / tempo : 0.0;
        return samplesPerQuarter / kTicksPerQuarterNote + kMarginSamples;
    }

    // True when `reported` (quarter notes) continues playback that was
    // predicted to be at `predicted`.
    static bool continues(double reported, double predicted, double tempo, double sampleRate) noexcept {
        const double d = std::fabs(reported - predicted);
        return std::isfinite(d) && d <= toleranceQuarterNotes(tempo, sampleRate);
    }

    // The start of the bar that holds `position`, from a host's bar start
    // that may sit one bar off when the host rounded its position across a
    // bar line: the bar lines stay the host's, the bar is the position's.
    static double barStartAt(double position, double hostBarStart, double barLength) noexcept {
        if (!(barLength > 0.0) || !std::isfinite(position) || !std::isfinite(hostBarStart)) return hostBarStart;
        const double bars = std::floor((position - hostBarStart) / barLength + 1e-9);
        return hostBarStart + bars * barLength;
    }
};

}  // namespace vask::foundation
