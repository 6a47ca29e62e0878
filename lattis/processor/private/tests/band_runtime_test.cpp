// The band runtime: building it from settings, the crossover (the three
// bands reassemble to an all-pass of flat magnitude), the full-band frame,
// and the block peaks hand-over.
#include "lattis/processor/private/band_runtime.h"
#include "lattis/processor/private/block_peaks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

using namespace lattis_private;
using vask::lattislab::Parameters;

namespace {

// Used for the sine inputs and the single-frequency DFT below.
constexpr double kPi = 3.14159265358979323846;

// Starts processing and begins a segment on every engine with the default
// parameter values, as the adapter does at a segment start.
void startWithDefaults(HostReadyRuntime& holder) {
    // An ASSERT failure inside this void helper returns only from the helper, so the calling test
    // then goes on without a begun segment.
    ASSERT_TRUE(holder.startProcessing());
    const auto plain = Parameters::physical(Parameters::defaults());
    for (auto& e : holder.runtime->engines) e.beginSegment(plain, vask::lattislab::Transport{});
    // This is set by hand after beginning every engine, because sample() refuses frames until a
    // segment has begun (FullBandFrameIsTheOneEnginesGain shows this).
    holder.runtime->segmentBegun = true;
}

Settings syncBands() {
    Settings s;
    s.mode = kSyncBands;
    return s;
}

// Runs `input` through channel 0 of the split and returns low + mid + high
// before the band gains.
std::vector<double> reassembled(FixedRuntime& r, const std::vector<float>& input) {
    std::vector<double> out(input.size());
    FixedRuntime::Output frame;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // The index cycles through 0..4095, as it does in every test here, and the right channel
        // is fed silence.
        EXPECT_TRUE(r.sample(input[i], 0.0f, 0.0f, 0.0f, static_cast<int>(i % 4096), frame));
        // The sum is taken over channel 0's three bands, before any band gain is applied.
        out[i] = frame.bands[0][0] + frame.bands[0][1] + frame.bands[0][2];
    }
    return out;
}

}  // namespace

