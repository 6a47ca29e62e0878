// Known-answer renders of TAVRO's rack kernels driven through their own
// frame entries (golden_render_test.cpp renders them through the Engine and
// the rack), one table: the minimum-phase
// EQ (every band shape, cut slopes, routes, the natural-phase fit, the
// Character saturation, auto gain, dynamic bands on the program and on the
// key, a band redesign crossfade), the Gate in both modes, Track Comp on
// the program and on the key, the De-esser split and wide, Glue, Smooth,
// Transient boosting and cutting, and the clip stage (both shapes, direct
// and oversampled, trims and mix). Each row also changes its settings
// mid-stream (ramps and crossfades) and runs a short generated input; the
// output is compared sample by sample with its fixture
// tests/data/golden/kernel-<row>.golden (README there).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tavro/dsp/clip_stage.h"
#include "tavro/dsp/dynamic_eq.h"
#include "tavro/dsp/dynamics_stages.h"
#include "tavro/dsp/shaping_stages.h"
#include "test_values.h"
#include "testsupport/golden.h"
#include "testsupport/test_signals.h"

namespace tavro::dsp {
namespace {

using testing::setBand;
using testing::setBandShape;
using testing::setPlain;

constexpr double kKernelRate = 48000.0;
constexpr int kKernelRamp = 240;  // lround(0.005 x 48000)
// Each generated channel is kSeconds long, about 14400 frames at this rate. Every event index in
// the table must stay below that length, or render never reaches it.
constexpr double kSeconds = 0.3;

// Chooses the program a row runs. The side-chain key is the same for every kind.
enum class KernelInput { Mix, Bursts, Kick, Sibilant, Hot };

// Three channels of equal length, read frame by frame by render at the same index.
struct KernelSignal {
    std::vector<float> left, right, key;
};

// The generators are deterministic: the noise bursts take fixed seeds, so a changed seed or
// amplitude changes every fixture of the rows that use that input.
KernelSignal makeSignal(KernelInput kind) {
    using namespace vask::testing;
    KernelSignal s;
    switch (kind) {
        case KernelInput::Mix: {
            s.left = sineSweep(kKernelRate, kSeconds, 30.0, 18000.0, 0.3f);
            s.right = sineSweep(kKernelRate, kSeconds, 12000.0, 50.0, 0.25f);
            const auto kick = kickPattern(kKernelRate, kSeconds, 300.0, 0.4f);
            const auto noise = noiseBursts(kKernelRate, kSeconds, 0.04, 0.02, {0.2f, 0.05f}, 11);
            // Indexes kick and noise with the left channel's index, so every generator must return
            // the same length for the same rate and duration. The right channel takes kick minus
            // noise, giving the two channels different side content.
            for (std::size_t i = 0; i < s.left.size(); ++i) {
                s.left[i] += kick[i] + noise[i];
                s.right[i] += kick[i] - noise[i];
            }
            break;
        }
        case KernelInput::Bursts:
            s.left = noiseBursts(kKernelRate, kSeconds, 0.04, 0.03, {0.8f, 0.1f, 0.4f, 0.02f}, 12);
            s.right = noiseBursts(kKernelRate, kSeconds, 0.04, 0.03, {0.3f, 0.6f, 0.01f}, 13);
            break;
        case KernelInput::Kick:
            s.left = kickPattern(kKernelRate, kSeconds, 240.0, 0.9f);
            // The right channel is the left at half level: correlated but unequal, so
            // linked-stereo detection is exercised.
            s.right = s.left;
            for (auto& x : s.right) x *= 0.5f;
            break;
        case KernelInput::Sibilant: {
            s.left = sineSweep(kKernelRate, kSeconds, 1500.0, 14000.0, 0.5f);
            s.right = noiseBursts(kKernelRate, kSeconds, 0.05, 0.02, {0.5f, 0.15f}, 14);
            const auto low = sine(kKernelRate, kSeconds, 200.0, 0.3f);
            for (std::size_t i = 0; i < s.left.size(); ++i) s.left[i] += low[i];
            break;
        }
        case KernelInput::Hot:
            // Peaks above full scale (1.6 and 2.0) feed the clip rows and the Character row.
            s.left = sineSweep(kKernelRate, kSeconds, 80.0, 16000.0, 1.6f);
            s.right = noiseBursts(kKernelRate, kSeconds, 0.05, 0.01, {2.0f, 0.7f}, 15);
            break;
    }
    // The side-chain key: a kick every 0.2 s.
    s.key = kickPattern(kKernelRate, kSeconds, 300.0, 0.8f);
    return s;
}

// One kernel driven frame by frame; event(k) applies the row's k-th change.
class Runner {
public:
    // Rows hand out runners through unique_ptr<Runner>, so destruction goes through the base.
    virtual ~Runner() = default;
    // Processes one frame and returns it. key is a default KeyFrame for rows without a key.
    virtual StereoFrame step(StereoFrame in, const KeyFrame& key) = 0;
    // k counts from 0 in the order of the row's events. Runners that ignore events keep this empty
    // default.
    virtual void event(int) {}
};

// One table entry. A row names its fixture, its input, its channel count and the frames at which
// its changes happen.
struct Row {
    const char* name;
    KernelInput input;
    // When false, only the left output channel is rendered and the right input is fed 0.
    bool stereo;
    bool withKey;
    // Frame indices, ascending. render fires event(k) just before frame events[k]. An index that
    // is out of order is never reached, and it blocks every event after it.
    std::vector<int> events;
    // A factory rather than a runner: each render builds fresh kernel state, and both tests render
    // the same row more than once.
    std::function<std::unique_ptr<Runner>()> make;
};

// --- runners -----------------------------------------------------------------------------

class EqRunner : public Runner {
public:
    // changes[k] lists the (parameter, plain value) pairs that event k applies together.
    EqRunner(bool stereo, ParameterValues v, std::vector<std::vector<std::pair<params::ParameterId, double>>> changes)
        : stereo_(stereo), values_(v), changes_(std::move(changes)) {
        // The EQ is prepared once, with the row's starting values.
        EXPECT_TRUE(eq_->prepare(kKernelRate, values_));
    }
    StereoFrame step(StereoFrame in, const KeyFrame& key) override {
        return eq_->processFrame(in, stereo_, true, key, values_);
    }
    // Each pair is converted from plain to normalized and stored before setParameter is called.
    // setParameter also gets the old normalized value, so the EQ can ramp or crossfade from it.
    // Pairs in one event run in order, so a later pair sees the earlier ones already in values_.
    void event(int k) override {
        for (const auto& [id, plain] : changes_[static_cast<std::size_t>(k)]) {
            const auto index = static_cast<std::size_t>(params::indexOf(id));
            const double previous = values_[index];
            values_[index] = params::toNormalized(id, plain);
            eq_->setParameter(index, previous, values_);
        }
    }

private:
    std::unique_ptr<MinimumPhaseEq> eq_ = std::make_unique<MinimumPhaseEq>();
    bool stereo_;
    ParameterValues values_;
    std::vector<std::vector<std::pair<params::ParameterId, double>>> changes_;
};

// Maps a band number and a band_slot onto its ParameterId through bandParameterId.
params::ParameterId bandId(int band, int slot) {
    return static_cast<params::ParameterId>(params::bandParameterId(static_cast<unsigned>(band), static_cast<unsigned>(slot)));
}

// Drives any stage that returns a per-frame gain, which applyGain then applies to the frame. The
// three stage types differ only in how they are set up and changed, chosen at compile time.
template <class Stage, class Settings>
class GainRunner : public Runner {
public:
    // TrackComp is set up with configure and returns no status. The other stages are prepared with
    // the ramp length, and the test checks that prepare succeeds.
    GainRunner(bool stereo, Settings a, std::vector<Settings> changes) : stereo_(stereo), changes_(std::move(changes)) {
        if constexpr (std::is_same_v<Stage, Gate>) {
            EXPECT_TRUE(stage_.prepare(kKernelRate, kKernelRamp, a));
        } else if constexpr (std::is_same_v<Stage, TrackComp>) {
            stage_.configure(kKernelRate, kKernelRamp, a);
        } else {
            EXPECT_TRUE(stage_.prepare(kKernelRate, kKernelRamp, a));
        }
    }
    StereoFrame step(StereoFrame in, const KeyFrame& key) override {
        double g;
        // Only TrackComp reads the key, through its level and present flag. The other stages
        // ignore it.
        if constexpr (std::is_same_v<Stage, TrackComp>) {
            g = stage_.gain(in.left, in.right, stereo_, key.level, key.present);
        } else {
            g = stage_.gain(in.left, in.right, stereo_);
            (void)key;
        }
        applyGain(in, g, stereo_);
        return in;
    }
    // Transient is reconfigured with the rate on each change. TrackComp's setSettings returns
    // nothing to check; the others' results are expected true.
    void event(int k) override {
        const Settings& s = changes_[static_cast<std::size_t>(k)];
        if constexpr (std::is_same_v<Stage, Transient>) {
            EXPECT_TRUE(stage_.configure(kKernelRate, s));
        } else if constexpr (std::is_same_v<Stage, TrackComp>) {
            stage_.setSettings(s);
        } else {
            EXPECT_TRUE(stage_.setSettings(s));
        }
    }

private:
    Stage stage_;
    bool stereo_;
    std::vector<Settings> changes_;
};

// The De-esser works in place on the frame's two samples.
class DeEsserRunner : public Runner {
public:
    DeEsserRunner(bool stereo, DeEsserSettings a, std::vector<DeEsserSettings> changes)
        : stereo_(stereo), changes_(std::move(changes)) {
        EXPECT_TRUE(stage_.configure(kKernelRate, kKernelRamp, a));
    }
    StereoFrame step(StereoFrame in, const KeyFrame&) override {
        stage_.process(in.left, in.right, stereo_);
        return in;
    }
    void event(int k) override { EXPECT_TRUE(stage_.setSettings(changes_[static_cast<std::size_t>(k)])); }

private:
    DeEsser stage_;
    bool stereo_;
    std::vector<DeEsserSettings> changes_;
};

// Glue takes the whole frame with no stereo flag, and the table uses it only on stereo rows.
class GlueRunner : public Runner {
public:
    GlueRunner(GlueSettings a, std::vector<GlueSettings> changes) : changes_(std::move(changes)) {
        EXPECT_TRUE(stage_.configure(kKernelRate, a));
    }
    StereoFrame step(StereoFrame in, const KeyFrame&) override { return stage_.process(in); }
    void event(int k) override { EXPECT_TRUE(stage_.setSettings(changes_[static_cast<std::size_t>(k)])); }

private:
    Glue stage_;
    std::vector<GlueSettings> changes_;
};

class SmoothRunner : public Runner {
public:
    // The stage starts from fixed reset values rather than a settings struct.
    explicit SmoothRunner(bool stereo) : stereo_(stereo) {
        stage_.prepare(kKernelRate);
        stage_.reset(1.0f, 0.02f, 6.0f);
    }
    StereoFrame step(StereoFrame in, const KeyFrame&) override { return stage_.process(in, stereo_); }
    // Events 0, 1 and 2 map onto the smooth row's three event frames. Each change ramps over
    // kKernelRamp frames: first the threshold, then the maximum reduction, then switching the
    // stage off.
    void event(int k) override {
        if (k == 0) stage_.setThresholdLevel(0.005f, kKernelRamp);
        if (k == 1) stage_.setMaxReduction(12.0f, kKernelRamp);
        if (k == 2) stage_.setEnable(0.0f, kKernelRamp);
    }

private:
    SmoothStage stage_;
    bool stereo_;
};

class ClipRunner : public Runner {
public:
    // Both settings are forced enabled, so every clip row renders the stage on. Every event
    // applies b. A row without events, like clip_rounded_mono, never leaves a.
    ClipRunner(int channels, clip::ClipSettings a, clip::ClipSettings b, bool oversampled) : b_(b) {
        a.enabled = b_.enabled = true;
        EXPECT_TRUE(stage_->prepare(kKernelRate, channels, kKernelRamp, a, oversampled));
    }
    StereoFrame step(StereoFrame in, const KeyFrame&) override { return stage_->process(in); }
    void event(int) override { EXPECT_TRUE(stage_->setSettings(b_)); }

private:
    std::unique_ptr<clip::ClipStage> stage_ = std::make_unique<clip::ClipStage>();
    clip::ClipSettings b_;
};

// --- the table -----------------------------------------------------------------------------

ParameterValues eqShapes() {
    // Starts from the defaults and fills bands 0 to 8 with one shape each, plus a -2 dB trim. The
    // second argument of setBandShape is the shape code the inline comments name.
    ParameterValues v = params::defaultValues();
    setBandShape(v, 0, 3, 35.0, 0.0, 0.7071);  // low cut, 24 dB/oct
    setBand(v, 0, band_slot::kSlope, 24);
    setBandShape(v, 1, 1, 150.0, 4.0, 0.9);     // low shelf
    setBandShape(v, 2, 0, 450.0, -6.0, 2.5);    // bell
    setBandShape(v, 3, 5, 1000.0, 0.0, 6.0);    // notch
    setBandShape(v, 4, 0, 2500.0, 3.0, 1.2);    // bell
    setBandShape(v, 5, 7, 1800.0, 3.0, 0.7071); // tilt shelf
    setBandShape(v, 6, 2, 7000.0, -3.5, 0.8);   // high shelf
    setBandShape(v, 7, 4, 15000.0, 0.0, 0.7071);// high cut, 18 dB/oct (a first-order section)
    setBand(v, 7, band_slot::kSlope, 18);
    setBandShape(v, 8, 8, 3000.0, 0.0, 1.0);    // all pass
    setPlain(v, params::ids::kEqTrim, -2.0);
    return v;
}

// Each of bands 0 to 3 is routed to one channel or to mid or side. The remaining bands add a
// fractional slope, a band pass and a flat tilt.
ParameterValues eqRoutes() {
    ParameterValues v = params::defaultValues();
    setBandShape(v, 0, 0, 300.0, 6.0, 1.0);
    setBand(v, 0, band_slot::kRoute, 1);  // left
    setBandShape(v, 1, 0, 1200.0, -8.0, 2.0);
    setBand(v, 1, band_slot::kRoute, 2);  // right
    setBandShape(v, 2, 2, 4000.0, 5.0, 0.7071);
    setBand(v, 2, band_slot::kRoute, 3);  // mid
    setBandShape(v, 3, 1, 200.0, -6.0, 0.7071);
    setBand(v, 3, band_slot::kRoute, 4);  // side
    setBandShape(v, 4, 3, 90.0, 0.0, 1.2);
    setBand(v, 4, band_slot::kSlope, 42);  // a fractional-order slope
    setBandShape(v, 5, 6, 2500.0, 3.0, 0.5);  // band pass
    setBandShape(v, 6, 7, 700.0, -4.0, 0.7071);  // flat tilt around 700 Hz
    setBand(v, 6, band_slot::kFlatTilt, 1);
    return v;
}

// Built on eqShapes, so this row differs from eq_shapes only by Character and auto gain.
ParameterValues eqCharacter() {
    ParameterValues v = eqShapes();
    setPlain(v, params::ids::kEqCharacter, 1.0);
    setPlain(v, params::ids::kEqAutoGain, 1.0);
    return v;
}

// The same bands as eqShapes with the natural-phase fit switched on.
ParameterValues eqNatural() {
    ParameterValues v = eqShapes();
    setPlain(v, params::ids::kEqNaturalPhase, 1.0);
    return v;
}

// Three dynamic bands. onKey switches band 0 to the key and switches band 1's auto threshold off,
// so the program and key rows share the same bands. Band 1's positive range makes it boost; band 2
// also sets the key filter.
ParameterValues eqDynamic(bool onKey) {
    ParameterValues v = params::defaultValues();
    setBandShape(v, 0, 0, 120.0, -9.0, 1.0);
    setBand(v, 0, band_slot::kDynamicEnable, 1);
    setBand(v, 0, band_slot::kDynamicThreshold, -30.0);
    setBand(v, 0, band_slot::kDynamicRange, -12.0);
    setBand(v, 0, band_slot::kDynamicAttack, 3.0);
    setBand(v, 0, band_slot::kDynamicRelease, 60.0);
    setBand(v, 0, band_slot::kDynamicKey, onKey ? 1.0 : 0.0);
    setBandShape(v, 1, 2, 5000.0, 6.0, 0.7071);
    setBand(v, 1, band_slot::kDynamicEnable, 1);
    setBand(v, 1, band_slot::kDynamicThreshold, -20.0);
    setBand(v, 1, band_slot::kDynamicRange, 9.0);
    setBand(v, 1, band_slot::kDynamicShelfEnable, 1);
    setBand(v, 1, band_slot::kDynamicAutoThreshold, onKey ? 0.0 : 1.0);
    setBandShape(v, 2, 0, 2000.0, 4.0, 3.0);
    setBand(v, 2, band_slot::kDynamicEnable, 1);
    setBand(v, 2, band_slot::kDynamicThreshold, -25.0);
    setBand(v, 2, band_slot::kDynamicRange, -6.0);
    setBand(v, 2, band_slot::kDynamicKeyFilter, 1);
    return v;
}

// Dynamic shelves (a slope above 0): a Low Shelf cutting and a High Shelf
// boosting, both driven to their range.
ParameterValues eqDynamicShelves() {
    ParameterValues v = params::defaultValues();
    setBandShape(v, 0, 1, 300.0, 3.0, 0.7071);
    setBand(v, 0, band_slot::kSlope, 12.0);
    setBand(v, 0, band_slot::kDynamicShelfEnable, 1);
    setBand(v, 0, band_slot::kDynamicThreshold, -30.0);
    setBand(v, 0, band_slot::kDynamicRange, -9.0);
    setBand(v, 0, band_slot::kDynamicAttack, 3.0);
    setBand(v, 0, band_slot::kDynamicRelease, 60.0);
    setBandShape(v, 1, 2, 4000.0, -2.0, 0.7071);
    setBand(v, 1, band_slot::kSlope, 24.0);
    setBand(v, 1, band_slot::kDynamicShelfEnable, 1);
    setBand(v, 1, band_slot::kDynamicThreshold, -36.0);
    setBand(v, 1, band_slot::kDynamicRange, 7.0);
    setBand(v, 1, band_slot::kDynamicAttack, 1.0);
    setBand(v, 1, band_slot::kDynamicRelease, 40.0);
    return v;
}

// Only the mode and threshold vary between rows. expand selects ratio 3 instead of 2, and the
// timings, range and hysteresis stay fixed.
GateSettings gate(bool expand, float threshold) {
    GateSettings s;
    s.enabled = true;
    s.expand = expand;
    s.thresholdDb = threshold;
    s.ratio = expand ? 3.0f : 2.0f;
    s.rangeDb = 40.0f;
    s.attackMs = 1.0f;
    s.holdMs = 15.0f;
    s.releaseMs = 60.0f;
    s.hysteresisDb = 6.0f;
    return s;
}

// The knee, timings, 3 dB makeup and 0.85 mix stay fixed. Rows vary only the key flag, threshold
// and ratio.
TrackCompSettings track(bool key, float threshold, float ratio) {
    TrackCompSettings s;
    s.enabled = true;
    s.externalKey = key;
    s.thresholdDb = threshold;
    s.ratio = ratio;
    s.kneeDb = 6.0f;
    s.attackMs = 4.0f;
    s.releaseMs = 80.0f;
    s.makeupDb = 3.0f;
    s.mix = 0.85f;
    return s;
}

// Threshold and range leave the reduction inside the range, so the ratio is heard.
DeEsserSettings deEsser(bool split, float frequency, float ratio) {
    DeEsserSettings s;
    s.enabled = true;
    s.split = split;
    s.frequencyHz = frequency;
    s.thresholdDb = -22.0f;
    s.ratio = ratio;
    s.rangeDb = 24.0f;
    s.attackMs = 0.5f;
    s.releaseMs = 40.0f;
    return s;
}

// Timings are fixed. Rows vary threshold, ratio and blend.
GlueSettings glue(float threshold, float ratio, float blend) {
    GlueSettings s;
    s.enabled = true;
    s.thresholdDb = threshold;
    s.ratio = ratio;
    s.attackMs = 3.0f;
    s.releaseMs = 150.0f;
    s.blend = blend;
    return s;
}

TransientSettings transient(float attack, float sustain, float onset, float tail) {
    TransientSettings s;
    s.enabled = true;
    s.attackDb = attack;
    s.sustainDb = sustain;
    s.onsetMs = onset;
    s.tailMs = tail;
    return s;
}

// enabled is left at its default, because ClipRunner sets it on both settings.
clip::ClipSettings clipSettings(int shape, double drive, double threshold, double mix, double inTrim, double outTrim) {
    clip::ClipSettings s;
    s.shape = shape;
    s.driveDb = drive;
    s.thresholdDb = threshold;
    s.mix = mix;
    s.inputTrimDb = inTrim;
    s.outputTrimDb = outTrim;
    return s;
}

using Changes = std::vector<std::vector<std::pair<params::ParameterId, double>>>;

// A copy of the settings with enabled cleared. Several rows use it as their last change, to render
// the switch-off with the other values unchanged.
template <class Settings>
Settings disabled(Settings s) {
    s.enabled = false;
    return s;
}

// Built once, on first use. Each name must be unique and a valid gtest name, since it becomes both
// the test name and, with underscores changed to hyphens, the fixture file name.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"eq_shapes", KernelInput::Mix, true, false, {7000},
         [] { return std::make_unique<EqRunner>(true, eqShapes(), Changes{{{bandId(2, band_slot::kFrequency), 900.0}, {bandId(2, band_slot::kGain), 4.0}}}); }},
        {"eq_routes_slope", KernelInput::Mix, true, false, {6000},
         [] { return std::make_unique<EqRunner>(true, eqRoutes(), Changes{{{bandId(4, band_slot::kSlope), 60.0}}}); }},
        {"eq_character_auto_gain", KernelInput::Hot, true, false, {7000},
         [] { return std::make_unique<EqRunner>(true, eqCharacter(), Changes{{{params::ids::kEqCharacter, 2.0}}}); }},
        // the stage switched off and on with Character and auto gain running:
        // both follow the stage's ramp from its first step
        {"eq_character_stage_off_and_on", KernelInput::Hot, true, false, {5000, 8000},
         [] { return std::make_unique<EqRunner>(true, eqCharacter(), Changes{{{params::ids::kEqStage, 0.0}}, {{params::ids::kEqStage, 1.0}}}); }},
        {"eq_natural_phase", KernelInput::Mix, true, false, {},
         [] { return std::make_unique<EqRunner>(true, eqNatural(), Changes{}); }},
        {"eq_dynamic_program", KernelInput::Mix, true, false, {8000},
         [] { return std::make_unique<EqRunner>(true, eqDynamic(false), Changes{{{bandId(0, band_slot::kDynamicThreshold), -40.0}}}); }},
        {"eq_dynamic_key_mono", KernelInput::Bursts, false, true, {},
         [] { return std::make_unique<EqRunner>(false, eqDynamic(true), Changes{}); }},
        {"eq_dynamic_shelves", KernelInput::Mix, true, false, {},
         [] { return std::make_unique<EqRunner>(true, eqDynamicShelves(), Changes{}); }},
        // the shelves' ranges moved just across 0 dB (cut to +1 dB, boost to
        // -0.5 dB, then back the other way): each takes the offset design of
        // its new direction
        {"eq_dynamic_shelves_cross", KernelInput::Mix, true, false, {5000, 10000},
         [] { return std::make_unique<EqRunner>(true, eqDynamicShelves(), Changes{{{bandId(0, band_slot::kDynamicRange), 1.0}, {bandId(1, band_slot::kDynamicRange), -0.5}},
                                                                                   {{bandId(0, band_slot::kDynamicRange), -0.5}, {bandId(1, band_slot::kDynamicRange), 1.0}}}); }},
        // a dynamic EQ whose stage is switched off and on (the bands' gain
        // computers start again), then a dynamic bell moved (its crossfade)
        // and another's dynamics switched off (its fade)
        {"eq_dynamic_stage_off_and_on", KernelInput::Mix, true, false, {4000, 6000, 9000, 11500},
         [] { return std::make_unique<EqRunner>(true, eqDynamic(false), Changes{{{params::ids::kEqStage, 0.0}}, {{params::ids::kEqStage, 1.0}},
                                                                                {{bandId(0, band_slot::kFrequency), 200.0}}, {{bandId(2, band_slot::kDynamicEnable), 0.0}}}); }},
        {"gate_gate", KernelInput::Bursts, true, false, {7200, 11000},
         [] { return std::make_unique<GainRunner<Gate, GateSettings>>(true, gate(false, -24.0f), std::vector{gate(false, -12.0f), disabled(gate(false, -12.0f))}); }},
        {"gate_expand_mono", KernelInput::Bursts, false, false, {7200},
         [] { return std::make_unique<GainRunner<Gate, GateSettings>>(false, gate(true, -20.0f), std::vector{gate(false, -20.0f)}); }},
        {"track_comp_program", KernelInput::Kick, true, false, {6000, 11000},
         [] { return std::make_unique<GainRunner<TrackComp, TrackCompSettings>>(true, track(false, -20.0f, 4.0f), std::vector{track(false, -30.0f, 8.0f), disabled(track(false, -30.0f, 8.0f))}); }},
        {"track_comp_key", KernelInput::Mix, true, true, {8000},
         [] { return std::make_unique<GainRunner<TrackComp, TrackCompSettings>>(true, track(true, -18.0f, 3.0f), std::vector{track(false, -18.0f, 3.0f)}); }},
        {"de_esser_split", KernelInput::Sibilant, true, false, {7000, 12000},
         [] { return std::make_unique<DeEsserRunner>(true, deEsser(true, 6000.0f, 3.0f), std::vector{deEsser(false, 6000.0f, 2.0f), disabled(deEsser(false, 6000.0f, 2.0f))}); }},
        {"de_esser_wide_mono", KernelInput::Sibilant, false, false, {7000},
         [] { return std::make_unique<DeEsserRunner>(false, deEsser(false, 4500.0f, 4.0f), std::vector{deEsser(false, 9000.0f, 4.0f)}); }},
        // switched off and on again: the filter and detector start from rest
        {"de_esser_off_and_on", KernelInput::Sibilant, true, false, {4000, 8000},
         [] { return std::make_unique<DeEsserRunner>(true, deEsser(true, 6000.0f, 3.0f), std::vector{disabled(deEsser(true, 6000.0f, 3.0f)), deEsser(true, 6000.0f, 3.0f)}); }},
        {"glue", KernelInput::Mix, true, false, {7000, 11000},
         [] { return std::make_unique<GlueRunner>(glue(-24.0f, 4.0f, 0.8f), std::vector{glue(-16.0f, 2.0f, 1.0f), disabled(glue(-16.0f, 2.0f, 1.0f))}); }},
        {"smooth", KernelInput::Sibilant, true, false, {4000, 8000, 12000},
         [] { return std::make_unique<SmoothRunner>(true); }},
        {"transient_boost", KernelInput::Kick, true, false, {7000},
         [] { return std::make_unique<GainRunner<Transient, TransientSettings>>(true, transient(8.0f, -5.0f, 10.0f, 100.0f), std::vector{transient(-6.0f, 6.0f, 25.0f, 300.0f)}); }},
        {"transient_cut_mono", KernelInput::Mix, false, false, {5000, 10000},
         [] { return std::make_unique<GainRunner<Transient, TransientSettings>>(false, transient(-9.0f, 4.0f, 6.0f, 40.0f), std::vector{disabled(transient(-9.0f, 4.0f, 6.0f, 40.0f)), transient(-9.0f, 4.0f, 6.0f, 40.0f)}); }},
        {"clip_hard_direct", KernelInput::Hot, true, false, {7000},
         [] { return std::make_unique<ClipRunner>(2, clipSettings(0, 6.0, -3.0, 1.0, 0.0, 0.0), clipSettings(0, 12.0, -6.0, 0.6, 2.0, -3.0), false); }},
        {"clip_rounded_oversampled", KernelInput::Hot, true, false, {7000},
         [] { return std::make_unique<ClipRunner>(2, clipSettings(1, 9.0, -2.0, 0.9, -3.0, 1.0), clipSettings(0, 3.0, -1.0, 1.0, 0.0, 0.0), true); }},
        // the drive moved from the very first frame, so the curve's step
        // starts from the cleared filters' last sample
        {"clip_hard_oversampled_from_start", KernelInput::Hot, true, false, {0},
         [] { return std::make_unique<ClipRunner>(2, clipSettings(0, 6.0, -6.0, 1.0, 0.0, 0.0), clipSettings(0, 12.0, -6.0, 1.0, 0.0, 0.0), true); }},
        {"clip_rounded_mono", KernelInput::Mix, false, false, {},
         [] { return std::make_unique<ClipRunner>(1, clipSettings(1, 9.0, -9.0, 1.0, 0.0, 2.0), clipSettings(1, 9.0, -9.0, 1.0, 0.0, 2.0), false); }},
    };
    // ValuesIn copies the rows, and each row's make lambda captures nothing, so the copies behave
    // alike.
    return table;
}

