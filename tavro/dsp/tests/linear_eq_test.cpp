#include "tavro/dsp/linear_eq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "linear_eq_support.h"
#include "tavro/dsp/eq_response.h"
#include "tavro/dsp/linear_eq_kernel.h"
#include "testsupport/allocation_counter.h"

namespace tavro::dsp {
namespace {

using testing::impulseResponse;
using testing::linearValues;
using testing::magnitudeDb;
using testing::mixedEq;
using testing::preparedEq;
using testing::setBand;
using testing::setBandShape;
using testing::setNormalized;
using testing::setPlain;

TEST(LinearEq, LatencyByResolutionRateAndDynamics) {
    struct Case {
        double rate;
        double resolution;
        bool dynamics;
        std::uint64_t latency;
        std::uint64_t convolver;
    };
    const Case cases[] = {
        {48000.0, 0.0, false, 640, 640},     {48000.0, 0.49, false, 640, 640},
        {48000.0, 0.5, false, 2176, 2176},   {48000.0, 1.0, false, 4224, 4224},
        {48000.0, 0.5, true, 3456, 2176},    {48000.0, 1.0, true, 5504, 4224},
        {192000.0, 1.0, true, 9344, 4224},   {44100.0, 0.0, true, 1920, 640},
        {8000.0, 0.0, true, 960, 640},       {96000.0, 0.75, true, 2176 + 2560, 2176},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " " << c.resolution << " " << c.dynamics);
        auto eq = preparedEq(linearValues(c.resolution, c.dynamics), c.rate);
        EXPECT_EQ(eq->latency(), c.latency);
        EXPECT_EQ(eq->convolverLatency(), c.convolver);
        EXPECT_EQ(eq->dynamics() != nullptr, c.dynamics);
    }
}

TEST(LinearEq, PrepareRefusesBadSettings) {
    struct Case {
        const char* name;
        double rate;
        int channels;
        bool badValue;
    };
    const Case cases[] = {{"rate", 7000.0, 2, false}, {"channels", 48000.0, 3, false}, {"value", 48000.0, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParameterValues v = linearValues();
        if (c.badValue) v[10] = 2.0;
        auto eq = std::make_unique<LinearEq>();
        EXPECT_FALSE(eq->prepare(v, c.rate, c.channels, true));
    }
    EXPECT_EQ(linearKernel(linearValues(), 7000.0, 2, false), nullptr);
}

// The property: in every mode the reported latency is where an impulse
// comes out (the centre of the symmetric response); the dry output is the
// input delayed by the latency and the reference by the convolver latency
// (plus the dynamics' delay).
TEST(LinearEq, ReportedLatencyIsTheMeasuredImpulseDelayInEveryMode) {
    for (double resolution : {0.0, 0.5, 1.0}) {
        for (bool dynamics : {false, true}) {
            for (bool flat : {false, true}) {
                SCOPED_TRACE(::testing::Message() << resolution << " dyn " << dynamics << " flat " << flat);
                const ParameterValues v = flat ? linearValues(resolution, dynamics) : mixedEq(resolution, dynamics);
                auto eq = preparedEq(v);
                const std::size_t latency = eq->latency();
                const std::size_t frames = latency + 4300;
                std::vector<StereoFrame> wet(frames), dry(frames), reference(frames);
                for (std::size_t t = 0; t < frames; ++t) {
                    const auto out = eq->process(v, t == 0 ? StereoFrame{1.0, 0.5} : StereoFrame{}, KeyFrame{});
                    wet[t] = out.wet;
                    dry[t] = out.dry;
                    reference[t] = out.reference;
                }
                std::size_t peak = 0;
                for (std::size_t t = 0; t < frames; ++t)
                    if (std::abs(wet[t].left) > std::abs(wet[peak].left)) peak = t;
                EXPECT_EQ(peak, latency);
                const std::size_t half = std::min<std::size_t>(latency, 2048);
                double worst = 0.0;
                for (std::size_t j = 1; j < half; ++j)
                    worst = std::max(worst, std::abs(wet[latency - j].left - wet[latency + j].left));
                EXPECT_LT(worst, 1e-7);  // single-precision spectra
                const std::size_t referenceDelay = eq->convolverLatency() + (dynamics ? 1280 : 0);
                for (std::size_t t = 0; t < frames; ++t) {
                    ASSERT_EQ(dry[t].left, t == latency ? 1.0 : 0.0) << t;
                    ASSERT_EQ(reference[t].right, t == referenceDelay ? 0.5 : 0.0) << t;
                }
                EXPECT_EQ(eq->filterSet(eq->activeSlot()).passThrough, flat);
            }
        }
    }
}

// The property: the kernel's measured magnitude response (the DFT of its
// impulse response) equals the realized-FIR display of
// computeLinearEqResponse to 1e-4 dB for any routing, and follows
// computeEqResponse of the same values within the FIR's resolution (0.05 dB
// at resolution 1, 0.01 dB at 2; 100 Hz .. 20 kHz, bands from 300 Hz) when
// the bands are routed Stereo, Left or Right. (Mid and Side bands combine
// magnitudes in linear phase where the minimum-phase EQ combines complex
// responses, so the two differ by design where such a band overlaps others.)
TEST(LinearEq, MeasuredMagnitudeMatchesTheResponseMaths) {
    struct Case {
        double resolution;
        int res;
        double tolerance;
        bool midSide;
    };
    for (const Case c : {Case{0.5, 1, 0.05, false}, Case{1.0, 2, 0.01, false}, Case{0.5, 1, 0.0, true}}) {
        SCOPED_TRACE(::testing::Message() << c.res << (c.midSide ? " mid/side" : ""));
        ParameterValues v = mixedEq(c.resolution);
        if (!c.midSide) {
            setBand(v, 3, band_slot::kRoute, static_cast<double>(BandRoute::Left));
            setBand(v, 4, band_slot::kRoute, static_cast<double>(BandRoute::Right));
        }
        auto eq = preparedEq(v);
        const std::size_t n = linearResolutionSizes(c.res).halfLength;
        const std::size_t latency = eq->latency();
        const auto fromLeft = impulseResponse(*eq, v, latency + n + 1, 1.0, 0.0);
        eq->reset();
        const auto fromRight = impulseResponse(*eq, v, latency + n + 1, 0.0, 1.0);
        const std::vector<double> ll(fromLeft.left.begin() + (latency - n), fromLeft.left.end());
        const std::vector<double> rr(fromRight.right.begin() + (latency - n), fromRight.right.end());
        std::vector<double> f;
        for (double hz = 100.0; hz < 20000.0; hz *= 1.25) f.push_back(hz);
        std::vector<float> left(f.size()), right(f.size()), linearLeft(f.size()), linearRight(f.size());
        ASSERT_TRUE(computeEqResponse(v, 48000.0, f, left, right, 2));
        auto state = std::make_unique<LinearEqResponseState>();
        ASSERT_TRUE(computeLinearEqResponse(*state, v, 48000.0, 2, f, linearLeft, linearRight, c.res));
        for (std::size_t i = 0; i < f.size(); ++i) {
            const double measuredL = magnitudeDb(ll, f[i], 48000.0);
            const double measuredR = magnitudeDb(rr, f[i], 48000.0);
            EXPECT_NEAR(measuredL, linearLeft[i], 1e-4) << f[i];
            EXPECT_NEAR(measuredR, linearRight[i], 1e-4) << f[i];
            if (c.midSide) continue;
            EXPECT_NEAR(measuredL, left[i], c.tolerance) << f[i];
            EXPECT_NEAR(measuredR, right[i], c.tolerance) << f[i];
        }
    }
}

// Brickwall cuts in the kernel: the ideal magnitude (0 dB inside, 0.5 at
// the corner, 0 beyond) through the windowed FIR of resolution 2.
TEST(LinearEq, BrickwallsPassInsideAndStopOutside) {
    ParameterValues v = linearValues(1.0);
    setBandShape(v, 0, static_cast<int>(BandShape::LowCut), 60.0, 0.0, 0.7071);
    setBand(v, 0, band_slot::kBrickwall, 1.0);
    setBandShape(v, 1, static_cast<int>(BandShape::HighCut), 6000.0, 0.0, 0.7071);
    setBand(v, 1, band_slot::kBrickwall, 1.0);
    auto eq = preparedEq(v);
    const std::size_t latency = eq->latency();
    const auto r = impulseResponse(*eq, v, latency + 4097, 1.0, 0.0);
    const std::vector<double> h(r.left.begin() + (latency - 4096), r.left.end());
    struct Case {
        double hz, low, high;
    };
    const Case cases[] = {{30.0, -200.0, -70.0},  {100.0, -0.01, 0.01},  {1000.0, -0.01, 0.01},
                          {5800.0, -0.01, 0.01},  {6200.0, -200.0, -100.0}, {12000.0, -200.0, -100.0}};
    for (const Case& c : cases) {
        const double db = magnitudeDb(h, c.hz, 48000.0);
        EXPECT_GE(db, c.low) << c.hz;
        EXPECT_LE(db, c.high) << c.hz;
    }
}

// Offline, a parameter change is designed at the next 128-sample boundary
// and crossfaded over the block rendered there: the output is the old EQ's
// up to one block after that boundary, the new EQ's from two blocks after
// it, and blends linearly in between.
TEST(LinearEq, DesignSwapTimingAtBlockBoundaries) {
    ParameterValues before = linearValues(0.0);
    setBandShape(before, 0, 0, 1000.0, 6.0, 1.0);
    ParameterValues after = before;
    setBand(after, 0, band_slot::kGain, -6.0);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> dist(-0.5, 0.5);
    const std::size_t frames = 3000;
    std::vector<StereoFrame> input(frames);
    for (auto& x : input) x = {dist(rng), dist(rng)};

    for (std::size_t changeAt : {std::size_t{1280}, std::size_t{1281}, std::size_t{1407}}) {
        SCOPED_TRACE(changeAt);
        auto oldEq = preparedEq(before);
        auto newEq = preparedEq(after);
        auto switching = preparedEq(before);
        ParameterValues current = before;
        std::vector<StereoFrame> a(frames), b(frames), s(frames);
        for (std::size_t t = 0; t < frames; ++t) {
            if (t == changeAt) {
                current = after;
                switching->markCurveDirty();
            }
            a[t] = oldEq->process(before, input[t], {}).wet;
            b[t] = newEq->process(after, input[t], {}).wet;
            s[t] = switching->process(current, input[t], {}).wet;
        }
        const std::size_t boundary = (changeAt + 127) / 128 * 128;
        const std::size_t fadeStart = boundary + 128;
        for (std::size_t t = 0; t < fadeStart; ++t) ASSERT_EQ(s[t].left, a[t].left) << t;
        EXPECT_EQ(s[fadeStart].left, a[fadeStart].left);
        EXPECT_EQ(s[fadeStart + 127].left, b[fadeStart + 127].left);
        for (std::size_t i = 1; i < 127; ++i) {
            const double w = static_cast<double>(i) / 127.0;
            const std::size_t t = fadeStart + i;
            EXPECT_NEAR(s[t].left, a[t].left + w * (b[t].left - a[t].left), 1e-15) << t;
        }
        // the new design's output, bit for bit after the fade: the same filters
        // on the same input history
        for (std::size_t t = fadeStart + 128; t < frames; ++t) ASSERT_EQ(s[t].right, b[t].right) << t;
        EXPECT_EQ(switching->previousSlot(), -1);
    }
}

TEST(LinearEq, DynamicSlotChangeDoesNotRedesign) {
    ParameterValues v = linearValues(0.0);
    setBandShape(v, 0, 0, 1000.0, 6.0, 1.0);
    auto eq = preparedEq(v);
    for (int t = 0; t < 300; ++t) eq->process(v, {0.1, 0.1}, {});
    const int slot = eq->activeSlot();
    setBand(v, 0, band_slot::kDynamicThreshold, -12.0);
    eq->markCurveDirty();
    for (int t = 0; t < 300; ++t) eq->process(v, {0.1, 0.1}, {});
    EXPECT_EQ(eq->activeSlot(), slot);
    setBand(v, 0, band_slot::kGain, 3.0);
    eq->markCurveDirty();
    for (int t = 0; t < 300; ++t) eq->process(v, {0.1, 0.1}, {});
    EXPECT_NE(eq->activeSlot(), slot);
}

TEST(LinearEq, StaticCurveParameters) {
    EXPECT_TRUE(LinearEq::isStaticCurveParameter(params::ids::kEqTrim));
    EXPECT_TRUE(LinearEq::isStaticCurveParameter(params::ids::kEqStage));
    EXPECT_TRUE(LinearEq::isStaticCurveParameter(params::ids::kEqGainScale));
    EXPECT_FALSE(LinearEq::isStaticCurveParameter(params::ids::kEqAutoGain));
    EXPECT_FALSE(LinearEq::isStaticCurveParameter(params::ids::kEqCharacter));
    EXPECT_FALSE(LinearEq::isStaticCurveParameter(params::ids::kChainBypass));
    for (int slot = 0; slot < 23; ++slot) {
        const bool expected = slot <= 5 || (slot >= 11 && slot <= 13) || slot == 21;
        const auto id = static_cast<ParameterId>(params::bandParameterId(7, static_cast<unsigned>(slot)));
        EXPECT_EQ(LinearEq::isStaticCurveParameter(id), expected) << slot;
    }
}

// Auto gain known answers: silence keeps 1; a boost far beyond 6 dB settles
// at the -6 dB limit exactly; a 3 dB boost of a tone settles at -3 dB.
TEST(LinearEq, AutoGainSettlingValues) {
    struct Case {
        const char* name;
        double shelfDb;
        double amplitude;
        float expected;
        float tolerance;
    };
    // a sine's mean square is A^2 / 2: the quiet cases sit just above and
    // just below the 1e-7 power under which the gain stays 1
    const Case cases[] = {
        {"silence", 12.0, 0.0, 1.0f, 0.0f},
        {"12 dB boost", 12.0, 0.5, static_cast<float>(0.5011872336272724), 0.0f},
        {"3 dB boost", 3.0, 0.5, static_cast<float>(std::pow(10.0, -3.0 / 20.0)), 2e-3f},
        {"boost at 1.03e-7", 12.0, std::sqrt(2.0 * 1.03e-7), static_cast<float>(0.5011872336272724), 0.0f},
        {"boost at 0.97e-7", 12.0, std::sqrt(2.0 * 0.97e-7), 1.0f, 0.0f},
        {"12 dB cut", -12.0, 0.5, static_cast<float>(1.9952623149688795), 0.0f},  // held at +6 dB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParameterValues v = linearValues(0.0);
        setBandShape(v, 0, static_cast<int>(BandShape::HighShelf), 20.0, c.shelfDb, 0.7071);
        setNormalized(v, params::ids::kEqAutoGain, 1.0);
        auto eq = preparedEq(v);
        for (int t = 0; t < 48000 * 3; ++t) {
            const double x = c.amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * t / 48000.0);
            eq->process(v, {x, x}, {});
        }
        EXPECT_NEAR(eq->autoGain(), c.expected, c.tolerance);
        if (c.tolerance == 0.0f) {
            EXPECT_EQ(eq->autoGain(), c.expected);
        }
    }
}

// The resolution switch reads its normalized value x 2, truncated: under
// 0.5 the short FIR, from 0.5 the middle one, only at 1 the long one.
TEST(LinearEq, ResolutionSwitchTruncatesItsValue) {
    const std::pair<double, int> cases[] = {{0.0, 0}, {0.49, 0}, {0.5, 1}, {0.95, 1}, {1.0, 2}};
    for (const auto& [normalized, resolution] : cases) {
        SCOPED_TRACE(normalized);
        auto eq = preparedEq(linearValues(normalized));
        EXPECT_EQ(eq->convolverLatency(), linearResolutionSizes(resolution).latency);
    }
}

// Auto gain switched off while it holds a 12 dB boost at -6 dB: the gain
// ramps back to exactly 1 within 40 ms, and on again it returns to -6 dB.
TEST(LinearEq, AutoGainSwitchedOffReturnsToUnity) {
    ParameterValues v = linearValues(0.0);
    setBandShape(v, 0, static_cast<int>(BandShape::HighShelf), 20.0, 12.0, 0.7071);
    setNormalized(v, params::ids::kEqAutoGain, 1.0);
    auto eq = preparedEq(v);
    int t = 0;
    const auto play = [&](int frames) {
        for (int i = 0; i < frames; ++i, ++t) {
            const double x = 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * t / 48000.0);
            eq->process(v, {x, x}, {});
        }
    };
    play(48000 * 2);
    ASSERT_EQ(eq->autoGain(), static_cast<float>(0.5011872336272724));
    setNormalized(v, params::ids::kEqAutoGain, 0.0);
    play(1920 + 1024);
    EXPECT_EQ(eq->autoGain(), 1.0f);
    setNormalized(v, params::ids::kEqAutoGain, 1.0);
    play(48000 * 2);
    EXPECT_EQ(eq->autoGain(), static_cast<float>(0.5011872336272724));
}