// A refused configureStopped must keep the same runtime object and the same settings; an accepted
// one must store the new settings.
TEST(BandRuntime, ConfigureRefusalsKeepThePreviousRuntime) {
    HostReadyRuntime holder;
    ASSERT_TRUE(holder.configureStopped(Settings{}, 48000.0));
    ASSERT_TRUE(holder.runtime);
    // Full band builds no split, yet it still reports its filters as prepared.
    EXPECT_FALSE(holder.runtime->split);
    EXPECT_TRUE(holder.runtime->filtersPrepared);

    struct Case {
        const char* what;
        Settings settings;
        double rate;
        bool ok;
    };
    Settings midTooDeep = syncBands();
    midTooDeep.sync.depth[1] = 36.0001f;
    // The bad SYNC mid depth is carried into KICK mode, where it is accepted because only the band
    // set in use is examined.
    Settings kickBandsWithBadSync = midTooDeep;  // only the set in use is examined
    kickBandsWithBadSync.mode = kKickBands;
    Settings badCurve = syncBands();
    // An engaged curve of 38 zeros fails, because patternEnabled must be exactly 1.
    badCurve.sync.curve[2] = {true, BandCurve{}};
    Settings liveNaN;
    liveNaN.mode = kLiveBands;
    liveNaN.liveDepth[0] = std::numeric_limits<float>::quiet_NaN();
    Settings mode4;
    mode4.mode = 4;
    Settings liveEdges;  // the ends of the LIVE range, and just past its top
    liveEdges.mode = kLiveBands;
    liveEdges.liveDepth = {0.05f, 100.0f, 0.0f};
    Settings liveTooDeep = liveEdges;
    liveTooDeep.liveDepth[1] = 100.0001f;
    Settings syncEdges = syncBands();
    syncEdges.sync.depth = {0.05f, 36.0f, 0.0f};
    Settings syncNegative = syncBands();
    syncNegative.sync.depth[2] = -0.0001f;
    // Rates of exactly 44100 and 192000 are accepted, while values just past either end, infinity
    // and NaN are refused.
    const Case cases[] = {
        {"44100 Hz", Settings{}, 44100.0, true},
        {"192000 Hz", Settings{}, 192000.0, true},
        {"44099.99 Hz", Settings{}, 44099.99, false},
        {"192000.01 Hz", Settings{}, 192000.01, false},
        {"infinite rate", Settings{}, std::numeric_limits<double>::infinity(), false},
        {"NaN rate", Settings{}, std::nan(""), false},
        {"SYNC bands, mid depth 36.0001", midTooDeep, 48000.0, false},
        {"KICK bands, bad SYNC set unused", kickBandsWithBadSync, 48000.0, true},
        {"invalid band curve", badCurve, 48000.0, false},
        {"LIVE depth NaN", liveNaN, 48000.0, false},
        {"mode 4", mode4, 48000.0, false},
        {"LIVE depths 0.05, 100 and 0", liveEdges, 48000.0, true},
        {"LIVE depth 100.0001", liveTooDeep, 48000.0, false},
        {"SYNC depths 0.05, 36 and 0", syncEdges, 48000.0, true},
        {"SYNC depth -0.0001", syncNegative, 48000.0, false},
    };
    for (const auto& c : cases) {
        const FixedRuntime* before = holder.runtime.get();
        const Settings settingsBefore = holder.settings;
        EXPECT_EQ(holder.configureStopped(c.settings, c.rate), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(holder.runtime.get(), before) << c.what;
            EXPECT_TRUE(holder.settings == settingsBefore) << c.what;
        } else {
            EXPECT_TRUE(holder.settings == c.settings) << c.what;
        }
    }

    // Nothing is rebuilt while processing runs.
    ASSERT_TRUE(holder.startProcessing());
    // A second start while one is running is refused.
    EXPECT_FALSE(holder.startProcessing());
    // Rebuilding is refused while processing runs and accepted again after the stop.
    EXPECT_FALSE(holder.configureStopped(Settings{}, 48000.0));
    holder.stopProcessing();
    EXPECT_TRUE(holder.configureStopped(Settings{}, 48000.0));
}

TEST(BandRuntime, CurvesInstallOnlyBeforeStartAndOnlyWhenValid) {
    HostReadyRuntime holder;
    Settings s = syncBands();
    s.sync.curve[0] = {true, defaultBandCurve()};
    s.sync.depth = {1.0f, 2.0f, 3.0f};
    ASSERT_TRUE(holder.configureStopped(s, 48000.0));
    FixedRuntime& r = *holder.runtime;
    EXPECT_TRUE(r.split);
    EXPECT_TRUE(r.curveInstalled[0]);
    EXPECT_FALSE(r.curveInstalled[1]);
    // The runtime copies the engaged curve together with the depths of the set in use; the LIVE
    // depths keep their defaults of 0, 50 and 100.
    EXPECT_EQ(r.curves[0], defaultBandCurve());
    EXPECT_EQ(r.depth, s.sync.depth);
    EXPECT_EQ(r.liveDepth, (std::array<float, 3>{0, 50, 100}));

    auto values = Parameters::physical(Parameters::defaults());
    // Model index 15 is kFirstCurveIndex, so this sets patternEnabled in the 59 plain values
    // handed to setBandCurve.
    values[15] = 1.0f;  // patternEnabled: the defaults form a valid curve
    EXPECT_TRUE(r.setBandCurve(1, values));
    // Band index 3 is out of range for the three bands.
    EXPECT_FALSE(r.setBandCurve(3, values));
    // Index 17 is 15 + curveTime(0), the first point's time, which must be 0.
    values[17] = 1.0f;  // first point off 0
    EXPECT_FALSE(r.setBandCurve(2, values));
    // A refused curve installs nothing.
    EXPECT_FALSE(r.curveInstalled[2]);
    values[17] = 0.0f;
    ASSERT_TRUE(holder.startProcessing());
    // Once processing has started, even a valid curve is refused.
    EXPECT_FALSE(r.setBandCurve(2, values));  // started
}

