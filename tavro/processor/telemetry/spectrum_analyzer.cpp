#include "tavro/processor/telemetry/spectrum_analyzer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "tavro/processor/telemetry/telemetry_units.h"

namespace tavro::vst3 {

SpectrumAnalyzer::SpectrumAnalyzer(std::size_t size) : size_(size == 1024 ? 1024 : kTelemetryBlock) {
    plan_.configure(size_);
    for (std::size_t i = 0; i < size_; ++i) {
        window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(size_));
        windowSum_ += window_[i];
    }
}

void SpectrumAnalyzer::analyze(const TelemetryRow* rows, int channels, double peak, float* out) noexcept {
    const std::size_t half = size_ / 2;
    std::fill(out + half + 1, out + kSpectrumBins, std::numeric_limits<float>::quiet_NaN());
    if (peak == 0.0 || channels < 1) {
        std::fill(out, out + half + 1, kFloorDb);
        return;
    }
    const double scale = std::max(peak, 1.0);
    const double offset = 20.0 * std::log10(scale);
    std::fill(power_.begin(), power_.begin() + static_cast<std::ptrdiff_t>(half) + 1, 0.0);
    const double w = windowSum_;
    for (int c = 0; c < channels; ++c) {
        const double* x = rows[c].data() + (kTelemetryBlock - size_);
        for (std::size_t i = 0; i < size_; ++i) work_[i] = x[i] / scale * window_[i];
        plan_.forwardReal(work_.data(), scratch_);
        power_[0] += (work_[0] / w) * (work_[0] / w);
        power_[half] += (work_[1] / w) * (work_[1] / w);
        for (std::size_t k = 1; k < half; ++k) {
            const double re = 2.0 * work_[2 * k] / w;
            const double im = 2.0 * work_[2 * k + 1] / w;
            power_[k] += re * re + im * im;
        }
    }
    for (std::size_t k = 0; k <= half; ++k) {
        const double p = power_[k] / channels;
        out[k] = p > 0.0 ? std::max(static_cast<float>(10.0 * std::log10(p) + offset), kFloorDb) : kFloorDb;
    }
}

double blockPeak(const TelemetryRow* rows, int channels, float* perChannelDb) noexcept {
    double largest = 0.0;
    bool finite = true;
    for (int c = 0; c < channels; ++c) {
        double peak = 0.0;
        for (double x : rows[c]) {
            if (!std::isfinite(x)) {
                peak = std::numeric_limits<double>::quiet_NaN();
                break;
            }
            peak = std::max(peak, std::fabs(x));
        }
        if (perChannelDb) perChannelDb[c] = levelDb(peak);
        if (std::isnan(peak)) finite = false;
        else largest = std::max(largest, peak);
    }
    return finite ? largest : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace tavro::vst3
