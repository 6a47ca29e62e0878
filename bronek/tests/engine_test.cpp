// MASS/LIFT effect engines and the processor engine: ramp lengths, known
// cutoffs, bit-exact pass-through, crossfades, sanitising of bad samples,
// block-size independence and real-time safety.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "bronek/engine/effect_engine.h"
#include "bronek/engine/processor_engine.h"
#include "bronek/parameters/parameter_table.h"
#include "testsupport/allocation_counter.h"

namespace {

using namespace vask::bronek060;
using vask::core::AudioView;

constexpr double kRate = 48000.0;

struct Stereo {
    std::vector<float> l, r;
    explicit Stereo(std::size_t n, unsigned seed = 1, float level = 0.5f) : l(n), r(n) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (std::size_t i = 0; i < n; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(kRate);
            l[i] = level * (0.6f * std::sin(2.0f * 3.14159265f * 110.0f * t) + 0.4f * noise(rng));
            r[i] = level * (0.6f * std::sin(2.0f * 3.14159265f * 165.0f * t) + 0.4f * noise(rng));
        }
    }
    AudioView view(std::size_t offset = 0, std::size_t frames = SIZE_MAX) {
        AudioView v;
        v.channels = 2;
        v.frames = static_cast<std::int32_t>(frames != SIZE_MAX ? frames : l.size() - offset);
        v.data[0] = l.data() + offset;
        v.data[1] = r.data() + offset;
        return v;
    }
};

Values valuesWith(std::initializer_list<std::pair<int, float>> changes) {
    Values v = Parameters::defaults();
    v[kLiftBloom] = 0.0f;
    for (auto [row, value] : changes) v[static_cast<std::size_t>(row)] = value;
    return v;
}

