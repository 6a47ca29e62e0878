#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "orblen/dsp/effect_unit.h"

namespace vask::orblen {
namespace {

using namespace effect_type;

Stereo signalAt(int n) {
    return {0.5f * std::sin(n * 0.031f) + 0.2f * std::sin(n * 0.0011f), 0.4f * std::cos(n * 0.017f)};
}

struct IdentityCase {
    const char* name;
    int type;
    float a, b, c, d;
    int mode;
};

// Settings at which each effect must pass its input unchanged (within float
// rounding), whatever state it has built.
TEST(EffectUnit, IdentitySettingsPassTheInput) {
    const IdentityCase cases[] = {
        {"width 100% no split", kWidth, 100, 0, 0, 0, 0},
        {"pan balance centre", kPan, 0, 0, 0, 0, 0},
        {"volume 0 dB", kVolume, 0, 0, 0, 0, 0},
        {"filter mix 0", kFilter, 1000, 4, 0, 0, 0},
        {"chorus mix 0", kMod, 2, 80, 50, 0, 0},
        {"phaser mix 0", kMod, 2, 80, 50, 0, 2},
        {"drive mix 0", kDrive, 30, 50, 0, 0, 2},
        {"crush mix 0", kCrush, 3, 2, 0, 0, 0},
        {"noise mix 0", kNoise, -6, 50, 0, 0, 1},
        {"compressor below threshold", kCompressor, 0, 8, 1, 50, 0},
        {"unknown type", 0, 1, 2, 3, 4, 0},
    };
    for (const auto& c : cases) {
        EffectUnit u;
        u.prepare(48000.0);
        for (int n = 0; n < 4000; ++n) {
            const Stereo in = signalAt(n);
            const Stereo out = u.process(c.type, in, c.a, c.b, c.c, c.d, c.mode, 0.0f);
            ASSERT_NEAR(out.left, in.left, 1e-6f) << c.name << " at " << n;
            ASSERT_NEAR(out.right, in.right, 1e-6f) << c.name << " at " << n;
        }
    }
}

// The blends give their ends exactly (no rounding of a + (b - a)), and
// mixPair holds b from 1 up.
TEST(StereoBlend, EndsAreExact) {
    for (const auto& [a, b] : {std::pair{0.1f, -0.2f}, std::pair{-0.7f, 0.9f}, std::pair{0.3f, 0.0001f}}) {
        EXPECT_EQ(lerp(a, b, 0.0f), a);
        EXPECT_EQ(lerp(a, b, 1.0f), b) << a << " " << b;
        const Stereo x{a, b}, y{b, a};
        for (const float t : {1.0f, 1.05f, 2.0f}) {
            EXPECT_EQ(mixPair(x, y, t).left, b) << t;
            EXPECT_EQ(mixPair(x, y, t).right, a) << t;
        }
        for (const float t : {0.0f, -0.5f}) EXPECT_EQ(mixPair(x, y, t).left, a) << t;
    }
}

TEST(EffectUnit, PrepareFallsBackTo48kForBadRates) {
    for (const double rate : {0.0, 999.0, -5.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()}) {
        EffectUnit u;
        u.prepare(rate);
        EXPECT_EQ(u.sampleRate(), 48000.0) << rate;
    }
}

TEST(EffectUnit, WidthKnownAnswers) {
    EffectUnit u;
    u.prepare(48000.0);
    const Stereo in{0.8f, 0.2f};  // mid 0.5, side 0.3
    Stereo mono = u.process(kWidth, in, 0, 0, 0, 0, 0, 0.0f);
    EXPECT_FLOAT_EQ(mono.left, 0.5f);
    EXPECT_FLOAT_EQ(mono.right, 0.5f);
    Stereo wide = u.process(kWidth, in, 200, 0, 0, 0, 0, 0.0f);
    EXPECT_FLOAT_EQ(wide.left, 1.1f);
    EXPECT_FLOAT_EQ(wide.right, -0.1f);
    // The modulation moves the width: 100 % + M = -1 gives mono.
    mono = u.process(kWidth, in, 100, 0, 0, 0, 0, -1.0f);
    EXPECT_FLOAT_EQ(mono.left, mono.right);
}

TEST(EffectUnit, WidthMonoBelowRemovesLowSide) {
    EffectUnit u;
    u.prepare(48000.0);
    Stereo out{};
    for (int n = 0; n < 48000; ++n) out = u.process(kWidth, {0.3f, -0.3f}, 100, 300, 0, 0, 0, 0.0f);
    EXPECT_NEAR(out.left, 0.0f, 1e-4f);  // a DC side signal is below any split
    EXPECT_NEAR(out.right, 0.0f, 1e-4f);
}

// Switching the split off clears the low side it kept: switched on again
// it starts as a fresh unit does.
TEST(EffectUnit, WidthSplitSwitchedOffStartsOverWhenOn) {
    EffectUnit used, fresh;
    used.prepare(48000.0);
    fresh.prepare(48000.0);
    for (int n = 0; n < 2000; ++n) used.process(kWidth, {0.3f, -0.3f}, 150, 300, 0, 0, 0, 0.0f);
    used.process(kWidth, {0.3f, -0.3f}, 150, 0, 0, 0, 0, 0.0f);
    for (int n = 0; n < 100; ++n) {
        const Stereo in = signalAt(n);
        const Stereo a = used.process(kWidth, in, 150, 300, 0, 0, 0, 0.0f);
        const Stereo b = fresh.process(kWidth, in, 150, 300, 0, 0, 0, 0.0f);
        ASSERT_EQ(a.left, b.left) << n;
        ASSERT_EQ(a.right, b.right) << n;
    }
}

TEST(EffectUnit, PanKnownAnswers) {
    EffectUnit u;
    u.prepare(48000.0);
    const Stereo in{0.6f, 0.4f};
    Stereo b = u.process(kPan, in, 100, 0, 0, 0, 0, 0.0f);
    EXPECT_FLOAT_EQ(b.left, 0.0f);
    EXPECT_FLOAT_EQ(b.right, 0.4f);
    b = u.process(kPan, in, -100, 0, 0, 0, 0, 0.0f);
    EXPECT_FLOAT_EQ(b.left, 0.6f);
    EXPECT_FLOAT_EQ(b.right, 0.0f);
    Stereo p = u.process(kPan, in, 100, 0, 0, 0, 1, 0.0f);
    EXPECT_NEAR(p.left, 0.0f, 1e-7f);
    EXPECT_NEAR(p.right, (0.4f + 0.6f) / (1.0f + 0.41421357f), 1e-6f);
    // Centre "Stereo Pan" keeps both channels.
    p = u.process(kPan, in, 0, 0, 0, 0, 1, 0.0f);
    EXPECT_FLOAT_EQ(p.left, 0.6f);
    EXPECT_FLOAT_EQ(p.right, 0.4f);
}

TEST(EffectUnit, VolumeRangeAndCurve) {
    EffectUnit u;
    u.prepare(48000.0);
    struct Case {
        float a, m, db;
    };
    for (const Case c : {Case{0, -1, -48}, Case{0, 1, 12}, Case{-48, -1, -96}, Case{-60, -1, -96}, Case{12, 1, 12},
                         Case{-6, 0, -6}}) {
        const Stereo out = u.process(kVolume, {1.0f, -1.0f}, c.a, 0, 0, 0, 0, c.m);
        EXPECT_NEAR(20.0f * std::log10(out.left), c.db, 1e-3f) << c.a << " " << c.m;
        EXPECT_FLOAT_EQ(out.right, -out.left);
    }
}

double sineGainThroughFilter(int mode, float cutoff, float hz, float resonance = 0.707f) {
    EffectUnit u;
    u.prepare(48000.0);
    double peak = 0;
    for (int n = 0; n < 24000; ++n) {
        const float s = static_cast<float>(std::sin(2 * 3.14159265358979 * hz * n / 48000.0));
        const Stereo out = u.process(kFilter, {s, s}, cutoff, resonance, 100, 0, mode, 0.0f);
        if (n > 12000) peak = std::max(peak, static_cast<double>(std::abs(out.left)));
    }
    return peak;
}

TEST(EffectUnit, FilterModesAndLimits) {
    EXPECT_NEAR(sineGainThroughFilter(0, 1000, 100), 1.0, 0.02);
    EXPECT_LT(sineGainThroughFilter(0, 1000, 10000), 0.02);
    EXPECT_LT(sineGainThroughFilter(1, 1000, 100), 0.02);
    EXPECT_NEAR(sineGainThroughFilter(1, 1000, 10000), 1.0, 0.02);
    EXPECT_NEAR(sineGainThroughFilter(2, 1000, 1000), 1.0, 0.02);
    // The low pass at its cutoff has the gain of its resonance, kept within
    // 0.5 .. 8.
    for (const auto& [q, gain] : {std::pair{0.5f, 0.5}, std::pair{0.2f, 0.5}, std::pair{2.0f, 2.0},
                                 std::pair{8.0f, 8.0}, std::pair{30.0f, 8.0}})
        EXPECT_NEAR(sineGainThroughFilter(0, 1000, 1000, q), gain, 0.01 * gain) << q;
    // A cutoff far above 0.45 x rate and a resonance of 100 stay stable.
    const double g = sineGainThroughFilter(0, 1e9f, 1000, 100.0f);
    EXPECT_TRUE(std::isfinite(g));
    EXPECT_LT(g, 2.0);
}

// The cutoff stops at 0.00001 x rate (0.48 Hz at 48 kHz): lower ones sound
// the same, a higher one does not.
TEST(EffectUnit, FilterCutoffStopsAtAHundredThousandthOfTheRate) {
    const auto render = [](float cutoff) {
        EffectUnit u;
        u.prepare(48000.0);
        std::vector<float> out;
        for (int n = 0; n < 3000; ++n) out.push_back(u.process(kFilter, signalAt(n), cutoff, 2, 100, 0, 1, 0.0f).left);
        return out;
    };
    const auto floor = render(0.2f);
    EXPECT_EQ(render(0.45f), floor);
    EXPECT_NE(render(0.5f), floor);
}

// Settings beyond their range play as its nearest end, and the ends are
// heard (just inside an end is another sound).
TEST(EffectUnit, SettingsBeyondTheirRangePlayAsItsEnds) {
    struct Case {
        const char* name;
        int type, mode, key;  // key: which of a, b, c, d
        float base[4];
        float beyond, end, inside;
    };
    const Case cases[] = {
        {"filter mix", kFilter, 0, 2, {1000, 2, 0, 0}, 150, 100, 95},
        {"mod mix", kMod, 0, 3, {3, 50, 30, 0}, 150, 100, 95},
        {"mod rate", kMod, 0, 0, {0, 50, 30, 100}, 30, 24, 23},
        {"drive tone top", kDrive, 0, 1, {12, 0, 100, 0}, 150, 100, 95},
        {"drive tone bottom", kDrive, 0, 1, {12, 0, 100, 0}, -50, 0, 5},
        {"noise level bottom", kNoise, 0, 0, {0, 50, 100, 0}, -90, -80, -78},
        {"noise level top", kNoise, 0, 0, {0, 50, 100, 0}, 0, -6, -7},
        {"noise tone", kNoise, 0, 1, {-20, 0, 100, 0}, 150, 100, 95},
        {"noise mix", kNoise, 1, 2, {-20, 50, 0, 0}, 150, 100, 95},
        {"drive mix", kDrive, 1, 2, {12, 50, 0, 0}, 150, 100, 95},
        {"crush mix", kCrush, 0, 2, {6, 8, 0, 0}, 150, 100, 95},
        {"compressor threshold bottom", kCompressor, 0, 0, {0, 4, 1, 50}, -80, -66, -64},
        {"compressor threshold top", kCompressor, 0, 0, {0, 4, 1, 50}, 5, 0, -1},
        {"compressor attack", kCompressor, 0, 2, {-30, 4, 0, 50}, 0.05f, 0.1f, 0.105f},
        {"compressor release", kCompressor, 0, 3, {-30, 4, 1, 0}, 0.05f, 0.1f, 0.105f},
    };
    for (const Case& c : cases) {
        const auto render = [&](float v) {
            float p[4] = {c.base[0], c.base[1], c.base[2], c.base[3]};
            p[c.key] = v;
            EffectUnit u;
            u.prepare(48000.0);
            std::vector<float> out;
            for (int n = 0; n < 3000; ++n) {
                const Stereo y = u.process(c.type, signalAt(n) * 3.0f, p[0], p[1], p[2], p[3], c.mode, 0.0f);
                out.push_back(y.left);
                out.push_back(y.right);
            }
            return out;
        };
        const auto end = render(c.end);
        EXPECT_EQ(render(c.beyond), end) << c.name;
        EXPECT_NE(render(c.inside), end) << c.name;
    }
}

TEST(EffectUnit, ModAtFullMixIsHalfDryHalfWet) {
    EffectUnit u;
    u.prepare(48000.0);
    // Chorus with depth 0: the wet signal is the input 12 ms ago.
    std::vector<Stereo> in, out;
    for (int n = 0; n < 3000; ++n) {
        in.push_back(signalAt(n));
        out.push_back(u.process(kMod, in.back(), 0.0f, 0, 0, 100, 0, 0.0f));
    }
    const int delay = 576;  // 0.012 x 48000
    for (int n = delay + 10; n < 3000; n += 97)
        EXPECT_NEAR(out[n].left, 0.5f * in[n].left + 0.5f * in[n - delay].left, 1e-5f) << n;
}

TEST(EffectUnit, FlangerDelayIsNeverShorterThanOneSample) {
    // At 1 kHz the flanger's 0.6 ms base is 0.6 samples: both sides read the
    // input one sample ago instead.
    EffectUnit u;
    u.prepare(1000.0);
    std::vector<Stereo> in, out;
    for (int n = 0; n < 200; ++n) {
        in.push_back(signalAt(7 * n));
        out.push_back(u.process(kMod, in.back(), 1.0f, 0, 0, 100, 1, 0.0f));
    }
    for (int n = 1; n < 200; ++n) {
        EXPECT_NEAR(out[n].left, 0.5f * (in[n].left + in[n - 1].left), 1e-6f) << n;
        EXPECT_NEAR(out[n].right, 0.5f * (in[n].right + in[n - 1].right), 1e-6f) << n;
    }
}

TEST(EffectUnit, PhaserFeedbackIsLimitedToEight) {
    // A steady 3.0 through the phaser (allpasses pass DC unchanged) with 80 %
    // feedback would settle at 3 / (1 - 0.8) = 15; the fed-back value stops
    // at 8, so the stages settle at 3 + 0.8 x 8 = 9.4, heard half wet: 6.2.
    // The feedback setting stops at 80 %, and -3.0 settles at -6.2.
    for (const auto& [level, feedback] : {std::pair{3.0f, 80.0f}, std::pair{3.0f, 100.0f}, std::pair{-3.0f, 80.0f}}) {
        EffectUnit u;
        u.prepare(48000.0);
        Stereo out{};
        for (int n = 0; n < 4000; ++n) out = u.process(kMod, {level, level}, 0.0f, 50, feedback, 100, 2, 0.0f);
        EXPECT_NEAR(out.left, 6.2f * level / 3.0f, 1e-4f) << level << " " << feedback;
        EXPECT_NEAR(out.right, 6.2f * level / 3.0f, 1e-4f) << level << " " << feedback;
    }
}

TEST(EffectUnit, DriveCurveAndFold) {
    EXPECT_FLOAT_EQ(waveshape(0.5f, 0), std::tanh(0.5f));
    EXPECT_FLOAT_EQ(waveshape(3.0f, 1), 1.0f);
    EXPECT_FLOAT_EQ(waveshape(-3.0f, 1), -1.0f);
    EXPECT_FLOAT_EQ(waveshape(0.7f, 2), 0.7f);
    EXPECT_NEAR(waveshape(1.5f, 2), 0.5f, 1e-6f);
    EXPECT_NEAR(waveshape(2.0f, 2), 0.0f, 1e-6f);
    EXPECT_NEAR(waveshape(-2.5f, 2), 0.5f, 1e-6f);
    EXPECT_NEAR(waveshape(3.0f, 2), -1.0f, 1e-6f);
    EXPECT_EQ(waveshape(std::numeric_limits<float>::infinity(), 2), 0.0f);
    // The fold passes every value up to full scale bit for bit.
    for (int k = 0; k <= 200; ++k) {
        const float x = 0.8f + 0.001f * static_cast<float>(k);
        EXPECT_EQ(waveshape(x, 2), x) << x;
        EXPECT_EQ(waveshape(-x, 2), -x) << x;
    }
}

TEST(EffectUnit, DriveGainStopsAtFortyTwoDecibels) {
    // Tone 50 % (no tilt), full mix, a signal small enough for tanh to be
    // linear: the output is the input times the drive gain. 30 dB moved up
    // by a full lane (+18 dB) stops at 42 dB (x 125.9); 0 dB moved down
    // stops at 0 dB.
    struct Case {
        float drive, lane, gainDb;
    };
    for (const Case c : {Case{30, 1, 42}, Case{12, 1, 30}, Case{0, -1, 0}}) {
        EffectUnit u;
        u.prepare(48000.0);
        Stereo out{};
        for (int n = 0; n < 64; ++n) out = u.process(kDrive, {1e-4f, -1e-4f}, c.drive, 50, 100, 0, 0, c.lane);
        const float expected = 1e-4f * std::pow(10.0f, c.gainDb / 20.0f);
        EXPECT_NEAR(out.left, expected, expected * 1e-4f) << c.drive << " " << c.lane;
        EXPECT_NEAR(out.right, -expected, expected * 1e-4f) << c.drive << " " << c.lane;
    }
}

TEST(EffectUnit, CrushQuantisesAndHolds) {
    EffectUnit u;
    u.prepare(48000.0);
    // 48 kHz at a 48 kHz rate: a new value every sample, 16 bits -> 2^-15 steps.
    for (int n = 0; n < 100; ++n) {
        const float x = 0.3f * std::sin(n * 0.1f);
        const Stereo out = u.process(kCrush, {x, -x}, 16, 48, 100, 0, 0, 0.0f);
        EXPECT_FLOAT_EQ(out.left, std::round(x * 32768.0f) / 32768.0f);
    }
    // N bits: steps of 2^(1-N), from 2 bits (a setting under 2 plays as 2) to 16.
    for (const auto& [bits, steps] : {std::pair{2.0f, 2.0f}, std::pair{1.0f, 2.0f}, std::pair{5.0f, 16.0f},
                                      std::pair{20.0f, 32768.0f}}) {
        u.reset(kCrush);
        for (const float x : {0.3f, -0.7f, 0.12f}) {
            const Stereo out = u.process(kCrush, {x, -x}, bits, 48, 100, 0, 0, 0.0f);
            EXPECT_FLOAT_EQ(out.left, std::round(x * steps) / steps) << bits << " bits, " << x;
        }
    }
    // 12 kHz at 48 kHz: each value is held for four samples.
    u.reset(kCrush);
    std::vector<float> held;
    for (int n = 0; n < 16; ++n) held.push_back(u.process(kCrush, {n * 0.01f, 0}, 16, 12, 100, 0, 0, 0.0f).left);
    // A reset takes a new value at once; then every fourth sample.
    for (int n = 1; n < 16; ++n) {
        if (n % 4 == 3)
            EXPECT_FLOAT_EQ(held[n], std::round(n * 0.01f * 32768.0f) / 32768.0f) << n;
        else
            EXPECT_FLOAT_EQ(held[n], held[n - 1]) << n;
    }
}

TEST(EffectUnit, NoiseFollowsTheInputAndRepeatsAfterReset) {
    EffectUnit u;
    u.prepare(48000.0);
    auto run = [&] {
        std::vector<float> v;
        for (int n = 0; n < 2000; ++n) v.push_back(u.process(kNoise, signalAt(n), -20, 50, 100, 0, 1, 0.0f).left);
        return v;
    };
    const auto first = run();
    u.reset(kNoise);
    const auto second = run();
    EXPECT_EQ(first, second);
    // Silence in, silence out.
    u.reset(kNoise);
    for (int n = 0; n < 1000; ++n) ASSERT_EQ(u.process(kNoise, {}, -6, 50, 100, 0, 0, 1.0f).left, 0.0f);
}

// The noise follows the input's level up to full scale: a louder input adds
// the same noise, a quieter one less.
TEST(EffectUnit, NoiseFollowsTheInputUpToFullScale) {
    const auto added = [](float level) {
        EffectUnit u;
        u.prepare(48000.0);
        std::vector<float> out;
        for (int n = 0; n < 4000; ++n) out.push_back(u.process(kNoise, {level, -level}, -20, 50, 100, 0, 0, 0.0f).left - level);
        return out;
    };
    // (Within the rounding of adding the noise to inputs of 1 and 1.5.)
    const auto largestChange = [](const std::vector<float>& a, const std::vector<float>& b) {
        float d = 0.0f;
        for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
        return d;
    };
    const auto full = added(1.0f);
    EXPECT_LT(largestChange(added(1.5f), full), 3e-7f);
    EXPECT_GT(largestChange(added(0.95f), full), 1e-5f);
}

TEST(EffectUnit, CompressorNeverAmplifies) {
    EffectUnit u;
    u.prepare(48000.0);
    for (const float ratio : {0.2f, 1.0f, 4.0f}) {
        u.reset(kCompressor);
        for (int n = 0; n < 20000; ++n) {
            const float level = n < 10000 ? 1.0f : 0.01f;
            const Stereo in{level * std::sin(n * 0.05f), level};
            const Stereo out = u.process(kCompressor, in, -30, ratio, 1, 50, 0, 0.0f);
            ASSERT_LE(std::abs(out.left), std::abs(in.left) + 1e-7f);
            ASSERT_LE(u.gainReductionDb(), 0.0f);
        }
        if (ratio <= 1.0f) {
            EXPECT_NEAR(u.gainReductionDb(), 0.0f, 1e-6f);
        }
    }
    // 0 dBFS into -30 dB at 4:1: 22.5 dB of reduction once settled.
    u.reset(kCompressor);
    for (int n = 0; n < 48000; ++n) u.process(kCompressor, {1.0f, 1.0f}, -30, 4, 1, 50, 0, 0.0f);
    EXPECT_NEAR(u.gainReductionDb(), -22.5f, 0.05f);
}

}  // namespace
}  // namespace vask::orblen