TEST(BandRuntime, FullBandFrameIsTheOneEnginesGain) {
    HostReadyRuntime holder;
    ASSERT_TRUE(holder.configureStopped(Settings{}, 48000.0));
    FixedRuntime::Output frame;
    // sample() refuses before a start, before any segment has begun, and for a negative sample
    // index.
    EXPECT_FALSE(holder.runtime->sample(0.5f, 0.25f, 0, 0, 0, frame));  // not started
    ASSERT_TRUE(holder.startProcessing());
    EXPECT_FALSE(holder.runtime->sample(0.5f, 0.25f, 0, 0, 0, frame));  // no segment begun
    holder.stopProcessing();
    startWithDefaults(holder);
    EXPECT_FALSE(holder.runtime->sample(0.5f, 0.25f, 0, 0, -1, frame));  // negative index

    // The full-band engine's gain for the same inputs, from a twin engine.
    vask::lattislab::ProcessorEngine twin;
    twin.prepare(48000.0);
    twin.beginSegment(Parameters::physical(Parameters::defaults()), vask::lattislab::Transport{});
    for (int i = 0; i < 64; ++i) {
        const float g = twin.nextGain(0.1f, 0.1f, i, false, false);
        ASSERT_TRUE(holder.runtime->sample(0.5f, 0.25f, 0.1f, 0.1f, i, frame));
        // In full band all three band gains equal the one engine's gain, and the key levels and
        // band signals stay zero.
        EXPECT_EQ(frame.gain, (std::array<float, 3>{g, g, g}));
        EXPECT_FLOAT_EQ(frame.left, 0.5f * g);
        EXPECT_FLOAT_EQ(frame.right, 0.25f * g);
        EXPECT_EQ(frame.keyLevel, (std::array<float, 3>{}));
        EXPECT_EQ(frame.bands[0], (std::array<double, 3>{}));
    }
    // Non-finite input is silenced, on either channel.
    ASSERT_TRUE(holder.runtime->sample(std::nanf(""), INFINITY, 0.1f, 0.1f, 64, frame));
    EXPECT_EQ(frame.left, 0.0f);
    EXPECT_EQ(frame.right, 0.0f);
}

// KICK bands report each band's curve: triggered at the sample a kick
// starts, running while it plays, and its position from 0 to 1.
TEST(BandRuntime, KickBandsReportTheirCurve) {
    Settings kick;
    kick.mode = kKickBands;
    HostReadyRuntime holder;
    ASSERT_TRUE(holder.configureStopped(kick, 48000.0));
    ASSERT_TRUE(holder.startProcessing());
    auto plain = Parameters::physical(Parameters::defaults());
    // Plain value 1 selects the KICK engine (model index 0) and the curve behaviour (index 14).
    plain[vask::lattislab::model::kMode] = 1.0f;
    plain[vask::lattislab::model::kKickBehavior] = 1.0f;
    vask::lattislab::Transport transport;
    transport.tempoValid = true;
    // At 120 BPM and 48 kHz a quarter note lasts 0.5 s, which is 24000 samples. The curve position
    // therefore advances by 1/24000 per sample.
    transport.tempo = 120.0;
    for (auto& e : holder.runtime->engines) e.beginSegment(plain, transport);
    holder.runtime->segmentBegun = true;
    FixedRuntime::Output frame;
    ASSERT_TRUE(holder.runtime->sample(0.5f, 0.5f, 1.0f, 1.0f, 0, frame));  // a full-scale key: a kick
    for (int b = 0; b < 3; ++b) {
        EXPECT_TRUE(frame.triggered[static_cast<std::size_t>(b)]);
        EXPECT_TRUE(frame.curveRunning[static_cast<std::size_t>(b)]);
        // After the trigger sample the position is one step in, exactly 1/24000.
        EXPECT_EQ(frame.curvePosition[static_cast<std::size_t>(b)], 1.0 / 24000.0);  // a quarter at 120 BPM
    }
    // The silent key runs samples 1 through 23999, which brings the count to 24000 in all. The
    // curve has then reached position 1.0, stopped running, and not been retriggered.
    for (int i = 1; i < 24000; ++i) ASSERT_TRUE(holder.runtime->sample(0.5f, 0.5f, 0.0f, 0.0f, i % 4096, frame));
    EXPECT_FALSE(frame.triggered[0]);
    EXPECT_FALSE(frame.curveRunning[0]);
    EXPECT_EQ(frame.curvePosition[0], 1.0);
}

