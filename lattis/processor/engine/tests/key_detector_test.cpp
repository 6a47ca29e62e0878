// Key detectors: peak, inter-sample peak and RMS on known signals, and the
// vectorised interpolation against a plain scalar reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <numbers>
#include <random>
#include <vector>

#include "lattis/processor/engine/isp_key_detector.h"
#include "lattis/processor/engine/rms_key_detector.h"

namespace {

using vask::lattislab::IspKeyDetector;
using vask::lattislab::RmsKeyDetector;

TEST(IspKeyDetector, CoefficientTable) {
    IspKeyDetector d;
    for (int p = 0; p < IspKeyDetector::kPhases; ++p) {
        double sum = 0.0;
        for (int k = 0; k < IspKeyDetector::kTaps; ++k) sum += d.coefficient(p, k);
        EXPECT_NEAR(sum, 1.0, 1e-12) << p;
    }
    EXPECT_EQ(d.coefficient(0, 127), 1.0);
    EXPECT_EQ(d.coefficient(0, 128), 0.0);
    EXPECT_EQ(d.coefficient(16, 128), 1.0);
    EXPECT_EQ(d.coefficient(16, 127), 0.0);
    // Halfway phase is symmetric about the two centre taps.
    EXPECT_NEAR(d.coefficient(8, 127), d.coefficient(8, 128), 1e-15);
    EXPECT_NEAR(d.coefficient(8, 127), 0.6366, 1e-3);  // about 2 / pi
    // Between the ends every phase is a Blackman-windowed sinc, 256 taps
    // wide, scaled to sum 1.
    for (const int p : {1, 5, 8, 13, 15}) {
        std::vector<double> row(IspKeyDetector::kTaps);
        double sum = 0.0;
        for (int k = 0; k < IspKeyDetector::kTaps; ++k) {
            const double c = p / 16.0 - (k - 127);
            const double a = std::numbers::pi * c / 128.0;
            const double sinc = c == 0.0 ? 1.0 : std::sin(std::numbers::pi * c) / (std::numbers::pi * c);
            row[static_cast<std::size_t>(k)] = (0.42 + 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a)) * sinc;
            sum += row[static_cast<std::size_t>(k)];
        }
        for (int k = 0; k < IspKeyDetector::kTaps; ++k)
            ASSERT_NEAR(d.coefficient(p, k), row[static_cast<std::size_t>(k)] / sum, 1e-14) << p << " " << k;
    }
}

TEST(IspKeyDetector, ImpulseIsSeenWhenItReachesTheCentreTaps) {
    IspKeyDetector d;
    std::vector<float> estimates;
    for (int i = 0; i < 300; ++i) {
        const float x = i == 0 ? 1.0f : 0.0f;
        const float level = d.process(x, 0.0f, true);
        EXPECT_GE(level, std::fabs(x));
        estimates.push_back(d.lastIspEstimate());
    }
    // The impulse is 127 samples old at i = 127 and 128 old at i = 128.
    EXPECT_FLOAT_EQ(estimates[127], 1.0f);
    EXPECT_FLOAT_EQ(estimates[128], 1.0f);
    EXPECT_LT(estimates[100], 0.05f);
    EXPECT_LT(estimates[126], 1.0f);
    EXPECT_LT(estimates[129], 1.0f);
    EXPECT_EQ(estimates[299], 0.0f);  // the impulse has left the ring: no work, no estimate
}

struct ToneCase {
    const char* name;
    bool isp;
    float expected;
};