bool identical(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(BronekEngine, ZeroSettingsLeaveAudioBitIdentical) {
    EffectEngine engine;
    ASSERT_TRUE(engine.prepare(kRate, 2));
    Stereo in(4096), io(4096);
    in.l[7] = io.l[7] = std::numeric_limits<float>::quiet_NaN();  // idle: untouched, even this
    in.r[0] = io.r[0] = std::numeric_limits<float>::infinity();    // and this, in the first frame
    engine.process(io.view(), 0, 0, 0.3f, 6.0f, 2, 1, true);
    EXPECT_TRUE(std::memcmp(in.l.data(), io.l.data(), 4096 * 4) == 0);
    EXPECT_TRUE(identical(in.r, io.r));
    EXPECT_EQ(engine.massReduction(), 0.0f);

    ProcessorEngine pe;
    ASSERT_TRUE(pe.prepare(kRate, 2, Parameters::defaults()));
    Stereo a(3000), b(3000);
    const auto m = pe.process(b.view(), Parameters::defaults());  // default Bloom on, lift 0
    EXPECT_TRUE(identical(a.l, b.l));
    EXPECT_TRUE(identical(a.r, b.r));
    EXPECT_EQ(m.inputPeak, m.outputPeak);
    EXPECT_EQ(m.massReduction, 0.0f);
}

// An engine that was never prepared (or whose prepare failed) processes
// nothing: the audio stays as it was.
TEST(BronekEngine, AnEngineNeverPreparedLeavesAudioUntouched) {
    Stereo in(3000), io(3000);
    EffectEngine engine;
    engine.process(io.view(), 0.7f, 0.8f, 0.3f, 6.0f, kAir, 1.0f, true);
    for (double bad : {0.0, -48000.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(engine.prepare(bad, 2)) << bad;
    engine.process(io.view(), 0.7f, 0.8f, 0.3f, 6.0f, kSpiral, 0.0f, false);
    EXPECT_TRUE(identical(in.l, io.l));
    EXPECT_TRUE(identical(in.r, io.r));
    ProcessorEngine pe;
    const auto m = pe.process(io.view(), valuesWith({{kMass, 0.8f}, {kLift, 0.9f}, {kLiftContrast, 1.0f}}));
    EXPECT_TRUE(identical(in.l, io.l));
    EXPECT_TRUE(identical(in.r, io.r));
    EXPECT_EQ(m.outputPeak, m.inputPeak);
    // any positive finite rate is taken, however low (every ramp is then one sample)
    for (double rate : {0.05, 1.0, 8000.0}) EXPECT_TRUE(EffectEngine().prepare(rate, 2)) << rate;
}

// While a mode crossfade runs, the meters are the fading slots' readings
// weighted by their gains: the cutoff meter reads gC cC + gA cA (each
// cutoff 32 + range x^3), and a quiet input keeps the peak meter quiet.
TEST(BronekEngine, CrossfadeMetersWeighTheFadingModes) {
    EffectEngine engine;
    ASSERT_TRUE(engine.prepare(kRate, 2));
    Stereo io(6000, 3, 0.002f);
    engine.process(io.view(0, 4000), 0.0f, 0.8f, 0.0f, 0.0f, kClassic, 0.0f, false);
    engine.process(io.view(4000, 1000), 0.0f, 0.8f, 0.0f, 0.0f, kAir, 0.0f, false);
    const double gC = engine.slotGain(kClassic).current, gA = engine.slotGain(kAir).current;
    ASSERT_GT(gC, 0.3);
    ASSERT_GT(gA, 0.3);
    const double x3 = 0.8 * 0.8 * 0.8;
    const double expected = gC * (1460.0 * x3 + 32.0) + gA * (728.0 * x3 + 32.0);
    EXPECT_NEAR(engine.liftCutoff(), expected, 0.01);
    EXPECT_LT(engine.liftPeak(), 0.05f);
}

// Tone, drive and voicing moved while MASS is idle take their new values at
// once: MASS then comes in exactly as if they had always been there.
TEST(BronekEngine, ToneDriveAndVoicingMovedWhileMassIsIdleApplyAtOnce) {
    auto render = [](float firstTone, float firstDrive, float firstVoicing) {
        EffectEngine engine;
        EXPECT_TRUE(engine.prepare(kRate, 2));
        Stereo io(5000, 4);
        engine.process(io.view(0, 1000), 0.0f, 0.0f, firstTone, firstDrive, kClassic, firstVoicing, false);
        engine.process(io.view(1000, 1000), 0.0f, 0.0f, 0.7f, 9.0f, kClassic, 1.0f, false);
        engine.process(io.view(2000, 3000), 0.6f, 0.0f, 0.7f, 9.0f, kClassic, 1.0f, false);
        return io;
    };
    const Stereo moved = render(-0.8f, 0.0f, 0.0f), always = render(0.7f, 9.0f, 1.0f);
    EXPECT_TRUE(identical(moved.l, always.l));
    EXPECT_TRUE(identical(moved.r, always.r));
}

TEST(BronekEngine, RampLengthsAt48k) {
    EffectEngine engine;
    ASSERT_TRUE(engine.prepare(kRate, 2));
    Stereo io(1);
    engine.process(io.view(), 0, 0, 0, 0, 0, 0, false);  // first call jumps
    // mass 17 ms; lift up 35 ms, down 22 ms.
    engine.process(io.view(0, 0), 1.0f, 0.5f, 0, 0, 0, 0, false);
    EXPECT_EQ(engine.massRamp().remaining, 816);
    EXPECT_EQ(engine.liftRamp().remaining, 1680);
    Stereo block(4000);
    engine.process(block.view(), 1.0f, 0.5f, 0, 0, 0, 0, false);
    engine.process(io.view(0, 0), 1.0f, 0.2f, 0, 0, 0, 0, false);
    EXPECT_EQ(engine.liftRamp().remaining, 1056);
    // Mode change while LIFT runs: 45 ms crossfade.
    engine.process(io.view(0, 0), 1.0f, 0.2f, 0, 0, kAir, 0, false);
    EXPECT_EQ(engine.slotGain(kAir).remaining, 2160);
    EXPECT_EQ(engine.slotGain(kClassic).remaining, 2160);

    ProcessorEngine pe;
    ASSERT_TRUE(pe.prepare(kRate, 2, valuesWith({})));
    EXPECT_EQ(pe.mixRampLength(), 2400);
    ASSERT_TRUE(pe.prepare(44100.0, 2, valuesWith({})));
    EXPECT_EQ(pe.mixRampLength(), 2205);
}

TEST(BronekEngine, KnownCutoffs) {
    struct Case { int mode; float x; double rate; float cutoff; };
    const Case cases[] = {
        {kClassic, 1.0f, kRate, 1492.0f}, {kSurge, 0.5f, kRate, 674.0f},   {kAscend, 1.0f, kRate, 1997.0f},
        {kBloom, 1.0f, kRate, 3682.0f},   {kAir, 1.0f, kRate, 760.0f},     {kBloom, 1.0f, 8000.0, 1600.0f},
    };
    for (const auto& c : cases) {
        EffectEngine engine;
        ASSERT_TRUE(engine.prepare(c.rate, 2));
        const float in[2] = {0.1f, -0.1f};
        EXPECT_FLOAT_EQ(engine.processLiftProfile(c.mode, in, 2, c.x).cutoff, c.cutoff) << c.mode;
    }
}

// The twice high-passed input h2 at the cutoff `hz`, computed from the
// definitions (float, as the engine works).
std::vector<float> twiceHighPassed(const std::vector<float>& in, float hz) {
    const float w = std::min(hz, 0.2f * static_cast<float>(kRate)) * (2.0f * 3.14159265358979f / static_cast<float>(kRate));
    const float k = w / (1.0f + w / 2.0f + w * w / 12.0f);
    std::vector<float> out(in.size());
    float s1 = 0.0f, s2 = 0.0f;
    for (std::size_t i = 0; i < in.size(); ++i) {
        s1 += (in[i] - s1) * k;
        const float h1 = in[i] - s1;
        s2 += (h1 - s2) * k;
        out[i] = h1 - s2;
    }
    return out;
}

// Known answers of LIFT at x = 1 (cutoff 1492 Hz): contrast Classic is
// 0.85 x h2 and nothing else, for seconds; main Classic, before its lines
// have filled, is 0.89 x h2 plus the tail 0.52 x 0.16 x diffuser B's output,
// where both diffusers still read silence (a = -0.62 f, b = -0.54 a, f = h2).
TEST(BronekEngine, ClassicAtFullLiftFollowsItsFormulas) {
    Stereo in(48000), contrastOut(48000), mainOut(48000);
    contrast::EffectEngine c;
    EffectEngine m;
    ASSERT_TRUE(c.prepare(kRate, 2));
    ASSERT_TRUE(m.prepare(kRate, 2));
    c.process(contrastOut.view(), 0, 1, 0, 0, kClassic, 0, false, true);
    m.process(mainOut.view(), 0, 1, 0, 0, kClassic, 0, false);
    const auto h2 = twiceHighPassed(in.l, 1492.0f);
    for (std::size_t i = 0; i < in.l.size(); ++i) ASSERT_NEAR(contrastOut.l[i], 0.85f * h2[i], 1e-6f) << i;
    EXPECT_EQ(c.liftPeak(), 0.0f);
    EXPECT_FLOAT_EQ(c.liftCutoff(), 1492.0f);
    const std::size_t filled = 629;  // lround(0.0131 x 48000): diffuser A of channel 0
    for (std::size_t i = 0; i < filled; ++i) {
        const float b = -0.54f * (-0.62f * h2[i]);
        ASSERT_NEAR(mainOut.l[i], 0.89f * h2[i] + 0.52f * (0.16f * b), 1e-6f) << i;
    }
}

// Lift set to 0 while Bloom is fully selected: the amount stays where it
// was, the LIFT output fades to the dry signal over 5 ms (240 samples), then
// the amount drops to 0, LIFT is cleared and the input passes untouched.
TEST(BronekEngine, BloomReleaseFadesToDryOver5msThenClears) {
    EffectEngine e;
    ASSERT_TRUE(e.prepare(kRate, 2));
    Stereo warm(9600);
    e.process(warm.view(), 0, 0.8f, 0, 0, kBloom, 0, false);
    ASSERT_TRUE(e.liftActive());
    ASSERT_FALSE(e.liftRamp().running());
    Stereo in(2000), io(2000);
    e.process(io.view(0, 100), 0, 0.0f, 0, 0, kBloom, 0, false);
    EXPECT_EQ(e.liftRamp().current, 0.8f);
    EXPECT_FALSE(e.liftRamp().running());
    EXPECT_EQ(e.gateRamp().target, 0.0f);
    EXPECT_EQ(e.gateRamp().remaining, 140);
    e.process(io.view(100, 1900), 0, 0.0f, 0, 0, kBloom, 0, false);
    EXPECT_FALSE(e.liftActive());
    EXPECT_EQ(e.liftRamp().current, 0.0f);
    EXPECT_EQ(e.gateRamp().current, 1.0f);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < 239; ++i) differing += io.l[i] != in.l[i];
    EXPECT_GT(differing, 200u);
    for (std::size_t i = 239; i < 2000; ++i) {
        ASSERT_EQ(io.l[i], in.l[i]) << i;
        ASSERT_EQ(io.r[i], in.r[i]) << i;
    }
    // Classic (no release): the amount falls over 22 ms instead.
    EffectEngine classic;
    ASSERT_TRUE(classic.prepare(kRate, 2));
    classic.process(warm.view(), 0, 0.8f, 0, 0, kClassic, 0, false);
    classic.process(io.view(0, 100), 0, 0.0f, 0, 0, kClassic, 0, false);
    EXPECT_EQ(classic.liftRamp().remaining, 1056 - 100);
    EXPECT_EQ(classic.gateRamp().current, 1.0f);
}

TEST(BronekEngine, AntialiasedResidualMatchesItsDefinition) {
    auto residual = [](double u) { return (std::fabs(u) <= 1 ? u - u * u * u / 3 : std::copysign(2.0 / 3.0, u)) - u; };
    auto F = [](double u) { return std::fabs(u) <= 1 ? -u * u * u * u / 12 : 2 * std::fabs(u) / 3 - u * u / 2 - 0.25; };
    const float pairs[][2] = {{0.2f, 0.5f}, {-0.9f, 0.9f}, {1.5f, 3.0f}, {-2.0f, -1.2f}, {0.5f, 2.0f},
                              {-3.0f, 0.7f}, {1.2f, 1.2002f}, {0.99999f, 1.00001f}, {-1.00001f, -0.99999f},
                              {4.0f, -4.0f}};
    for (auto [u0, u1] : pairs) {
        const double expected = std::fabs(u0 - u1) < 0.0005 ? residual(0.5 * (u0 + u1)) : (F(u0) - F(u1)) / (u0 - u1);
        EXPECT_NEAR(detail::antialiasedResidual(u0, u1), expected, 2e-5) << u0 << " " << u1;
    }
    EXPECT_FLOAT_EQ(detail::antialiasedResidual(5.0f, 5.0f), 2.0f / 3.0f - 5.0f);
}

TEST(BronekEngine, MassCompressesAndItsLimiterHoldsFullScale) {
    EffectEngine engine;
    ASSERT_TRUE(engine.prepare(kRate, 2));
    Stereo io(24000, 3, 1.0f);
    for (auto& s : io.l) s = s > 0 ? 1.0f : -1.0f;  // full-scale square-ish
    // Power on with mass 1 makes the MASS mix fully wet, so the limiter output is seen directly.
    engine.process(io.view(), 1.0f, 0, 0, 18.0f, 0, 0, true);
    EXPECT_GT(engine.massReduction(), 3.0f);
    EXPECT_LT(engine.massReduction(), -20.0f * std::log10(0.21f));
    for (std::size_t i = 0; i < io.l.size(); ++i) {
        ASSERT_LE(std::fabs(io.l[i]), 1.0f) << i;
        ASSERT_LE(std::fabs(io.r[i]), 1.0f) << i;
    }
}

TEST(BronekEngine, ContrastSwitchOffBehavesExactlyLikeTheMainEngine) {
    for (int mode = 0; mode < 6; ++mode) {
        EffectEngine a;
        contrast::EffectEngine b;
        ASSERT_TRUE(a.prepare(kRate, 2));
        ASSERT_TRUE(b.prepare(kRate, 2));
        Stereo x(6000, 5), y(6000, 5);
        a.process(x.view(), 0.6f, 0.9f, 0.4f, 3.0f, mode, 1, true);
        b.process(y.view(), 0.6f, 0.9f, 0.4f, 3.0f, mode, 1, true, false);
        EXPECT_TRUE(identical(x.l, y.l)) << mode;
        EXPECT_TRUE(identical(x.r, y.r)) << mode;
    }
}

TEST(BronekEngine, OutputDoesNotDependOnTheBlockSize) {
    for (int mode = 0; mode < 6; ++mode) {
        EffectEngine a, b;
        ASSERT_TRUE(a.prepare(kRate, 2));
        ASSERT_TRUE(b.prepare(kRate, 2));
        Stereo x(9000, 9), y(9000, 9);
        a.process(x.view(), 0.7f, 0.8f, -0.3f, -4.0f, mode, 0, false);
        std::size_t offset = 0;
        std::mt19937 rng(mode);
        while (offset < 9000) {
            const std::size_t n = std::min<std::size_t>(9000 - offset, 1 + rng() % 700);
            b.process(y.view(offset, n), 0.7f, 0.8f, -0.3f, -4.0f, mode, 0, false);
            offset += n;
        }
        EXPECT_TRUE(identical(x.l, y.l)) << mode;
        EXPECT_TRUE(identical(x.r, y.r)) << mode;
    }
}

TEST(BronekEngine, NonFiniteAndDenormalInputsCountAsSilenceAndLatchNothing) {
    for (int mode = 0; mode < 6; ++mode) {
        EffectEngine dirty, clean;
        ASSERT_TRUE(dirty.prepare(kRate, 2));
        ASSERT_TRUE(clean.prepare(kRate, 2));
        Stereo a(8000, 11), b(8000, 11);
        for (std::size_t i = 1000; i < 1400; ++i) {
            const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), 1e-42f, -3e-40f};
            a.l[i] = bad[i % 5];
            a.r[i] = bad[(i + 2) % 5];
            // What the engine must see instead: 0 (non-finite, or flushed by denormals-are-zero).
            b.l[i] = 0.0f;
            b.r[i] = 0.0f;
        }
        dirty.process(a.view(), 0.8f, 0.95f, 0.2f, 9.0f, mode, 1, true);
        clean.process(b.view(), 0.8f, 0.95f, 0.2f, 9.0f, mode, 1, true);
        for (std::size_t i = 0; i < a.l.size(); ++i) {
            ASSERT_TRUE(std::isfinite(a.l[i]) && std::isfinite(a.r[i])) << mode << " " << i;
            ASSERT_FALSE(std::fpclassify(a.l[i]) == FP_SUBNORMAL || std::fpclassify(a.r[i]) == FP_SUBNORMAL);
        }
        EXPECT_TRUE(identical(a.l, b.l)) << mode;
        EXPECT_TRUE(identical(a.r, b.r)) << mode;
    }
}

