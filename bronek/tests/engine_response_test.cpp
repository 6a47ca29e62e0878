// Closed-form answers of BRONEK's effect engines, evaluated in double
// precision from the engine's formulas and compared with what the engine
// renders:
//  - MASS at a steady DC level: the compressor's static curve (reduction
//    meter) and the whole chain's output (low restore, clipper, makeup,
//    Power Mode, tilt at DC, limiter, wet mix);
//  - MASS at a small level, where every stage is linear: the gain and phase
//    at a frequency of the presence shelf, the Focus band-pass, the tilt
//    and the makeup gains;
//  - the contrast Classic and Surge LIFT at a small level: twice
//    high-passed blends at their cutoffs;
//  - the LIFT soft limiter's static curve.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <algorithm>
#include <limits>
#include <numbers>
#include <vector>

#include "bronek/engine/effect_engine.h"
#include "bronek/engine/processor_engine.h"
#include "bronek/parameters/parameter_table.h"

namespace {

using namespace vask::bronek060;
using cd = std::complex<double>;

constexpr double kResponseRate = 48000.0;
constexpr double kPi = std::numbers::pi;

// The engine's one-pole coefficient at `hz` (frequency capped at 0.2 x rate).
double onePole(double hz) {
    const double w = std::min(hz, 0.2 * kResponseRate) * 2.0 * kPi / kResponseRate;
    return w / (1.0 + w / 2.0 + w * w / 12.0);
}
// y += (x - y) k at angular frequency w per sample.
cd lowPass(double k, double w) { return k / (1.0 - (1.0 - k) * std::polar(1.0, -w)); }

double clip(double u) { return std::fabs(u) <= 1.0 ? u - u * u * u / 3.0 : std::copysign(2.0 / 3.0, u); }

double softLimit(double v, double threshold, double knee, double amount = 1.0) {
    const double n = std::max(std::fabs(v) - threshold, 0.0);
    return v - std::copysign(amount * n * n / (n + knee), v);
}

// Runs `engine` on a stereo copy of `in` in blocks of 512; returns channel 0.
template <class Engine, class... Args>
std::vector<float> run(Engine& engine, const std::vector<float>& in, Args... args) {
    std::vector<float> l = in, r = in;
    for (std::size_t at = 0; at < l.size(); at += 512) {
        vask::core::AudioView v;
        v.channels = 2;
        v.frames = static_cast<std::int32_t>(std::min<std::size_t>(512, l.size() - at));
        v.data[0] = l.data() + at;
        v.data[1] = r.data() + at;
        engine.process(v, args...);
    }
    return l;
}

// --- MASS at DC --------------------------------------------------------------

struct DcCase {
    float mass, level, driveDb, tone;
    int voicing;
    bool power;
};

struct DcAnswer {
    double reductionDb, output;
};

// The steady state of MASS for a constant input: the 120 Hz low band has
// reached the input, so the detector hears 0.42 x level; the presence,
// Focus and tilt filters pass DC as stated below.
DcAnswer massAtDc(const DcCase& c) {
    const double a = c.mass, k = std::pow(10.0, c.driveDb / 20.0), v = c.power ? 1.0 : 0.0, d = c.voicing;
    const double dry = c.level;
    const double x = std::clamp(dry, -32.0, 32.0);  // the chain hears at most 30 dB over full scale
    const double e = 0.42 * std::fabs(x) * k;
    const double o = e - (0.57 - 0.43 * a);
    const double knee = std::min(std::max(o + 0.06, 0.0), 0.12);
    const double over = knee * knee / 0.24 + std::max(o - 0.06, 0.0);
    const double g = 1.0 - 0.79 * a * over / std::max(0.001, e);
    const double y = x * g + 0.55 * (1.0 - g) * x;  // presence and Focus add nothing at DC
    const double makeup = (1.75 * a * a * e * e / (e * e + 0.09) + 1.0) * (1.55 * a / (1.8 * e + 1.0) + 1.0) *
                          (std::max(k - 1.0, 0.0) * 0.45 * a / (k + 1.0) + 1.0);
    const double driveIn = ((3.5 * a + 1.3) * a + 1.0) * k * (1.5 * v * a * a + 1.0);
    double L = clip(y * driveIn) / driveIn * makeup * (0.65 * v * a * a + 1.0);
    L *= 1.0 - 0.4 * (1.0 - d) * c.tone;  // tilt at DC: L + 0.4 t (L - 2 L)
    L = softLimit(L, 0.78, 0.22);
    const double wet = (0.16 * v * a + 0.84) * a;
    return {-20.0 * std::log10(g), dry + wet * (L - dry)};
}

TEST(BronekEngineResponse, MassAtASteadyLevelFollowsItsStaticCurve) {
    const DcCase cases[] = {
        {0.5f, 0.1f, 0.0f, 0.0f, 0, false},    // below the knee: no reduction
        {0.5f, 0.8f, 0.0f, 0.3f, 0, false},    // inside the knee
        {0.5f, 0.95f, 0.0f, -0.5f, 1, false},  // past the knee
        {1.0f, 0.6f, 6.0f, 0.8f, 0, false},    // drive into the detector and the clipper
        {1.0f, -0.7f, 12.0f, 0.0f, 1, true},   // Power Mode, negative level
        {0.25f, 0.9f, -12.0f, -1.0f, 0, true},
        {0.8f, 1.8f, 18.0f, 1.0f, 0, false},   // hot: clipper and limiter
        {0.7f, 0.3f, 3.0f, 0.6f, 0, true},
        {0.6f, 0.9f, -18.0f, 0.1f, 0, false},  // the lowest drive; a tone of exactly 0.1 still tilts
        {0.5f, 0.95f, 0.1f, 0.0f, 0, false},   // the smallest drive step is heard
        {0.5f, 40.0f, 0.0f, 0.0f, 0, false},   // over +-32 the chain hears +-32, the dry part stays
        {0.5f, -50.0f, 3.0f, 0.2f, 1, false},
    };
    for (const auto& c : cases) {
        EffectEngine engine;
        ASSERT_TRUE(engine.prepare(kResponseRate, 2));
        const auto out = run(engine, std::vector<float>(24000, c.level), c.mass, 0.0f, c.tone, c.driveDb, 0,
                             static_cast<float>(c.voicing), c.power);
        const DcAnswer expected = massAtDc(c);
        EXPECT_NEAR(engine.massReduction(), expected.reductionDb, 1e-3) << c.mass << " " << c.level << " " << c.driveDb;
        // float rounding of the dry part: a few steps of 4e-6 at 40 and 50
        const double tolerance = std::fabs(c.level) > 2.0f ? 3e-5 : 2e-5;
        EXPECT_NEAR(out.back(), expected.output, tolerance) << c.mass << " " << c.level << " " << c.driveDb;
    }
}

// --- MASS at a small level ---------------------------------------------------

// Complex amplitude of `x` at `hz` over its last `n` samples (a whole
// number of cycles).
cd phasor(const std::vector<float>& x, double hz, std::size_t n) {
    cd sum = 0.0;
    const double w = 2.0 * kPi * hz / kResponseRate;
    for (std::size_t i = x.size() - n; i < x.size(); ++i) sum += static_cast<double>(x[i]) * std::polar(1.0, -w * i);
    return sum;
}

struct SmallCase {
    float mass, tone;
    int voicing;
    bool power;
    float driveDb;
    double hz;
};

// At a level far below the threshold and the clipper, MASS is linear: the
// gain g is 1, the makeup gain is (1 + 1.55 a) times the drive makeup, and
// the signal passes the presence shelf, the Focus band-pass (voicing 1) or
// the tilt (voicing 0), then the wet mix.
cd massResponse(const SmallCase& c) {
    const double a = c.mass, b = c.tone, d = c.voicing, v = c.power ? 1.0 : 0.0;
    const double k = std::pow(10.0, c.driveDb / 20.0);
    const double w = 2.0 * kPi * c.hz / kResponseRate;
    cd h = 1.0 + 0.24 * a * (1.0 - lowPass(onePole(1850.0), w));
    if (d > 0) {
        const double u = (b + 1.0) * 0.5 * 64.0;
        const int i = std::min(static_cast<int>(u), 63);
        auto prewarp = [](int j) { return std::tan(kPi * 125.0 * std::pow(25.6, j / 64.0) / kResponseRate); };
        const double g = prewarp(i) + (u - i) * (prewarp(i + 1) - prewarp(i));
        const cd s = cd(0.0, std::tan(w / 2.0) / g);  // the trapezoidal SVF's band-pass, damping 1.12
        const cd band = s / (s * s + 1.12 * s + 1.0);
        h *= 1.0 + (0.46 * std::fabs(b) + 0.78) * 1.12 * band;
    } else {
        h *= 1.0 + 0.4 * b * (1.0 - 2.0 * lowPass(onePole(680.0), w));
    }
    const double makeup = (1.55 * a + 1.0) * (std::max(k - 1.0, 0.0) * 0.45 * a / (k + 1.0) + 1.0);
    h *= makeup * (0.65 * v * a * a + 1.0);
    const double wet = (0.16 * v * a + 0.84) * a;
    return 1.0 - wet + wet * h;
}

TEST(BronekEngineResponse, MassAtASmallLevelIsItsFilterChain) {
    const SmallCase cases[] = {
        {0.6f, 0.5f, 0, false, 0.0f, 200.0},    // tilt, bright, below 680 Hz
        {0.6f, 0.5f, 0, false, 0.0f, 4000.0},   // above
        {0.9f, -0.8f, 0, true, 6.0f, 1000.0},   // dark tilt, Power Mode, drive makeup
        {0.4f, 0.0f, 0, false, -6.0f, 8000.0},  // presence shelf alone
        {1.0f, -1.0f, 1, false, 0.0f, 125.0},   // Focus at its lowest centre (table entry 0)
        {1.0f, 1.0f, 1, true, 12.0f, 3200.0},   // highest centre (entry 64)
        {0.7f, 0.2f, 1, false, 0.0f, 700.0},    // between entries
        {0.7f, -0.3f, 1, false, 3.0f, 2000.0},  // off centre
    };
    const std::size_t n = 4800;  // 0.1 s: a whole number of cycles of every frequency above
    for (const auto& c : cases) {
        EffectEngine engine;
        ASSERT_TRUE(engine.prepare(kResponseRate, 2));
        std::vector<float> in(24000);
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<float>(1e-5 * std::sin(2.0 * kPi * c.hz * static_cast<double>(i) / kResponseRate));
        const auto out = run(engine, in, c.mass, 0.0f, c.tone, c.driveDb, 0, static_cast<float>(c.voicing), c.power);
        const cd measured = phasor(out, c.hz, n) / phasor(in, c.hz, n);
        const cd expected = massResponse(c);
        EXPECT_NEAR(std::abs(measured), std::abs(expected), 2e-4 * std::abs(expected)) << c.hz << " " << c.tone;
        EXPECT_NEAR(std::arg(measured / expected), 0.0, 2e-4) << c.hz << " " << c.tone;
    }
}

// --- contrast LIFT at a small level -------------------------------------------

struct LiftCase {
    int mode;
    float x;
    double hz;
};

// Contrast Classic: (1 - 0.15 x^2) lerp(in, h2, blend); contrast Surge: the
// saturation is linear at this level, h2 (1 + 0.7 x^2 x 2.2 x^2), then
// (1 - 0.35 x^2) lerp(in, h2, blend). h2 is the input high-passed twice at
// the cutoff 32 + 1460 x^3 (Classic) or 32 + 2568 x^2 (Surge).
cd contrastResponse(const LiftCase& c) {
    const double x = c.x, x2 = x * x, w = 2.0 * kPi * c.hz / kResponseRate;
    const double cutoff = c.mode == kSurge ? 2568.0 * x2 + 32.0 : 1460.0 * x2 * x + 32.0;
    const cd hp = 1.0 - lowPass(onePole(cutoff), w);
    cd h2 = hp * hp;
    double scale = 1.0 - 0.15 * x2;
    if (c.mode == kSurge) {
        h2 *= 1.0 + 0.7 * x2 * 2.2 * x2;
        scale = 1.0 - 0.35 * x2;
    }
    const double blend = (2.0 - x) * x;
    return scale * (1.0 - blend + blend * h2);
}

TEST(BronekEngineResponse, ContrastClassicAndSurgeAreTwiceHighPassedBlends) {
    const LiftCase cases[] = {
        {kClassic, 1.0f, 1000.0}, {kClassic, 0.6f, 100.0}, {kClassic, 0.85f, 5000.0},
        {kSurge, 0.5f, 300.0},    {kSurge, 0.9f, 2000.0},  {kSurge, 0.3f, 60.0},
    };
    const std::size_t n = 4800;
    for (const auto& c : cases) {
        contrast::EffectEngine engine;
        ASSERT_TRUE(engine.prepare(kResponseRate, 2));
        std::vector<float> in(24000);
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<float>(1e-4 * std::sin(2.0 * kPi * c.hz * static_cast<double>(i) / kResponseRate));
        const auto out = run(engine, in, 0.0f, c.x, 0.0f, 0.0f, c.mode, 0.0f, false, true);
        const cd measured = phasor(out, c.hz, n) / phasor(in, c.hz, n);
        const cd expected = contrastResponse(c);
        EXPECT_NEAR(std::abs(measured), std::abs(expected), 2e-4 * std::abs(expected)) << c.mode << " " << c.hz;
        EXPECT_NEAR(std::arg(measured / expected), 0.0, 2e-4) << c.mode << " " << c.hz;
    }
}

// The LIFT cutoff meter: the mode's cutoff at a steady amount (32 + range
// x^3, Surge x^2, Ascend 1500 x^5 + 465 x^2, Bloom 1150 x^2 + 2500 o x^2,
// capped at 0.2 x rate), and 0 once the amount has fallen to 0 and LIFT has
// cleared.
TEST(BronekEngineResponse, CutoffMeterFollowsTheModeAndClearsWithLift) {
    struct Case {
        int profile;
        bool ascend, bloom;
        float x;
        double cutoff;
    };
    const double o = [] {  // Bloom's o at x = 0.9
        const double m = (0.9 - 0.48) / 0.52;
        return m * m * (3.0 - 2.0 * m);
    }();
    const Case cases[] = {
        {0, false, false, 0.8f, 1460.0 * 0.512 + 32.0},
        {1, false, false, 0.8f, 728.0 * 0.512 + 32.0},
        {2, false, false, 0.8f, 970.0 * 0.512 + 32.0},
        {3, false, false, 0.8f, 2568.0 * 0.64 + 32.0},
        {0, true, false, 0.8f, 1500.0 * 0.32768 + 465.0 * 0.64 + 32.0},
        {0, false, true, 0.9f, 1150.0 * 0.81 + 32.0 + 2500.0 * o * 0.81},
    };
    for (const auto& c : cases) {
        Values v = Parameters::defaults();
        v[kLiftProfile] = Parameters::normalize(kLiftProfile, static_cast<float>(c.profile));
        v[kLiftAscend] = c.ascend ? 1.0f : 0.0f;
        v[kLiftBloom] = c.bloom ? 1.0f : 0.0f;
        v[kLift] = c.x;
        ProcessorEngine engine;
        ASSERT_TRUE(engine.prepare(kResponseRate, 2, v));
        std::vector<float> l(4800, 0.25f), r(4800, -0.25f);
        vask::core::AudioView view;
        view.channels = 2;
        view.frames = 4800;
        view.data[0] = l.data();
        view.data[1] = r.data();
        const SegmentMeters on = engine.process(view, v);
        EXPECT_NEAR(on.liftCutoff, c.cutoff, 1e-3 * c.cutoff) << c.profile << " " << c.ascend << " " << c.bloom;
        v[kLift] = 0.0f;
        // The amount falls (22 ms, or Bloom's 5 ms release) and LIFT clears
        // in the last 512-frame block of this segment (each block starts its
        // meters afresh).
        view.frames = c.bloom ? 300 : 1100;
        const SegmentMeters off = engine.process(view, v);
        EXPECT_EQ(off.liftCutoff, 0.0f) << c.profile << " " << c.ascend << " " << c.bloom;
    }
}

// Non-finite arguments are replaced before anything else (mass, lift and
// tone by 0, drive by 0 dB), and arguments out of range clamped.
TEST(BronekEngineResponse, NonFiniteArgumentsActAsTheirReplacements) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> in(4800);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(0.6 * std::sin(0.05 * static_cast<double>(i)));
    auto render = [&](float mass, float lift, float tone, float drive) {
        EffectEngine engine;
        EXPECT_TRUE(engine.prepare(kResponseRate, 2));
        return run(engine, in, mass, lift, tone, drive, kAir, 0.0f, true);
    };
    EXPECT_EQ(render(nan, 0.7f, 0.5f, 6.0f), render(0.0f, 0.7f, 0.5f, 6.0f));
    EXPECT_EQ(render(0.6f, nan, 0.5f, 6.0f), render(0.6f, 0.0f, 0.5f, 6.0f));
    EXPECT_EQ(render(0.6f, 0.7f, -inf, 6.0f), render(0.6f, 0.7f, 0.0f, 6.0f));
    EXPECT_EQ(render(0.6f, 0.7f, 0.5f, nan), render(0.6f, 0.7f, 0.5f, 0.0f));
    // Out of range: clamped to mass and lift 0..1, tone -1..1, drive -18..18 dB.
    EXPECT_EQ(render(1.7f, 1.4f, 0.5f, 6.0f), render(1.0f, 1.0f, 0.5f, 6.0f));
    EXPECT_EQ(render(-0.5f, 0.7f, 0.5f, 6.0f), render(0.0f, 0.7f, 0.5f, 6.0f));
    EXPECT_EQ(render(0.6f, 0.7f, 2.0f, 30.0f), render(0.6f, 0.7f, 1.0f, 18.0f));  // with MASS running
    EXPECT_EQ(render(0.6f, -1.0f, -3.0f, -40.0f), render(0.6f, 0.0f, -1.0f, -18.0f));
}

