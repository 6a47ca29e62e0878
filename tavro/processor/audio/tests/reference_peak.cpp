#include "tavro/processor/audio/tests/reference_peak.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace tavro::vst3::testing {
namespace {

constexpr int kHalf = 256;

double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 500; ++k) {
        const double f = x / (2.0 * k);
        term *= f * f;
        sum += term;
        if (term < 1e-20 * sum) break;
    }
    return sum;
}

double kernel(double t) {
    if (std::fabs(t) >= kHalf) return 0.0;
    const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
    const double u = t / kHalf;
    return sinc * besselI0(14.0 * std::sqrt(1.0 - u * u)) / besselI0(14.0);
}

}  // namespace

double referencePeak(const double* x, std::size_t count, std::size_t first, std::size_t last, int oversampling) {
    std::vector<std::vector<double>> taps(oversampling, std::vector<double>(2 * kHalf));
    for (int p = 0; p < oversampling; ++p)
        for (int j = 0; j < 2 * kHalf; ++j) taps[p][j] = kernel(j - (kHalf - 1) - static_cast<double>(p) / oversampling);
    double peak = 0.0;
    for (std::size_t k = first; k < last && k < count; ++k) {
        peak = std::fmax(peak, std::fabs(x[k]));
        for (int p = 1; p < oversampling; ++p) {
            double y = 0.0;
            const auto base = static_cast<std::ptrdiff_t>(k) - (kHalf - 1);
            for (int j = 0; j < 2 * kHalf; ++j) {
                const std::ptrdiff_t m = base + j;
                if (m >= 0 && m < static_cast<std::ptrdiff_t>(count)) y += taps[p][j] * x[m];
            }
            peak = std::fmax(peak, std::fabs(y));
        }
    }
    return peak;
}

}  // namespace tavro::vst3::testing