// MASS or LIFT falling to 0 inside a block: from the frame its ramp ends
// (816 and 1056 frames) the engine is idle, and the rest of the block is
// left untouched as by an idle engine, even a NaN.
TEST(BronekEngine, AnEngineFallenIdleInsideABlockLeavesTheRestOfItUntouched) {
    for (const bool liftFalls : {false, true}) {
        EffectEngine engine;
        ASSERT_TRUE(engine.prepare(kRate, 2));
        Stereo warm(4800);
        engine.process(warm.view(), liftFalls ? 0.0f : 0.6f, liftFalls ? 0.6f : 0.0f, 0, 0, kClassic, 0, false);
        Stereo in(3000, 2), io(3000, 2);
        in.l[2500] = io.l[2500] = std::numeric_limits<float>::quiet_NaN();
        engine.process(io.view(), 0, 0, 0, 0, kClassic, 0, false);
        EXPECT_TRUE(std::isnan(io.l[2500])) << liftFalls;
        for (std::size_t i = 1100; i < in.l.size(); ++i) {
            ASSERT_TRUE(std::memcmp(&in.l[i], &io.l[i], sizeof(float)) == 0) << liftFalls << " " << i;
            ASSERT_EQ(in.r[i], io.r[i]) << liftFalls << " " << i;
        }
        EXPECT_NE(in.l[500], io.l[500]) << liftFalls;  // still inside the ramp
    }
}