// Renders the row; with `poison` some input samples are replaced (NaN on
// both channels, +inf and -inf), with `silenced` the same samples are 0.
enum class Holes { None, Poison, Silence };

// Input holes fall on frames where i % 997 == 500 (500, 1497, 2494, …) or where i % 1999 == 1000
// (1000, 2999, 4998, …). The first test wins if both match.
vask::testing::GoldenRender render(const Row& row, Holes holes = Holes::None) {
    KernelSignal s = makeSignal(row.input);
    if (holes != Holes::None) {
        const bool poison = holes == Holes::Poison;
        for (std::size_t i = 0; i < s.left.size(); ++i) {
            if (i % 997 == 500) {
                // NaN goes on both channels at once.
                s.left[i] = s.right[i] = poison ? std::nanf("") : 0.0f;
            } else if (i % 1999 == 1000) {
                // Opposite infinities on the two channels, so each channel meets a different sign.
                s.left[i] = poison ? INFINITY : 0.0f;
                s.right[i] = poison ? -INFINITY : 0.0f;
            }
        }
    }
    auto runner = row.make();
    vask::testing::GoldenRender out;
    out.sampleRate = kKernelRate;
    // One output channel for mono rows, two for stereo, each as long as the input.
    out.channels.assign(row.stereo ? 2 : 1, std::vector<float>(s.left.size()));
    std::size_t next = 0;
    for (std::size_t i = 0; i < s.left.size(); ++i) {
        while (next < row.events.size() && static_cast<std::size_t>(row.events[next]) == i) runner->event(static_cast<int>(next++));
        // The key frame is built from the key sample and half of it. Rows without a key get a
        // default KeyFrame.
        const KeyFrame key = row.withKey ? makeKeyFrame(s.key[i], 0.5 * s.key[i], 2) : KeyFrame{};
        const StereoFrame y = runner->step({s.left[i], row.stereo ? s.right[i] : 0.0}, key);
        // Narrowed to float to match the fixture's sample format.
        out.channels[0][i] = static_cast<float>(y.left);
        if (row.stereo) out.channels[1][i] = static_cast<float>(y.right);
    }
    return out;
}