TEST(KeyDetectors, FullScaleQuarterRateToneAndSine) {
    // +1 +1 -1 -1 is a sine at a quarter of the rate sampled 45 degrees off
    // its peaks: the true peak is sqrt(2), the sample peak 1.
    const ToneCase cases[] = {{"peak", false, 1.0f}, {"isp", true, std::numbers::sqrt2_v<float>}};
    for (const auto& c : cases) {
        IspKeyDetector d;
        // The estimate looks between the two centre taps only, so the peak
        // shows on every other sample: take the largest of the last four.
        float level = 0.0f;
        for (int i = 0; i < 1024; ++i) {
            const float x = (i % 4) < 2 ? 1.0f : -1.0f;
            const float now = d.process(x, x, c.isp);
            if (i >= 1020) level = std::max(level, now);
        }
        EXPECT_NEAR(level, c.expected, 2e-3f) << c.name;
    }
    // A full-scale 1 kHz sine at 48 kHz: peak and ISP near 1, RMS 1/sqrt(2).
    IspKeyDetector d;
    RmsKeyDetector rms;
    rms.prepare(48000.0);
    EXPECT_EQ(rms.window(), 480);
    float peak = 0.0f, isp = 0.0f, r = 0.0f;
    for (int i = 0; i < 4800; ++i) {
        const float x = static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * i / 48000.0 + 0.3));
        const float p = d.process(x, 0.0f, true);
        r = rms.process(x, 0.0f);
        if (i > 4000) {
            peak = std::max(peak, std::fabs(x));
            isp = std::max(isp, p);
        }
    }
    EXPECT_NEAR(isp, 1.0f, 2e-3f);
    EXPECT_LE(peak, isp + 1e-6f);
    EXPECT_NEAR(r, 1.0f / std::numbers::sqrt2_v<float>, 1e-4f);
}

// The inter-sample estimate of a key near the largest float overflows; it is
// capped at the largest float, never infinite.
TEST(IspKeyDetector, EstimateIsCappedAtTheLargestFloat) {
    IspKeyDetector d;
    float level = 0.0f;
    for (int i = 0; i < 1024; ++i) {
        const float x = (i % 4) < 2 ? 3.0e38f : -3.0e38f;
        level = std::max(level, d.process(x, x, true));
    }
    EXPECT_EQ(level, 3.4028235e38f);
}

TEST(IspKeyDetector, VectorKernelsMatchADoublePrecisionReference) {
    using Kernel = IspKeyDetector::Kernel;
    for (Kernel kernel : {Kernel::avx512, Kernel::avx2, Kernel::portable}) {
        const char* name = kernel == Kernel::avx512 ? " avx512" : kernel == Kernel::avx2 ? " avx2" : " portable";
        IspKeyDetector d;
        if (!d.useKernel(kernel)) {
            ASSERT_NE(kernel, Kernel::portable);
            std::printf("(kernel%s not available on this processor)\n", name);
            continue;
        }
        std::deque<float> history(256, 0.0f);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        for (int i = 0; i < 700; ++i) {
            const float x = i % 97 == 5 ? 0.0f : dist(rng);
            d.process(x, 0.0f, true);
            history.pop_front();
            history.push_back(x);
            double best = 0.0;
            for (int p = 0; p < IspKeyDetector::kPhases; ++p) {
                double sum = 0.0;
                for (int k = 0; k < IspKeyDetector::kTaps; ++k) {
                    sum += history[static_cast<std::size_t>(k)] * d.coefficient(p, k);
                }
                best = std::max(best, std::fabs(sum));
            }
            ASSERT_NEAR(d.lastIspEstimate(), best, 2e-6 * std::max(1.0, best)) << i << name;
        }
        // Huge keys saturate at the largest float instead of overflowing.
        IspKeyDetector huge;
        huge.useKernel(kernel);
        for (int i = 0; i < 300; ++i) huge.process(i % 2 ? 3e38f : -3e38f, 3e38f, true);
        EXPECT_TRUE(std::isfinite(huge.lastIspEstimate())) << name;
        EXPECT_GE(huge.lastIspEstimate(), 3e38f) << name;
    }
}