TEST(BronekEngine, HugeFiniteInputStaysFinite) {
    for (int mode = 0; mode < 6; ++mode) {
        ProcessorEngine pe;
        const Values v = valuesWith({{kLift, 1.0f}, {kLiftProfile, mode < 4 ? mode / 3.0f : 0.0f},
                                     {kLiftAscend, mode == kAscend ? 1.0f : 0.0f},
                                     {kLiftBloom, mode == kBloom ? 1.0f : 0.0f}, {kLiftContrast, 1.0f}});
        ASSERT_TRUE(pe.prepare(kRate, 2, v));
        Stereo io(2048);
        for (std::size_t i = 0; i < io.l.size(); ++i) io.l[i] = io.r[i] = (i % 2 ? 3e38f : -3e38f);
        pe.process(io.view(), v);
        for (std::size_t i = 0; i < io.l.size(); ++i) ASSERT_TRUE(std::isfinite(io.l[i])) << mode << " " << i;
    }
}

TEST(BronekEngine, ModeCrossfadeClearsTheSlotThatFadedOut) {
    EffectEngine e;
    ASSERT_TRUE(e.prepare(kRate, 2));
    Stereo io(20000);
    e.process(io.view(0, 4800), 0, 0.7f, 0, 0, kClassic, 0, false);
    e.process(io.view(4800, 1000), 0, 0.7f, 0, 0, kAir, 0, false);
    EXPECT_TRUE(e.slotGain(kAir).running());
    EXPECT_GT(e.slotGain(kClassic).current, 0.0f);
    e.process(io.view(5800, 1160), 0, 0.7f, 0, 0, kAir, 0, false);  // 2160 samples in total
    EXPECT_FALSE(e.slotGain(kAir).running());
    EXPECT_EQ(e.slotGain(kAir).current, 1.0f);
    EXPECT_EQ(e.slotGain(kClassic).current, 0.0f);
}