// A step near the largest float overshoots in the split; the output holds
// at the largest float through the overshoot and then settles on the step.
TEST(BandRuntime, TheSplitOutputStaysWithinTheFloatRange) {
    HostReadyRuntime holder;
    ASSERT_TRUE(holder.configureStopped(syncBands(), 48000.0));
    startWithDefaults(holder);
    // The step is close to the largest float, about 3.4028e38, so any overshoot in the split goes
    // past it.
    const float step = 3.3e38f;
    FixedRuntime::Output frame;
    float highest = 0.0f;
    for (int i = 0; i < 9600; ++i) {
        ASSERT_TRUE(holder.runtime->sample(step, -step, 0.0f, 0.0f, i % 4096, frame));
        ASSERT_TRUE(std::isfinite(frame.left) && std::isfinite(frame.right)) << i;
        // The right channel is the exact negation of the left throughout, including while held at
        // the largest float.
        EXPECT_EQ(frame.right, -frame.left) << i;
        highest = std::max(highest, frame.left);
    }
    EXPECT_EQ(highest, std::numeric_limits<float>::max());
    // After 9600 samples (0.2 s) the output must be within 1e-4 of the step.
    EXPECT_NEAR(frame.left / step, 1.0f, 1e-4f);
}

// Non-finite input is silenced in the split as in the full band.
TEST(BandRuntime, TheSplitSilencesNonFiniteInput) {
    HostReadyRuntime holder;
    ASSERT_TRUE(holder.configureStopped(syncBands(), 48000.0));
    startWithDefaults(holder);
    FixedRuntime::Output frame;
    for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(holder.runtime->sample(std::nanf(""), -INFINITY, 0.0f, 0.0f, i, frame));
        ASSERT_EQ(frame.left, 0.0f) << i;
        ASSERT_EQ(frame.right, 0.0f) << i;
    }
}

// A full-band LIVE gain of 0.9 (a key at 0.1) scales both channels.
TEST(BandRuntime, FullBandGainScalesBothChannels) {
    HostReadyRuntime holder;
    ASSERT_TRUE(holder.configureStopped(Settings{}, 48000.0));
    ASSERT_TRUE(holder.startProcessing());
    auto plain = Parameters::physical(Parameters::defaults());
    plain[vask::lattislab::model::kLiveDucking] = 1.0f;
    holder.runtime->engines[0].beginSegment(plain, vask::lattislab::Transport{});
    holder.runtime->segmentBegun = true;
    FixedRuntime::Output frame;
    ASSERT_TRUE(holder.runtime->sample(0.5f, -0.25f, 0.1f, 0.1f, 0, frame));
    // The test expects a LIVE key of 0.1 to give a gain of exactly 0.9f.
    ASSERT_EQ(frame.gain[0], 0.9f);
    // The product is formed in double and then rounded to float, which lets the comparison be
    // exact.
    EXPECT_EQ(frame.left, static_cast<float>(0.5 * static_cast<double>(0.9f)));
    EXPECT_EQ(frame.right, static_cast<float>(-0.25 * static_cast<double>(0.9f)));
}

