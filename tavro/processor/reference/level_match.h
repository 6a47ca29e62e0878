#pragma once
// The loudness match of the A/B monitor: measures a first signal (the
// unprocessed input, or the reference track) against A (the processed
// output) in 10 ms windows and, from the last 30 windows, finds the gain
// that makes the louder of the two as loud as the quieter (at most 24 dB
// down). Energies are summed with compensation and the cross products
// exactly (ExactAccumulator), so the result does not depend on the order or
// the length of the material. The gains move over a 40 ms ramp.
//
// The analyzer works on a tavro::dsp::MonitorLevelMatch record (the
// monitor section owns two): `mix` is its analysis fade, `matchOffset` the
// match ramp d, `gainB` = 1 + d when d < 0 (the first signal), `gainA` =
// 1 - d when d > 0 (A), `matchGain` the match value h, `results` the mean
// energies (levelA, levelB), the windows holding samples (blocks) and the
// matched flag (valid); `history` keeps {samples, energy first, energy A,
// cross term} per window. Audio thread only; nothing allocates.
#include <cstdint>

#include "tavro/dsp/frames.h"
#include "tavro/dsp/monitor_section.h"

namespace tavro::vst3 {

class LevelMatchAnalyzer {
public:
    static constexpr double kQuietEnergy = 3.981071705534972e-9;  // -84 dB
    static constexpr double kMatchEnergy = 1e-8;                  // needed to start matching
    static constexpr double kLargestRatio = 0.06309573444801933;  // -24 dB
    static constexpr int kHistory = 30;
    static constexpr std::uint32_t kQuietLimit = 5;

    explicit LevelMatchAnalyzer(dsp::MonitorLevelMatch& unit) noexcept : unit_(unit) {}

    bool prepare(double sampleRate, int channels) noexcept { return unit_.prepare(sampleRate, channels); }
    // on: measure; hold: keep the fade at 0 while measuring; match: apply the gains.
    bool configure(bool on, bool hold, bool match) noexcept {
        return unit_.configure(dsp::MonitorRequest{on, false, hold ? 1u : 0u, match});
    }
    void reset() noexcept { unit_.reset(); }
    // One sample of the first signal and of A; updates the gains.
    void process(const dsp::StereoFrame& first, const dsp::StereoFrame& a) noexcept;

    double firstGain() const noexcept { return unit_.gainB; }
    double aGain() const noexcept { return unit_.gainA; }
    bool matched() const noexcept { return unit_.results.valid; }
    double matchValue() const noexcept { return unit_.matchGain; }
    const dsp::MonitorLevelMatch& unit() const noexcept { return unit_; }

private:
    void accumulate(const dsp::StereoFrame& first, const dsp::StereoFrame& a) noexcept;
    void closeWindow() noexcept;

    dsp::MonitorLevelMatch& unit_;
};

}  // namespace tavro::vst3