TEST(BronekEngine, SpiralPhaseAdvancesOnlyWhileSpiralRuns) {
    EffectEngine e;
    ASSERT_TRUE(e.prepare(kRate, 2));
    Stereo io(4800);
    e.process(io.view(0, 2400), 0, 0.5f, 0, 0, kSpiral, 0, false);
    const float expected = 2400.0f * (0.57f * 0.5f + 0.18f) / 48000.0f;
    EXPECT_NEAR(e.spiralPhase(), expected, 1e-4f);
    e.process(io.view(2400, 2400), 0, 0.0f, 0, 0, kSpiral, 0, false);  // lift falls to 0: cleared
    EXPECT_EQ(e.spiralPhase(), 0.0f);
}

TEST(BronekEngine, RiserHoldsForOneSecondThenFades) {
    EffectEngine e;
    ASSERT_TRUE(e.prepare(kRate, 1));
    std::vector<float> silence(48000 * 2);
    AudioView v;
    v.channels = 1;
    v.data[0] = silence.data();
    v.frames = 1;
    e.process(v, 0, 0.9f, 0, 0, kAscend, 0, false);
    std::size_t t = 1;
    auto run = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i, ++t) {
            v.data[0] = silence.data() + (t % silence.size());
            e.process(v, 0, 0.9f, 0, 0, kAscend, 0, false);
        }
    };
    run(864 - 1);  // 18 ms attack
    EXPECT_EQ(e.riserEnvelope().current, 1.0f);
    run(48000 - 864);  // hold ends after 1 s
    EXPECT_EQ(e.riserEnvelope().target, 0.0f);
    EXPECT_GT(e.riserEnvelope().current, 0.99f);
    run(16800);  // 0.35 s release
    EXPECT_EQ(e.riserEnvelope().current, 0.0f);
    // A small nudge (< 0.005) does not trigger; a larger one does (the
    // amount itself ramps, so run a few thousand samples each time).
    auto runAt = [&](float x, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i, ++t) {
            v.data[0] = silence.data() + (t % silence.size());
            e.process(v, 0, x, 0, 0, kAscend, 0, false);
        }
    };
    runAt(0.904f, 3000);
    EXPECT_EQ(e.riserEnvelope().target, 0.0f);
    runAt(0.91f, 3000);
    EXPECT_EQ(e.riserEnvelope().target, 1.0f);
    EXPECT_EQ(e.riserEnvelope().current, 1.0f);
}