// Each kernel's estimate to the bit, from a scalar model of its order of
// operations: phases p and 16 - p folded into the sums A (x[k] + x[255 - k]
// times the even part of phase p's taps) and B (the difference times the
// odd part), k < 128; phase 8 is A alone, doubled, against B = 0 in the
// vector kernels. Lane l of a kernel's accumulator takes k = l, l + lanes,
// ... in turn (one rounding per multiply-add with FMA, two without); the
// lanes are then added as the kernel adds them. The estimate is the largest
// (|A| + |B|) / 2, magnitudes capped at the largest float.
struct KernelModel {
    int lanes;   // 16, 8 or 4
    bool fused;  // FMA
};

float modelLaneSum(const std::vector<float>& w, const std::vector<float>& taps, KernelModel model, bool doubled) {
    std::vector<float> acc(static_cast<std::size_t>(model.lanes), 0.0f);
    for (std::size_t k = 0; k < w.size(); ++k) {
        float& a = acc[k % acc.size()];
        a = model.fused ? std::fma(w[k], taps[k], a) : a + w[k] * taps[k];
    }
    if (doubled)
        for (float& a : acc) a = a + a;
    if (model.lanes == 4) return (acc[0] + acc[2]) + (acc[1] + acc[3]);
    std::vector<float> l(acc.begin(), acc.begin() + 8);
    if (model.lanes == 16)
        for (std::size_t i = 0; i < 8; ++i) l[i] = acc[i] + acc[i + 8];
    return ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7]));
}

// The folded taps in single precision, as the kernels hold them: for p = 1..7
// the even and odd parts of phase p, and phase 8.
struct FoldedTaps {
    static constexpr int kHalf = IspKeyDetector::kTaps / 2;
    std::vector<std::vector<float>> even, odd;
    std::vector<float> middle;

    explicit FoldedTaps(const IspKeyDetector& d) : even(7), odd(7), middle(kHalf) {
        for (int p = 1; p < 8; ++p) {
            auto& e = even[static_cast<std::size_t>(p - 1)];
            auto& o = odd[static_cast<std::size_t>(p - 1)];
            for (int k = 0; k < kHalf; ++k) {
                const double at = d.coefficient(p, k), mirror = d.coefficient(p, IspKeyDetector::kTaps - 1 - k);
                e.push_back(static_cast<float>(at + mirror));
                o.push_back(static_cast<float>(at - mirror));
            }
        }
        for (int k = 0; k < kHalf; ++k) middle[static_cast<std::size_t>(k)] = static_cast<float>(d.coefficient(8, k));
    }
};

float modelEstimate(const FoldedTaps& taps, const std::deque<float>& history, KernelModel model) {
    constexpr float kCap = 3.4028235e38f;
    const auto capped = [](float v) { return std::fabs(v) <= kCap ? std::fabs(v) : kCap; };
    std::vector<float> u(FoldedTaps::kHalf), v(FoldedTaps::kHalf);
    for (std::size_t k = 0; k < u.size(); ++k) {
        const float x = history[k], mirror = history[IspKeyDetector::kTaps - 1 - k];
        u[k] = x + mirror;
        v[k] = x - mirror;
    }
    float largest = model.lanes == 4 ? capped(modelLaneSum(u, taps.middle, model, false))
                                     : capped((capped(modelLaneSum(u, taps.middle, model, true)) + 0.0f) * 0.5f);
    for (std::size_t j = 0; j < taps.even.size(); ++j) {
        const float a = modelLaneSum(u, taps.even[j], model, false), b = modelLaneSum(v, taps.odd[j], model, false);
        largest = std::max(largest, capped((capped(a) + capped(b)) * 0.5f));
    }
    return std::max({largest, std::fabs(history[127]), std::fabs(history[128])});
}

