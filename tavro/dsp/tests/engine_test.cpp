/*
 * Checks the Engine, which runs both the fixed processing chain and single rack stages. The tests
 * cover the accepted sample-rate range, whole-list parameter validation, EQ redesign flags,
 * telemetry, output ramps, mono handling, equality of the block and frame entries, and
 * allocation-free processing. Most tests build an Engine through preparedEngine, which applies the
 * values before prepare. They then feed it noise from bursts and key frames from keysFor.
 * Parameters are written either as plain values through the testing setters or as normalized
 * values through setParameter, using the index and normalized helpers below.
 */
#include "tavro/dsp/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "feature_levels.h"
#include "tavro/dsp/clip_stage.h"
#include "tavro/dsp/multiband.h"
#include "test_values.h"
#include "testsupport/allocation_counter.h"

namespace tavro::dsp {
namespace {

using testing::setBand;
using testing::setBandShape;
using testing::setPlain;
using namespace stage_ids;

// Default rate for preparedEngine and for the Multiband and ClipStage instances. At this rate the
// tests expect a ramp of 240 frames, against 221 at 44.1 kHz.
constexpr double kEngineRate = 48000.0;

// Narrows the registry index to size_t so it can index ParameterValues and be passed to
// setParameter.
std::size_t indexOf(ParameterId id) { return static_cast<std::size_t>(params::indexOf(id)); }
// Converts a plain value into the normalized form that setParameter and values() use.
double normalized(ParameterId id, double plain) { return params::toNormalized(id, plain); }

// Bursts of noise at changing levels with quiet gaps: every stage has
// something to react to.
std::vector<double> bursts(std::size_t n, unsigned seed) {
    // A fixed seed makes every run produce the same samples, which lets two engines be fed
    // identical input.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t phase = i % 4800;
        // Each 4800-frame cycle has 2400 loud frames, then 2400 frames at 0.001. The loud level
        // steps through 0.05, 0.45 and 0.85 on successive cycles. For example, i = 10000 is in
        // cycle 2 at phase 400, so its level is 0.85.
        const double level = phase < 2400 ? 0.05 + 0.4 * static_cast<double>((i / 4800) % 3) : 0.001;
        x[i] = level * d(rng);
    }
    return x;
}

// Every Engine stage switched on, an EQ with a dynamic bell listening to the
// external key, the Track Comp on the external key, Final Trim -3 dB.
ParameterValues engineBusyValues() {
    // Starts from the defaults, so every parameter not listed keeps its default value.
    ParameterValues v = params::defaultValues();
    setBandShape(v, 0, 0, 200.0, 4.0, 1.0);
    setBandShape(v, 1, 1, 120.0, -3.0, 0.7071);
    setBandShape(v, 2, 0, 3000.0, 0.0, 2.0);
    setBand(v, 2, band_slot::kDynamicEnable, 1.0);
    setBand(v, 2, band_slot::kDynamicThreshold, -30.0);
    setBand(v, 2, band_slot::kDynamicRange, -6.0);
    setBand(v, 2, band_slot::kDynamicKey, 1.0);
    setPlain(v, kGateEnable, 1.0);
    setPlain(v, kGateThreshold, -40.0);
    setPlain(v, kTrackEnable, 1.0);
    setPlain(v, kTrackThreshold, -24.0);
    setPlain(v, kTrackRatio, 4.0);
    setPlain(v, kTrackKey, 1.0);
    setPlain(v, kDeEsserEnable, 1.0);
    setPlain(v, kDeEsserThreshold, -40.0);
    setPlain(v, kGlueEnable, 1.0);
    setPlain(v, kGlueThreshold, -24.0);
    setPlain(v, kSmoothEnable, 1.0);
    setPlain(v, kSmoothThreshold, -40.0);
    setPlain(v, kTransientEnable, 1.0);
    setPlain(v, kTransientAttack, 6.0);
    setPlain(v, kTransientSustain, -3.0);
    setPlain(v, params::ids::kFinalTrim, -3.0);
    return v;
}

// Values are set before prepare so that preparation already sees them. EXPECT is used rather than
// ASSERT because gtest's ASSERT macros need a void function.
std::unique_ptr<Engine> preparedEngine(const ParameterValues& v, double rate = kEngineRate) {
    auto e = std::make_unique<Engine>();
    e->setValues(v);
    EXPECT_TRUE(e->prepare(rate));
    return e;
}

std::vector<KeyFrame> keysFor(std::size_t n) {
    const auto k = bursts(n, 99);
    std::vector<KeyFrame> keys(n);
    // The key signal uses its own seed so it differs from any audio made by bursts. The right key
    // is the negated left key.
    for (std::size_t i = 0; i < n; ++i) keys[i] = makeKeyFrame(k[i], -k[i], 2);
    return keys;
}

// An unprepared Engine returns its input unchanged and reports NaN meters. It still stores values
// given through setParameter, and prepare then applies them.
TEST(Engine, UnpreparedPassesFramesAndStoresValues) {
    auto e = std::make_unique<Engine>();
    // No Multiband, no ClipStage and no tap frame are passed, so only the Engine's own stages take
    // part.
    const StereoFrame out = e->processFrame(0.3, -0.7, 2, KeyFrame{}, nullptr, nullptr, false, nullptr);
    EXPECT_EQ(out.left, 0.3);
    EXPECT_EQ(out.right, -0.7);
    for (int b = 0; b < kEqBandCount; ++b) {
        EXPECT_TRUE(std::isnan(e->bandGainMeters()[b]));
        EXPECT_TRUE(std::isnan(e->bandDetectorMeters()[b]));
    }
    e->setParameter(indexOf(params::ids::kFinalTrim), normalized(params::ids::kFinalTrim, -6.0));
    EXPECT_EQ(e->values()[indexOf(params::ids::kFinalTrim)], normalized(params::ids::kFinalTrim, -6.0));
    ASSERT_TRUE(e->prepare(kEngineRate));
    // Right after prepare the trim already sits at its target, 10^(-6/20) ≈ 0.501, with no ramp.
    // The comparison is made as a float.
    EXPECT_FLOAT_EQ(e->finalTrim(), static_cast<float>(std::pow(10.0, -6.0 / 20.0)));
    EXPECT_EQ(e->rampLength(), 240);
}

// Each case checks whether prepare accepts the rate, what rate is then reported, and whether the
// smooth stage is available. Accepted rates run from 8000 to 384000 Hz inclusive, and the smooth
// stage is available only from 32000 Hz up. A fresh Engine that refuses a rate reports 0.
TEST(Engine, PrepareRangeAndSmoothAvailability) {
    const struct {
        double rate;
        bool accepted;
        bool smooth;
    } cases[] = {{7999.0, false, false},   {8000.0, true, false},   {31999.0, true, false},
                 {32000.0, true, true},    {384000.0, true, true},  {384001.0, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        auto e = std::make_unique<Engine>();
        EXPECT_EQ(e->prepare(c.rate), c.accepted);
        EXPECT_EQ(e->sampleRate(), c.accepted ? c.rate : 0.0);
        EXPECT_EQ(e->smoothAvailable(), c.smooth);
    }
    // A refused rate leaves a prepared Engine as it was.
    auto e = preparedEngine(params::defaultValues(), 44100.0);
    // The refused 400000 Hz keeps the earlier 44100 Hz preparation, including its ramp length of
    // 221 rather than the 240 used at 48 kHz.
    EXPECT_FALSE(e->prepare(400000.0));
    EXPECT_EQ(e->sampleRate(), 44100.0);
    EXPECT_EQ(e->rampLength(), 221);
}

// One entry out of range (1.5) or NaN makes setValues drop the whole list, so no part of it is
// applied. A valid list is taken whole, and the stage settings follow it.
TEST(Engine, SetValuesRefusesOutOfRangeLists) {
    auto e = preparedEngine(params::defaultValues());
    ParameterValues v = engineBusyValues();
    v[5] = 1.5;
    e->setValues(v);
    EXPECT_EQ(e->values(), params::defaultValues());
    v[5] = std::nan("");
    e->setValues(v);
    EXPECT_EQ(e->values(), params::defaultValues());
    e->setValues(engineBusyValues());
    EXPECT_EQ(e->values(), engineBusyValues());
    EXPECT_TRUE(e->gate().settings().enabled);
}

// Band 4 is a dynamic shelf. Moving its range from 0.4 to 0.6 crosses zero, which flags band 4
// (mask 16) for redesign and for a dynamic refresh. One processed frame clears the redesign flag.
// Moving from 0.6 to 0.7 stays on the same side, so only the refresh flag is set.
TEST(Engine, DynamicRangeAcrossZeroRedesignsADynamicShelf) {
    ParameterValues v = params::defaultValues();
    setBandShape(v, 4, 1, 150.0, 3.0, 0.7071);
    setBand(v, 4, band_slot::kSlope, 12.0);
    setBand(v, 4, band_slot::kDynamicShelfEnable, 1.0);
    const auto range = static_cast<std::size_t>(params::indexOf(
        static_cast<ParameterId>(params::bandParameterId(4, band_slot::kDynamicRange))));
    v[range] = 0.4;
    auto e = preparedEngine(v);
    EXPECT_EQ(e->eq().redesignBands(), 0u);
    e->setParameter(range, 0.6);
    EXPECT_EQ(e->eq().redesignBands(), 1u << 4);
    EXPECT_EQ(e->eq().dynamicRefreshBands() & (1u << 4), 1u << 4);
    e->processFrame(0.1, 0.1, 2, KeyFrame{}, nullptr, nullptr, false, nullptr);
    EXPECT_EQ(e->eq().redesignBands(), 0u);
    e->setParameter(range, 0.7);
    EXPECT_EQ(e->eq().redesignBands(), 0u);
    EXPECT_EQ(e->eq().dynamicRefreshBands() & (1u << 4), 1u << 4);
}

// The expected mask 0b111 marks bands 0, 1 and 2: the bell, the high shelf and the tilt shelf. The
// low cut in band 3 and the disabled bell in band 4 are left alone.
TEST(Engine, GainScaleRedesignsOnlyEnabledBellsAndShelves) {
    ParameterValues v = params::defaultValues();
    setBandShape(v, 0, 0, 100.0, 3.0, 1.0);   // Bell
    setBandShape(v, 1, 2, 8000.0, 3.0, 0.7);  // High Shelf
    setBandShape(v, 2, 7, 1000.0, 3.0, 0.7);  // Tilt Shelf
    setBandShape(v, 3, 3, 40.0, 0.0, 0.7);    // Low Cut
    setBandShape(v, 4, 0, 500.0, 3.0, 1.0);
    setBand(v, 4, band_slot::kEnable, 0.0);   // a Bell switched off
    auto e = preparedEngine(v);
    e->setParameter(indexOf(24), 0.25);
    EXPECT_EQ(e->eq().redesignBands(), 0b111u);
}

// The busy settings run for 4800 frames first so that every meter holds a live value. Switching
// Chain Bypass on then blanks the meters at once, without another frame being processed.
TEST(Engine, ChainBypassBlanksTheTelemetry) {
    auto e = preparedEngine(engineBusyValues());
    const auto x = bursts(4800, 1);
    for (double s : x) e->processFrame(s, s, 2, KeyFrame{}, nullptr, nullptr, false, nullptr);
    EXPECT_TRUE(std::isfinite(e->gateDetectorLevel()));
    EXPECT_NE(e->trackKeyState(), -1);
    e->setParameter(indexOf(params::ids::kChainBypass), 1.0);
    EXPECT_TRUE(e->chainBypass());
    EXPECT_EQ(e->gateState(), -1);
    EXPECT_EQ(e->trackKeyState(), -1);
    EXPECT_EQ(e->trackGain(), 1.0);
    EXPECT_EQ(e->glueReductionDb(), 0.0f);
    EXPECT_EQ(e->smoothMeter(), 0.0f);
    EXPECT_TRUE(std::isnan(e->gateDetectorLevel()));
    EXPECT_TRUE(std::isnan(e->trackDetectorLevel()));
}

// With the track key off and bands 0 to 2 disabled, the gate and the track comp detect the
// unaltered input. A constant 0.5 therefore reads exactly 0.5 at the gate.
TEST(Engine, TelemetryFollowsTheStages) {
    ParameterValues v = engineBusyValues();
    setPlain(v, kTrackKey, 0.0);
    for (int b = 0; b < 3; ++b) setBand(v, b, band_slot::kEnable, 0.0);  // the gate sees the input itself
    auto e = preparedEngine(v);
    EXPECT_TRUE(std::isnan(e->trackDetectorLevel()));  // not run since configured
    EXPECT_EQ(e->gateState(), -1);                     // detector level NaN after reset
    for (int i = 0; i < 4800; ++i) e->processFrame(0.5, 0.5, 2, KeyFrame{}, nullptr, nullptr, false, nullptr);
    EXPECT_EQ(e->gateState(), 2);  // open, hold counter at 0
    EXPECT_EQ(e->gateDetectorLevel(), 0.5);
    EXPECT_EQ(e->trackKeyState(), 0);
    EXPECT_GT(e->trackDetectorLevel(), 0.4f);
    EXPECT_LT(e->trackGain(), 1.0);
    EXPECT_GT(e->glueReductionDb(), 0.0f);
    // Turning the gate off through setValues resets its detector reading to NaN.
    setPlain(v, kGateEnable, 0.0);
    e->setValues(v);
    EXPECT_TRUE(std::isnan(e->gateDetectorLevel()));
}

// Sending the same value again must not restart the output ramp. The test takes 100 steps, resends
// the value, takes 1 more step, then takes 139 more. That makes 240 steps in all, one full ramp,
// which ends exactly on 10^(-0.6).
TEST(Engine, SameValueTwiceDoesNotRestartARamp) {
    auto e = preparedEngine(params::defaultValues());
    const std::size_t trim = indexOf(params::ids::kFinalTrim);
    const double v = normalized(params::ids::kFinalTrim, -12.0);
    e->setParameter(trim, v);
    for (int i = 0; i < 100; ++i) e->applyOutputRamp({1.0, 1.0}, 2);
    const float mid = e->finalTrim();
    e->setParameter(trim, v);
    e->applyOutputRamp({1.0, 1.0}, 2);
    EXPECT_LT(e->finalTrim(), mid);  // still moving on the same ramp
    for (int i = 0; i < 139; ++i) e->applyOutputRamp({1.0, 1.0}, 2);
    EXPECT_EQ(e->finalTrim(), static_cast<float>(std::pow(10.0, 0.05 * -12.0)));
    // Out-of-range index or value: ignored.
    e->setParameter(657, 0.5);
    e->setParameter(trim, 1.5);
    // After both ignored calls, the trim still holds the value set earlier.
    EXPECT_EQ(e->values()[trim], v);
}

// Final Trim is the fixed chain's last step and never part of a rack stage.
TEST(Engine, FinalTrimOnlyInTheFixedChain) {
    ParameterValues v = params::defaultValues();
    setPlain(v, params::ids::kFinalTrim, -6.0);
    auto e = preparedEngine(v);
    // The expected gain is rounded through float because the Engine stores its trim as a float.
    // The exact products below depend on this.
    const double g = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    const StereoFrame chain = e->processFrame(0.5, -0.25, 2, KeyFrame{}, nullptr, nullptr, false, nullptr);
    EXPECT_EQ(chain.left, 0.5 * g);
    EXPECT_EQ(chain.right, -0.25 * g);
    // These loops rely on the EngineStage values running contiguously from 0 to Transient.
    for (int s = 0; s <= static_cast<int>(EngineStage::Transient); ++s) {
        const StereoFrame out = e->processStage(static_cast<EngineStage>(s), {0.5, -0.25}, 2, KeyFrame{});
        EXPECT_EQ(out.left, 0.5) << s;
        EXPECT_EQ(out.right, -0.25) << s;
    }
    // A channel count of 3 is refused, and the input frame comes back unchanged.
    const StereoFrame bad = e->processStage(EngineStage::Gate, {0.5, -0.25}, 3, KeyFrame{});
    EXPECT_EQ(bad.left, 0.5);
}

// With one channel no Engine stage touches the right sample.
TEST(Engine, MonoPassesTheRightSampleThroughEveryStage) {
    auto e = preparedEngine(engineBusyValues());
    const auto x = bursts(9600, 2);
    const auto keys = keysFor(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The right sample changes by 1e-6 on every frame, so any leak, delay or change to it
        // would fail the equality check.
        const double right = 0.123 + 1e-6 * static_cast<double>(i);
        const StereoFrame out = e->processFrame(x[i], right, 1, keys[i], nullptr, nullptr, false, nullptr);
        ASSERT_EQ(out.right, right) << i;
        for (int s = 0; s <= static_cast<int>(EngineStage::Transient); ++s)
            ASSERT_EQ(e->processStage(static_cast<EngineStage>(s), {x[i], right}, 1, keys[i]).right, right);
    }
}

// The block entries give exactly the frames of the frame entries, for every
// stage, both channel counts, with and without keys, with parameter changes
// between blocks of uneven sizes.
TEST(Engine, BlockEntriesEqualFrameEntries) {
    // Repeats the whole comparison under each level that testing::forEachFeatureLevel runs.
    testing::forEachFeatureLevel([] {
    const std::size_t n = 7000;
    const auto l = bursts(n, 3);
    const auto r = bursts(n, 4);
    const auto keys = keysFor(n);
    // Block sizes cycle through these values. The 0 produces an empty block, which must be
    // harmless.
    const std::size_t sizes[] = {1, 64, 333, 7, 512, 0, 100};
    const std::size_t gainIndex = static_cast<std::size_t>(
        params::indexOf(static_cast<ParameterId>(params::bandParameterId(0, band_slot::kGain))));
    // The frame run applies these changes at frame index i. The block run applies them at each
    // block start. Because 1065 and 3000 are added as block ends, a block starts exactly there, so
    // both runs change on the same frame.
    auto change = [&](Engine& e, std::size_t at) {
        // the same changes at the same frames in both runs
        if (at == 1065) e.setParameter(gainIndex, 0.3);
        if (at == 1065) e.setParameter(indexOf(kGlueThreshold), 0.2);
        if (at == 3000) e.setParameter(indexOf(kTransientAttack), 0.9);
        if (at == 3000) e.setParameter(indexOf(params::ids::kFinalTrim), 0.5);
    };
    for (int channels : {1, 2}) {
        for (const bool withKeys : {false, true}) {
            // s = -1 selects the fixed chain, run through processFrame or processBlock with a
            // Multiband and a ClipStage. The values 0 to Transient select one rack stage each.
            for (int s = -1; s <= static_cast<int>(EngineStage::Transient); ++s) {
                SCOPED_TRACE(::testing::Message() << "channels " << channels << " keys " << withKeys << " stage " << s);
                // Two separate engines with identical values keep one run's filter and detector
                // state from reaching the other.
                auto frames = preparedEngine(engineBusyValues());
                auto blocks = preparedEngine(engineBusyValues());
                std::unique_ptr<detail::Multiband> mbF;
                std::unique_ptr<detail::Multiband> mbB;
                std::unique_ptr<clip::ClipStage> clipF;
                std::unique_ptr<clip::ClipStage> clipB;
                if (s < 0) {  // the fixed chain with its Multiband and Clip
                    MultibandSettings ms;
                    for (auto& b : ms.bands) b.above = {-30.0, 4.0, 1};
                    clip::ClipSettings cs;
                    cs.enabled = true;
                    cs.driveDb = 6.0;
                    for (auto* m : {&mbF, &mbB}) {
                        *m = std::make_unique<detail::Multiband>();
                        // Each run gets its own identically prepared Multiband and ClipStage,
                        // because these objects keep state across frames.
                        ASSERT_TRUE((*m)->prepare(kEngineRate, channels, 240, ms));
                    }
                    for (auto* c : {&clipF, &clipB}) {
                        *c = std::make_unique<clip::ClipStage>();
                        ASSERT_TRUE((*c)->prepare(kEngineRate, channels, 240, cs, true));
                    }
                }
                std::vector<double> expectL(n);
                std::vector<double> expectR(n);
                std::vector<StereoFrame> expectTap(n);
                for (std::size_t i = 0; i < n; ++i) {
                    change(*frames, i);
                    const KeyFrame& key = withKeys ? keys[i] : KeyFrame{};
                    const StereoFrame out =
                        s < 0 ? frames->processFrame(l[i], r[i], channels, key, mbF.get(), clipF.get(), false,
                                                     &expectTap[i])
                              : frames->processStage(static_cast<EngineStage>(s), {l[i], r[i]}, channels, key);
                    expectL[i] = out.left;
                    expectR[i] = out.right;
                }
                // Block ends from the size cycle (an empty block included), cut
                // again where a change falls, so the change lands on its frame.
                std::vector<std::size_t> ends = {1065, 3000};
                // The cycle gives ends 1, 65, 398, 405, 917, 917, 1017 and so on, clamped at n.
                // The repeated 917 is an empty block. The loop stops once an end reaches n.
                for (std::size_t at = 0, k = 0; at < n; ++k) {
                    at = std::min(n, at + sizes[k % std::size(sizes)]);
                    ends.push_back(at);
                }
                std::sort(ends.begin(), ends.end());
                // The block entries process in place, so the output buffers start as copies of the
                // input.
                std::vector<double> gotL = l;
                std::vector<double> gotR = r;
                std::vector<StereoFrame> gotTap(n);
                std::size_t at = 0;
                for (const std::size_t end : ends) {
                    change(*blocks, at);
                    // Without keys the block entry gets a null pointer, while the frame run passes
                    // an empty KeyFrame. The test expects both to give the same result.
                    const KeyFrame* k = withKeys ? keys.data() + at : nullptr;
                    if (s < 0)
                        blocks->processBlock(gotL.data() + at, gotR.data() + at, end - at, channels, k, mbB.get(),
                                             clipB.get(), false, gotTap.data() + at);
                    else
                        blocks->processStageBlock(static_cast<EngineStage>(s), gotL.data() + at, gotR.data() + at,
                                                  end - at, channels, k);
                    at = end;
                }
                // Exact equality is required: the block path must match the frame path bit for
                // bit.
                ASSERT_EQ(gotL, expectL);
                ASSERT_EQ(gotR, expectR);
                if (s < 0)
                    for (std::size_t i = 0; i < n; ++i) {
                        ASSERT_EQ(gotTap[i].left, expectTap[i].left) << i;
                        ASSERT_EQ(gotTap[i].right, expectTap[i].right) << i;
                    }
            }
        }
    }
    });
}

// Every allocation happens before the counter is created: the Engine, the Multiband, the signals,
// the keys and the buffers. Only the processing and parameter calls are measured.
TEST(Engine, ProcessingAndParameterChangesDoNotAllocate) {
    auto e = preparedEngine(engineBusyValues());
    auto mb = std::make_unique<detail::Multiband>();
    ASSERT_TRUE(mb->prepare(kEngineRate, 2, 240, MultibandSettings{}));
    const auto x = bursts(4800, 5);
    const auto keys = keysFor(x.size());
    std::vector<double> l = x;
    std::vector<double> r = x;
    vask::testing::ScopedAllocationCounter counter;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Every 500 frames four parameters get slightly different normalized values, so each call
        // is a real change made during processing.
        if (i % 500 == 0) {
            e->setParameter(indexOf(kGateThreshold), 0.1 + 1e-4 * static_cast<double>(i));
            e->setParameter(indexOf(kTrackRatio), 0.2 + 1e-4 * static_cast<double>(i));
            e->setParameter(indexOf(kDeEsserFrequency), 0.3 + 1e-4 * static_cast<double>(i));
            e->setParameter(indexOf(kTransientTail), 0.4 + 1e-4 * static_cast<double>(i));
        }
        e->processFrame(x[i], x[i], 2, keys[i], mb.get(), nullptr, false, nullptr);
    }
    // Processes in place on l and r after the frame loop, with the same keys and Multiband.
    e->processBlock(l.data(), r.data(), l.size(), 2, keys.data(), mb.get(), nullptr, false, nullptr);
    for (int s = 0; s <= static_cast<int>(EngineStage::Transient); ++s)
        e->processStageBlock(static_cast<EngineStage>(s), l.data(), r.data(), l.size(), 2, keys.data());
    e->update();
    EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace tavro::dsp