// The split runs both channels' sections together; each channel's bands
// are those of its own chain run alone, section by section
// (FilterSection::run), to the bit, at every rate and with different
// material on the two channels (non-finite samples entering as 0).
TEST(BandRuntime, BothChannelsSplitAsEachChannelAlone) {
    for (double rate : {44100.0, 96000.0}) {
        HostReadyRuntime holder;
        ASSERT_TRUE(holder.configureStopped(syncBands(), rate));
        startWithDefaults(holder);
        // This copies the filters in their just-prepared state, so each channel's chain can be run
        // alone beside the runtime.
        std::array<ChannelFilters, 2> chains = holder.runtime->pristineFilters;
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        FixedRuntime::Output frame;
        for (int i = 0; i < 3001; ++i) {
            // The left channel gets a NaN whenever i % 500 == 7; the right is silent for 1000
            // samples and then carries noise three times louder, so the two channels always
            // differ.
            const float in[2] = {i % 500 == 7 ? std::nanf("") : dist(rng), i < 1000 ? 0.0f : 3.0f * dist(rng)};
            ASSERT_TRUE(holder.runtime->sample(in[0], in[1], 0.0f, 0.0f, i % 4096, frame));
            for (std::size_t c = 0; c < 2; ++c) {
                ChannelFilters& f = chains[c];
                const double x = std::isfinite(in[c]) ? static_cast<double>(in[c]) : 0.0;
                // Both 200 paths are fed the same input. The low band then passes the 3000
                // all-pass, while the mid and high bands come from splitting the high part at
                // 3000.
                const double lowPart = f[kLow200B].run(f[kLow200A].run(x));
                const double highPart = f[kHigh200B].run(f[kHigh200A].run(x));
                const std::array<double, 3> alone = {f[kAllPass3000].run(lowPart),
                                                     f[kLow3000B].run(f[kLow3000A].run(highPart)),
                                                     f[kHigh3000B].run(f[kHigh3000A].run(highPart))};
                // Compared to the bit, for every channel and every frame.
                ASSERT_EQ(frame.bands[c], alone) << rate << " channel " << c << " frame " << i;
            }
        }
    }
}

