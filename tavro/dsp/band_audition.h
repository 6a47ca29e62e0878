#pragma once
// Band audition: lets the user hear only the part of the signal an EQ band
// acts on. A second-order bandpass at the band's frequency and Q (a lowpass
// for low shelves and low cuts, a highpass for high shelves and high cuts),
// routed like the band, held under -6 dBFS sample by sample, and faded in
// and out over the processor's ramp. Audio thread; no allocation, no locks.
#include <cstdint>

#include "tavro/dsp/band_design.h"
#include "tavro/dsp/frames.h"
#include "tavro/dsp/linear_ramp.h"

namespace tavro::dsp {

class BandAudition {
public:
    static constexpr double kLimit = 0.5011872336272722;  // -6 dBFS

    // Sets the rate and the fade length (the processor passes
    // lround(0.005 fs)), then resets.
    void prepare(double sampleRate, int fadeLength) noexcept;
    // No band, no fade, filter cleared.
    void reset() noexcept;

    // out = the auditioned band of `source` (the frame whose band content is
    // heard, aligned with the output), blended with `normal` (what would be
    // output otherwise) while fading. band: -1..23, negative = none.
    // channels: 1 or 2.
    void process(StereoFrame& out, const StereoFrame& source, const StereoFrame& normal,
                 const ParameterValues& values, int band, int channels) noexcept;

    bool active() const noexcept { return active_; }
    int band() const noexcept { return band_; }
    float fadeValue() const noexcept { return fadeValue_; }

private:
    double filter(double x, int channel) noexcept;
    void clearSelection() noexcept;

    double lastFrequency_ = 0.0;  // normalized "Frequency" the section was designed from
    double lastQ_ = 0.0;          // normalized "Q"
    std::int32_t shape_ = 0;      // BandShape of the designed section's band
    std::int32_t route_ = 0;      // BandRoute
    std::int32_t band_ = -1;
    SvfSection section_;
    SectionState state_[2];
    LinearRamp fade_;
    double sampleRate_ = 48000.0;
    std::int32_t fadeLength_ = 0;
    float fadeValue_ = 0.0f;
    bool active_ = false;
};

}  // namespace tavro::dsp