TEST(BronekEngine, BypassPassesAudioUntouchedAndResetsOnce) {
    ProcessorEngine pe;
    Values v = valuesWith({{kMass, 0.8f}, {kLift, 0.6f}});
    ASSERT_TRUE(pe.prepare(kRate, 2, v));
    Stereo warm(4096);
    pe.process(warm.view(), v);
    EXPECT_TRUE(pe.engines().massActive());
    v[kBypass] = 1.0f;
    Stereo a(1000), b(1000);
    const auto m = pe.process(b.view(), v);
    EXPECT_TRUE(identical(a.l, b.l));
    EXPECT_TRUE(identical(a.r, b.r));
    EXPECT_TRUE(pe.bypassed());
    EXPECT_EQ(m.outputPeak, m.inputPeak);
    EXPECT_EQ(m.massReduction, 0.0f);
    EXPECT_FALSE(pe.engines().massActive());
}

// A switch is on from half its normalized range: a prepare or reset with
// Lift Contrast just below starts on the main engine, at half on the
// contrast engine, with no fade either way.
TEST(BronekEngine, ContrastSwitchIsOnFromHalfItsRangeAtReset) {
    for (const auto& [normalized, mix] : {std::pair{0.49f, 0.0f}, std::pair{0.5f, 1.0f}}) {
        ProcessorEngine pe;
        const Values v = valuesWith({{kLift, 0.7f}, {kLiftContrast, normalized}});
        ASSERT_TRUE(pe.prepare(kRate, 2, v));
        EXPECT_EQ(pe.mix().current, mix) << normalized;
        Stereo io(600);
        pe.process(io.view(), v);
        EXPECT_EQ(pe.mix().current, mix) << normalized;
        EXPECT_FALSE(pe.mix().running()) << normalized;
    }
}

// A normalized value between two steps of a row's grid plays as the nearest
// step (rounded half up): the render equals the one at that step exactly and
// differs from the one at the other neighbour.
TEST(BronekEngine, OffGridValuesPlayAsTheNearestStep) {
    struct Row {
        const char* what;
        int row;
        float offGrid, nearest, other;
    };
    const Row rows[] = {
        {"profile 1.47 is Air", kLiftProfile, 0.49f, 1.0f / 3.0f, 2.0f / 3.0f},
        {"profile 1.53 is Spiral", kLiftProfile, 0.51f, 2.0f / 3.0f, 1.0f / 3.0f},
        {"voicing 0.49 is Tilt", kMassVoicing, 0.49f, 0.0f, 1.0f},
        {"voicing 0.51 is Focus", kMassVoicing, 0.51f, 1.0f, 0.0f},
    };
    auto render = [](int row, float value) {
        Values v = valuesWith({{kMass, 0.6f}, {kLift, 0.7f}});
        v[static_cast<std::size_t>(row)] = value;
        ProcessorEngine pe;
        EXPECT_TRUE(pe.prepare(kRate, 2, v));
        Stereo io(2400, 3);
        pe.process(io.view(), v);
        return io.l;
    };
    for (const Row& r : rows) {
        const auto nearest = render(r.row, r.nearest);
        EXPECT_TRUE(identical(render(r.row, r.offGrid), nearest)) << r.what;
        EXPECT_FALSE(identical(render(r.row, r.other), nearest)) << r.what;
    }
}

Values modeValues(int mode, float contrast) {
    return valuesWith({{kMass, 0.5f}, {kLift, 0.8f}, {kLiftProfile, mode < 4 ? mode / 3.0f : 0.0f},
                       {kLiftAscend, mode == kAscend ? 1.0f : 0.0f}, {kLiftBloom, mode == kBloom ? 1.0f : 0.0f},
                       {kLiftContrast, contrast}, {kPowerMode, 1.0f}});
}

