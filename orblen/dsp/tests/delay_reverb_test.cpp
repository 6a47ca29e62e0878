#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "orblen/dsp/delay_module.h"
#include "orblen/dsp/reverb_module.h"

namespace vask::orblen {
namespace {

constexpr double kRate = 48000.0;

std::vector<Stereo> runDelay(DelayModule& d, int samples, float mix, float timeMs, float feedback, float tone,
                             bool pingPong, Stereo impulse = {1.0f, 1.0f}) {
    std::vector<Stereo> out;
    for (int n = 0; n < samples; ++n) out.push_back(d.process(n == 0 ? impulse : Stereo{}, mix, timeMs, feedback, tone, pingPong));
    return out;
}

int firstAbove(const std::vector<Stereo>& v, int from, float threshold, bool left) {
    for (int n = from; n < static_cast<int>(v.size()); ++n)
        if (std::abs(left ? v[n].left : v[n].right) > threshold) return n;
    return -1;
}

TEST(DelayModule, MixZeroReturnsTheInputExactly) {
    DelayModule d;
    d.prepare(kRate);
    for (int n = 0; n < 5000; ++n) {
        const Stereo in{std::sin(n * 0.01f), std::cos(n * 0.013f)};
        const Stereo out = d.process(in, 0.0f, 10.0f, 0.9f, 0.5f, false);
        ASSERT_EQ(out.left, in.left);
        ASSERT_EQ(out.right, in.right);
    }
}

TEST(DelayModule, EchoArrivesAtTheDelayTimeAndDecaysByTheFeedback) {
    DelayModule d;
    d.prepare(kRate);
    // 10 ms = 480 samples; tone 1 keeps the loop nearly flat.
    const auto out = runDelay(d, 3000, 1.0f, 10.0f, 0.5f, 1.0f, false);
    const int first = firstAbove(out, 1, 0.05f, true);
    EXPECT_NEAR(first, 480, 2);
    // The tone filter spreads each echo a little; its area keeps the gain.
    float a1 = 0, a2 = 0;
    for (int n = 400; n < 700; ++n) a1 += out[n].left;
    for (int n = 880; n < 1180; ++n) a2 += out[n].left;
    EXPECT_NEAR(a1, 1.0f, 0.01f);
    EXPECT_NEAR(a2, 0.5f, 0.01f);
}

TEST(DelayModule, LimitsFeedbackAndTime) {
    // Feedback 5 acts as 0.92: the echoes decay instead of growing.
    DelayModule d;
    d.prepare(kRate);
    const auto out = runDelay(d, 48000, 1.0f, 5.0f, 5.0f, 1.0f, false);
    float late = 0;
    for (int n = 40000; n < 48000; ++n) late = std::max(late, std::abs(out[n].left));
    EXPECT_LT(late, 0.05f);
    // Echo after echo at 10 ms keeps 0.92 of the one before.
    DelayModule r;
    r.prepare(kRate);
    const auto echoes = runDelay(r, 1500, 1.0f, 10.0f, 5.0f, 1.0f, false);
    float e1 = 0, e2 = 0;
    for (int n = 400; n < 700; ++n) e1 += echoes[n].left;
    for (int n = 880; n < 1180; ++n) e2 += echoes[n].left;
    EXPECT_NEAR(e2 / e1, 0.92f, 0.002f);
    // A time of 0.2 ms acts as 1 ms (48 samples).
    DelayModule e;
    e.prepare(kRate);
    const auto short_ = runDelay(e, 200, 1.0f, 0.2f, 0.0f, 1.0f, false);
    EXPECT_NEAR(firstAbove(short_, 1, 0.05f, true), 48, 2);
}

TEST(DelayModule, PingPongAlternatesSides) {
    DelayModule d;
    d.prepare(kRate);
    const auto out = runDelay(d, 2000, 1.0f, 10.0f, 0.8f, 1.0f, true, {1.0f, 0.0f});
    // First echo left only, second right only.
    float l1 = 0, r1 = 0, l2 = 0, r2 = 0;
    for (int n = 400; n < 700; ++n) {
        l1 = std::max(l1, std::abs(out[n].left));
        r1 = std::max(r1, std::abs(out[n].right));
    }
    for (int n = 880; n < 1180; ++n) {
        l2 = std::max(l2, std::abs(out[n].left));
        r2 = std::max(r2, std::abs(out[n].right));
    }
    EXPECT_GT(l1, 0.2f);
    EXPECT_LT(r1, 0.01f);
    EXPECT_GT(r2, 0.1f);
    EXPECT_LT(l2, 0.01f);
}

TEST(DelayModule, TimeChangeCrossfadesIn20msAndWaitsDuringACrossfade) {
    DelayModule d;
    d.prepare(kRate);
    // Constant input: a tap anywhere in a full line reads the same value,
    // so watch the crossfade through a ramp input instead.
    auto feed = [&](float timeMs, int n0, int count) {
        std::vector<float> out;
        for (int n = n0; n < n0 + count; ++n) out.push_back(d.process({static_cast<float>(n), 0.0f}, 1.0f, timeMs, 0.0f, 1.0f, false).left);
        return out;
    };
    feed(10.0f, 0, 2000);  // settled: tone 1 low-pass lag aside, output ~ n - 480
    const auto a = feed(10.0f + 0.04f / 48.0f, 2000, 10);  // 0.04 samples: no crossfade
    const auto b = feed(20.0f, 2010, 960);                  // crossfade to 960 samples
    const auto c = feed(20.0f, 2970, 10);
    EXPECT_NEAR(a[5] - 2005.0f, -480.0f, 3.0f);
    EXPECT_NEAR(b[0] - 2010.0f, -480.0f, 3.0f);
    EXPECT_NEAR(c[5] - 2975.0f, -960.0f, 3.0f);
    // Half way the two taps are blended equally.
    EXPECT_NEAR(b[480] - 2490.0f, -720.0f, 5.0f);
}

TEST(DelayTimeReader, FollowsAChangeOfMoreThanATwentiethOfASample) {
    // Smaller changes (a synced time's rounding drift) keep the delay and
    // start no crossfade.
    StereoDelayLine line;
    line.allocate(1024);
    DelayTimeReader reader;
    reader.setSampleRate(kRate);
    reader.read(line, {}, 100.0f);
    for (const auto& [requested, kept] : {std::pair{100.048f, 100.0f}, std::pair{99.952f, 100.0f},
                                          std::pair{100.052f, 100.052f}, std::pair{100.0f, 100.0f}}) {
        for (int n = 0; n < 960; ++n) reader.read(line, {}, requested);  // any crossfade ends
        EXPECT_EQ(reader.targetDelay(), kept) << requested;
    }
}

// A reset leaves no crossfade running: the first change of the delay after
// it starts its crossfade at once.
TEST(DelayTimeReader, AfterAResetTheFirstChangeCrossfadesAtOnce) {
    StereoDelayLine line;
    line.allocate(1024);
    DelayTimeReader reader;
    reader.setSampleRate(kRate);
    reader.read(line, {}, 100.0f);
    reader.read(line, {}, 300.0f);  // a crossfade under way
    reader.reset();
    EXPECT_FALSE(reader.crossfading());
    reader.read(line, {}, 100.0f);
    EXPECT_FALSE(reader.crossfading());
    reader.read(line, {}, 200.0f);
    EXPECT_EQ(reader.targetDelay(), 200.0f);
    EXPECT_TRUE(reader.crossfading());
}

// The line's fractional read: n + f samples ago blends the pairs n and n + 1
// ago; a delay under one sample reads one sample ago.
TEST(StereoDelayLine, FractionalReadKnownAnswers) {
    StereoDelayLine line;
    line.allocate(16);
    for (int n = 1; n <= 5; ++n) line.write({static_cast<float>(n), -static_cast<float>(n)});
    for (const auto& [delay, want] : {std::pair{1.0, 5.0f}, std::pair{1.05, 4.95f}, std::pair{2.5, 3.5f},
                                      std::pair{0.95, 5.0f}, std::pair{0.5, 5.0f}, std::pair{-3.0, 5.0f}}) {
        const Stereo v = line.read(delay);
        EXPECT_NEAR(v.left, want, 1e-6f) << delay;
        EXPECT_NEAR(v.right, -want, 1e-6f) << delay;
    }
}

// A fresh reader's tap: under one sample it blends the input with the pair
// one sample ago, from one sample on it reads the line.
TEST(DelayTimeReader, TapKnownAnswers) {
    StereoDelayLine line;
    line.allocate(16);
    for (int n = 1; n <= 5; ++n) line.write({static_cast<float>(n), 0.0f});
    const Stereo input{9.0f, 0.0f};
    for (const auto& [delay, want] : {std::pair{0.0f, 9.0f}, std::pair{0.5f, 7.0f}, std::pair{0.95f, 5.2f},
                                      std::pair{1.05f, 4.95f}, std::pair{2.0f, 4.0f}}) {
        DelayTimeReader reader;
        reader.setSampleRate(kRate);
        EXPECT_NEAR(reader.read(line, input, delay).left, want, 1e-5f) << delay;
    }
}

// Once a crossfade has ended the reader gives the new tap itself, bit for
// bit (not a blend that rounds differently).
TEST(DelayTimeReader, AfterACrossfadeTheNewTapIsExact) {
    StereoDelayLine line;
    line.allocate(4096);
    DelayTimeReader reader;
    reader.setSampleRate(kRate);
    auto value = [](int n) { return Stereo{0.1f + 0.37f * std::sin(n * 0.05f), 0.3f * std::cos(n * 0.031f)}; };
    int n = 0;
    for (; n < 1500; ++n) {
        reader.read(line, value(n), n < 500 ? 100.0f : 333.3f);
        line.write(value(n));
    }
    for (; n < 2000; ++n) {
        const Stereo got = reader.read(line, value(n), 333.3f);
        const Stereo want = line.read(333.3f);
        ASSERT_EQ(got.left, want.left) << n;
        ASSERT_EQ(got.right, want.right) << n;
        line.write(value(n));
    }
}

// The longest delay, 12 s, arrives whole; a longer request plays as 12 s.
TEST(DelayModule, TheLongestDelayArrivesWhole) {
    for (const float timeMs : {12000.0f, 13000.0f}) {
        DelayModule d;
        d.prepare(kRate);
        const auto out = runDelay(d, 576000 + 100, 1.0f, timeMs, 0.0f, 1.0f, false);
        EXPECT_EQ(firstAbove(out, 1, 0.05f, true), 576000) << timeMs;
    }
}

// Mix and tone beyond 0..1 play as the nearest end of their range, and the
// range ends themselves are heard.
TEST(DelayModule, SettingsBeyondTheirRangePlayAsItsEnds) {
    const auto render = [](float mix, float tone) {
        DelayModule d;
        d.prepare(kRate);
        std::vector<float> out;
        for (int n = 0; n < 2000; ++n) {
            const Stereo in = n % 300 < 20 ? Stereo{std::sin(n * 0.9f), std::cos(n * 0.7f)} : Stereo{};
            const Stereo y = d.process(in, mix, 3.0f, 0.6f, tone, false);
            out.push_back(y.left);
            out.push_back(y.right);
        }
        return out;
    };
    const auto top = render(1.0f, 1.0f);
    EXPECT_EQ(render(1.5f, 1.0f), top);
    EXPECT_EQ(render(1.0f, 1.5f), top);
    EXPECT_EQ(render(1.0f, -0.5f), render(1.0f, 0.0f));
    EXPECT_NE(render(0.95f, 1.0f), top);
    EXPECT_NE(render(1.0f, 0.95f), top);
    EXPECT_NE(render(1.0f, 0.05f), render(1.0f, 0.0f));
}

// The tone's corner (400 Hz x 42.5^tone) stops at 0.45 x rate: at 32 kHz
// (14.4 kHz) tone 0.97 (15.0 kHz) sounds as tone 1, tone 0.94 (13.6 kHz) not.
TEST(DelayModule, ToneCornerStopsAt0_45OfTheRate) {
    const auto render = [](float tone) {
        DelayModule d;
        d.prepare(32000.0);
        std::vector<float> left;
        for (const Stereo& s : runDelay(d, 1500, 1.0f, 5.0f, 0.7f, tone, false)) left.push_back(s.left);
        return left;
    };
    const auto top = render(1.0f);
    EXPECT_EQ(render(0.97f), top);
    EXPECT_NE(render(0.94f), top);
}

TEST(DelayModule, ResetReturnsDryUntilTheFirstEcho) {
    DelayModule d;
    d.prepare(kRate);
    runDelay(d, 4000, 1.0f, 10.0f, 0.9f, 1.0f, false, {1.0f, 1.0f});
    d.reset();
    for (int n = 0; n < 479; ++n) {
        const Stereo out = d.process({0.25f, -0.25f}, 0.5f, 10.0f, 0.9f, 1.0f, false);
        ASSERT_NEAR(out.left, 0.125f, 1e-6f) << n;  // half of the dry input, no stored echo
    }
}

TEST(Reverb, DecaySecondsKnownAnswers) {
    EXPECT_FLOAT_EQ(reverbDecaySeconds(0.0f), 0.28f);
    EXPECT_FLOAT_EQ(reverbDecaySeconds(1.0f), 6.0f);
    EXPECT_NEAR(reverbDecaySeconds(0.5f), 1.71f, 1e-6f);
    EXPECT_NEAR(reverbDecaySeconds(0.05f), 0.2943f, 1e-6f);
    EXPECT_FLOAT_EQ(reverbDecaySeconds(-1.0f), 0.28f);
    EXPECT_FLOAT_EQ(reverbDecaySeconds(std::nanf("")), 0.28f);
    EXPECT_FLOAT_EQ(reverbDecaySeconds(3.0f), 6.0f);
}

TEST(Reverb, MixZeroReturnsTheInputExactly) {
    ReverbModule r;
    r.prepare(kRate);
    for (int n = 0; n < 5000; ++n) {
        const Stereo in{std::sin(n * 0.01f), std::cos(n * 0.017f)};
        const Stereo out = r.process(in, 0.0f, 0.8f, 0.2f, 30.0f);
        ASSERT_EQ(out.left, in.left);
        ASSERT_EQ(out.right, in.right);
    }
}

// Energy of the impulse tail in 50 ms windows; the time from the peak
// window to 60 dB below it approximates the decay time.
double measuredDecaySeconds(float size) {
    ReverbModule r;
    r.prepare(kRate);
    const int window = 2400;
    std::vector<double> energy;
    double acc = 0;
    for (int n = 0; n < 48000 * 8; ++n) {
        const Stereo out = r.process(n == 0 ? Stereo{1, 1} : Stereo{}, 1.0f, size, 0.0f, 0.0f);
        acc += out.left * out.left + out.right * out.right;
        if ((n + 1) % window == 0) {
            energy.push_back(acc);
            acc = 0;
        }
    }
    std::size_t peak = 0;
    for (std::size_t i = 0; i < energy.size(); ++i)
        if (energy[i] > energy[peak]) peak = i;
    for (std::size_t i = peak; i < energy.size(); ++i)
        if (energy[i] < energy[peak] * 1e-6) return (i - peak) * window / kRate;
    return 99.0;
}

TEST(Reverb, TailDecaysInTheNominalTime) {
    for (const float size : {0.0f, 0.5f, 1.0f}) {
        const double t = measuredDecaySeconds(size);
        EXPECT_NEAR(t, reverbDecaySeconds(size), 0.25 * reverbDecaySeconds(size) + 0.1) << size;
    }
}

// The 60 dB decay time of the impulse tail from the slope of its energy in
// 10 ms windows between 20 and 50 dB under the loudest window (a least
// squares line), without damping.
double fittedDecaySeconds(float size) {
    ReverbModule r;
    r.prepare(kRate);
    const int window = 480;
    std::vector<double> db;
    double acc = 0.0;
    for (int n = 0; n < 48000 * 3; ++n) {
        const Stereo out = r.process(n == 0 ? Stereo{1, 1} : Stereo{}, 1.0f, size, 0.0f, 0.0f);
        acc += static_cast<double>(out.left) * out.left + static_cast<double>(out.right) * out.right;
        if ((n + 1) % window == 0) {
            db.push_back(10.0 * std::log10(acc + 1e-300));
            acc = 0.0;
        }
    }
    std::size_t peak = 0;
    for (std::size_t i = 0; i < db.size(); ++i)
        if (db[i] > db[peak]) peak = i;
    double st = 0.0, sy = 0.0, stt = 0.0, sty = 0.0, count = 0.0;
    for (std::size_t i = peak; i < db.size(); ++i) {
        const double below = db[peak] - db[i];
        if (below < 20.0) continue;
        if (below > 50.0) break;
        const double t = static_cast<double>(i) * window / kRate;
        st += t;
        sy += db[i];
        stt += t * t;
        sty += t * db[i];
        count += 1.0;
    }
    const double slope = (count * sty - st * sy) / (count * stt - st * st);
    return -60.0 / slope;
}

// The decay time follows 0.28 + 5.72 x size^2 seconds: the fitted time is
// 91 to 94 % of it at every size (the damping filter in the loop takes a
// little more even when fully open). A size under 0 plays as 0, the
// shortest tail.
TEST(Reverb, TailFallsSixtyDecibelsInTheDecayTime) {
    for (const float size : {-0.5f, 0.0f, 0.1f, 0.3f}) {
        const double t = fittedDecaySeconds(size);
        EXPECT_NEAR(t / reverbDecaySeconds(size), 0.925, 0.02) << size;
    }
    EXPECT_EQ(fittedDecaySeconds(-0.5f), fittedDecaySeconds(0.0f));
}

// The damping filter's corner, 15500 - 14700 x damping Hz, stops at 0.45 of
// the rate: at 32 kHz an open damping (15500 Hz) and 0.0748 (14400.4 Hz)
// both play at 14400 Hz, sample for sample, while 0.1 (14030 Hz) is heard.
TEST(Reverb, DampingCornerStopsAt0_45OfTheRate) {
    const auto render = [](float damping) {
        ReverbModule r;
        r.prepare(32000.0);
        std::vector<float> out;
        for (int n = 0; n < 6000; ++n)
            out.push_back(r.process(n == 0 ? Stereo{1, 1} : Stereo{}, 1.0f, 0.5f, damping, 0.0f).left);
        return out;
    };
    const auto open = render(0.0f);
    EXPECT_EQ(render(0.0748f), open);
    EXPECT_NE(render(0.1f), open);
}

TEST(Reverb, PreDelayShiftsTheOnsetAndResetStartsFromSilence) {
    ReverbModule r;
    r.prepare(kRate);
    int onset = -1;
    for (int n = 0; n < 20000 && onset < 0; ++n) {
        const Stereo out = r.process(n == 0 ? Stereo{1, 1} : Stereo{}, 1.0f, 0.5f, 0.0f, 100.0f);
        if (std::abs(out.left) > 1e-4f) onset = n;
    }
    // 100 ms pre-delay plus the diffusers and the first feedback line.
    EXPECT_GE(onset, 4800);
    EXPECT_LT(onset, 4800 + 2400);
    r.reset();
    for (int n = 0; n < 4800; ++n) ASSERT_EQ(r.process({}, 1.0f, 0.5f, 0.0f, 100.0f).left, 0.0f);
}

// The pre-delay moves the onset by exactly its length, up to the longest
// pre-delay (250 ms), which the buffer must hold whole.
TEST(Reverb, PreDelayMovesTheOnsetByItsLength) {
    const auto onsetAt = [](float preMs) {
        ReverbModule r;
        r.prepare(kRate);
        for (int n = 0; n < 30000; ++n)
            if (std::abs(r.process(n == 0 ? Stereo{1, 1} : Stereo{}, 1.0f, 0.5f, 0.0f, preMs).left) > 1e-4f) return n;
        return -1;
    };
    const int base = onsetAt(0.0f);
    ASSERT_GE(base, 0);
    for (const float preMs : {100.0f, 250.0f}) EXPECT_EQ(onsetAt(preMs) - base, static_cast<int>(preMs * 48.0f)) << preMs;
    EXPECT_EQ(onsetAt(300.0f) - base, 250 * 48) << "a longer pre-delay plays as 250 ms";
}

// Mix, size and damping beyond 0..1 play as the nearest end of the range,
// and the range ends themselves are heard (1 is not cut short).
TEST(Reverb, SettingsBeyondTheirRangePlayAsItsEnds) {
    const auto render = [](float mix, float size, float damping) {
        ReverbModule r;
        r.prepare(kRate);
        std::vector<float> out;
        for (int n = 0; n < 4000; ++n) {
            const Stereo in = n % 700 < 40 ? Stereo{std::sin(n * 0.3f), std::cos(n * 0.21f)} : Stereo{};
            const Stereo y = r.process(in, mix, size, damping, 5.0f);
            out.push_back(y.left);
            out.push_back(y.right);
        }
        return out;
    };
    const auto top = render(1.0f, 1.0f, 1.0f);
    EXPECT_EQ(render(1.5f, 1.0f, 1.0f), top);
    EXPECT_EQ(render(1.0f, 1.5f, 1.0f), top);
    EXPECT_EQ(render(1.0f, 1.0f, 1.5f), top);
    // Just under the top of each setting is another sound.
    EXPECT_NE(render(0.95f, 1.0f, 1.0f), top);
    EXPECT_NE(render(1.0f, 0.95f, 1.0f), top);
    EXPECT_NE(render(1.0f, 1.0f, 0.95f), top);
}

}  // namespace
}  // namespace vask::orblen