// splitRun gives the frames of sample() to the bit, in every band mode and
// key detector, over runs of any length (stretches cut anywhere), with the
// segment begun again between runs, and refuses what sample() refuses.
TEST(BandRuntime, SplitRunsGiveTheFramesOfSample) {
    namespace m = vask::lattislab::model;
    struct Case {
        const char* name;
        std::int32_t mode;
        // These are the plain values written into model indices kMode, kKickBehavior, kLiveDucking
        // and kKeyDetector for the case.
        float engine, kickBehavior, live, detector;
        bool curve;
    };
    const Case cases[] = {{"SYNC bands, a band curve", kSyncBands, 0, 0, 0, 0, true},
                          {"KICK bands, RMS key", kKickBands, 1, 1, 0, 2, false},
                          {"KICK bands, ISP key", kKickBands, 1, 1, 0, 1, true},
                          {"LIVE bands, ISP key", kLiveBands, 0, 0, 1, 1, false},
                          {"LIVE bands, peak key", kLiveBands, 1, 0, 1, 0, false}};
    for (const Case& c : cases) {
        Settings settings;
        settings.mode = c.mode;
        // The same default curve is engaged on band 1 of both sets, so whichever set the mode uses
        // has one.
        if (c.curve) settings.sync.curve[1] = settings.kick.curve[1] = {true, defaultBandCurve()};
        // The two holders are identical: one is driven sample by sample, the other by splitRun,
        // and their outputs are compared.
        HostReadyRuntime frames, runs;
        ASSERT_TRUE(frames.configureStopped(settings, 48000.0));
        ASSERT_TRUE(runs.configureStopped(settings, 48000.0));
        ASSERT_TRUE(frames.startProcessing());
        ASSERT_TRUE(runs.startProcessing());
        std::vector<float> out[2];
        for (auto& o : out) o.resize(4096);
        // The argument order is left in, right in, left key, right key, first sample index,
        // length, left out, right out. This call is refused because no segment has begun.
        EXPECT_FALSE(runs.runtime->splitRun(out[0].data(), out[0].data(), out[0].data(), out[0].data(), 0, 1,
                                            out[0].data(), out[1].data()))
            << "no segment begun";

        auto plain = Parameters::physical(Parameters::defaults());
        plain[m::kMode] = c.engine;
        plain[m::kKickBehavior] = c.kickBehavior;
        plain[m::kLiveDucking] = c.live;
        plain[m::kKeyDetector] = c.detector;
        vask::lattislab::Transport transport;
        transport.playing = transport.tempoValid = transport.musicValid = true;
        transport.tempo = 120.0;
        std::mt19937 rng(9);
        std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
        // This counts absolute samples across runs; at/24000 is the musical position in quarter
        // notes at 120 BPM and 48 kHz.
        std::int64_t at = 0;
        // The runs total 1794 samples, and each starts at index 9, so the last index is 9 + 1023 =
        // 1032.
        for (const int length : {1, 7, 64, 65, 130, 500, 3, 1024}) {
            transport.projectTimeMusic = static_cast<double>(at) / 24000.0;
            for (HostReadyRuntime* h : {&frames, &runs}) {
                // Both holders begin a fresh segment before every run with the moved transport, so
                // any difference can only come from splitRun.
                for (auto& e : h->runtime->engines) e.beginSegment(plain, transport);
                h->runtime->segmentBegun = true;
            }
            std::vector<float> in[2], key[2];
            for (int i = 0; i < length; ++i, ++at) {
                // Seconds into a 12000-sample (0.25 s) cycle; the left key is a decaying tone
                // restarted every quarter second, and the right key is a 0.9 burst lasting 40
                // samples every 3000.
                const float beat = static_cast<float>(at % 12000) / 48000.0f;
                in[0].push_back(0.5f * std::sin(0.02f * static_cast<float>(at)) + noise(rng));
                in[1].push_back(0.4f * std::sin(0.13f * static_cast<float>(at)));
                key[0].push_back(std::exp(-30.0f * beat) * std::sin(400.0f * beat));
                key[1].push_back(at % 3000 < 40 ? 0.9f : noise(rng));
            }
            ASSERT_TRUE(runs.runtime->splitRun(in[0].data(), in[1].data(), key[0].data(), key[1].data(), 9, length,
                                               out[0].data(), out[1].data()));
            FixedRuntime::Output frame;
            for (int i = 0; i < length; ++i) {
                const auto k = static_cast<std::size_t>(i);
                ASSERT_TRUE(frames.runtime->sample(in[0][k], in[1][k], key[0][k], key[1][k], 9 + i, frame));
                ASSERT_EQ(out[0][k], frame.left) << c.name << ", run of " << length << ", frame " << i;
                ASSERT_EQ(out[1][k], frame.right) << c.name << ", run of " << length << ", frame " << i;
            }
        }
        // Refused for a negative start index, and after the stop.
        EXPECT_FALSE(runs.runtime->splitRun(out[0].data(), out[0].data(), out[0].data(), out[0].data(), -1, 1,
                                            out[0].data(), out[1].data()))
            << "negative index";
        runs.stopProcessing();
        EXPECT_FALSE(runs.runtime->splitRun(out[0].data(), out[0].data(), out[0].data(), out[0].data(), 0, 1,
                                            out[0].data(), out[1].data()))
            << "stopped";
    }
    HostReadyRuntime fullBand;
    ASSERT_TRUE(fullBand.configureStopped(Settings{}, 48000.0));
    startWithDefaults(fullBand);
    float sample = 0.0f, left = 0.0f, right = 0.0f;
    // A full-band runtime refuses splitRun even with a segment begun.
    EXPECT_FALSE(fullBand.runtime->splitRun(&sample, &sample, &sample, &sample, 0, 1, &left, &right)) << "full band";
}