// The processor engine runs the main and the contrast engine as one engine
// with a shared MASS section; its output must equal the two engines run
// separately: the main engine's with contrast off, and after the 50 ms
// crossfade the contrast engine's exactly.
TEST(BronekEngine, ContrastCrossfadeTakes50msAndEndsOnTheContrastOutput) {
    for (int mode = 0; mode < 6; ++mode) {
        ProcessorEngine pe;
        EffectEngine main;
        contrast::EffectEngine reference;
        ASSERT_TRUE(pe.prepare(kRate, 2, modeValues(mode, 0.0f)));
        ASSERT_TRUE(main.prepare(kRate, 2));
        ASSERT_TRUE(reference.prepare(kRate, 2));
        Stereo io(14000, 4), mainOut(14000, 4), ref(14000, 4);
        pe.process(io.view(0, 1000), modeValues(mode, 0.0f));
        // Longer than 512 frames and of odd lengths: several blocks whose
        // last frames are not a multiple of four; the ramp continues.
        pe.process(io.view(1000, 4001), modeValues(mode, 1.0f));
        pe.process(io.view(5001, 3999), modeValues(mode, 1.0f));
        EXPECT_FALSE(pe.mix().running());
        EXPECT_EQ(pe.mix().current, 1.0f);
        // and back over 50 ms in calls of odd lengths: frames of the fade's
        // last tenth fall outside the groups of four, and the fade ends on
        // the second frame of a group, whose first frame still mixes a little
        pe.process(io.view(9000, 1002), modeValues(mode, 0.0f));
        pe.process(io.view(10002, 1202), modeValues(mode, 0.0f));
        pe.process(io.view(11204, 2), modeValues(mode, 0.0f));
        pe.process(io.view(11206, 2794), modeValues(mode, 0.0f));
        EXPECT_EQ(pe.mix().current, 0.0f);
        main.process(mainOut.view(), 0.5f, 0.8f, 0, 0, mode, 0, true);
        reference.process(ref.view(), 0.5f, 0.8f, 0, 0, mode, 0, true, true);
        for (std::size_t i = 0; i < 1000; ++i) {
            ASSERT_EQ(io.l[i], mainOut.l[i]) << mode << " " << i;
            ASSERT_EQ(io.r[i], mainOut.r[i]) << mode << " " << i;
        }
        // Inside each fade every frame is lerp(main, contrast, ramp), the
        // ramp stepping 1/2400 a frame from its first frame on.
        for (const auto& [from, to] : {std::pair{1000.0f, 1.0f}, std::pair{9000.0f, 0.0f}}) {
            dsp::RampedValue w;
            w.jump(1.0f - to);
            w.set(to, 2400);
            for (std::size_t i = static_cast<std::size_t>(from); i < static_cast<std::size_t>(from) + 2400; ++i) {
                const float t = w.advance();
                ASSERT_EQ(io.l[i], t > 0.0f ? dsp::lerp(mainOut.l[i], ref.l[i], t) : mainOut.l[i]) << mode << " " << i;
                ASSERT_EQ(io.r[i], t > 0.0f ? dsp::lerp(mainOut.r[i], ref.r[i], t) : mainOut.r[i]) << mode << " " << i;
            }
        }
        for (std::size_t i = 3400; i < 9000; ++i) {
            ASSERT_EQ(io.l[i], ref.l[i]) << mode << " " << i;
            ASSERT_EQ(io.r[i], ref.r[i]) << mode << " " << i;
        }
        for (std::size_t i = 11400; i < 14000; ++i) {
            ASSERT_EQ(io.l[i], mainOut.l[i]) << mode << " " << i;
            ASSERT_EQ(io.r[i], mainOut.r[i]) << mode << " " << i;
        }
        if (mode != kBloom) {  // Bloom has no contrast variant
            EXPECT_NE(io.l[3398], ref.l[3398]) << mode;
            EXPECT_NE(io.l[11398], mainOut.l[11398]) << mode;
        }
    }
}

TEST(BronekEngine, MonoPreparedEngineProcessesOnlyChannelZero) {
    ProcessorEngine pe;
    const Values v = valuesWith({{kMass, 1.0f}});
    ASSERT_TRUE(pe.prepare(kRate, 1, v));
    Stereo in(1024), io(1024);
    io.r[5] = 2.0f;
    const auto m = pe.process(io.view(), v);
    EXPECT_FALSE(identical(in.l, io.l));
    EXPECT_EQ(io.r[5], 2.0f);
    EXPECT_EQ(m.outputPeak, 2.0f);
}

TEST(BronekEngine, BadViewsChangeNothing) {
    ProcessorEngine pe;
    const Values v = valuesWith({{kLiftContrast, 1.0f}, {kLift, 1.0f}});
    ASSERT_TRUE(pe.prepare(kRate, 2, valuesWith({})));
    AudioView bad;
    bad.channels = 3;
    bad.frames = 10;
    const auto m = pe.process(bad, v);
    EXPECT_EQ(m.inputPeak, 0.0f);
    EXPECT_EQ(pe.mix().target, 0.0f);
    float buffer[4] = {};
    bad.channels = 2;
    bad.data[0] = buffer;
    pe.process(bad, v);
    EXPECT_EQ(pe.mix().target, 0.0f);
}

// Both peaks skip NaN and infinity wherever they sit, in the part read
// four samples at a time as in the last few samples.
TEST(BronekEngine, PeaksIgnoreNonFiniteSamplesAtEveryPosition) {
    ProcessorEngine pe;
    Values v = valuesWith({});
    v[kBypass] = 1.0f;
    ASSERT_TRUE(pe.prepare(kRate, 2, v));
    for (std::size_t n : {1u, 3u, 4u, 7u, 13u, 66u}) {
        for (std::size_t at = 0; at < n; ++at) {
            Stereo io(n, 2, 0.25f);
            io.r[at] = -0.9f;
            io.l[at] = std::numeric_limits<float>::quiet_NaN();
            io.l[n - 1 - at] = -std::numeric_limits<float>::infinity();
            io.r[(at + 1) % n] = (at + 1) % n == at ? io.r[at] : std::numeric_limits<float>::infinity();
            const auto m = pe.process(io.view(), v);
            ASSERT_EQ(m.inputPeak, 0.9f) << n << " " << at;
            ASSERT_EQ(m.outputPeak, 0.9f) << n << " " << at;
        }
    }
}

