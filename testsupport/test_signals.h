#pragma once
// Short deterministic test inputs: the same samples on every machine and
// every run (no std:: distributions, whose output differs between standard
// libraries). Golden renders are made from these, so a change to any
// generator changes every fixture: leave them alone once fixtures exist.
#include <cstdint>
#include <vector>

namespace vask::testing {

// Xorshift32: a tiny fixed-seed generator. uniform() is in [-1, 1).
class NoiseSource {
public:
    explicit NoiseSource(std::uint32_t seed = 0x9E3779B9u) : state_(seed != 0 ? seed : 0x9E3779B9u) {}
    std::uint32_t nextWord() noexcept {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    float uniform() noexcept { return static_cast<float>(nextWord()) / 2147483648.0f - 1.0f; }

private:
    std::uint32_t state_;
};

// A sine whose frequency rises exponentially from f0 to f1 Hz over the
// whole length, at `amplitude`, with 5 ms fades at both ends.
std::vector<float> sineSweep(double sampleRate, double seconds, double f0, double f1, float amplitude);

// A steady sine of `hz` at `amplitude` (starts at phase 0, no fades).
std::vector<float> sine(double sampleRate, double seconds, double hz, float amplitude);

// Bursts of white noise: `burstSeconds` on, `gapSeconds` off, repeated over
// the length; each burst has 2 ms fades and its own level, stepping through
// `levels` in turn (a level of 1 is full scale noise in [-1, 1)).
std::vector<float> noiseBursts(double sampleRate, double seconds, double burstSeconds, double gapSeconds,
                               const std::vector<float>& levels, std::uint32_t seed);

// Adds one synthetic kick drum at frame `start` (frames before 0 or past the
// end are skipped): a sine falling from 150 Hz to 50 Hz with a short noise
// click, 0.45 s long, peaking near `level`.
void addKickHit(std::vector<float>& out, std::int64_t start, float level, double sampleRate);

// Kicks on every quarter note at `bpm` from frame 0, each at `level`.
std::vector<float> kickPattern(double sampleRate, double seconds, double bpm, float level);

}  // namespace vask::testing
