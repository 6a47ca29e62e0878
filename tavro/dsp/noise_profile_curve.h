#pragma once
// The display form of one learned noise profile: 48 levels in dB (relative
// to the profile's loudest bin, -60..0) on a fixed logarithmic grid from
// 20 Hz to 20 kHz, and the profile revision they were computed from. Values
// that are not available are NaN, never 0. Owned and refreshed on the UI
// thread (under the owner's rack lock) while a telemetry frame is built.
#include <array>
#include <cstdint>

namespace tavro::dsp {

struct NoiseProfile;

class NoiseProfileCurve {
public:
    static constexpr int kBands = 48;

    // Band centres f(i) = 20 x 1000^(i/47) Hz, shared by every curve.
    static const std::array<double, kBands>& bandCentres() noexcept;

    // The curve is current for source revision `revision`.
    bool isCurrent(std::uint64_t revision) const noexcept { return hasRevision_ && revision_ == revision; }

    // Recomputes the curve from a consistent copy of the source profile read
    // at `revision`: the revision is set first and every band to NaN before
    // any band is computed, so the curve is never a mix of two profiles.
    // Each band takes the level interpolated at its centre, raised to the
    // largest bin between the geometric midpoints to its neighbours, relative
    // to the loudest bin and floored at -60 dB; bands above Nyquist or
    // narrower than one bin stay NaN, as does everything when the profile
    // has fewer than 2 bins or no level above 0.
    void refresh(std::uint64_t revision, double sampleRate, std::uint32_t fftSize, std::uint32_t binCount,
                 const double* levels) noexcept;
    // The same from a consistent copy of a learned profile.
    void refresh(std::uint64_t revision, const NoiseProfile& profile) noexcept;

    // Copies the 48 values for sending, blanking bands above the Nyquist
    // frequency of a processor running at 8000..40000 Hz. False (out
    // untouched) when no value is finite: nothing to send.
    bool publish(double sampleRate, float out[kBands]) const noexcept;

    const std::array<float, kBands>& levelsDb() const noexcept { return levelsDb_; }
    bool hasRevision() const noexcept { return hasRevision_; }
    std::uint64_t revision() const noexcept { return revision_; }

private:
    std::array<float, kBands> levelsDb_ = quietNaNs();
    std::uint64_t revision_ = 0;
    bool hasRevision_ = false;

    static std::array<float, kBands> quietNaNs() noexcept;
};

}  // namespace tavro::dsp
