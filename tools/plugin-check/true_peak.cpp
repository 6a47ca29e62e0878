#include "tools/plugin-check/true_peak.h"

#include <array>
#include <cmath>

namespace vask::pluginchecker {
namespace {

constexpr int kPhases = 8;
constexpr int kHalf = 32;  // taps on each side
constexpr double kPi = 3.14159265358979323846;

double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// taps[k][j]: the weight of sample n + j - kHalf + 1 for the point n + k/8.
using Table = std::array<std::array<double, 2 * kHalf>, kPhases>;

Table makeTable() {
    Table t{};
    const double beta = 9.0;
    for (int k = 1; k < kPhases; ++k) {
        const double f = static_cast<double>(k) / kPhases;
        double sum = 0.0;
        for (int j = 0; j < 2 * kHalf; ++j) {
            const double x = f - static_cast<double>(j - kHalf + 1);
            const double u = x / (kHalf + 0.5);
            const double window = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - u * u))) / besselI0(beta);
            const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
            t[k][j] = sinc * window;
            sum += t[k][j];
        }
        for (double& w : t[k]) w /= sum;
    }
    return t;
}

}  // namespace

double truePeak(const std::vector<float>& x) {
    static const Table table = makeTable();
    const auto n = static_cast<long>(x.size());
    double peak = 0.0;
    for (long i = 0; i < n; ++i) {
        peak = std::max(peak, std::fabs(static_cast<double>(x[static_cast<std::size_t>(i)])));
        if (i >= n - kHalf) continue;
        for (int k = 1; k < kPhases; ++k) {
            double y = 0.0;
            for (int j = 0; j < 2 * kHalf; ++j) {
                const long m = i + j - kHalf + 1;
                if (m >= 0 && m < n) y += table[k][j] * static_cast<double>(x[static_cast<std::size_t>(m)]);
            }
            peak = std::max(peak, std::fabs(y));
        }
    }
    return peak;
}

}  // namespace vask::pluginchecker