class TavroGolden : public ::testing::TestWithParam<Row> {};

TEST_P(TavroGolden, MatchesItsFixture) {
    const Row& row = GetParam();
    vask::testing::GoldenOptions options;
    options.stride = 20;
    std::string file = row.name;
    // For example, "eq_shapes" reads kernel-eq-shapes.golden.
    std::replace(file.begin(), file.end(), '_', '-');
    EXPECT_TRUE(vask::testing::matchesGolden("tavro/dsp/tests/data/golden/kernel-" + file + ".golden", render(row),
                                             options));
}

// Non-finite input samples count as silence for every kernel's detectors
// and filters: every other frame comes out as if they had been 0. The frame
// itself is 0 or, where a kernel passes the frame through at unity, the
// input as it came.
TEST_P(TavroGolden, NonFiniteSamplesCountAsSilence) {
    // Two fresh renders of the same row, one with non-finite holes and one with zeros in the same
    // places.
    const auto poisoned = render(GetParam(), Holes::Poison);
    const auto silenced = render(GetParam(), Holes::Silence);
    for (std::size_t c = 0; c < poisoned.channels.size(); ++c)
        for (std::size_t i = 0; i < poisoned.channels[c].size(); ++i) {
            const float p = poisoned.channels[c][i], z = silenced.channels[c][i];
            // At a hole frame, the poisoned output may equal the silenced one or be non-finite,
            // where a kernel passes the sample through. Every other frame must match exactly, so a
            // non-finite sample may leave no trace in any kernel's state. ASSERT stops at the
            // first mismatch.
            if (i % 997 == 500 || i % 1999 == 1000)
                ASSERT_TRUE(p == z || !std::isfinite(p)) << "channel " << c << " frame " << i << ": " << p;
            else
                ASSERT_EQ(p, z) << "channel " << c << " frame " << i;
        }
}

// Test names come from Row::name.
INSTANTIATE_TEST_SUITE_P(Table, TavroGolden, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tavro::dsp
