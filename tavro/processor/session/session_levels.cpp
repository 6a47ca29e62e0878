#include "tavro/processor/session/session_levels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavro::native {

double sessionBandCentre(int band) noexcept { return 40.0 * std::exp2(band / 3.0); }

SessionLevelAnalyzer::SessionLevelAnalyzer() {
    plan_.configure(kSessionBlock);
    for (std::size_t i = 0; i < kSessionBlock; ++i) {
        window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kSessionBlock);
        windowEnergy_ += window_[i] * window_[i];
    }
}

SessionLevels SessionLevelAnalyzer::analyze(const float* left, const float* right, int channels,
                                            double sampleRate) noexcept {
    SessionLevels result;
    if (!(sampleRate > 0.0) || (channels != 1 && channels != 2) || !left || (channels == 2 && !right)) return result;
    std::array<double, kSessionBands> power{};
    std::array<bool, kSessionBands> hasBins{};
    const double binWidth = sampleRate / static_cast<double>(kSessionBlock);
    const double edge = std::exp2(1.0 / 6.0);
    const double scale = 2.0 / (windowEnergy_ * static_cast<double>(kSessionBlock) * channels);
    for (int c = 0; c < channels; ++c) {
        const float* x = c == 0 ? left : right;
        for (std::size_t i = 0; i < kSessionBlock; ++i) work_[i] = static_cast<double>(x[i]) * window_[i];
        plan_.forwardReal(work_.data(), scratch_);
        for (int k = 0; k < kSessionBands; ++k) {
            const double f = sessionBandCentre(k);
            const double low = std::max(1.0, std::ceil(f / (edge * binWidth)));
            const double high = std::min(2048.0, std::ceil(f * edge / binWidth));
            if (!(low < high)) continue;
            hasBins[k] = true;
            double sum = 0.0;
            for (auto bin = static_cast<std::size_t>(low); bin < static_cast<std::size_t>(high); ++bin)
                sum += work_[2 * bin] * work_[2 * bin] + work_[2 * bin + 1] * work_[2 * bin + 1];
            power[k] += sum * scale;
        }
    }
    for (int k = 0; k < kSessionBands; ++k)
        if (hasBins[k]) result.level[k] = static_cast<float>(10.0 * std::log10(std::max(power[k], 1e-16)));
    result.valid = true;
    return result;
}

}  // namespace tavro::native
