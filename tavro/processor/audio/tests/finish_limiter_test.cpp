// The finish limiter: closed-form steady states that pin its constants,
// timing, settings and input sanitizing, and its vector kernels against the
// plain reference. The ceiling over hard material is in
// limiter_ceiling_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <vector>

#include "tavro/dsp/cpu_features.h"
#include "tavro/processor/audio/export_dither.h"
#include "tavro/processor/audio/finish_limiter.h"
#include "tavro/processor/audio/true_peak_interpolator.h"
#include "tavro/processor/audio/tests/limiter_materials.h"
#include "testsupport/allocation_counter.h"

namespace tavro::vst3 {
namespace {

using namespace tavro::vst3::testing;

constexpr double kMargin = 0.9999990463256836;

TEST(FinishLimiter, OutputIsSilentAndInvalidForItsLatency) {
    for (const auto& [rate, latency] : {std::pair{48000.0, 254u}, std::pair{44100.0, 244u},
                                        std::pair{384000.0, 1150u}, std::pair{8000.0, 148u}}) {
        EXPECT_EQ(finishLimiterLatency(rate), latency);
        auto limiter = prepared(rate, 2);
        EXPECT_EQ(limiter->latency(), latency);
        for (std::uint32_t n = 0; n < latency; ++n) {
            const auto out = limiter->process({0.5, -0.5}, {0.9, 0.2, 0.0});
            ASSERT_FALSE(out.valid);
            ASSERT_EQ(out.output.left, 0.0);
            ASSERT_EQ(out.gain, 1.0);
        }
        const auto out = limiter->process({0.5, -0.5}, {0.9, 0.2, 0.0});
        EXPECT_TRUE(out.valid);
        EXPECT_EQ(out.output.left, 0.5);
        EXPECT_EQ(out.dry.right, -0.5);
    }
    EXPECT_EQ(finishLimiterLatency(7999.0), 0u);
    EXPECT_EQ(finishLimiterLatency(std::numeric_limits<double>::infinity()), 0u);
}

// The gain a steady periodic input settles at, from the detectors'
// definitions: the smallest allowed / bound over the three detectors, every
// phase and every alignment of the detection window to the gain blocks.
// `pattern(m)` is the input at sample m (period dividing the block length).
double steadyGain(const std::function<double(std::int64_t)>& pattern, double rate, double ceiling, double q) {
    PeakDetector detectors[3];
    buildBs1770Detector(detectors[0]);
    buildMeterDetector(detectors[1]);
    buildSincDetector(detectors[2], rate);
    const int n = static_cast<int>(std::lround(rate * 64.0 / 48000.0));
    const double t = ceiling * kMargin;
    // high-frequency factor of the long detector from the eighth-order differences
    const double binomial[9] = {1, -8, 28, -56, 70, -56, 28, -8, 1};
    double m = 0.0;
    for (int c = 0; c < n; ++c) {
        double d = 0.0;
        for (int k = 0; k < 9; ++k) d += binomial[k] * pattern(c - 4 + k);
        m = std::max(m, std::fabs(d));
    }
    const double hf = 1.0 - 0.03949418161326923 * std::clamp((m / (t * 256.0) - 0.02) / 0.18, 0.0, 1.0);
    double gain = 1.0;
    for (int i = 0; i < 3; ++i) {
        const PeakDetector& d = detectors[i];
        const double threshold = i == 2 ? t * hf : t;
        for (int start = 0; start < n; ++start) {
            std::vector<double> a(d.taps), b(d.taps);
            for (int j = 0; j < d.taps; ++j) {
                const double w = 0.5 - 0.5 * std::cos(std::numbers::pi * ((start + j) % n) / n);
                a[j] = (1.0 - w) * pattern(start + j);
                b[j] = w * pattern(start + j);
            }
            double peaks[24];
            detectorPeaksReference(d, a.data(), b.data(), a.data(), b.data(), false, n - start, n, peaks);
            const double centre = std::fabs(pattern(start + d.before));
            if (threshold - q < centre) gain = std::min(gain, (threshold - q) / centre);
            for (int p = 0; p < d.phases - 1; ++p) {
                const double allowed = threshold - q * d.absSum[p];
                if (allowed < peaks[p]) gain = std::min(gain, allowed / peaks[p]);
            }
        }
    }
    return gain;
}

TEST(FinishLimiter, SteadyLevelFollowsTheDetectorBoundsAndTheHeadroom) {
    // a constant: the bound splits the window into gain blocks, so tails of
    // the sinc phases whose block sums change sign count twice
    for (const double q : {0.0, finishHeadroom(1, false), finishHeadroom(2, false), finishHeadroom(0, true)}) {
        auto limiter = prepared(48000.0, 2);
        FinishLimiterOutput out;
        for (int n = 0; n < 4000; ++n) out = limiter->process({0.95, -0.97}, {0.8, 0.2, q});
        const double gain = steadyGain([](std::int64_t) { return 0.97; }, 48000.0, 0.8, q);
        EXPECT_NEAR(out.gain, gain, 1e-12) << q;
        EXPECT_NEAR(out.output.right, -0.97 * gain, 1e-12) << q;
        EXPECT_EQ(out.output.left, 0.95 * out.gain);
        // without the block split it would settle exactly at the threshold
        EXPECT_LT(0.97 * gain, 0.8 * kMargin - q);
        EXPECT_GT(0.97 * gain, 0.8 * kMargin * 0.995 - 4.0 * q);
    }
}

TEST(FinishLimiter, HighFrequencyMaterialLowersTheLongDetectorsThreshold) {
    // alternating samples: eighth-order differences 256 times the level
    const auto pattern = [](std::int64_t m) { return m % 2 ? 0.9 : -0.9; };
    for (const double rate : {48000.0, 96000.0}) {
        auto limiter = prepared(rate, 1);
        FinishLimiterOutput out;
        for (int n = 0; n < 4000; ++n) out = limiter->process({pattern(n), 0.0}, {0.7, 0.2, 0.0});
        const double gain = steadyGain(pattern, rate, 0.7, 0.0);
        EXPECT_NEAR(out.gain, gain, 1e-12) << rate;
        // at most the reduced threshold (0.35 dB below), through the identity phase
        EXPECT_LE(0.9 * gain, 0.7 * kMargin * (1.0 - 0.03949418161326923) + 1e-15);
    }
}

TEST(FinishLimiter, GainRecoversTwentyDecibelsInTheReleaseTime) {
    // release factor 20 / release ms: 100 ms -> 0.2
    const double rate = 48000.0;
    auto limiter = prepared(rate, 2);
    std::vector<double> gains;
    for (int n = 0; n < 48000; ++n) {
        const double x = n < 4800 ? 10.0 : 0.001;  // 20 dB over a 1.0 ceiling, then quiet
        const auto out = limiter->process({x, x}, {1.0, 0.2, 0.0});
        if (out.valid) gains.push_back(out.gain);
    }
    // once recovering: + 200 dB per second, that is 20 dB in 100 ms
    const std::size_t start = 4800 + 200;
    const double db0 = 20.0 * std::log10(gains[start]);
    const double db1 = 20.0 * std::log10(gains[start + 4800]);
    EXPECT_NEAR(db1 - db0, 20.0, 0.01);
    EXPECT_NEAR(gains[2000], steadyGain([](std::int64_t) { return 10.0; }, rate, 1.0, 0.0), 1e-12);
    EXPECT_EQ(gains.back(), 1.0);
}

TEST(FinishLimiter, SettingsAndSamplesOutOfRangeAreClampedAndFlagged) {
    auto limiter = prepared(48000.0, 2);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const FinishLimiterSettings cases[] = {{2.0, 0.2, 0.0}, {1e-4, 0.2, 0.0}, {nan, 0.2, 0.0},
                                           {0.5, 13.0, 0.0}, {0.5, 0.2, 1.0}, {0.5, nan, nan}};
    const double clampedCeilings[] = {1.0, 0x1p-8, kDefaultCeiling, 0.5, 0.5, 0.5};
    const double clampedReleases[] = {0.2, 0.2, 0.2, 12.0, 0.2, kDefaultReleaseFactor};
    std::vector<FinishLimiterOutput> outs;
    for (int n = 0; n < 6; ++n) limiter->process({0.1, 0.1}, cases[n]);
    limiter->process({nan, 0.1}, {0.5, 0.2, 0.0});
    limiter->process({0.1, -5e6}, {0.5, 0.2, 0.0});
    for (int n = 0; n < 300; ++n) {
        const auto out = limiter->process({0.0, 0.0}, {0.5, 0.2, 0.0});
        if (out.valid) outs.push_back(out);
    }
    for (int n = 0; n < 6; ++n) {
        EXPECT_EQ(outs[n].flags, kFinishSettingClamped) << n;
        EXPECT_EQ(outs[n].ceiling, clampedCeilings[n]) << n;
        EXPECT_EQ(outs[n].releaseFactor, clampedReleases[n]) << n;
    }
    EXPECT_EQ(outs[6].flags, kFinishSampleClamped);
    EXPECT_EQ(outs[6].output.left, 0.0);
    EXPECT_TRUE(std::isnan(outs[6].dry.left));  // the dry frame is the input as received
    EXPECT_EQ(outs[7].flags, kFinishSampleClamped);
    EXPECT_EQ(outs[7].dry.right, -5e6);
    EXPECT_EQ(outs[8].flags, 0u);
}

TEST(FinishLimiter, PrepareRefusesWhatItCannotRun) {
    FinishLimiter l;
    EXPECT_FALSE(l.prepare(7999.0, 2));
    EXPECT_FALSE(l.prepare(384001.0, 2));
    EXPECT_FALSE(l.prepare(48000.0, 0));
    EXPECT_FALSE(l.prepare(48000.0, 3));
    EXPECT_FALSE(l.ready());
    const auto out = l.process({1.0, 1.0}, {});
    EXPECT_FALSE(out.valid);
    EXPECT_EQ(out.output.left, 0.0);
    EXPECT_EQ(out.ceiling, kDefaultCeiling);
    EXPECT_TRUE(l.prepare(48000.0, 1));
}

TEST(FinishLimiter, DetectorTablesPassTheirSanityBoundAtEveryRate) {
    for (double rate : {8000.0, 11025.0, 44100.0, 48000.0, 192000.0, 384000.0}) {
        PeakDetector d;
        ASSERT_TRUE(buildSincDetector(d, rate)) << rate;
        EXPECT_EQ(d.phases, std::max(8, static_cast<int>(std::ceil(192000.0 / rate)))) << rate;
        EXPECT_LT(d.largestAbsSum / 4096.0, 0.0037519722749101603);
    }
    PeakDetector d;
    ASSERT_TRUE(buildBs1770Detector(d));
    EXPECT_EQ(d.coefficients[(0 * d.taps + 5) * kDetectorLanes + 0], 0.9721679687500);  // J itself
    ASSERT_TRUE(buildMeterDetector(d));
    // phase 4 is symmetric about J + 1/2
    for (int t = 0; t < 36; ++t)
        EXPECT_DOUBLE_EQ(d.coefficients[t * kDetectorLanes + 3], d.coefficients[(35 - t) * kDetectorLanes + 3]);
}

TEST(FinishLimiter, VectorKernelsEqualThePlainReferenceOnEveryLayout) {
    std::uint64_t seed = 99;
    std::vector<double> aL(200), bL(200), aR(200), bR(200);
    for (std::size_t i = 0; i < aL.size(); ++i) {
        aL[i] = uniform(seed);
        bL[i] = uniform(seed);
        aR[i] = uniform(seed);
        bR[i] = uniform(seed);
    }
    PeakDetector detectors[4];
    ASSERT_TRUE(buildBs1770Detector(detectors[0]));
    ASSERT_TRUE(buildMeterDetector(detectors[1]));
    ASSERT_TRUE(buildSincDetector(detectors[2], 48000.0));
    ASSERT_TRUE(buildSincDetector(detectors[3], 8000.0));
    const auto& has = dsp::detectedCpuFeatures();
    std::vector<DetectorKernel> kernels = {&detector_kernels::generic};
    if (has.avx2) kernels.push_back(&detector_kernels::avx2);
    if (has.avx512) kernels.push_back(&detector_kernels::avx512);
    for (const PeakDetector& d : detectors) {
        for (int n : {11, 17, 64, 512}) {
            for (int first = 1; first <= std::min(n, d.taps + 1); first += (n > 40 ? 7 : 1)) {
                for (bool stereo : {false, true}) {
                    double expected[24], got[24];
                    detectorPeaksReference(d, aL.data() + 3, bL.data() + 3, aR.data() + 3, bR.data() + 3, stereo,
                                           first, n, expected);
                    for (DetectorKernel k : kernels) {
                        k(d, aL.data() + 3, bL.data() + 3, aR.data() + 3, bR.data() + 3, stereo, first, n, got);
                        for (int p = 0; p < d.groups * kDetectorLanes; ++p)
                            ASSERT_NEAR(got[p], expected[p], 1e-12 * (1.0 + expected[p]))
                                << "taps " << d.taps << " n " << n << " first " << first << " phase " << p;
                    }
                }
            }
        }
    }
}

TEST(FinishLimiter, HighFrequencyFactorsEqualTheirPlainReference) {
    // the vector kernel against the plain loops bit for bit (the factors
    // enter the exact bounds): 1 to 64 points (runs of eight and the rest),
    // the pairs read from odd offsets, stereo and mono, noise whose level
    // steps from silence through amounts between 0 and 1 to the full
    // reduction, thresholds that differ from point to point
    std::uint64_t seed = 17;
    const int length = 90;
    std::vector<double> pairs(2 * length), thresholds(64);
    for (int i = 0; i < length; ++i) {
        const double level = i < 10 ? 0.0 : (i < 40 ? 0.004 * (i - 10) : (i < 60 ? 0.002 : 1.5));
        pairs[2 * i] = level * uniform(seed);
        pairs[2 * i + 1] = 0.5 * level * uniform(seed);
    }
    for (int j = 0; j < 64; ++j) thresholds[j] = 0.7 + 0.25 * uniform(seed);
    const HighFrequencyKernel kernel = &high_frequency_kernels::avx512;
    if (!dsp::detectedCpuFeatures().avx512) GTEST_SKIP() << "no AVX-512";
    int between = 0;
    for (const bool stereo : {true, false}) {
        for (const int offset : {1, 6, 17}) {
            for (int count = 1; count <= 64 && offset + count + 8 <= length; ++count) {
                double expectedPrevious[2] = {0.3, -2.0}, gotPrevious[2] = {0.3, -2.0};
                double expected[64], got[64];
                highFrequencyFactorsReference(pairs.data() + 2 * offset, count, stereo, thresholds.data(),
                                              expectedPrevious, expected);
                kernel(pairs.data() + 2 * offset, count, stereo, thresholds.data(), gotPrevious, got);
                for (int j = 0; j < count; ++j) {
                    ASSERT_EQ(got[j], expected[j]) << "point " << j << " of " << count << " offset " << offset;
                    between += expected[j] > 1.0 - kHighFrequencyReduction && expected[j] < 1.0;
                }
                ASSERT_EQ(gotPrevious[0], expectedPrevious[0]);
                ASSERT_EQ(gotPrevious[1], expectedPrevious[1]);
            }
        }
    }
    EXPECT_GT(between, 100);  // (the material reaches partial reductions)
}

TEST(FinishLimiter, SampleSharesEqualTheirPlainReference) {
    // the vector kernel against the plain loops bit for bit (the shares are
    // what the exact bounds sum): 1 to 40 samples, read and written at odd
    // offsets, with and without the float signals, samples up to the
    // clamping bound and zeros of both signs
    if (!dsp::detectedCpuFeatures().avx512) GTEST_SKIP() << "no AVX-512";
    std::uint64_t seed = 41;
    std::vector<double> pairs(2 * 64), weights(64);
    for (int i = 0; i < 64; ++i) {
        pairs[2 * i] = i % 11 == 0 ? -0.0 : 3.0 * uniform(seed);
        pairs[2 * i + 1] = i % 13 == 0 ? 1048576.0 : 0.7 * uniform(seed);
        weights[i] = 0.5 - 0.5 * std::cos(std::numbers::pi * i / 64.0);
    }
    constexpr int kCopy = 50, kStride = 100;
    for (const bool floats : {true, false}) {
        for (const int offset : {0, 3, 9}) {
            for (int count = 1; count <= 40; ++count) {
                std::vector<double> expected[5], got[5];
                std::vector<float> expectedFloats(2 * 2 * kStride, -1.0f), gotFloats(2 * 2 * kStride, -1.0f);
                for (int a = 0; a < 5; ++a) expected[a].assign(2 * kCopy, -1.0), got[a].assign(2 * kCopy, -1.0);
                const auto targets = [&](std::vector<double> (&to)[5], std::vector<float>& f) {
                    return SampleShareTargets{to[0].data() + 1, to[1].data() + 1, to[2].data() + 1, to[3].data() + 1,
                                              to[4].data() + 1, kCopy, floats ? f.data() + 5 : nullptr,
                                              floats ? f.data() + 2 * kStride + 7 : nullptr, kStride};
                };
                sampleSharesReference(pairs.data() + 2 * offset, weights.data() + offset, count,
                                      targets(expected, expectedFloats));
                sample_share_kernels::avx512(pairs.data() + 2 * offset, weights.data() + offset, count,
                                             targets(got, gotFloats));
                for (int a = 0; a < 5; ++a)
                    for (int i = 0; i < 2 * kCopy; ++i)
                        ASSERT_EQ(std::bit_cast<std::uint64_t>(got[a][i]), std::bit_cast<std::uint64_t>(expected[a][i]))
                            << "array " << a << " at " << i << " count " << count << " offset " << offset;
                for (std::size_t i = 0; i < gotFloats.size(); ++i)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(gotFloats[i]), std::bit_cast<std::uint32_t>(expectedFloats[i]))
                        << "float at " << i << " count " << count << " offset " << offset;
            }
        }
    }
}

TEST(FinishLimiter, ScreensStayWithinTheirMarginOfTheExactBounds) {
    // what skipping a detection rests on: each screen lies within its stated
    // margin of the exact bound, on every gain-block layout
    std::uint64_t seed = 7;
    const int length = 200;
    std::vector<double> aL(length), bL(length), aR(length), bR(length);
    std::vector<float> pairsA(2 * length), pairsB(2 * length);
    std::vector<std::uint16_t> recordsA(4 * length), recordsB(4 * length);
    double largest = 0.0;  // of |a| + |b|
    for (int i = 0; i < length; ++i) {
        const double scale = i % 17 == 0 ? 3.0 : 0.4;  // a few loud samples among quiet ones
        aL[i] = scale * uniform(seed), bL[i] = scale * uniform(seed);
        aR[i] = scale * uniform(seed), bR[i] = scale * uniform(seed);
        largest = std::max({largest, std::fabs(aL[i]) + std::fabs(bL[i]), std::fabs(aR[i]) + std::fabs(bR[i])});
        pairsA[2 * i] = static_cast<float>(aL[i]), pairsA[2 * i + 1] = static_cast<float>(aR[i]);
        pairsB[2 * i] = static_cast<float>(bL[i]), pairsB[2 * i + 1] = static_cast<float>(bR[i]);
    }
    for (int i = 0; i + 1 < length; ++i) {
        for (int k = 0; k < 2; ++k) {
            recordsA[4 * i + k] = toBfloat16(pairsA[2 * (i + k)]);
            recordsA[4 * i + 2 + k] = toBfloat16(pairsA[2 * (i + k) + 1]);
            recordsB[4 * i + k] = toBfloat16(pairsB[2 * (i + k)]);
            recordsB[4 * i + 2 + k] = toBfloat16(pairsB[2 * (i + k) + 1]);
        }
    }
    PeakDetector detectors[4];
    ASSERT_TRUE(buildBs1770Detector(detectors[0]));
    ASSERT_TRUE(buildMeterDetector(detectors[1]));
    ASSERT_TRUE(buildSincDetector(detectors[2], 48000.0));
    ASSERT_TRUE(buildSincDetector(detectors[3], 8000.0));
    const auto& has = dsp::detectedCpuFeatures();
    std::vector<std::pair<ScreenKernel, double>> screens = {{&detector_kernels::screenGeneric, kScreenRelativeError}};
    if (has.avx2) screens.push_back({&detector_kernels::screenAvx2, kScreenRelativeError});
    if (has.avx512) screens.push_back({&detector_kernels::screenAvx512, kScreenRelativeError});
    for (const PeakDetector& d : detectors) {
        for (int n : {11, 17, 64, 512}) {
            for (int first = 1; first <= std::min(n, d.taps + 1); first += (n > 40 ? 5 : 1)) {
                double exact[24], screened[24];
                detectorPeaksReference(d, aL.data() + 3, bL.data() + 3, aR.data() + 3, bR.data() + 3, true, first, n,
                                       exact);
                const auto check = [&](double relativeError, const char* which) {
                    for (int p = 0; p < d.phases - 1; ++p) {
                        const double margin = relativeError * d.absSum[p] * largest;
                        ASSERT_LE(std::fabs(screened[p] - exact[p]), margin)
                            << which << " taps " << d.taps << " n " << n << " first " << first << " phase " << p;
                    }
                };
                for (const auto& [screen, error] : screens) {
                    screen(d, pairsA.data() + 6, pairsB.data() + 6, first, n, screened);
                    check(error, "float");
                }
                if (has.avx512bf16) {
                    screenBf16(d, recordsA.data() + 12, recordsB.data() + 12, first, n, screened);
                    check(kScreenBf16RelativeError, "bfloat16");
                }
            }
        }
    }
}

TEST(FinishLimiter, NestedScreenStaysWithinTheMarginOfEachDetectorsExactBounds) {
    // the one-pass screen of the three detectors against each detector's own
    // exact bounds, on every gain-block layout and rate-dependent block
    // length, records read at an odd offset (not vector-aligned)
    if (!dsp::detectedCpuFeatures().avx512bf16) GTEST_SKIP() << "no AVX-512 BF16";
    std::uint64_t seed = 11;
    const int length = 260;
    std::vector<double> aL(length), bL(length), aR(length), bR(length);
    std::vector<std::uint16_t> recordsA(4 * length), recordsB(4 * length);
    double largest = 0.0;
    for (int i = 0; i < length; ++i) {
        const double scale = i % 23 == 0 ? 3.0 : (i % 7 == 0 ? 0.0 : 0.4);
        aL[i] = scale * uniform(seed), bL[i] = scale * uniform(seed);
        aR[i] = scale * uniform(seed), bR[i] = scale * uniform(seed);
        largest = std::max({largest, std::fabs(aL[i]) + std::fabs(bL[i]), std::fabs(aR[i]) + std::fabs(bR[i])});
    }
    for (int i = 0; i + 1 < length; ++i) {
        for (int k = 0; k < 2; ++k) {
            recordsA[4 * i + k] = toBfloat16(static_cast<float>(aL[i + k]));
            recordsA[4 * i + 2 + k] = toBfloat16(static_cast<float>(aR[i + k]));
            recordsB[4 * i + k] = toBfloat16(static_cast<float>(bL[i + k]));
            recordsB[4 * i + 2 + k] = toBfloat16(static_cast<float>(bR[i + k]));
        }
    }
    PeakDetector bs, meter, sinc, sinc8k;
    ASSERT_TRUE(buildBs1770Detector(bs));
    ASSERT_TRUE(buildMeterDetector(meter));
    ASSERT_TRUE(buildSincDetector(sinc, 48000.0));
    ASSERT_TRUE(buildSincDetector(sinc8k, 8000.0));
    ASSERT_TRUE(nestedScreenFits(sinc, bs));
    ASSERT_TRUE(nestedScreenFits(sinc, meter));
    EXPECT_FALSE(nestedScreenFits(sinc8k, bs));  // three lane groups: one detector at a time
    EXPECT_FALSE(nestedScreenFits(bs, sinc));
    const PeakDetector* detectors[3] = {&bs, &meter, &sinc};
    for (const int offset : {3, 40}) {
        for (int n : {11, 17, 59, 64, 65, 128, 512}) {
            for (int first = 1; first <= std::min(n, sinc.taps + 1); ++first) {
                alignas(64) float lanes[3][16];
                screenBf16Nested(sinc, bs, meter, recordsA.data() + 4 * offset, recordsB.data() + 4 * offset, first, n,
                                 lanes);
                for (int k = 0; k < 3; ++k) {
                    const PeakDetector& d = *detectors[k];
                    const int shift = sinc.before - d.before;  // where its window starts in the long one
                    const int own = ((first - shift - 1) % n + n) % n + 1;
                    double exact[24];
                    const int at = offset + shift;
                    detectorPeaksReference(d, aL.data() + at, bL.data() + at, aR.data() + at, bR.data() + at, true,
                                           own, n, exact);
                    for (int p = 0; p < d.phases - 1; ++p) {
                        const double margin = kScreenBf16RelativeError * d.absSum[p] * largest;
                        ASSERT_LE(std::fabs(lanes[k][2 * p] - exact[p]), margin)
                            << "detector " << k << " n " << n << " first " << first << " phase " << p;
                    }
                    for (int p = d.phases - 1; p < kDetectorLanes; ++p) ASSERT_EQ(lanes[k][2 * p], 0.0f);
                }
                // the same point and the one after it in one pass
                alignas(64) float paired[2][3][16];
                screenBf16NestedPair(sinc, bs, meter, recordsA.data() + 4 * offset, recordsB.data() + 4 * offset,
                                     first, n, paired);
                for (int q = 0; q < 2; ++q) {
                    for (int k = 0; k < 3; ++k) {
                        const PeakDetector& d = *detectors[k];
                        const int shift = sinc.before - d.before;
                        const int own = ((first - q - shift - 1) % n + n) % n + 1;
                        double exact[24];
                        const int at = offset + q + shift;
                        detectorPeaksReference(d, aL.data() + at, bL.data() + at, aR.data() + at, bR.data() + at,
                                               true, own, n, exact);
                        for (int p = 0; p < d.phases - 1; ++p) {
                            const double margin = kScreenBf16RelativeError * d.absSum[p] * largest;
                            ASSERT_LE(std::fabs(paired[q][k][2 * p] - exact[p]), margin)
                                << "point " << q << " detector " << k << " n " << n << " first " << first
                                << " phase " << p;
                        }
                        for (int p = d.phases - 1; p < kDetectorLanes; ++p) ASSERT_EQ(paired[q][k][2 * p], 0.0f);
                    }
                }
                // sixteen points at once, one a lane (blocks of 16 samples or more),
                // from the second run of 16 points too; mono reads the left channel
                if (n < kAcrossPoints) continue;
                static AcrossShares shares;
                ASSERT_TRUE(buildAcrossShares(recordsA.data() + 4 * offset, recordsB.data() + 4 * offset, first, n,
                                              2 * kAcrossPoints + 144, shares));
                for (const int run : {0, kAcrossPoints}) {
                    for (const bool stereo : {true, false}) {
                        alignas(64) float across[3][kDetectorLanes][kAcrossPoints];
                        screenBf16NestedAcross(sinc, bs, meter, shares, run, stereo, across);
                        for (int lane = 0; lane < kAcrossPoints; ++lane) {
                            const int q = run + lane;
                            for (int k = 0; k < 3; ++k) {
                                const PeakDetector& d = *detectors[k];
                                const int shift = sinc.before - d.before;
                                const int own = ((first - q - shift - 1) % n + n) % n + 1;
                                double exact[24];
                                const int at = offset + q + shift;
                                detectorPeaksReference(d, aL.data() + at, bL.data() + at, aR.data() + at,
                                                       bR.data() + at, stereo, own, n, exact);
                                for (int p = 0; p < d.phases - 1; ++p) {
                                    const double margin = kScreenBf16RelativeError * d.absSum[p] * largest;
                                    ASSERT_LE(std::fabs(across[k][p][lane] - exact[p]), margin)
                                        << "point " << q << " stereo " << stereo << " detector " << k << " n " << n
                                        << " first " << first << " phase " << p;
                                }
                                for (int p = d.phases - 1; p < kDetectorLanes; ++p)
                                    ASSERT_EQ(across[k][p][lane], 0.0f);
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST(FinishLimiter, SingleAcrossScreenEqualsItsReferenceAndStaysWithinTheMarginOfTheExactBounds) {
    // the single-precision 16-point screen: every lane's bounds against each
    // detector's exact bounds at that point, on every gain-block layout of
    // blocks of 16 samples or more, the shares read from an odd offset (not
    // vector-aligned), both runs of 16 points of the signals, stereo and
    // mono; the vector kernel equals its plain reference bit for bit
    std::uint64_t seed = 13;
    const int length = 260;
    std::vector<double> aL(length), bL(length), aR(length), bR(length);
    double largest = 0.0;
    for (int i = 0; i < length; ++i) {
        const double scale = i % 23 == 0 ? 3.0 : (i % 7 == 0 ? 0.0 : 0.4);
        aL[i] = scale * uniform(seed), bL[i] = scale * uniform(seed);
        aR[i] = scale * uniform(seed), bR[i] = scale * uniform(seed);
        largest = std::max({largest, std::fabs(aL[i]) + std::fabs(bL[i]), std::fabs(aR[i]) + std::fabs(bR[i])});
    }
    PeakDetector bs, meter, sinc;
    ASSERT_TRUE(buildBs1770Detector(bs));
    ASSERT_TRUE(buildMeterDetector(meter));
    ASSERT_TRUE(buildSincDetector(sinc, 48000.0));
    const PeakDetector* detectors[3] = {&bs, &meter, &sinc};
    const bool vector = dsp::detectedCpuFeatures().avx512;
    static AcrossFloatSignals signals;
    const int offset = 3;
    const int span = 2 * kAcrossPoints + 127;
    for (int n : {16, 17, 59, 64, 65, 128, 512}) {
        ASSERT_TRUE(signals.configure(n));
        for (int first = 1; first <= std::min(n, sinc.taps + 1); first += (n > 40 ? 5 : 1)) {
            // the samples as they arrive: t = 0 is in block 0 with `first`
            // samples of it left; a new ring each time (no samples of the last layout)
            signals.clear();
            for (int t = 0; t < span; ++t) {
                const int block = t < first ? 0 : 1 + (t - first) / n;
                const int phase = t < first ? n - first + t : (t - first) % n;
                const int i = offset + t;
                signals.write(block, phase, static_cast<float>(aL[i]), static_cast<float>(bL[i]),
                              static_cast<float>(aR[i]), static_cast<float>(bR[i]));
            }
            AcrossFloatShares shares;
            ASSERT_TRUE(viewAcrossSignals(signals, 0, first, span, shares));
            for (const int run : {0, kAcrossPoints}) {
                for (const bool stereo : {true, false}) {
                    alignas(64) float reference[3][kDetectorLanes][kAcrossPoints];
                    screenFloatNestedAcrossReference(sinc, bs, meter, shares, run, stereo, reference);
                    if (vector) {
                        alignas(64) float got[3][kDetectorLanes][kAcrossPoints];
                        screenFloatNestedAcross(sinc, bs, meter, shares, run, stereo, got);
                        for (int k = 0; k < 3; ++k)
                            for (int p = 0; p < kDetectorLanes; ++p)
                                for (int lane = 0; lane < kAcrossPoints; ++lane)
                                    ASSERT_EQ(got[k][p][lane], reference[k][p][lane])
                                        << "detector " << k << " phase " << p << " lane " << lane << " n " << n
                                        << " first " << first << " run " << run << " stereo " << stereo;
                    }
                    for (int lane = 0; lane < kAcrossPoints; ++lane) {
                        const int q = run + lane;
                        for (int k = 0; k < 3; ++k) {
                            const PeakDetector& d = *detectors[k];
                            const int shift = sinc.before - d.before;
                            const int own = ((first - q - shift - 1) % n + n) % n + 1;
                            double exact[24];
                            const int at = offset + q + shift;
                            detectorPeaksReference(d, aL.data() + at, bL.data() + at, aR.data() + at, bR.data() + at,
                                                   stereo, own, n, exact);
                            for (int p = 0; p < d.phases - 1; ++p) {
                                const double margin = kScreenRelativeError * d.absSum[p] * largest;
                                ASSERT_LE(std::fabs(reference[k][p][lane] - exact[p]), margin)
                                    << "point " << q << " stereo " << stereo << " detector " << k << " n " << n
                                    << " first " << first << " phase " << p;
                            }
                            for (int p = d.phases - 1; p < kDetectorLanes; ++p) ASSERT_EQ(reference[k][p][lane], 0.0f);
                        }
                    }
                }
            }
        }
    }
}

TEST(FinishLimiter, AcrossCriticalGainsPassOnlyWhatTheDoublePrecisionTestPasses) {
    // the 16-point screen's critical gain h of a detector at a point: every
    // phase passes need x h <= allowed in double precision (the nested
    // screen's test), and h lies within 2^-13 of the exact lowest
    // allowed / need; bounds from 0 to far over, thresholds from the smallest
    // ceiling with the largest headroom to 1
    if (!dsp::detectedCpuFeatures().avx512) GTEST_SKIP() << "no AVX-512";
    PeakDetector bs, meter, sinc;
    ASSERT_TRUE(buildBs1770Detector(bs));
    ASSERT_TRUE(buildMeterDetector(meter));
    ASSERT_TRUE(buildSincDetector(sinc, 48000.0));
    const PeakDetector* detectors[3] = {&bs, &meter, &sinc};
    std::uint64_t seed = 29;
    for (int round = 0; round < 200; ++round) {
        alignas(64) float bounds[3][kDetectorLanes][kAcrossPoints] = {};
        AcrossTests tests;
        double margin[kAcrossPoints], headroom[kAcrossPoints], thresholds[3][kAcrossPoints];
        for (int l = 0; l < kAcrossPoints; ++l) {
            const double peak = std::pow(2.0, 6.0 * uniform(seed));
            const double smallest = 0x1p-8 * 0.9999990463256836;
            const double threshold = l == 0 ? smallest : smallest + (1.0 - smallest) * (0.5 + 0.5 * uniform(seed));
            margin[l] = static_cast<float>(kScreenBf16RelativeError * peak);
            headroom[l] = static_cast<float>(l < 2 ? 0x1p-12 : 0x1p-12 * (0.5 + 0.5 * uniform(seed)));
            thresholds[0][l] = thresholds[1][l] = static_cast<float>(threshold);
            thresholds[2][l] = static_cast<float>(threshold * (1.0 - 0.0395 * (0.5 + 0.5 * uniform(seed))));
            tests.margin[l] = static_cast<float>(margin[l]);
            tests.headroom[l] = static_cast<float>(headroom[l]);
            for (int k = 0; k < 3; ++k) tests.thresholds[k][l] = static_cast<float>(thresholds[k][l]);
            for (int k = 0; k < 3; ++k)
                for (int p = 0; p < detectors[k]->phases - 1; ++p)
                    bounds[k][p][l] = static_cast<float>(threshold * std::pow(2.0, 3.0 * uniform(seed)));
        }
        float critical[3][kAcrossPoints];
        acrossCriticalGains(sinc, bs, meter, bounds, tests, critical);
        for (int k = 0; k < 3; ++k) {
            const PeakDetector& d = *detectors[k];
            for (int l = 0; l < kAcrossPoints; ++l) {
                const double h = critical[k][l];
                double lowest = 1e300;
                for (int p = 0; p < kDetectorLanes; ++p) {
                    const double need = static_cast<double>(bounds[k][p][l]) + margin[l] * d.absSum[p] + 1e-30;
                    const double allowed = thresholds[k][l] - headroom[l] * d.absSum[p];
                    ASSERT_LE(need * h, allowed) << "round " << round << " detector " << k << " point " << l;
                    lowest = std::min(lowest, allowed / need);
                }
                ASSERT_GE(h, lowest * (1.0 - 0x1p-13)) << "round " << round << " detector " << k << " point " << l;
            }
        }
    }
}

TEST(FinishLimiter, AcrossGainTestEqualsItsPlainReference) {
    // the 16-point gain test (which lanes run exactly) against its plain
    // loops: the three detectors' windows at every phase of blocks of 16 to
    // 512 samples, required gains that differ from block to block (fresh
    // blocks at 1), identity peaks and critical gains on both sides of the
    // tests, every starting lane
    if (!dsp::detectedCpuFeatures().avx512) GTEST_SKIP() << "no AVX-512";
    PeakDetector detectors[3];
    ASSERT_TRUE(buildBs1770Detector(detectors[0]));
    ASSERT_TRUE(buildMeterDetector(detectors[1]));
    ASSERT_TRUE(buildSincDetector(detectors[2], 48000.0));
    std::uint64_t seed = 31;
    int failing = 0, passing = 0;
    for (const int n : {16, 17, 59, 64, 100, 512}) {
        AcrossGainTest test = {};
        test.blockLength = n;
        for (int k = 0; k < 3; ++k) {
            const int back = 64 + detectors[k].before, tail = 64 - detectors[k].after;
            test.backBlocks[k] = back / n, test.backPhases[k] = back % n;
            test.tailBlocks[k] = tail / n, test.tailPhases[k] = tail % n;
        }
        for (int startPhase = 0; startPhase < n; startPhase += (n > 64 ? 7 : 1)) {
            test.startPhase = startPhase;
            test.low = 0;
            int lowest, highest;
            acrossGainBlocks(test, lowest, highest);
            test.low = lowest;
            const int blocks = highest - lowest + 1;
            ASSERT_LE(blocks, kMaxAcrossBlocks) << n;
            double required[kMaxAcrossBlocks];
            for (int b = 0; b < blocks; ++b) required[b] = b + 1 == blocks ? 1.0 : 0.5 + 0.45 * uniform(seed);
            for (int l = 0; l < kAcrossPoints; ++l) {
                const double t = 0.7 + 0.2 * uniform(seed);
                test.identity[l] = t * (0.9 + 0.5 * uniform(seed));
                for (int k = 0; k < 3; ++k) {
                    test.allowed[k][l] = t - 0x1p-16;
                    test.critical[k][l] = static_cast<float>(0.75 + 0.3 * uniform(seed));
                }
            }
            for (int k = 0; k < 3; ++k) test.active[k] = static_cast<std::uint32_t>(hashStep(seed)) & 0xFFFFu;
            for (const int from : {0, 5, 15}) {
                std::uint32_t expected[3], got[3];
                acrossGainFailuresReference(test, required, blocks, from, expected);
                acrossGainFailures(test, required, blocks, from, got);
                for (int k = 0; k < 3; ++k) {
                    ASSERT_EQ(got[k], expected[k]) << "n " << n << " phase " << startPhase << " from " << from;
                    failing += __builtin_popcount(expected[k]);
                    passing += __builtin_popcount(test.active[k] & (0xFFFFu << from) & ~expected[k]);
                }
            }
        }
    }
    EXPECT_GT(failing, 1000);
    EXPECT_GT(passing, 1000);
}

TEST(FinishLimiter, AcrossRunPreparationEqualsItsPlainReference) {
    // what a run of 16 points hands its screen and gain test (single
    // precision tests, identity and allowed peaks, the lanes over at gain 1,
    // the lanes with a critical gain below 1) against the plain loops, for
    // runs of 1 to 16 points in the batch, inputs read from odd offsets
    if (!dsp::detectedCpuFeatures().avx512) GTEST_SKIP() << "no AVX-512";
    std::uint64_t seed = 37;
    std::vector<double> threshold(40), factor(40), headroom(40), peak(40), identity(40);
    for (int i = 0; i < 40; ++i) {
        threshold[i] = 0.6 + 0.3 * uniform(seed);
        factor[i] = 1.0 - 0.0395 * (0.5 + 0.5 * uniform(seed));
        headroom[i] = i % 3 == 0 ? 0.0 : 0x1p-14 * (1.5 + uniform(seed));
        peak[i] = 1.2 + uniform(seed);
        identity[i] = threshold[i] * (0.97 + 0.05 * uniform(seed));
    }
    int over = 0;
    for (const int offset : {0, 3, 11}) {
        for (int valid = 1; valid <= kAcrossPoints; ++valid) {
            const AcrossRunPoints points{threshold.data() + offset, factor.data() + offset, headroom.data() + offset,
                                         peak.data() + offset, identity.data() + offset, valid, kScreenRelativeError};
            AcrossTests expectedTests, gotTests;
            AcrossGainTest expected = {}, got = {};
            const std::uint32_t expectedOver = prepareAcrossRunReference(points, expectedTests, expected);
            const std::uint32_t gotOver = prepareAcrossRun(points, gotTests, got);
            ASSERT_EQ(gotOver, expectedOver) << valid;
            over += __builtin_popcount(expectedOver);
            for (int l = 0; l < kAcrossPoints; ++l) {
                ASSERT_EQ(gotTests.margin[l], expectedTests.margin[l]) << valid << " " << l;
                ASSERT_EQ(gotTests.headroom[l], expectedTests.headroom[l]) << valid << " " << l;
                ASSERT_EQ(got.identity[l], expected.identity[l]) << valid << " " << l;
                for (int k = 0; k < 3; ++k) {
                    ASSERT_EQ(gotTests.thresholds[k][l], expectedTests.thresholds[k][l]) << valid << " " << l;
                    ASSERT_EQ(got.allowed[k][l], expected.allowed[k][l]) << valid << " " << l;
                }
            }
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < kAcrossPoints; ++l)
                    expected.critical[k][l] = static_cast<float>(0.98 + 0.04 * uniform(seed));
            ASSERT_EQ(acrossLanesBelowOne(expected.critical), acrossLanesBelowOneReference(expected.critical));
        }
    }
    EXPECT_GT(over, 20);
}

TEST(FinishLimiter, EveryScreenPathLeavesTheGainsAsTheExactBoundsSetThem) {
    // the 16-point screens in bfloat16 and in single precision, the
    // one-pass screen of one or two points, the one-detector-at-a-time
    // screen (those this processor runs) and no screening give the same
    // output bit for bit, on material where the screens' decisions are
    // close: noise hovering at the ceiling, inter-sample peaks, silence, DC
    // and sudden steps; at 44.1 kHz a batch of 59 points ends with a run of
    // 11
    std::vector<NamedMaterial> materials = hardMaterials();
    materials.push_back({"noise peaking at the ceiling", [](std::size_t n, double) {
                             std::uint64_t s = 0xD1B54A32D192ED03ull ^ (n * 0x9E3779B97F4A7C15ull);
                             hashStep(s);
                             const double a = 0.72 * uniform(s);
                             return StereoFrame{a, 0.71 * uniform(s)};
                         }});
    materials.push_back({"DC, a step and silence", [](std::size_t n, double) {
                             const double v = n < 900 ? 0.69 : (n < 1700 ? -1.3 : (n < 2300 ? 0.0 : 0.7));
                             return StereoFrame{v, n < 1200 ? v : 0.0};
                         }});
    materials.push_back({"tone bursts at fs/4 and fs/3 across block edges", [](std::size_t n, double) {
                             const bool on = (n / 37) % 3 != 0;
                             const double v = on ? 0.9 * std::sin(0.5 * std::numbers::pi * n + 0.7) : 0.0;
                             const double w = 0.8 * std::sin(2.0 * std::numbers::pi * n / 3.0 + 0.3);
                             return StereoFrame{v, n > 1500 ? w : 0.0};
                         }});
    const auto settings = [](std::size_t n) { return FinishLimiterSettings{n < 1800 ? 0.7 : 0.6, 0.3, 0x1p-16}; };
    using Across = FinishLimiter::AcrossScreen;
    struct Path {
        const char* name;
        Across across;
        bool nested;
    };
    const Path paths[] = {{"bfloat16 16 points", Across::bfloat16, true},
                          {"single 16 points", Across::single, true},
                          {"one or two points", Across::none, true},
                          {"one detector at a time", Across::none, false}};
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        for (const NamedMaterial& m : materials) {
            auto exact = prepared(rate, 2);
            exact->setScreening(false);
            const Render expected = run(*exact, 3000, m.make, rate, settings);
            for (const Path& path : paths) {
                auto screened = prepared(rate, 2);
                screened->setAcrossScreen(path.across);
                if (screened->acrossScreen() != path.across) continue;  // not on this processor
                screened->setNestedScreen(path.nested);
                const Render got = run(*screened, 3000, m.make, rate, settings);
                for (std::size_t i = 0; i < expected.left.size(); ++i) {
                    ASSERT_EQ(got.gain[i], expected.gain[i]) << path.name << ", " << m.name << " " << rate << " at " << i;
                    ASSERT_EQ(got.left[i], expected.left[i]) << path.name << ", " << m.name << " " << rate << " at " << i;
                    ASSERT_EQ(got.right[i], expected.right[i])
                        << path.name << ", " << m.name << " " << rate << " at " << i;
                }
            }
        }
    }
}

TEST(FinishLimiter, EveryScreenLeavesTheGainsAsTheExactBoundsSetThem) {
    // loud material (most detections need a reduction, few lower a gain
    // further) through each screen this processor can run, against the
    // limiter that computes every detection exactly
    const auto real = dsp::detectedCpuFeatures();
    const dsp::CpuFeatures levels[] = {{true, true, true}, {true, true, false}, {true, false, false}, {}};
    const auto materials = hardMaterials();
    const auto settings = [](std::size_t n) { return FinishLimiterSettings{n < 1500 ? 0.7 : 0.5, 0.3, 0x1p-16}; };
    for (const dsp::CpuFeatures& level : levels) {
        if ((level.avx512bf16 && !real.avx512bf16) || (level.avx512 && !real.avx512) || (level.avx2 && !real.avx2))
            continue;
        for (const double rate : {48000.0, 8000.0}) {
            for (const NamedMaterial& m : {materials[2], materials[3], materials[6]}) {
                // both take their kernels at this level
                dsp::limitCpuFeaturesForTesting(level);
                auto reference = prepared(rate, 2);
                auto screened = prepared(rate, 2);
                dsp::limitCpuFeaturesForTesting(real);
                reference->setScreening(false);
                const Render expected = run(*reference, 3000, m.make, rate, settings);
                const Render got = run(*screened, 3000, m.make, rate, settings);
                for (std::size_t i = 0; i < got.left.size(); ++i) {
                    ASSERT_EQ(got.gain[i], expected.gain[i]) << m.name << " " << rate << " at " << i;
                    ASSERT_EQ(got.left[i], expected.left[i]) << m.name << " " << rate << " at " << i;
                }
            }
        }
    }
}

TEST(FinishLimiter, SkippingQuietWindowsAndTheKernelInUseChangeNothing) {
    const auto materials = hardMaterials();
    for (const double rate : {48000.0, 8000.0}) {
        for (const NamedMaterial& m : materials) {
            // the same material 12 dB down: some windows are quiet enough to skip
            const Material quieter = [&m](std::size_t n, double r) {
                const StereoFrame f = m.make(n, r);
                return StereoFrame{0.25 * f.left, 0.25 * f.right};
            };
            const auto settings = [](std::size_t) { return FinishLimiterSettings{0.7, 0.3, 0x1p-16}; };
            auto a = prepared(rate, 2);
            auto b = prepared(rate, 2);
            b->setScreening(false);
            b->setDetectorKernel(&detectorPeaksReference);
            const Render ra = run(*a, 4000, quieter, rate, settings);
            const Render rb = run(*b, 4000, quieter, rate, settings);
            for (std::size_t i = 0; i < ra.left.size(); ++i) {
                ASSERT_NEAR(ra.left[i], rb.left[i], 1e-13) << m.name << " at " << i;
                ASSERT_NEAR(ra.right[i], rb.right[i], 1e-13) << m.name << " at " << i;
            }
        }
    }
}

// The limiter as its definition reads, sample by sample: every sample kept
// in plain arrays, each detection computed exactly as soon as its sample
// arrives, the windows' maxima and the high-frequency differences taken
// afresh. What the limiter (with its ring, its detections waiting for the
// gains to be read and run in batches, and its screens) must equal bit for
// bit with the same detector kernel. In-range settings and samples only.
class PlainLimiter {
public:
    PlainLimiter(double rate, bool stereo) : rate_(rate), stereo_(stereo) {
        n_ = static_cast<int>(std::lround(rate * 64.0 / 48000.0));
        latency_ = 2 * n_ + 126;
        for (int i = 0; i < n_; ++i) weights_.push_back(0.5 - 0.5 * std::cos(std::numbers::pi * i / n_));
        buildBs1770Detector(detectors_[0]);
        buildMeterDetector(detectors_[1]);
        buildSincDetector(detectors_[2], rate);
        reset();
    }

    void reset() {
        left_.clear(), right_.clear(), ceilings_.clear(), releases_.clear(), headrooms_.clear();
        required_.clear();
        smoothed_.clear();
        previousGain_ = 1.0;
        lastComputed_ = -1;
    }

    // The output frame and gain; valid false while the latency's worth is out.
    FinishLimiterOutput process(StereoFrame f, FinishLimiterSettings s) {
        const std::int64_t i = static_cast<std::int64_t>(left_.size());
        left_.push_back(f.left);
        right_.push_back(stereo_ ? f.right : 0.0);
        ceilings_.push_back(s.ceiling);
        releases_.push_back(s.releaseFactor);
        headrooms_.push_back(s.headroom);
        const std::int64_t J = i - 64;
        double q = 0.0;
        for (std::int64_t j = std::max<std::int64_t>(0, i - 127); j <= i; ++j) q = std::max(q, headrooms_[j]);
        const double t = std::min(ceiling(J), ceiling(J + 1)) * kMargin;
        // eighth-order differences centred on J and J + 1
        double m = 0.0;
        for (std::int64_t c : {J, J + 1}) {
            double dL = 0.0, dR = 0.0;
            for (int k = 0; k < 9; ++k) {
                dL += kBinomial[k] * sample(left_, c - 4 + k);
                dR += kBinomial[k] * sample(right_, c - 4 + k);
            }
            m = std::max({m, std::fabs(dL), std::fabs(dR)});
        }
        const double hf = m < 0.019 * 256.0 * t
                              ? 1.0
                              : 1.0 - 0.03949418161326923 * std::clamp((m / (t * 256.0) - 0.02) / 0.18, 0.0, 1.0);
        for (int k = 0; k < 3; ++k) detect(detectors_[k], J, k == 2 ? t * hf : t, q);

        FinishLimiterOutput out;
        const std::int64_t at = i - latency_;
        if (at < 0) return out;
        const std::int64_t block = floorDiv(at, n_);
        for (std::int64_t b = lastComputed_ + 1; b <= block + 1; ++b) {
            const auto r = required_.find(b);
            previousGain_ = std::min(previousGain_ * std::exp(releases_[b * n_] * (n_ * 115.1292546497023 / rate_)),
                                     r == required_.end() ? 1.0 : r->second);
            smoothed_[b] = previousGain_;
            lastComputed_ = b;
        }
        const double g0 = smoothed_[block], g1 = smoothed_[block + 1];
        const double g = g0 + (g1 - g0) * weights_[at - block * n_];
        out.output = {g == 1.0 ? left_[at] : left_[at] * g, g == 1.0 ? right_[at] : right_[at] * g};
        out.gain = g;
        out.valid = true;
        return out;
    }

private:
    static constexpr double kBinomial[9] = {1, -8, 28, -56, 70, -56, 28, -8, 1};
    static std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
    static double sample(const std::vector<double>& x, std::int64_t j) { return j >= 0 ? x[j] : 0.0; }
    double ceiling(std::int64_t j) const { return j >= 0 ? ceilings_[j] : ceilings_[0]; }

    void detect(const PeakDetector& d, std::int64_t J, double threshold, double q) {
        const std::int64_t first = J - d.before;
        std::vector<double> aL(d.taps), bL(d.taps), aR(d.taps), bR(d.taps);
        for (int j = 0; j < d.taps; ++j) {
            const std::int64_t s = first + j;
            const double w = weights_[s - floorDiv(s, n_) * n_];
            aL[j] = (1.0 - w) * sample(left_, s), bL[j] = w * sample(left_, s);
            aR[j] = (1.0 - w) * sample(right_, s), bR[j] = w * sample(right_, s);
        }
        double peaks[kMaxDetectorGroups * kDetectorLanes];
        detectorPeaksReference(d, aL.data(), bL.data(), aR.data(), bR.data(), stereo_,
                               n_ - static_cast<int>(first - floorDiv(first, n_) * n_), n_, peaks);
        const double identity = std::max(std::fabs(sample(left_, J)), std::fabs(sample(right_, J)));
        double required = 1.0;
        if (threshold - q < identity) required = (threshold - q) / identity;
        for (int p = 0; p < d.phases - 1; ++p) {
            const double allowed = threshold - q * d.absSum[p];
            if (allowed < peaks[p]) required = std::min(required, allowed / peaks[p]);
        }
        if (required >= 1.0) return;
        for (std::int64_t b = floorDiv(first, n_); b <= floorDiv(J + d.after, n_) + 1; ++b) {
            const auto r = required_.find(b);
            required_[b] = std::min(r == required_.end() ? 1.0 : r->second, required);
        }
    }

    double rate_;
    bool stereo_;
    int n_ = 64;
    std::int64_t latency_ = 254;
    std::vector<double> weights_;
    PeakDetector detectors_[3];
    std::vector<double> left_, right_, ceilings_, releases_, headrooms_;
    std::map<std::int64_t, double> required_, smoothed_;
    double previousGain_ = 1.0;
    std::int64_t lastComputed_ = -1;
};

TEST(FinishLimiter, EqualsItsPlainDefinitionThroughBatchesMovingSettingsAndAReset) {
    // Blocks of 11, 59, 64 and 512 samples. The ceiling steps down and back
    // up inside blocks, the headroom comes and goes (the largest of the last
    // 128 samples counts), the release changes, and both are reset mid-block
    // and mid-batch; hot noise with tone bursts keeps most detections
    // lowering gains.
    const auto material = [](std::size_t n, double) {
        std::uint64_t s = 0x9E3779B97F4A7C15ull ^ (n * 0xD1B54A32D192ED03ull);
        hashStep(s);
        const double burst = (n / 300) % 2 ? 1.6 * std::sin(0.45 * n) : 0.0;
        return StereoFrame{1.3 * uniform(s) + burst, 0.4 * uniform(s) - burst};
    };
    const auto settings = [](std::size_t n) {
        const double ceiling = n >= 1237 && n < 1901 ? 0.5 : (n >= 2603 ? 0.8 : 0.7);
        const double headroom = (n / 157) % 3 == 1 ? 0x1p-13 : ((n / 157) % 3 == 2 ? 0x1p-15 : 0.0);
        return FinishLimiterSettings{ceiling, n < 2000 ? 0.3 : 2.0, headroom};
    };
    for (const double rate : {8000.0, 44100.0, 48000.0, 384000.0}) {
        for (const int channels : {2, 1}) {
            for (const bool screening : {true, false}) {
                auto limiter = prepared(rate, channels);
                limiter->setDetectorKernel(&detectorPeaksReference);
                limiter->setScreening(screening);
                PlainLimiter plain(rate, channels == 2);
                const std::size_t frames = rate > 100000.0 ? 5000 : 3500;
                for (std::size_t n = 0; n < frames; ++n) {
                    if (n == 2207) {
                        limiter->reset();
                        plain.reset();
                    }
                    const StereoFrame in = material(n, rate);
                    const FinishLimiterOutput got = limiter->process(in, settings(n));
                    const FinishLimiterOutput expected = plain.process(in, settings(n));
                    ASSERT_EQ(got.valid, expected.valid) << rate << " " << channels << " at " << n;
                    if (!expected.valid) continue;
                    ASSERT_EQ(got.gain, expected.gain) << rate << " " << channels << " " << screening << " at " << n;
                    ASSERT_EQ(got.output.left, expected.output.left) << rate << " " << channels << " at " << n;
                    ASSERT_EQ(got.output.right, expected.output.right) << rate << " " << channels << " at " << n;
                }
            }
        }
    }
}

TEST(FinishLimiter, ProcessDoesNotAllocate) {
    auto limiter = prepared(48000.0, 2);
    const auto materials = hardMaterials();
    vask::testing::ScopedAllocationCounter counter;
    for (std::size_t n = 0; n < 3000; ++n) limiter->process(materials[3].make(n, 48000.0), {0.9, 0.2, 0x1p-15});
    limiter->reset();
    EXPECT_EQ(counter.count(), 0u);
}

TEST(FinishSettings, ReadFromTheOutputParameters) {
    params::ParameterValues v = params::defaultValues();
    FinishSettings s = readFinishSettings(v);
    EXPECT_NEAR(s.ceilingGain, kDefaultCeiling, 1e-15);  // -1 dB
    EXPECT_DOUBLE_EQ(s.releaseFactor, 0.2);              // 100 ms
    EXPECT_EQ(s.ditherChoice, 0);
    v[static_cast<std::size_t>(params::indexOf(930))] = params::toNormalized(930, -6.0);
    v[static_cast<std::size_t>(params::indexOf(931))] = params::toNormalized(931, 10.0);
    v[static_cast<std::size_t>(params::indexOf(932))] = params::toNormalized(932, 2.0);
    const FinishSettings t = readFinishSettings(v);
    EXPECT_NEAR(t.ceilingGain, std::pow(10.0, -0.3), 1e-12);
    EXPECT_DOUBLE_EQ(t.releaseFactor, 2.0);
    EXPECT_EQ(t.ditherChoice, 2);
    EXPECT_NE(t.hash, s.hash);
    EXPECT_EQ(finishHeadroom(1, true), 1.5 * 0x1p-15);
    EXPECT_EQ(finishHeadroom(2, false), 1.5 * 0x1p-23);
    EXPECT_EQ(finishHeadroom(0, true), 0x1p-24);
    EXPECT_EQ(finishHeadroom(0, false), 0.0);
}

}  // namespace
}  // namespace tavro::vst3