// The peak meters are the largest finite magnitudes of the input and the
// output, whatever their level; a refused view reports zeros.
TEST(BronekEngineResponse, PeakMetersAreTheLargestFiniteSamples) {
    Values v = Parameters::defaults();
    v[kLiftBloom] = 0.0f;
    v[kMass] = 0.5f;
    ProcessorEngine engine;
    ASSERT_TRUE(engine.prepare(kResponseRate, 2, v));
    std::vector<float> l(1000, 0.01f), r(1000, -0.02f);
    l[321] = -0.03f;
    r[17] = std::numeric_limits<float>::infinity();
    vask::core::AudioView view;
    view.channels = 2;
    view.frames = 1000;
    view.data[0] = l.data();
    view.data[1] = r.data();
    const SegmentMeters m = engine.process(view, v);
    EXPECT_EQ(m.inputPeak, 0.03f);
    float largest = 0.0f;
    for (std::size_t i = 0; i < l.size(); ++i) largest = std::max({largest, std::fabs(l[i]), std::fabs(r[i])});
    EXPECT_EQ(m.outputPeak, largest);
    EXPECT_LT(m.outputPeak, 0.1f);
    view.channels = 3;
    const SegmentMeters refused = engine.process(view, v);
    EXPECT_EQ(refused.inputPeak, 0.0f);
    EXPECT_EQ(refused.outputPeak, 0.0f);
    EXPECT_EQ(refused.massReduction, 0.0f);
    EXPECT_EQ(refused.liftCutoff, 0.0f);
    EXPECT_EQ(refused.liftPeak, 0.0f);
}

TEST(BronekEngineResponse, LiftLimiterFollowsItsCurve) {
    for (float x2 : {0.25f, 1.0f})
        for (float o : {0.5f, 0.85f, 0.9f, -1.2f, 2.0f, -6.0f})
            EXPECT_NEAR(detail::liftLimiter(o, x2), softLimit(o, 0.85, 0.35, x2), 1e-6) << o << " " << x2;
    // absurd but finite levels: the excess taken into the square stops at 1e15
    for (float o : {1e16f, -3e17f})
        EXPECT_FLOAT_EQ(detail::liftLimiter(o, 0.25f), o - std::copysign(0.25f * 1e15f, o)) << o;
}

}  // namespace