TEST(LinearEq, ResetDuringACrossfadeReturnsThePreviousSet) {
    ParameterValues v = linearValues(0.0);
    setBandShape(v, 0, 0, 1000.0, 6.0, 1.0);
    auto eq = preparedEq(v, 48000.0, 2, false);
    for (int t = 0; t < 200; ++t) eq->process(v, {0.1, 0.1}, {});
    setBand(v, 0, band_slot::kGain, 2.0);
    eq->markCurveDirty();
    for (int t = 0; t < 57; ++t) eq->process(v, {0.1, 0.1}, {});  // frame 256 published it
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (eq->readySlot() < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(eq->readySlot(), 0);
    const int ready = eq->readySlot();
    for (int t = 0; t < 128; ++t) eq->process(v, {0.1, 0.1}, {});  // frame 384 picks it up: a crossfade runs
    ASSERT_EQ(eq->activeSlot(), ready);
    ASSERT_EQ(eq->previousSlot(), 0);
    eq->reset();
    EXPECT_EQ(eq->previousSlot(), -1);
    EXPECT_EQ(eq->activeSlot(), ready);
    EXPECT_EQ(eq->freeSlots(), 0b1111u & ~(1u << ready));
    // the dry output is zero for the latency after the reset
    for (std::size_t t = 0; t < eq->latency(); ++t) ASSERT_EQ(eq->process(v, {0.3, 0.3}, {}).dry.left, 0.0);
    EXPECT_EQ(eq->process(v, {0.3, 0.3}, {}).dry.left, 0.3);
}

// The rack kernel's block entry gives the frames of its frame entry, with
// parameter changes (a redesign, auto gain, character), dynamics and keys.
TEST(LinearEq, KernelBlockAndFramePathsAreEqual) {
    for (bool dynamics : {false, true}) {
        SCOPED_TRACE(dynamics);
        ParameterValues v = mixedEq(0.0, dynamics);
        setBand(v, 0, band_slot::kDynamicEnable, 1.0);
        setBand(v, 0, band_slot::kDynamicThreshold, -30.0);
        setNormalized(v, params::ids::kEqAutoGain, 1.0);
        auto byFrame = linearKernel(v, 48000.0, 2, true);
        auto byBlock = linearKernel(v, 48000.0, 2, true);
        ASSERT_TRUE(byFrame && byBlock);
        std::mt19937 rng(9);
        std::uniform_real_distribution<double> dist(-0.5, 0.5);
        const std::size_t frames = 12000;
        std::vector<double> inL(frames), inR(frames);
        std::vector<KeyFrame> keys(frames);
        for (std::size_t t = 0; t < frames; ++t) {
            inL[t] = dist(rng);
            inR[t] = dist(rng);
            keys[t] = makeKeyFrame(dist(rng), dist(rng), 2);
        }
        const std::size_t gainIndex = static_cast<std::size_t>(
            params::indexOf(static_cast<ParameterId>(params::bandParameterId(1, band_slot::kGain))));
        const std::size_t characterIndex = static_cast<std::size_t>(params::indexOf(params::ids::kEqCharacter));
        std::vector<double> outL(frames), outR(frames);
        std::vector<double> blockL = inL, blockR = inR;
        std::size_t t = 0;
        int change = 0;
        while (t < frames) {
            const std::size_t n = std::min<std::size_t>(rng() % 300 + 1, frames - t);
            if (++change % 7 == 0) {
                v[gainIndex] = 0.3 + 0.05 * (change % 5);
                v[characterIndex] = (change % 3) * 0.5;
                byFrame->setParameter(gainIndex, &v);
                byBlock->setParameter(gainIndex, &v);
                byFrame->setParameter(characterIndex, &v);
                byBlock->setParameter(characterIndex, &v);
            }
            for (std::size_t i = t; i < t + n; ++i) {
                const StereoFrame y = byFrame->process({inL[i], inR[i]}, keys[i]);
                outL[i] = y.left;
                outR[i] = y.right;
            }
            byBlock->processBlock(blockL.data() + t, blockR.data() + t, n, keys.data() + t);
            t += n;
        }
        for (std::size_t i = 0; i < frames; ++i) {
            ASSERT_EQ(blockL[i], outL[i]) << i;
            ASSERT_EQ(blockR[i], outR[i]) << i;
        }
    }
}

TEST(LinearEq, KernelParameterRules) {
    ParameterValues v = linearValues(0.0);
    setBandShape(v, 0, 0, 1000.0, 6.0, 1.0);
    setPlain(v, params::ids::kEqStage, 0.0);
    setPlain(v, params::ids::kChainBypass, 1.0);
    auto kernel = linearKernel(v, 48000.0, 2, true);
    ASSERT_TRUE(kernel);
    auto& linear = static_cast<LinearEqKernel&>(*kernel);
    EXPECT_EQ(linear.values()[static_cast<std::size_t>(params::indexOf(params::ids::kEqStage))], 1.0);
    EXPECT_EQ(linear.values()[static_cast<std::size_t>(params::indexOf(params::ids::kChainBypass))], 0.0);
    EXPECT_FALSE(linear.eq().filterSet(0).passThrough);  // the band is designed although EQ Stage was off

    struct Case {
        ParameterId id;
        bool copied;
        bool redesigns;
    };
    const auto band = [](unsigned slot) { return static_cast<ParameterId>(params::bandParameterId(0, slot)); };
    const Case cases[] = {
        {params::ids::kEqAutoGain, true, false}, {params::ids::kEqCharacter, true, false},
        {params::ids::kEqTrim, true, true},      {params::ids::kEqGainScale, true, true},
        {band(band_slot::kGain), true, true},    {band(band_slot::kSkirtSteepness), true, true},
        {band(band_slot::kDynamicRange), true, false}, {band(band_slot::kSpectral), true, false},
        {params::ids::kEqStage, false, false},   {params::ids::kChainBypass, false, false},
        {params::ids::kInputTrim, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::size_t index = static_cast<std::size_t>(params::indexOf(c.id));
        ParameterValues changed = linear.values();
        changed[index] = changed[index] > 0.5 ? 0.25 : 0.75;
        const int slot = linear.eq().activeSlot();
        kernel->setParameter(index, &changed);
        EXPECT_EQ(linear.values()[index] == changed[index], c.copied);
        for (int t = 0; t < 256; ++t) kernel->process({0.1, 0.1}, {});
        EXPECT_EQ(linear.eq().activeSlot() != slot, c.redesigns);
    }
    RackStageView view;
    kernel->describe(view);
    EXPECT_EQ(view.linearDynamics, nullptr);
}

TEST(LinearEq, AudioThreadNeitherAllocatesNorBlocksOffline) {
    ParameterValues v = mixedEq(1.0, true);
    setBand(v, 0, band_slot::kDynamicEnable, 1.0);
    setNormalized(v, params::ids::kEqAutoGain, 1.0);
    setNormalized(v, params::ids::kEqCharacter, 1.0);
    auto kernel = linearKernel(v, 48000.0, 2, true);
    ASSERT_TRUE(kernel);
    const std::size_t gainIndex = static_cast<std::size_t>(
        params::indexOf(static_cast<ParameterId>(params::bandParameterId(1, band_slot::kGain))));
    std::vector<double> l(512, 0.1), r(512, -0.1);
    vask::testing::ScopedAllocationCounter counter;
    for (int block = 0; block < 40; ++block) {
        v[gainIndex] = 0.4 + 0.01 * block;
        kernel->setParameter(gainIndex, &v);  // offline: designed on this thread
        kernel->processBlock(l.data(), r.data(), l.size(), nullptr);
        for (int i = 0; i < 100; ++i) kernel->process({0.2, 0.1}, {});
        if (block == 20) kernel->reset();
    }
    EXPECT_EQ(counter.count(), 0u);
}

// Realtime: while the designer designs and hands over sets, the audio
// thread's process and block calls allocate nothing.
TEST(LinearEq, AudioThreadNeitherAllocatesDuringHandOffs) {
    ParameterValues v = mixedEq(0.5);
    auto kernel = linearKernel(v, 48000.0, 2, false);
    ASSERT_TRUE(kernel);
    auto& linear = static_cast<LinearEqKernel&>(*kernel);
    const std::size_t gainIndex = static_cast<std::size_t>(
        params::indexOf(static_cast<ParameterId>(params::bandParameterId(1, band_slot::kGain))));
    std::vector<double> l(256, 0.1), r(256, -0.1);
    std::size_t allocations = 0;
    std::uint64_t swaps = 0;
    int lastActive = linear.eq().activeSlot();
    // The designer runs on its own thread: keep playing (at least 200 blocks,
    // several resets among them) until it has handed over a few sets. The
    // wall-time bound only stops a hung designer; a loaded machine just
    // takes more blocks.
    constexpr int kMinimumBlocks = 200;
    constexpr std::uint64_t kWantedSwaps = 3;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int block = 0; (block < kMinimumBlocks || swaps < kWantedSwaps) && std::chrono::steady_clock::now() < giveUp;
         ++block) {
        v[gainIndex] = 0.4 + 0.02 * (block % 10);
        {
            vask::testing::ScopedAllocationCounter counter;
            kernel->setParameter(gainIndex, &v);
            kernel->processBlock(l.data(), r.data(), l.size(), nullptr);
            for (int i = 0; i < 64; ++i) kernel->process({0.2, 0.1}, {});
            if (block % 50 == 49) kernel->reset();
            allocations += counter.count();
        }
        if (linear.eq().activeSlot() != lastActive) {
            ++swaps;
            lastActive = linear.eq().activeSlot();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_GE(swaps, kWantedSwaps);
}

TEST(LinearEq, MonoKernelFiltersTheLeftChannelOnly) {
    ParameterValues v = linearValues(0.0);
    setBandShape(v, 0, 0, 1000.0, 6.0, 1.0);
    setBandShape(v, 1, 0, 3000.0, 6.0, 1.0);
    setBand(v, 1, band_slot::kRoute, static_cast<double>(BandRoute::Left));  // ignored in mono
    ParameterValues onlyStereo = v;
    setBand(onlyStereo, 1, band_slot::kEnable, 0.0);
    auto mono = preparedEq(v, 48000.0, 1);
    auto reference = preparedEq(onlyStereo, 48000.0, 1);
    const auto a = impulseResponse(*mono, v, 2000, 1.0, 0.0);
    const auto b = impulseResponse(*reference, onlyStereo, 2000, 1.0, 0.0);
    EXPECT_EQ(a.left, b.left);
}

}  // namespace
}  // namespace tavro::dsp
