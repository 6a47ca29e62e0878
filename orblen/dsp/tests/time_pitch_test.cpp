#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "orblen/dsp/time_pitch_module.h"

namespace vask::orblen {
namespace {

constexpr double kPitchRate = 48000.0;

TEST(FormantShifter, FrameSizeAndLatencyRule) {
    struct Case {
        double rate;
        int frame, latency;
    };
    for (const Case c : {Case{22050, 512, 640}, Case{32000, 512, 640}, Case{34000, 1024, 1280}, Case{44100, 1024, 1280},
                         Case{48000, 1024, 1280}, Case{64000, 1024, 1280},
                         Case{88200, 2048, 2560}, Case{96000, 2048, 2560}, Case{176400, 4096, 5120},
                         Case{192000, 4096, 5120}, Case{384000, 4096, 5120}, Case{8000, 256, 320}}) {
        EXPECT_EQ(formantFrameSize(c.rate), c.frame) << c.rate;
        EXPECT_EQ(latencyForRate(c.rate), c.latency) << c.rate;
    }
}

float testSignal(int n) {
    // A few harmonics of 220 Hz plus a slow envelope: broadband enough for
    // the spectral path, deterministic.
    const double t = n / kPitchRate;
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(2 * 3.14159265358979 * 220.0 * h * t) / h;
    return static_cast<float>(0.3 * v);
}

// Best-matching lag of y against x (by normalised correlation) in a range.
int bestLag(const std::vector<float>& x, const std::vector<float>& y, int from, int to, int start, int length) {
    double best = -2;
    int lag = -1;
    for (int d = from; d <= to; ++d) {
        double xy = 0, xx = 0, yy = 0;
        for (int n = start; n < start + length; ++n) {
            xy += x[n - d] * y[n];
            xx += x[n - d] * x[n - d];
            yy += y[n] * y[n];
        }
        const double c = xy / std::sqrt(xx * yy + 1e-30);
        if (c > best) {
            best = c;
            lag = d;
        }
    }
    return lag;
}

TEST(FormantShifter, NearZeroShiftReconstructsTheInputDelayedByTheLatency) {
    // A shift of 0.01 semitones leaves the envelope in place: the spectral
    // path must give back the input, delayed by N + N/4, at unity gain.
    FormantShifter f;
    f.prepare(kPitchRate);
    std::vector<float> in, out;
    for (int n = 0; n < 24000; ++n) {
        in.push_back(testSignal(n));
        out.push_back(f.process({in.back(), in.back()}, 0.01f).left);
    }
    const int latency = 1280;
    double err = 0, ref = 0;
    for (int n = 8000; n < 24000; ++n) {
        err += (out[n] - in[n - latency]) * (out[n] - in[n - latency]);
        ref += in[n - latency] * in[n - latency];
    }
    EXPECT_LT(err / ref, 1e-3);
}

// The shifter is homogeneous: an input scaled by 2^-12 (exact in floats)
// gives the output scaled by 2^-12 (to a rounding), frame for frame, since
// its floors and its gain correction follow the frame's own power.
TEST(FormantShifter, AQuietInputGivesTheSameOutputScaled) {
    FormantShifter loud, quiet;
    loud.prepare(kPitchRate);
    quiet.prepare(kPitchRate);
    constexpr float kScale = 1.0f / 4096.0f;
    double largest = 0.0;
    for (int n = 0; n < 12000; ++n) {
        const float x = testSignal(n);
        const Stereo a = loud.process({x, -x}, 5.0f);
        const Stereo b = quiet.process({x * kScale, -x * kScale}, 5.0f);
        ASSERT_NEAR(b.left, a.left * kScale, 1e-4f * std::abs(a.left * kScale) + 1e-10f) << n;
        ASSERT_NEAR(b.right, a.right * kScale, 1e-4f * std::abs(a.right * kScale) + 1e-10f) << n;
        largest = std::max(largest, static_cast<double>(std::abs(a.left)));
    }
    EXPECT_GT(largest, 0.1);
}

TEST(FormantShifter, IdlesForTinyShiftsAndFadesInAfterTwoFrames) {
    FormantShifter f;
    f.prepare(kPitchRate);
    for (int n = 0; n < 5000; ++n) {
        const float x = testSignal(n);
        ASSERT_EQ(f.process({x, x}, 0.001f).left, x);
    }
    EXPECT_FALSE(f.active());
    // The shifter starts for anything over a thousandth of a semitone.
    for (const auto& [shift, starts] : {std::pair{0.00095f, false}, std::pair{-0.00095f, false},
                                        std::pair{0.00105f, true}, std::pair{-0.00105f, true}}) {
        f.reset(false);
        f.process({0.1f, 0.1f}, shift);
        EXPECT_EQ(f.active(), starts) << shift;
    }
    f.reset(false);
    // Fade starts once 2N = 2048 samples are in, and is full 20 ms (960) later.
    for (int n = 0; n < 2047; ++n) f.process({testSignal(n), 0}, 6.0f);
    EXPECT_EQ(f.wet(), 0.0f);
    f.process({0, 0}, 6.0f);
    EXPECT_GT(f.wet(), 0.0f);
    for (int n = 0; n < 900; ++n) f.process({testSignal(n), 0}, 6.0f);
    EXPECT_LT(f.wet(), 0.95f);
    for (int n = 0; n < 60; ++n) f.process({testSignal(n), 0}, 6.0f);
    EXPECT_NEAR(f.wet(), 1.0f, 1e-5f);
}

// Harmonics of 110 Hz shaped by one resonance at 1 kHz: a clear formant.
float formantSignal(int n) {
    const double t = n / kPitchRate;
    double v = 0;
    for (int h = 1; h <= 70; ++h) {
        const double f = 110.0 * h;
        const double a = 0.02 + 1.0 / (1.0 + ((f - 1000.0) / 200.0) * ((f - 1000.0) / 200.0));
        v += a * std::sin(2 * 3.14159265358979 * f * t + h);
    }
    return static_cast<float>(0.1 * v);
}

double centroidOf(const std::vector<float>& v, int start, int length) {
    // Spectral centroid by a plain DFT over a few hundred bins (test only).
    double num = 0, den = 0;
    for (int k = 1; k < 600; ++k) {
        double re = 0, im = 0;
        for (int n = 0; n < length; ++n) {
            const double w = 0.5 - 0.5 * std::cos(2 * 3.14159265358979 * n / length);
            const double a = 2 * 3.14159265358979 * k * n / length;
            re += w * v[start + n] * std::cos(a);
            im -= w * v[start + n] * std::sin(a);
        }
        const double p = re * re + im * im;
        num += k * p;
        den += p;
    }
    return num / den;
}

TEST(FormantShifter, ShiftMovesTheSpectralEnvelope) {
    auto render = [](float shift) {
        FormantShifter f;
        f.prepare(kPitchRate);
        std::vector<float> out;
        for (int n = 0; n < 16384; ++n) out.push_back(f.process({formantSignal(n), formantSignal(n)}, shift).left);
        return out;
    };
    const auto up = render(12.0f);
    const auto flat = render(0.01f);
    const auto down = render(-12.0f);
    const double cUp = centroidOf(up, 8192, 4096);
    const double cFlat = centroidOf(flat, 8192, 4096);
    const double cDown = centroidOf(down, 8192, 4096);
    EXPECT_GT(cUp, cFlat * 1.1);
    EXPECT_LT(cDown, cFlat * 0.9);
    for (float v : up) ASSERT_TRUE(std::isfinite(v));
}

// The shift reaches 12 semitones either way and stops there: 15 plays as
// 12, and 12 is heard apart from 11.
TEST(FormantShifter, ShiftStopsAtTwelveSemitones) {
    auto render = [](float shift) {
        FormantShifter f;
        f.prepare(kPitchRate);
        std::vector<float> out;
        for (int n = 0; n < 8192; ++n) out.push_back(f.process({formantSignal(n), formantSignal(n)}, shift).left);
        return out;
    };
    for (const float sign : {1.0f, -1.0f}) {
        const auto twelve = render(12.0f * sign);
        EXPECT_EQ(render(15.0f * sign), twelve) << sign;
        EXPECT_NE(render(11.0f * sign), twelve) << sign;
    }
}

TEST(FormantShifter, ALostEnvelopeIsMadeUpAtMostEightTimes) {
    // A sine shifted up an octave: the envelope an octave below is the
    // floor, so every bin with energy is cut by the limit, e^-2.3 (0.100).
    // The frame gain would restore the energy (x 10) but stops at 8: the
    // sine comes out at about 0.8 of its level.
    for (const float hz : {2000.0f, 3000.0f}) {
        FormantShifter f;
        f.prepare(kPitchRate);
        double in = 0.0, out = 0.0;
        for (int n = 0; n < 48000; ++n) {
            const float x = 0.5f * std::sin(2.0f * 3.14159265f * hz * static_cast<float>(n) / 48000.0f);
            const Stereo y = f.process({x, x}, 12.0f);
            if (n >= 24000) in += x * x;
            if (n >= 24000 + 1280) out += y.left * y.left;
        }
        EXPECT_NEAR(std::sqrt(out / in), 0.8, 0.03) << hz;
    }
}

TEST(TimePitchModule, AlignedLatencyEqualsTheMeasuredDelayInEveryMode) {
    for (int mode = 0; mode < 4; ++mode) {
        TimePitchModule t;
        t.setAlignDry(true);
        t.prepare(kPitchRate);
        EXPECT_EQ(t.latencySamples(), 1280);
        // Mix 0: the output is the dry input, delayed by exactly 1280.
        std::vector<float> out;
        for (int n = 0; n < 4000; ++n) out.push_back(t.process({n == 100 ? 1.0f : 0.0f, 0}, 0.0f, mode, 160, 0, 0).left);
        for (int n = 0; n < 4000; ++n) ASSERT_EQ(out[n], n == 1380 ? 1.0f : 0.0f) << "mode " << mode << " at " << n;
    }
}

TEST(TimePitchModule, AlignedFormantPathLinesUpWithTheDry) {
    TimePitchModule t;
    t.setAlignDry(true);
    t.prepare(kPitchRate);
    std::vector<float> in, out;
    for (int n = 0; n < 20000; ++n) {
        in.push_back(testSignal(n));
        out.push_back(t.process({in.back(), in.back()}, 1.0f, TimePitchModule::kPitch, 160, 0, 0.01f).left);
    }
    EXPECT_EQ(bestLag(in, out, 1200, 1360, 10000, 4000), 1280);
}

// Shift, window and mix beyond their ranges play as the nearest end, and
// the ends are heard (just inside an end is another sound).
TEST(TimePitchModule, SettingsBeyondTheirRangePlayAsItsEnds) {
    struct Case {
        const char* name;
        int mode;
        float mix, window, shift;
    };
    const auto render = [](const Case& c) {
        TimePitchModule t;
        t.prepare(kPitchRate);
        std::vector<float> out;
        for (int n = 0; n < 52000; ++n) out.push_back(t.process({testSignal(n), 0}, c.mix, c.mode, c.window, c.shift, 0).left);
        return out;
    };
    const Case ends[][3] = {
        // beyond, end, inside
        {{"shift up", 0, 1, 40, 15}, {"", 0, 1, 40, 12}, {"", 0, 1, 40, 11.8f}},
        {{"shift down", 0, 1, 40, -15}, {"", 0, 1, 40, -12}, {"", 0, 1, 40, -11.8f}},
        {{"window short", 1, 1, 10, 0}, {"", 1, 1, 20, 0}, {"", 1, 1, 21, 0}},
        {{"window long", 2, 1, 1500, 0}, {"", 2, 1, 1000, 0}, {"", 2, 1, 990, 0}},
        {{"mix", 1, 1.5f, 20, 0}, {"", 1, 1, 20, 0}, {"", 1, 0.95f, 20, 0}},
    };
    for (const auto& c : ends) {
        const auto end = render(c[1]);
        EXPECT_EQ(render(c[0]), end) << c[0].name;
        EXPECT_NE(render(c[2]), end) << c[0].name;
    }
}

TEST(TimePitchModule, StutterRepeatsTheWindowFourTimes) {
    TimePitchModule t;
    t.prepare(kPitchRate);
    const int window = 7680;  // 160 ms
    std::vector<float> in, out;
    for (int n = 0; n < window + 4 * window + 10; ++n) {
        in.push_back(0.001f * static_cast<float>(n % 5000) + 0.1f);
        out.push_back(t.process({in.back(), 0}, 1.0f, TimePitchModule::kStutter, 160, 0, 0).left);
    }
    // Until 7680 samples of history exist the input passes unchanged.
    for (int n = 0; n < window; ++n) ASSERT_EQ(out[n], in[n]) << n;
    // Then the segment replays the window before its start, four times
    // (away from the 7 ms edge fades).
    const int start = window;
    for (int rep = 0; rep < 4; ++rep)
        for (int p = 400; p < window - 400; p += 311)
            EXPECT_NEAR(out[start + rep * window + p], in[start - window + p], 1e-5f) << rep << " " << p;
}

TEST(TimePitchModule, MixAtOrBelowZeroPassesTheInput) {
    // Stutter after its window has filled: at mix 0 (and below, kept at 0)
    // none of the segment is heard; at 0.25 a quarter of it is.
    for (const float mix : {0.0f, -0.5f, 0.25f}) {
        TimePitchModule t;
        t.prepare(kPitchRate);
        bool differs = false;
        for (int n = 0; n < 12000; ++n) {
            const float x = testSignal(n);
            const float y = t.process({x, x}, mix, TimePitchModule::kStutter, 40, 0, 0).left;
            if (mix <= 0.0f) {
                ASSERT_EQ(y, x) << mix << " at " << n;
            }
            differs = differs || std::abs(y - x) > 0.01f;
        }
        EXPECT_EQ(differs, mix > 0.0f) << mix;
    }
}

TEST(TimePitchModule, PitchBlendsTowardDryNearUnity) {
    // +0.2 semitones: ratio 1.0116, blended 58 % toward the pitched taps.
    TimePitchModule t;
    t.prepare(kPitchRate);
    std::vector<float> out;
    for (int n = 0; n < 20000; ++n) out.push_back(t.process({1.0f, 1.0f}, 1.0f, 0, 160, 0.2f, 0).left);
    // A constant input is unchanged by any tap once the history is full.
    EXPECT_NEAR(out.back(), 1.0f, 1e-5f);
    TimePitchModule u;
    u.prepare(kPitchRate);
    for (int n = 0; n < 2000; ++n) ASSERT_EQ(u.process({testSignal(n), 0}, 1.0f, 0, 160, 0.0f, 0).left, testSignal(n));
}

// Pitch leaves the input untouched while the ratio is within 2e-6 of 1 (the
// pitched taps' blend under 1e-4): -3.29e-5 semitones (ratio 1 - 32 float
// steps of 2^-24) passes the input exactly, -3.64e-5 (35 steps) does not.
TEST(TimePitchModule, PitchWithinTwoMillionthsOfUnityPassesTheInput) {
    for (const auto& [shift, passes] : {std::pair{-3.289e-5f, true}, std::pair{-3.635e-5f, false}}) {
        TimePitchModule t;
        t.prepare(kPitchRate);
        bool same = true;
        for (int n = 0; n < 4000; ++n) {
            const float x = testSignal(n);
            const Stereo y = t.process({x, -x}, 1.0f, 0, 160, shift, 0);
            same = same && y.left == x && y.right == -x;
        }
        EXPECT_EQ(same, passes) << shift;
    }
}

TEST(TimePitchModule, ModeSwitchCrossfadesOver15ms) {
    TimePitchModule t;
    t.prepare(kPitchRate);
    for (int n = 0; n < 30000; ++n) t.process({testSignal(n), 0}, 1.0f, TimePitchModule::kReverse, 100, 0, 0);
    // Switch to Tape; a switch back to Reverse during the 720-sample fade waits.
    std::vector<float> a, b;
    TimePitchModule ref = t;
    for (int n = 30000; n < 30000 + 720; ++n) {
        a.push_back(t.process({testSignal(n), 0}, 1.0f, n < 30300 ? TimePitchModule::kTape : TimePitchModule::kReverse, 100, 0, 0).left);
        b.push_back(ref.process({testSignal(n), 0}, 1.0f, TimePitchModule::kTape, 100, 0, 0).left);
    }
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace vask::orblen
