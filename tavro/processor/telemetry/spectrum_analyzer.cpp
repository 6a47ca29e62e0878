#include "tavro/processor/telemetry/spectrum_analyzer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tavro/dsp/cpu_features.h"
#include "tavro/processor/telemetry/row_peak.h"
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

// The largest magnitude of a row, NaN when any sample is not finite (a NaN
// or an infinity is not <= the largest finite double). With AVX2 when the
// processor has it (row_peak_avx2.cpp), else with SSE2 two
// samples at a time in four running maxima, the sign bit cleared (what a
// NaN does to a running maximum does not matter: the flag catches it).
double rowPeak(const TelemetryRow& row) noexcept {
    constexpr double kLargest = std::numeric_limits<double>::max();
    static_assert(kTelemetryBlock % 16 == 0);
    if (dsp::cpuFeatures().avx2) return rowPeakAvx2(row.data(), row.size());
#if defined(__SSE2__)
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m128d largest = _mm_set1_pd(kLargest);
    __m128d p0 = _mm_setzero_pd(), p1 = p0, p2 = p0, p3 = p0;
    __m128d b0 = _mm_setzero_pd(), b1 = b0;
    const double* x = row.data();
    for (std::size_t i = 0; i < kTelemetryBlock; i += 8) {
        const __m128d a0 = _mm_and_pd(_mm_loadu_pd(x + i), magnitude);
        const __m128d a1 = _mm_and_pd(_mm_loadu_pd(x + i + 2), magnitude);
        const __m128d a2 = _mm_and_pd(_mm_loadu_pd(x + i + 4), magnitude);
        const __m128d a3 = _mm_and_pd(_mm_loadu_pd(x + i + 6), magnitude);
        b0 = _mm_or_pd(b0, _mm_or_pd(_mm_cmpnle_pd(a0, largest), _mm_cmpnle_pd(a1, largest)));
        b1 = _mm_or_pd(b1, _mm_or_pd(_mm_cmpnle_pd(a2, largest), _mm_cmpnle_pd(a3, largest)));
        p0 = _mm_max_pd(p0, a0);
        p1 = _mm_max_pd(p1, a1);
        p2 = _mm_max_pd(p2, a2);
        p3 = _mm_max_pd(p3, a3);
    }
    if (_mm_movemask_pd(_mm_or_pd(b0, b1)) != 0) return std::numeric_limits<double>::quiet_NaN();
    const __m128d p = _mm_max_pd(_mm_max_pd(p0, p1), _mm_max_pd(p2, p3));
    return std::max(_mm_cvtsd_f64(p), _mm_cvtsd_f64(_mm_unpackhi_pd(p, p)));
#else
    double peak = 0.0;
    for (double x : row) {
        const double a = std::fabs(x);
        if (!(a <= kLargest)) return std::numeric_limits<double>::quiet_NaN();
        peak = std::max(peak, a);
    }
    return peak;
#endif
}

double blockPeak(const TelemetryRow* rows, int channels, float* perChannelDb) noexcept {
    double largest = 0.0;
    bool finite = true;
    for (int c = 0; c < channels; ++c) {
        const double peak = rowPeak(rows[c]);
        if (perChannelDb) perChannelDb[c] = levelDb(peak);
        if (std::isnan(peak)) finite = false;
        else largest = std::max(largest, peak);
    }
    return finite ? largest : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace tavro::vst3