TEST(BandRuntime, CrossoverReassemblesToFlatMagnitude) {
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        HostReadyRuntime holder;
        ASSERT_TRUE(holder.configureStopped(syncBands(), rate));
        startWithDefaults(holder);

        // Impulse response of low + mid + high: an all-pass, so its
        // magnitude is 1 at every frequency and its energy is 1.
        std::vector<float> impulse(32768, 0.0f);
        impulse[0] = 1.0f;
        const std::vector<double> h = reassembled(*holder.runtime, impulse);
        double energy = 0.0;
        for (double x : h) energy += x * x;
        EXPECT_NEAR(energy, 1.0, 1e-9) << rate;
        for (int k = 0; k <= 60; ++k) {
            // k = 0 gives 10 Hz and k = 60 gives 10 · 2000 = 20 kHz, for 61 log-spaced points.
            const double f = 10.0 * std::pow(2000.0, k / 60.0);  // 10 Hz .. 20 kHz
            const double w = 2.0 * kPi * f / rate;
            std::complex<double> sum{};
            // This is a single-bin DFT of the impulse response at angular frequency w, whose
            // magnitude is the response's gain at f.
            for (std::size_t n = 0; n < h.size(); ++n) sum += h[n] * std::polar(1.0, -w * static_cast<double>(n));
            EXPECT_NEAR(std::abs(sum), 1.0, 1e-6) << rate << " Hz rate, " << f << " Hz";
        }
    }
}

TEST(BandRuntime, SineSweepThroughTheSplitKeepsItsLevel) {
    const double rate = 48000.0;
    HostReadyRuntime holder;
    ASSERT_TRUE(holder.configureStopped(syncBands(), rate));
    startWithDefaults(holder);

    // Logarithmic sweep 20 Hz .. 20 kHz over three seconds at -6 dBFS.
    const std::size_t n = static_cast<std::size_t>(3.0 * rate);
    // The log of the sweep's span, 20 kHz / 20 Hz = 1000.
    const double k = std::log(1000.0);
    std::vector<float> sweep(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        // The phase's derivative over 2π is 20 · exp(t·k/3), which rises from 20 Hz at t = 0 to 20
        // kHz at t = 3.
        const double phase = 2.0 * kPi * 20.0 * 3.0 / k * (std::exp(t / 3.0 * k) - 1.0);
        sweep[i] = static_cast<float>(0.5 * std::sin(phase));
    }
    const std::vector<double> out = reassembled(*holder.runtime, sweep);

    // The split only shifts phase: the sweep's energy comes back whole
    // (its ringing included), and so does the level of every quarter second
    // of it (windows long enough to hold many periods of the sweep).
    double in = 0.0, re = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        in += static_cast<double>(sweep[i]) * sweep[i];
        re += out[i] * out[i];
    }
    // 24000 zeros continue from the runtime's state after the sweep, so the filters' ringing tail
    // is added to the output energy.
    const std::vector<double> ringing = reassembled(*holder.runtime, std::vector<float>(24000, 0.0f));
    for (double x : ringing) re += x * x;
    EXPECT_NEAR(re / in, 1.0, 1e-6);

    const std::size_t window = 12000;
    double worst = 0.0;
    // The first half second is skipped, and then quarter-second windows are compared in dB; the
    // largest deviation must stay under 0.05 dB.
    for (std::size_t start = 24000; start + window <= n; start += window) {
        double a = 0.0, b = 0.0;
        for (std::size_t i = start; i < start + window; ++i) {
            a += static_cast<double>(sweep[i]) * sweep[i];
            b += out[i] * out[i];
        }
        worst = std::max(worst, std::fabs(10.0 * std::log10(b / a)));
    }
    EXPECT_LT(worst, 0.05);
}

