#pragma once
// Test signals in the manner of EBU Tech 3341 and 3342: stereo 1 kHz sines
// in segments of given level (dBFS of the peak, so a stereo sine at -23 dBFS
// reads -23 LUFS), sines at a quarter of the rate with a phase offset for the
// true peak, and deterministic white noise of a known variance. The
// generators are compiled optimised (library tavro_audio_test_signals): the
// conformance tests make minutes of audio with them.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavro::vst3::testing {

struct Segment {
    double seconds;
    double levelDb;  // -infinity for silence
};

struct Stereo {
    std::vector<double> left;
    std::vector<double> right;
    std::size_t size() const { return left.size(); }
};

// A continuous 1 kHz sine (both channels alike) whose level steps segment by
// segment; the phase runs on over the steps.
Stereo steppedSine(double rate, const std::vector<Segment>& segments, double hz = 1000.0);

// A sine at rate/4 of peak `levelDb` with a phase offset in degrees.
Stereo quarterRateSine(double rate, double seconds, double levelDb, double phaseDegrees);

// Xorshift64 white noise, uniform in [-amplitude, amplitude) (variance
// amplitude^2 / 3), independent channels.
Stereo whiteNoise(double rate, double seconds, double amplitude, std::uint64_t seed);

}  // namespace tavro::vst3::testing
