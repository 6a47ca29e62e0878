#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tavro/dsp/linear_ramp.h"
#include "tavro/dsp/rack_kernel.h"

namespace tavro::dsp {
namespace {

TEST(LinearRamp, ReachesItsTargetExactlyAndIgnoresRepeats) {
    LinearRamp r;
    r.snap(0.25f);
    r.setTarget(0.8f, 7);
    for (int i = 0; i < 6; ++i) {
        r.advance();
        EXPECT_LT(r.current, 0.8f);
    }
    EXPECT_EQ(r.advance(), 0.8f);
    EXPECT_EQ(r.advance(), 0.8f);

    r.setTarget(0.0f, 10);
    r.advance();
    const float mid = r.current;
    r.setTarget(0.0f, 10);  // same target: the running ramp goes on
    EXPECT_EQ(r.count, 1u);
    r.setTarget(-0.0f, 10);  // zeros of either sign are the same target
    EXPECT_EQ(r.count, 1u);
    EXPECT_EQ(r.current, mid);
    r.setTarget(std::numeric_limits<float>::quiet_NaN(), 0);
    r.setTarget(std::numeric_limits<float>::infinity(), 5);
    EXPECT_EQ(r.target, 0.0f);
}

TEST(SanitizeSample, ClampsAndZeroesNonFinite) {
    EXPECT_EQ(sanitizeSample(std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ(sanitizeSample(-std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ(sanitizeSample(std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_EQ(sanitizeSample(1e300), 1e200);
    EXPECT_EQ(sanitizeSample(-1e300), -1e200);
    EXPECT_EQ(sanitizeSample(0.5), 0.5);
}

TEST(NoiseFftSize, FollowsTheSampleRate) {
    const struct {
        double rate;
        std::uint32_t size;
    } cases[] = {{7999, 0},     {8000, 256},   {12000, 256},   {12001, 512},  {24000, 512},
                 {44100, 1024}, {48000, 1024}, {64000, 1024},  {96000, 2048}, {128000, 2048},
                 {192000, 4096}, {384000, 4096}, {384001, 0},  {-48000, 0},
                 {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& c : cases) EXPECT_EQ(noiseFftSize(c.rate), c.size) << c.rate;
}

TEST(RackStageSettings, DefaultsAndEnableTable) {
    const RackStageSettings s;
    EXPECT_EQ(s.nodeId, 0);
    EXPECT_EQ(s.kind, 0);
    EXPECT_FALSE(s.bypassed);
    EXPECT_EQ(s.noiseProfile, nullptr);
    EXPECT_EQ(s.values, params::defaultValues());
    EXPECT_EQ(stageEnableIds[static_cast<int>(StageKind::Eq)], 20u);
    EXPECT_EQ(stageEnableIds[static_cast<int>(StageKind::Clip)], 912u);
}

TEST(RackKernel, DefaultSlotsDoNothing) {
    struct Pass final : RackKernel {
        StereoFrame process(StereoFrame f, const KeyFrame&) noexcept override { return f; }
        void setParameter(std::size_t, const ParameterValues*) noexcept override {}
        void reset() noexcept override {}
    };
    Pass k;
    RackStageView view;
    k.describe(view);
    EXPECT_EQ(view.engine, nullptr);
    EXPECT_EQ(k.noiseState(), nullptr);
    const StereoFrame out = k.process({0.5, -0.5}, KeyFrame{});
    EXPECT_EQ(out.left, 0.5);
}

// A kernel with state and a key input: the default block entry gives the
// frames process gives, with and without keys.
TEST(RackKernel, BlockEntryMatchesFrameByFrame) {
    struct Smoother final : RackKernel {
        double state = 0.0;
        StereoFrame process(StereoFrame f, const KeyFrame& key) noexcept override {
            state += 0.25 * (f.left - state);
            return {state + (key.present ? key.level : 0.0), f.right * 0.5};
        }
        void setParameter(std::size_t, const ParameterValues*) noexcept override {}
        void reset() noexcept override { state = 0.0; }
    };
    std::vector<double> left(37);
    std::vector<double> right(37);
    std::vector<KeyFrame> keys(37);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = std::sin(0.3 * static_cast<double>(i));
        right[i] = std::cos(0.2 * static_cast<double>(i));
        keys[i] = makeKeyFrame(0.01 * static_cast<double>(i), 0.0, 1);
    }
    for (const bool withKeys : {false, true}) {
        Smoother frames;
        Smoother blocks;
        std::vector<double> l = left;
        std::vector<double> r = right;
        std::vector<double> expectL(left.size());
        std::vector<double> expectR(left.size());
        for (std::size_t i = 0; i < left.size(); ++i) {
            const StereoFrame out = frames.process({left[i], right[i]}, withKeys ? keys[i] : KeyFrame{});
            expectL[i] = out.left;
            expectR[i] = out.right;
        }
        // uneven blocks, an empty one included
        std::size_t at = 0;
        for (const std::size_t n : {5u, 0u, 1u, 16u, 15u}) {
            blocks.processBlock(l.data() + at, r.data() + at, n, withKeys ? keys.data() + at : nullptr);
            at += n;
        }
        ASSERT_EQ(at, left.size());
        EXPECT_EQ(l, expectL);
        EXPECT_EQ(r, expectR);
    }
}

TEST(KeyFrame, MissingOrNonFiniteKeyIsAllZero) {
    const KeyFrame k = makeKeyFrame(0.5, -0.75, 2);
    EXPECT_TRUE(k.present);
    EXPECT_EQ(k.level, 0.75);
    EXPECT_EQ(k.channels, 2);
    const KeyFrame nan = makeKeyFrame(std::nan(""), 0.1, 2);
    EXPECT_FALSE(nan.present);
    EXPECT_EQ(nan.level, 0.0);
    EXPECT_EQ(nan.channels, 0);
    EXPECT_FALSE(makeKeyFrame(0.3, 0.3, 0).present);
    EXPECT_EQ(makeKeyFrame(0.3, 9.0, 1).right, 0.0);
}

}  // namespace
}  // namespace tavro::dsp