TEST(IspKeyDetector, VectorKernelsFollowTheirOrderToTheBit) {
    using Kernel = IspKeyDetector::Kernel;
    const struct {
        Kernel kernel;
        KernelModel model;
        const char* name;
    } cases[] = {{Kernel::avx512, {16, true}, "avx512"}, {Kernel::avx2, {8, true}, "avx2"},
                 {Kernel::portable, {4, false}, "portable"}};
    for (const auto& c : cases) {
        IspKeyDetector d;
        if (!d.useKernel(c.kernel)) {
            std::printf("(kernel %s not available on this processor)\n", c.name);
            continue;
        }
        const FoldedTaps taps(d);
        // Two different key channels; every ring position comes round
        // (the runs start at every alignment), with quiet, loud and huge
        // stretches.
        std::deque<float> left(256, 0.0f), right(256, 0.0f);
        std::mt19937 rng(19);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        for (int i = 0; i < 800; ++i) {
            const float scale = i >= 600 ? 1.5e38f : i >= 400 ? 1e-3f : 1.0f;
            const float l = dist(rng) * scale, r = i % 3 == 0 ? l : dist(rng) * scale;
            d.process(l, r, true);
            left.pop_front();
            left.push_back(l);
            right.pop_front();
            right.push_back(r);
            const float expected = std::min(std::max(modelEstimate(taps, left, c.model), modelEstimate(taps, right, c.model)),
                                            3.4028235e38f);
            ASSERT_EQ(d.lastIspEstimate(), expected) << c.name << " sample " << i;
        }
    }
}

TEST(IspKeyDetector, BothChannelsCountWheneverTheyDiffer) {
    // Identical channels are interpolated once; the moment they differ,
    // both are. Swapping the channels must never change the estimate.
    IspKeyDetector a, b;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int i = 0; i < 1200; ++i) {
        const float x = dist(rng);
        float l = x, r = x;
        if (i >= 300 && i < 350) l = 0.0f;          // right channel alone
        if (i >= 700 && i < 705) r = 0.0f;          // right channel silent
        if (i >= 900 && i < 901) r = 2.0f * x;       // one louder sample on the right
        a.process(l, r, true);
        b.process(r, l, true);
        ASSERT_EQ(a.lastIspEstimate(), b.lastIspEstimate()) << i;
    }
}

TEST(KeyDetectors, NonFiniteKeysCountAsZero) {
    IspKeyDetector d;
    RmsKeyDetector rms;
    rms.prepare(48000.0);
    for (float bad : {std::nanf(""), INFINITY, -INFINITY}) {
        EXPECT_EQ(d.process(bad, bad, true), 0.0f);
        EXPECT_EQ(rms.process(bad, bad), 0.0f);
    }
    // And they leave nothing behind.
    EXPECT_EQ(d.process(0.5f, 0.0f, false), 0.5f);
    for (int i = 0; i < 300; ++i) d.process(0.0f, 0.0f, true);
    EXPECT_EQ(d.lastIspEstimate(), 0.0f);
}

TEST(RmsKeyDetector, WindowAndDriftFreeRunningSum) {
    struct Case {
        double rate;
        int window;
    };
    // 10 ms rounded half up: 441.5 samples at 44150 Hz make 442, 441.45 at 44145 Hz make 441.
    for (const Case c : {Case{48000.0, 480}, Case{44100.0, 441}, Case{44150.0, 442}, Case{44145.0, 441},
                         Case{384000.0, 3840}, Case{1e6, 3840}, Case{10.0, 1}, Case{0.0, 1}, Case{std::nan(""), 1}}) {
        RmsKeyDetector r;
        r.prepare(c.rate);
        EXPECT_EQ(r.window(), c.window) << c.rate;
    }
    // A loud burst followed by a quiet tone: the quiet RMS is exact once
    // the burst has left the window (no residue of the large squares).
    RmsKeyDetector r;
    r.prepare(48000.0);
    for (int i = 0; i < 480; ++i) r.process(1000.0f, -1000.0f);
    float level = 0.0f;
    for (int i = 0; i < 4800; ++i) level = r.process(1e-3f, 0.0f);
    EXPECT_NEAR(level, 1e-3f, 1e-9f);
    for (int i = 0; i < 480; ++i) level = r.process(0.0f, 0.0f);
    EXPECT_EQ(level, 0.0f);
}

}  // namespace