// The interpolation used on audio selects among its forms by masks instead
// of branches; it must give the branching definition's result bit for bit
// (both NaN counts as equal), whatever the signs and values.
TEST(BronekEngine, BranchFreeInterpolationEqualsItsDefinition) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.3f, -0.7f, 1e-30f, -1e-30f, 3e38f, -3e38f, inf, -inf, nan};
    const float ts[] = {0.0f, -0.0f, 1.0f, 0.5f, 0.999999f, 1e-7f, 1.5f, -0.25f, inf, nan};
    auto same = [](float x, float y) {
        return (std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, sizeof x) == 0;
    };
    for (float a : values)
        for (float b : values)
            for (float t : ts)
                ASSERT_TRUE(same(dsp::lerp(a, b, t), dsp::lerpOfTableValues(a, b, t))) << a << " " << b << " " << t;
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> any(-2.0f, 2.0f), unit(0.0f, 1.0f);
    for (int i = 0; i < 200000; ++i) {
        const float a = any(rng), b = any(rng), t = i % 2 ? unit(rng) : any(rng);
        ASSERT_TRUE(same(dsp::lerp(a, b, t), dsp::lerpOfTableValues(a, b, t))) << a << " " << b << " " << t;
    }
}

// The contrast Spiral's phaser coefficient, read from its table, against
// the formula evaluated in double precision: within about one float
// rounding step below the cap, and at the cap the formula's own float value.
TEST(BronekEngine, PhaserCoefficientFollowsItsFormula) {
    for (double rate : {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 384000.0}) {
        detail::EngineRates rates;
        rates.prepare(rate);
        double worst = 0.0;
        for (int i = 0; i <= 40000; ++i) {
            const float u = i == 40000 ? std::nextafter(1.0f, 0.0f) : static_cast<float>(i) / 40000.0f;
            const double fp = 150.0 * std::pow(30.0, 0.5 * std::sin(2.0 * M_PI * u) + 0.5);
            const float a = rates.phaserCoefficient(u);
            if (fp >= 0.2 * rate * 0.9999) {
                ASSERT_LE(a, rates.phaserAtCap);
                if (fp >= 0.2 * rate * 1.0001) {
                    ASSERT_EQ(a, rates.phaserAtCap) << rate << " " << u;
                }
                continue;
            }
            const double exact = std::tan(M_PI * fp / rate - M_PI / 4.0);
            worst = std::max(worst, std::fabs(a - exact) / std::fabs(exact));
            ASSERT_NEAR(a, rates.phaserCoefficientByFormula(u), 2e-6 * std::fabs(exact)) << rate << " " << u;
        }
        EXPECT_LT(worst, 1.5e-7) << rate;
        const double T = std::tan(M_PI * 0.2);
        EXPECT_NEAR(rates.phaserAtCap, (T - 1.0) / (T + 1.0), 2e-6) << rate;
    }
}

// Each step of the phaser table holds the cubic, in powers of the position
// t, through the formula's exact values at the steps j - 1 .. j + 2: at
// t = -1, 0, 1 and 2 it gives those values to double precision.
TEST(BronekEngine, PhaserTableStepsAreTheCubicsThroughFourExactValues) {
    for (double rate : {44100.0, 96000.0}) {
        detail::EngineRates rates;
        rates.prepare(rate);
        const int steps = detail::EngineRates::kPhaserSteps;
        auto exact = [&](int i) {
            const double fp = 150.0 * std::pow(30.0, 0.5 * std::sin(2.0 * M_PI * i / steps) + 0.5);
            return std::tan(M_PI * fp / rate - M_PI / 4.0);
        };
        for (int j : {0, 1, 300, 512, 1024, 1377, 2047}) {
            const auto& c = rates.phaserCubics[static_cast<std::size_t>(j)];
            for (int t = -1; t <= 2; ++t) {
                const double at = c[0] + t * c[1] + t * t * c[2] + t * t * t * c[3];
                EXPECT_NEAR(at, exact(j + t), 1e-13) << rate << " " << j << " " << t;
            }
        }
    }
}

TEST(BronekEngine, ProcessNeverAllocates) {
    ProcessorEngine pe;
    Values v = valuesWith({{kMass, 0.7f}, {kLift, 0.9f}, {kLiftContrast, 1.0f}, {kPowerMode, 1.0f}});
    ASSERT_TRUE(pe.prepare(kRate, 2, v));
    Stereo io(8192);
    vask::testing::ScopedAllocationCounter counter;
    for (int mode = 0; mode < 6; ++mode) {
        v[kLiftProfile] = mode < 4 ? mode / 3.0f : 0.0f;
        v[kLiftAscend] = mode == kAscend ? 1.0f : 0.0f;
        v[kLiftBloom] = mode == kBloom ? 1.0f : 0.0f;
        pe.process(io.view(0, 4096), v);
        v[kBypass] = 1.0f;
        pe.process(io.view(4096, 64), v);
        v[kBypass] = 0.0f;
    }
    EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
