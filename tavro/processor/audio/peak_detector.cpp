#include "tavro/processor/audio/peak_detector.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tavro/dsp/cpu_features.h"
#include "tavro/processor/audio/true_peak_interpolator.h"

namespace tavro::vst3 {
namespace {

// ITU-R BS.1770 Annex 2: phases 0 and 1 of the 48-tap 4x interpolation
// filter; phases 2 and 3 are these reversed. Tap m multiplies the sample m
// back from the newest of the 12.
constexpr double kBs1770Phases[2][12] = {
    {0.0017089843750, 0.0109863281250, -0.0196533203125, 0.0332031250000, -0.0594482421875, 0.1373291015625,
     0.9721679687500, -0.1022949218750, 0.0476074218750, -0.0266113281250, 0.0148925781250, -0.0083007812500},
    {-0.0291748046875, 0.0292968750000, -0.0517578125000, 0.0891113281250, -0.1665039062500, 0.4650878906250,
     0.7797851562500, -0.2003173828125, 0.1015625000000, -0.0582275390625, 0.0330810546875, -0.0189208984375},
};

constexpr double kSanityBound = 0.0037519722749101603;

}  // namespace

bool PeakDetector::setShape(int tapsBefore, int tapsAfter, int phaseCount) noexcept {
    const int t = tapsBefore + 1 + tapsAfter;
    const int g = (phaseCount - 1 + kDetectorLanes - 1) / kDetectorLanes;
    if (tapsBefore < 0 || tapsAfter < 0 || t > kMaxDetectorTaps || phaseCount < 2 || g > kMaxDetectorGroups) return false;
    before = tapsBefore;
    after = tapsAfter;
    taps = t;
    phases = phaseCount;
    groups = g;
    pairs = (t + 1) / 2;
    std::fill(std::begin(coefficients), std::end(coefficients), 0.0);
    std::fill(std::begin(absSum), std::end(absSum), 0.0);
    std::fill(std::begin(screenCoefficients), std::end(screenCoefficients), 0.0f);
    std::fill(std::begin(bf16Coefficients), std::end(bf16Coefficients), std::uint16_t{0});
    std::fill(std::begin(bf16OddCoefficients), std::end(bf16OddCoefficients), std::uint16_t{0});
    largestAbsSum = 1.0;
    return true;
}

void PeakDetector::setCoefficient(int phase, int tap, double value) noexcept {
    const int group = phase / kDetectorLanes;
    const int lane = phase % kDetectorLanes;
    coefficients[(group * taps + tap) * kDetectorLanes + lane] = value;
}

bool PeakDetector::finish() noexcept {
    largestAbsSum = 1.0;
    for (int p = 0; p < phases - 1; ++p) {
        const int group = p / kDetectorLanes;
        const int lane = p % kDetectorLanes;
        double sum = 0.0;
        for (int t = 0; t < taps; ++t) sum += std::fabs(coefficients[(group * taps + t) * kDetectorLanes + lane]);
        absSum[p] = sum;
        largestAbsSum = std::max(largestAbsSum, sum);
    }
    for (int i = 0; i < groups * taps * kDetectorLanes; ++i) {
        screenCoefficients[2 * i] = static_cast<float>(coefficients[i]);
        screenCoefficients[2 * i + 1] = static_cast<float>(coefficients[i]);
    }
    for (int group = 0; group < groups; ++group) {
        for (int t = 0; t < taps; ++t) {
            for (int lane = 0; lane < kDetectorLanes; ++lane) {
                const std::uint16_t c =
                    toBfloat16(static_cast<float>(coefficients[(group * taps + t) * kDetectorLanes + lane]));
                const int at = ((group * pairs + t / 2) * kDetectorLanes + lane) * 4 + t % 2;
                bf16Coefficients[at] = c;
                bf16Coefficients[at + 2] = c;
                const int odd = ((group * (pairs + 1) + (t + 1) / 2) * kDetectorLanes + lane) * 4 + (t + 1) % 2;
                bf16OddCoefficients[odd] = c;
                bf16OddCoefficients[odd + 2] = c;
            }
        }
    }
    return std::isfinite(largestAbsSum) && largestAbsSum / 4096.0 < kSanityBound;
}

bool buildBs1770Detector(PeakDetector& d) noexcept {
    if (!d.setShape(5, 6, 5)) return false;
    for (int p = 0; p < 4; ++p) {
        for (int m = 0; m < 12; ++m) {
            const double c = p < 2 ? kBs1770Phases[p][m] : kBs1770Phases[3 - p][11 - m];
            d.setCoefficient(p, 11 - m, c);  // tap 0 is the oldest sample (J - 5)
        }
    }
    return d.finish();
}

bool buildMeterDetector(PeakDetector& d) noexcept {
    if (!d.setShape(17, 18, kTruePeakPhases)) return false;
    // Tap t applies to sample J - 17 + t, which is 35 - t samples back from
    // the newest of the interpolator's window (output 0 is 18 back, J).
    for (int age = 0; age < kTruePeakTaps; ++age) {
        TruePeakInterpolatorState state;
        double out[kTruePeakPhases];
        interpolateTruePeak(state, 1.0, out);
        for (int i = 0; i < age; ++i) interpolateTruePeak(state, 0.0, out);
        for (int k = 1; k < kTruePeakPhases; ++k) d.setCoefficient(k - 1, 35 - age, out[k]);
    }
    return d.finish();
}

bool buildSincDetector(PeakDetector& d, double sampleRate) noexcept {
    if (!(sampleRate >= 8000.0 && sampleRate <= 384000.0)) return false;
    const int n = std::max(8, static_cast<int>(std::ceil(192000.0 / sampleRate)));
    if (!d.setShape(63, 64, n)) return false;
    double taps[kMaxDetectorTaps];
    for (int i = 1; i < n; ++i) {
        const double c = static_cast<double>(i) / n;
        double sum = 0.0;
        for (int j = 0; j < 128; ++j) {
            const double x = j - 63 - c;
            const double sinc = std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            const double u = std::fabs(x) / 64.0;
            const double w = u <= 0.75 ? 1.0 : 0.5 + 0.5 * std::cos((u - 0.75) * 4.0 * std::numbers::pi);
            taps[j] = sinc * w;
            sum += taps[j];
        }
        for (int j = 0; j < 128; ++j) d.setCoefficient(i - 1, j, taps[j] / sum);
    }
    return d.finish();
}

void detectorPeaksReference(const PeakDetector& d, const double* aL, const double* bL, const double* aR,
                            const double* bR, bool stereo, int firstSegment, int blockLength,
                            double* peaks) noexcept {
    for (int p = 0; p < d.groups * kDetectorLanes; ++p) {
        const int group = p / kDetectorLanes;
        const int lane = p % kDetectorLanes;
        const double* c = d.coefficients + group * d.taps * kDetectorLanes + lane;
        double result = 0.0;
        for (int channel = 0; channel < (stereo ? 2 : 1); ++channel) {
            const double* a = channel == 0 ? aL : aR;
            const double* b = channel == 0 ? bL : bR;
            double bound = 0.0;
            double carry = 0.0;  // b shares of the previous block go to this one
            int j = 0;
            int end = std::min(firstSegment, d.taps);
            for (;;) {
                double sumA = 0.0;
                double sumB = 0.0;
                for (; j < end; ++j) {
                    sumA += c[j * kDetectorLanes] * a[j];
                    sumB += c[j * kDetectorLanes] * b[j];
                }
                bound += std::fabs(sumA + carry);
                carry = sumB;
                if (end == d.taps) break;
                end = std::min(end + blockLength, d.taps);
            }
            bound += std::fabs(carry);
            result = std::max(result, bound);
        }
        peaks[p] = result;
    }
}

DetectorKernel selectDetectorKernel() noexcept {
    const auto& features = tavro::dsp::cpuFeatures();
    if (features.avx512) return &detector_kernels::avx512;
    if (features.avx2) return &detector_kernels::avx2;
    return &detector_kernels::generic;
}

ScreenKernel selectScreenKernel() noexcept {
    const auto& features = tavro::dsp::cpuFeatures();
    if (features.avx512) return &detector_kernels::screenAvx512;
    if (features.avx2) return &detector_kernels::screenAvx2;
    return &detector_kernels::screenGeneric;
}

}  // namespace tavro::vst3