TEST(BandRuntime, BandsSplitAtTheCrossovers) {
    const double rate = 48000.0;
    HostReadyRuntime holder;
    ASSERT_TRUE(holder.configureStopped(syncBands(), rate));
    startWithDefaults(holder);
    // Steady-state level of each band for a tone, in dB.
    const auto levels = [&](double f) {
        std::array<double, 3> energy{};
        FixedRuntime::Output frame;
        for (int i = 0; i < 48000; ++i) {
            const float x = static_cast<float>(std::sin(2.0 * kPi * f * i / rate));
            EXPECT_TRUE(holder.runtime->sample(x, x, 0, 0, i % 4096, frame));
            if (i >= 24000)
                for (std::size_t b = 0; b < 3; ++b) energy[b] += frame.bands[1][b] * frame.bands[1][b];
        }
        std::array<double, 3> db{};
        // A unit sine has mean square 0.5, so 24000 · 0.5 is the whole tone's energy over the
        // window, and a band carrying all of it reads 0 dB.
        for (std::size_t b = 0; b < 3; ++b) db[b] = 10.0 * std::log10(energy[b] / (24000.0 * 0.5));
        return db;
    };
    const auto low = levels(50.0);
    EXPECT_NEAR(low[0], 0.0, 0.1);
    EXPECT_LT(low[1], -40.0);
    EXPECT_LT(low[2], -90.0);
    const auto mid = levels(800.0);
    EXPECT_NEAR(mid[1], 0.0, 0.2);
    EXPECT_LT(mid[0], -40.0);
    // At 800 Hz only -30 dB of leakage into the high band is required, a looser bound than the
    // other stop-band checks.
    EXPECT_LT(mid[2], -30.0);
    const auto high = levels(12000.0);
    EXPECT_NEAR(high[2], 0.0, 0.1);
    EXPECT_LT(high[1], -40.0);
    EXPECT_LT(high[0], -90.0);
    // At a crossover both neighbours carry half the power each (-6 dB).
    const auto edge = levels(200.0);
    // -6.02 dB is 10·log10(0.25).
    EXPECT_NEAR(edge[0], -6.02, 0.1);
    EXPECT_NEAR(edge[1], -6.02, 0.3);
}

TEST(BlockPeaks, StampsAndRefusedSummaries) {
    BlockPeaks peaks;
    BlockPeaks::Summary summary;
    summary.values[0] = 1.0f;
    summary.values[2] = 512.0f;
    // Before startEpoch the committed values are read back as zeros, and the summary's revision
    // stays 0.
    peaks.commit(summary);  // before any activation: zeros
    BlockPeaks::Summary read;
    ASSERT_TRUE(peaks.read(read));
    EXPECT_EQ(read.values[0], 0.0f);
    EXPECT_EQ(summary.revision, 0u);

    peaks.startEpoch(3);
    peaks.commit(summary);
    ASSERT_TRUE(peaks.read(read));
    EXPECT_EQ(read.values[0], 1.0f);
    // After startEpoch(3) reads carry revision 3. Each commit here raises the generation by 512
    // and writes it back into the committed summary.
    EXPECT_EQ(read.revision, 3u);
    EXPECT_EQ(read.generation, 512u);
    EXPECT_EQ(summary.generation, 512u);
    peaks.commit(summary);
    ASSERT_TRUE(peaks.read(read));
    EXPECT_EQ(read.generation, 1024u);

    BlockPeaks::Summary empty;
    empty.values[0] = 1.0f;
    // A summary left at its defaults with values[0] set to 1 reads back as zeros, with revision 3
    // and generation 1024 unchanged. Its own generation stays 0.
    peaks.commit(empty);  // no frames: zeros with the current stamps
    ASSERT_TRUE(peaks.read(read));
    EXPECT_EQ(read.values[0], 0.0f);
    EXPECT_EQ(read.revision, 3u);
    EXPECT_EQ(read.generation, 1024u);
    EXPECT_EQ(empty.generation, 0u);
}
