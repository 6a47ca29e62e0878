#include "tavro/processor/audio/true_peak_interpolator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tavro/dsp/cpu_features.h"

namespace tavro::vst3 {
namespace {

constexpr double kKaiserBeta = 5.5;
constexpr double kHalfLength = 18.0;

double besselI0(double x) noexcept {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 200; ++k) {
        const double f = x / (2.0 * k);
        term *= f * f;
        sum += term;
        if (term < 1e-18 * sum) break;
    }
    return sum;
}

// Windowed sinc at t input samples from the interpolated point.
double prototype(double t) noexcept {
    if (std::fabs(t) >= kHalfLength) return 0.0;
    const double nearest = std::round(t);
    double sinc = 1.0;
    if (t != 0.0) sinc = t == nearest ? 0.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
    const double x = t / kHalfLength;
    return sinc * besselI0(kKaiserBeta * std::sqrt(1.0 - x * x)) / besselI0(kKaiserBeta);
}

struct Design {
    // taps[phase][age]
    double taps[kTruePeakPhases][kTruePeakTaps] = {};
    TruePeakTable table{};
    double largestAbsSum = 1.0;
};

Design makeDesign() noexcept {
    Design d;
    for (int k = 0; k < kTruePeakPhases; ++k) {
        double sum = 0.0;
        for (int age = 0; age < kTruePeakTaps; ++age) {
            // the sample `age` back sits 18 - age - k/8 samples from output k
            d.taps[k][age] = prototype(18.0 - age - k / 8.0);
            sum += d.taps[k][age];
        }
        double absSum = 0.0;
        for (double& v : d.taps[k]) {
            v /= sum;
            absSum += std::fabs(v);
        }
        d.largestAbsSum = std::max(d.largestAbsSum, absSum);
    }
    for (int r = 0; r < kTruePeakRows; ++r) {
        for (int k = 1; k <= 4; ++k) d.table[r][k - 1] = 0.5 * (d.taps[k][r] + d.taps[k][35 - r]);
        for (int k = 1; k <= 3; ++k) d.table[r][3 + k] = 0.5 * (d.taps[k][r] - d.taps[k][35 - r]);
        d.table[r][7] = 0.0;
    }
    return d;
}

const Design kDesign = makeDesign();

}  // namespace

namespace interpolator_kernels {
// The folded sums of the newest-first window s[0..35] into out[0..7]: lanes
// 0-3 the even parts of the phase pairs and the half-sample phase, lanes 4-6
// the odd parts (vector and baseline builds, chosen at run time).
void generic(const double* s, const double* table, double* out) noexcept;
void avx2(const double* s, const double* table, double* out) noexcept;
double genericPeak(const double* s, const double* table) noexcept;
double avx2Peak(const double* s, const double* table) noexcept;
double genericBatch(const double* window, int count, const double* table, double skipBelow) noexcept;
double avx2Batch(const double* window, int count, const double* table, double skipBelow) noexcept;
double avx512Batch(const double* window, int count, const double* table, double skipBelow) noexcept;
}  // namespace interpolator_kernels

namespace {

inline void foldedSums(const double* s, double out[8]) noexcept {
    const double* table = kDesign.table[0].data();
    if (tavro::dsp::cpuFeatures().avx2) interpolator_kernels::avx2(s, table, out);
    else interpolator_kernels::generic(s, table, out);
}

inline const double* store(TruePeakInterpolatorState& state, double sample) noexcept {
    int p = state.position - 1;
    if (p < 0) p = kTruePeakTaps - 1;
    state.samples[p] = sample;
    state.samples[p + kTruePeakTaps] = sample;
    state.position = p;
    return state.samples + p;
}

}  // namespace

const TruePeakTable& truePeakTable() noexcept { return kDesign.table; }

double truePeakLargestAbsSum() noexcept { return kDesign.largestAbsSum; }

void storeTruePeakSample(TruePeakInterpolatorState& state, double sample) noexcept { store(state, sample); }

double truePeakCoefficient(int phase, int age) noexcept {
    if (phase < 0 || phase >= kTruePeakPhases || age < 0 || age >= kTruePeakTaps) return 0.0;
    return kDesign.taps[phase][age];
}

void TruePeakInterpolatorState::clear() noexcept {
    for (double& v : samples) v = 0.0;
    position = 0;
}

void interpolateTruePeak(TruePeakInterpolatorState& state, double sample, double out[kTruePeakPhases]) noexcept {
    const double* s = store(state, sample);
    double acc[8];
    foldedSums(s, acc);
    out[0] = s[18];
    for (int k = 1; k <= 3; ++k) {
        out[k] = acc[k - 1] + acc[3 + k];
        out[8 - k] = acc[k - 1] - acc[3 + k];
    }
    out[4] = acc[3];
}

double interpolatedPeak(TruePeakInterpolatorState& state, double sample) noexcept {
    const double* s = store(state, sample);
    const double* table = kDesign.table[0].data();
    return tavro::dsp::cpuFeatures().avx2 ? interpolator_kernels::avx2Peak(s, table)
                                          : interpolator_kernels::genericPeak(s, table);
}

double interpolatedRunPeak(const double* window, int count, double skipBelow) noexcept {
    const double* table = kDesign.table[0].data();
    const auto& features = tavro::dsp::cpuFeatures();
    // the vector builds multiply-add in one rounding, as the one-sample
    // kernel does wherever AVX2 is there
    if (features.avx512) return interpolator_kernels::avx512Batch(window, count, table, skipBelow);
    if (features.avx2) return interpolator_kernels::avx2Batch(window, count, table, skipBelow);
    return interpolator_kernels::genericBatch(window, count, table, skipBelow);
}

}  // namespace tavro::vst3
