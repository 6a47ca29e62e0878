#include "tavro/dsp/noise_profile_curve.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tavro/dsp/noise_reduction.h"

namespace tavro::dsp {
namespace {

std::array<double, NoiseProfileCurve::kBands> makeCentres() noexcept {
    std::array<double, NoiseProfileCurve::kBands> f{};
    for (int i = 0; i < NoiseProfileCurve::kBands; ++i) f[i] = 20.0 * std::pow(1000.0, i / 47.0);
    return f;
}

const std::array<double, NoiseProfileCurve::kBands> kCentres = makeCentres();

}  // namespace

std::array<float, NoiseProfileCurve::kBands> NoiseProfileCurve::quietNaNs() noexcept {
    std::array<float, kBands> v{};
    v.fill(std::bit_cast<float>(0x7FC00000u));
    return v;
}

const std::array<double, NoiseProfileCurve::kBands>& NoiseProfileCurve::bandCentres() noexcept { return kCentres; }

void NoiseProfileCurve::refresh(std::uint64_t revision, double rate, std::uint32_t fftSize, std::uint32_t n,
                                const double* levels) noexcept {
    revision_ = revision;
    hasRevision_ = true;
    levelsDb_ = quietNaNs();
    if (n < 2 || levels == nullptr || fftSize == 0 || !(rate > 0.0)) return;
    double loudest = levels[0];
    for (std::uint32_t k = 1; k < n; ++k) loudest = std::max(loudest, levels[k]);
    if (!(loudest > 0.0)) return;
    const double nyquist = 0.5 * rate;
    const double width = rate / fftSize;
    const auto& f = kCentres;
    for (int i = 0; i < kBands; ++i) {
        if (f[i] > nyquist) break;
        if (width > f[i]) continue;
        const double x = f[i] / width;
        const auto k = std::min(static_cast<std::uint32_t>(std::floor(x)), n - 1);
        const std::uint32_t k1 = std::min(k + 1, n - 1);
        const double t = x - k;
        double v = t == 0.0 ? levels[k] : (t == 1.0 ? levels[k1] : levels[k] + t * (levels[k1] - levels[k]));
        const double lower = i == 0 ? f[0] : std::sqrt(f[i - 1] * f[i]);
        const double upper = i == kBands - 1 ? f[kBands - 1] : std::sqrt(f[i] * f[i + 1]);
        const double firstBin = std::max(1.0, std::ceil(lower / width));
        const double lastBin = std::min(static_cast<double>(n - 1), std::floor(upper / width));
        for (double b = firstBin; b <= lastBin; b += 1.0) v = std::max(v, levels[static_cast<std::uint32_t>(b)]);
        const double r = std::clamp(v / loudest, 1e-6, 1.0);
        levelsDb_[i] = static_cast<float>(10.0 * std::log10(r));
    }
}

void NoiseProfileCurve::refresh(std::uint64_t revision, const NoiseProfile& profile) noexcept {
    const std::uint32_t bins = std::min<std::uint32_t>(profile.binCount, kMaxNoiseBins);
    refresh(revision, profile.sampleRate, profile.fftSize, bins, profile.levels.data());
}

bool NoiseProfileCurve::publish(double rate, float out[kBands]) const noexcept {
    bool any = false;
    for (float v : levelsDb_) any = any || std::isfinite(v);
    if (!any) return false;
    for (int i = 0; i < kBands; ++i) {
        out[i] = levelsDb_[i];
        if (rate >= 8000.0 && rate < 40000.0 && kCentres[i] > rate / 2.0) out[i] = std::bit_cast<float>(0x7FC00000u);
    }
    return true;
}

}  // namespace tavro::dsp
