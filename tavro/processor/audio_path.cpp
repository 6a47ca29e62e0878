/*
 * Runs the plugin's audio path. Activation prepares a fixed chain (de-hum, optional noise
 * reduction, the EQ engine with an optional linear-phase EQ, multiband and clip) or leaves the
 * blocks to a running rack, and both are followed by a shared finish of utility, optional limiter,
 * dither, monitor, band audition and meters. Host changes arrive through applyHostParameter, which
 * writes values_ and sets dirty bits that applyDirtySettings later turns into stage settings.
 * Whole value sets cross threads as generation-tagged snapshots in incoming_, applied_ and
 * pending_. processBlock cuts each host block into steps at parameter change points, and
 * processStep moves those samples through scratch buffers while dry copies pass through matching
 * delay lines, so bypass and monitor stay aligned; activation must come before processing, and
 * latency settings change only on the next activation.
 */
#include "tavro/processor/audio_path.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "tavro/dsp/stage_settings.h"
#include "tavro/processor/params/settings_hash.h"
#include "tavro/processor/session/session_signal.h"

namespace tavro::vst3 {

namespace flag = params::latency;

namespace {

// Clamp limit for float output: a finite double beyond float range saturates to this magnitude
// with its sign instead of overflowing the narrowing cast.
constexpr double kMaxFloat = 3.4028234663852886e38;
constexpr double kMaxDouble = std::numeric_limits<double>::max();

// Shared by every AudioPath in the process; each constructor takes the old value plus one, so ids
// start at 1. The id seeds the dither, and relaxed ordering is enough because only distinctness
// matters.
std::atomic<std::uint64_t> instanceCounter{0};

// Maps a parameter id to its position in the dense value array, the index that values_ and the
// engine use.
std::size_t dense(params::ParameterId id) noexcept { return static_cast<std::size_t>(params::indexOf(id)); }

bool inRange(params::ParameterId id, params::ParameterId first, params::ParameterId last) noexcept {
    return id >= first && id <= last;
}

// Ids in these four inclusive spans only mark the multiband settings dirty; they never reach the
// engine's setParameter.
bool multibandParameter(params::ParameterId id) noexcept {
    return inRange(id, 864, 869) || inRange(id, 880, 885) || inRange(id, 888, 893) || inRange(id, 896, 901);
}

// The parameters that change the latency are taken only at activation.
bool latencyParameter(params::ParameterId id) noexcept {
    // applyHostParameter drops these ids outright, so automation never changes them while the path
    // runs.
    return id == 22 || id == 23 || id == 28 || id == 864 || id == 917 || id == 929 || id == 976;
}

// Saturates x to [-limit, limit]; for example, with limit 10, 12 gives 10 and -15 gives -10. A NaN
// would fail both tests and pass through, so callers check finiteness first.
double clampFinite(double x, double limit) noexcept { return x > limit ? limit : x < -limit ? -limit : x; }

// What reaches the host: a finite sample, clamped to the format's range; a
// non-finite one becomes silence, whatever produced it.
template <typename Sample>
Sample outputSample(double x) noexcept {
    // Infinity and NaN are tested before any clamp, so they come out as zero and not as the clamp
    // limit.
    if (!std::isfinite(x)) return Sample{0};
    // A double outside float range cannot be narrowed to float without undefined behaviour, so
    // float output is clamped first; double output needs no clamp because the value is already
    // finite.
    if constexpr (sizeof(Sample) == sizeof(float)) return static_cast<float>(clampFinite(x, kMaxFloat));
    return static_cast<Sample>(x);
}

// The clip settings of the fixed chain, as the values give them.
dsp::clip::ClipSettings fixedClipSettings(const params::ParameterValues& v) noexcept {
    // Both activation and the clip dirty bit read the clip settings through here, so the two paths
    // cannot drift apart.
    return dsp::clip::readClipSettings(v);
}

// Hash of the clip parameters, refreshed each time the clip settings are applied; the fixed-chain
// meters receive it with their readings.
std::uint64_t clipSettingsHash(const params::ParameterValues& v) noexcept {
    return params::settingsHash(v, params::hash_ids::kClip);
}

}  // namespace

// Delay lines that hold the dry signal, the key and the finish-meter records back by each kernel's
// latency, so that signals combined later line up sample for sample. The template argument gives
// each line's capacity; activateChain sets the length in use after checking it against these
// maxima.
struct AudioPath::Lines {
    dsp::RecordDelayLine<StereoFrame, kMaxNoiseLatency> noiseDry;
    dsp::RecordDelayLine<KeyFrame, kMaxNoiseLatency> noiseKey;
    dsp::RecordDelayLine<KeyFrame, kMaxLinearEqLatency> linearKey;
    dsp::RecordDelayLine<StereoFrame, kMaxLinearEqLatency> linearDry;
    dsp::RecordDelayLine<StereoFrame, kMaxMultibandLatency> multibandDry;
    dsp::RecordDelayLine<StereoFrame, kMaxClipLatency> clipDry;
    dsp::RecordDelayLine<FinishMeterRecord, kMaxFinishLatency> finishMeter;
    dsp::RecordDelayLine<StereoFrame, kMaxFinishLatency> finishDry;
    dsp::RecordDelayLine<StereoFrame, kMaxFixedChainLatency> audition;

    // Called on activation and on every processing start, so frames from an earlier run never come
    // out of a line.
    void clear() noexcept {
        noiseDry.clear();
        noiseKey.clear();
        linearKey.clear();
        linearDry.clear();
        multibandDry.clear();
        clipDry.clear();
        finishMeter.clear();
        finishDry.clear();
        audition.clear();
    }
};

// What one block keeps while its samples run.
struct AudioPath::BlockState {
    // From the path's channel count and not from the host block, so a mono path ignores a second
    // host channel.
    bool stereo = true;
    bool inputPresent = false;
    bool outputPresent = false;
    bool keyUsed = false;
    bool telemetryEnabled = false;
    bool offline = false;
    bool floatOutput = true;
    // Decoded from auditionWord_ in processBlock; finishFrame sets it back to -1 when the
    // selection turns out to be invalid.
    std::int32_t auditionStage = -1;  // -1 none, 0 the fixed chain, else a rack node
    // Band index, taken as the word's remainder by 25 minus one; -1 when no band is selected.
    std::int32_t auditionBand = -1;
    const params::ParameterValues* probeValues = nullptr;
    bool probeActive = false;
    // Limiter latency, set only while a rack runs and a limiter exists.
    std::uint64_t probeDelay = 0;
    // Stays true only while every left sample written to the host is exactly zero; processBlock
    // turns the two flags into the block's outputSilence bits.
    bool leftSilent = true;
    bool rightSilent = true;
    // Telemetry of this block: capture on, the EQ and key taps, the rack
    // stage whose meters are shown, and the live signal's capture.
    bool capturing = false;
    bool eqTap = false;
    bool keyTap = false;
    bool smoothAllowed = false;
    dsp::RackStageView view;
    tavro::native::SessionSignal* liveSignal = nullptr;
    bool monitor = false;  // the reference monitor runs this block
};

// Starts from the default values, hands them to the engine, and stores the flags they imply, so
// latency() gives an answer before any activation.
AudioPath::AudioPath()
    : values_(params::defaultValues()),
      instanceId_(instanceCounter.fetch_add(1, std::memory_order_relaxed) + 1),
      engine_(std::make_unique<dsp::Engine>()),
      deHum_(std::make_unique<dsp::detail::DeHum>()),
      clip_(std::make_unique<dsp::clip::ClipStage>()),
      lines_(std::make_unique<Lines>()) {
    engine_->setValues(values_);
    effectiveFlags_.store(params::latencySettingsFlags(values_), std::memory_order_relaxed);
}

AudioPath::~AudioPath() = default;

// ---- activation ----------------------------------------------------------------------------

bool AudioPath::activate(const AudioSetup& setup, std::uint8_t requestedFlags) {
    // Telemetry blocks begun under the previous configuration are never shown.
    telemetry_.beginConfiguration();
    // endConfiguration receives a rate of 0 when activation fails, which leaves the telemetry with
    // no valid rate.
    const bool done = activateChain(setup, requestedFlags);
    telemetry_.endConfiguration(done ? setup.sampleRate : 0.0);
    return done;
}

bool AudioPath::activateChain(const AudioSetup& setup, std::uint8_t requestedFlags) {
    // Prepares every stage in a fixed order and stops at the first failure. The optional kernels
    // are built in locals and replace the members only after all steps have succeeded, and the
    // rack guard undoes the rack's preparation on any later failure.
    const double fs = setup.sampleRate;
    const int channels = setup.channels;
    // Rejects NaN, infinite, zero or negative rates and any channel count other than 1 or 2 before
    // anything is touched.
    if (!(std::isfinite(fs) && fs > 0.0) || (channels != 1 && channels != 2)) return false;
    if (!player_.activate(fs, channels)) return false;
    if (!engine_->prepare(fs)) return false;
    if (!meter_.prepare(fs, channels)) return false;
    correlation_.prepare(fs);

    // The requested flags may lose bits the rate cannot support, so flags, rather than
    // requestedFlags, are what gets written back into the values and stored.
    const std::uint8_t flags = effectiveLatencyFlags(requestedFlags, fs);
    // The rack needs the limiter latency in advance so it can add it when it reports its own.
    const std::uint32_t limiterLatency = (flags & flag::kFinishLimiter) ? finishLimiterLatency(fs) : 0;
    if (!rack_.prepare(fs, channels, setup.offline, limiterLatency)) return false;
    // Any failure from here on takes the rack down again.
    struct RackGuard {
        // The rack is cleared from the guard's destructor on every early return below, unless keep
        // was set at the very end.
        RackMailbox& rack;
        bool keep = false;
        ~RackGuard() {
            if (!keep) rack.clear();
        }
    } rackGuard{rack_};

    // The values always show the configuration that runs.
    params::writeLatencySettings(flags, values_);

    // A 5 ms ramp in samples, rounded to nearest: 48000 Hz gives 240 and 44100 Hz gives 220.5,
    // which lround rounds to 221. Trim, utility, de-hum, noise, multiband, clip and audition all
    // share it.
    const auto ramp = static_cast<int>(std::lround(0.005 * fs));
    if (!trim_.prepare(static_cast<std::uint32_t>(ramp), dsp::plainValue(values_, 944))) return false;
    if (!utility_.prepare(fs, static_cast<std::uint32_t>(ramp), readStereoUtilitySettings(values_))) return false;
    // The notch banks are prepared as a rack stage would be; the fixed chain
    // then follows its own "De-Hum Enable".
    const dsp::DeHumSettings hum = dsp::readDeHumSettings(values_);
    // prepare already receives the settings; setSettings and reset then apply them again and clear
    // the notch state before any audio runs.
    if (!deHum_->prepare(fs, channels, ramp, hum)) return false;
    deHum_->setSettings(hum);
    deHum_->reset();

    // Noise latency counts only when the noise reduction is on; a zero here later makes the noise
    // kernel's preparation fail.
    const std::uint32_t noiseSize = (flags & flag::kNoiseReduction) ? noiseLatency(fs) : 0;
    const std::uint32_t fixed = fixedChainLatency(flags, fs);
    const std::uint32_t linear = (flags & flag::kEqPhase) ? linearEqLatency(values_, fs) : 0;
    // These lengths are checked against the delay-line capacities before any kernel is built, so
    // the setLength calls below always stay within bounds.
    if (linear > kMaxLinearEqLatency || noiseSize > kMaxNoiseLatency || fixed > kMaxFixedChainLatency) return false;

    // The optional kernels, made here and installed only when all succeed.
    std::unique_ptr<dsp::LinearEq> linearEq;
    // Until the moves below these are locals: an early return inside the try destroys them and
    // leaves the previous members untouched.
    std::unique_ptr<dsp::detail::NoiseReduction> noise;
    std::unique_ptr<dsp::detail::Multiband> multiband;
    std::unique_ptr<FinishLimiter> limiter;
    try {
        if (flags & flag::kEqPhase) {
            linearEq = std::make_unique<dsp::LinearEq>();
            // The linear EQ takes the offline flag.
            if (!linearEq->prepare(values_, fs, channels, setup.offline)) return false;
        }
        if (flags & flag::kNoiseReduction) {
            noise = std::make_unique<dsp::detail::NoiseReduction>();
            dsp::RackStageSettings settings;
            // A noise latency of zero counts as a failure here even when prepare itself would
            // succeed.
            if (noiseSize == 0 || !noise->prepare(values_, fs, channels, ramp, settings)) return false;
            // The learned profile is loaded into the new reducer, so a restart does not lose what
            // was learned.
            noiseLearning_.loadInto(*noise);
        }
        if (flags & flag::kMultiband) {
            multiband = std::make_unique<dsp::detail::Multiband>();
            // Built from the current multiband values, so later changes come only through the
            // multiband dirty bit.
            if (!multiband->prepare(fs, channels, ramp, dsp::readMultibandSettings(values_))) return false;
        }
        if (flags & flag::kFinishLimiter) {
            limiter = std::make_unique<FinishLimiter>();
            // A limiter whose latency exceeds the finish lines' capacity is refused, since its dry
            // and meter records could not be delayed to match.
            if (!limiter->prepare(fs, channels) || limiter->latency() > kMaxFinishLatency) return false;
        }
    } catch (...) {
        // The catch is catch-all, so any exception thrown while building a kernel reports failure
        // instead of leaving the function.
        return false;  // allocation or the designer thread: nothing made here survives
    }
    // The clip stage is prepared outside the try, and its quality mode comes from the latency
    // flags rather than from a host parameter.
    if (!clip_->prepare(fs, channels, ramp, fixedClipSettings(values_), (flags & flag::kClipQuality) != 0))
        return false;
    // The same seed is used again at every processing start, so each instance's dither sequence
    // restarts identically while differing from other instances.
    dither_.seed(instanceId_);

    // The point of no return: any old kernels are destroyed as these moves replace them.
    linearEq_ = std::move(linearEq);
    noise_ = std::move(noise);
    multiband_ = std::move(multiband);
    limiter_ = std::move(limiter);

    sampleRate_ = fs;
    channels_ = channels;
    offline_ = setup.offline;
    rampLength_ = ramp;
    fixedLatency_ = fixed;
    // Clearing comes before the new lengths, so no line starts with frames from the previous
    // configuration.
    clearDelayLines();
    lines_->noiseDry.setLength(noiseSize);
    lines_->noiseKey.setLength(noiseSize);
    lines_->linearKey.setLength(linear);
    lines_->linearDry.setLength(linear);
    // The multiband dry line always uses its full capacity while multiband exists, so the delay
    // does not follow the multiband settings.
    lines_->multibandDry.setLength(multiband_ ? kMaxMultibandLatency : 0);
    // The clip dry delay follows the latency the prepared clip stage reports.
    lines_->clipDry.setLength(static_cast<std::size_t>(clip_->latency()));
    lines_->finishMeter.setLength(limiterLatency);
    lines_->finishDry.setLength(limiterLatency);
    // The audition line delays the audition source by the whole fixed-chain latency.
    lines_->audition.setLength(fixed);
    audition_.prepare(fs, ramp);
    auditionServed_ = -1;
    engine_->setValues(values_);
    clipHash_ = clipSettingsHash(values_);
    // Only the finish bit is needed: every other stage has just been prepared with current
    // settings, and finish_ is read only through this bit.
    dirty_ = kDirtyFinish;
    applyDirtySettings();
    // Dither starts off; the first offline frame with a non-zero choice sets its bit depth in
    // finishFrame.
    ditherInForce_ = 0;
    dither_.setBitDepth(0);
    publishedDither_.store(0, std::memory_order_release);
    const bool loudness = dsp::switchOn(values_, 928);
    // A meter that was never prepared has a sample rate of 0 and is left alone; otherwise it is
    // reset only when the switch at id 928 disagrees with its enabled state.
    if (meter_.sampleRate() != 0.0 && meter_.enabled() != loudness) meter_.reset(loudness);

    // Flags are stored before active_ with release, so a reader that sees the path active also
    // sees the flags that go with it.
    effectiveFlags_.store(flags, std::memory_order_release);
    active_.store(true, std::memory_order_release);
    // The applied snapshot now shows the values with the latency settings written into them, still
    // tagged with the last adopted generation.
    applied_.publish(values_, 0, appliedGeneration_.load(std::memory_order_relaxed));
    // Computed after active_ is set, so latency() uses the effective flags and the running rack;
    // the countdown then covers exactly that many output frames.
    reportedLatency_ = latency(flags, fs);
    startupCountdown_ = reportedLatency_;
    // Setting keep is the last step, so the guard clears the rack after any failure above.
    rackGuard.keep = true;
    return true;
}

void AudioPath::deactivate() noexcept {
    // Marked inactive first, so latency(), rackLatencyInForce() and the handovers stop treating
    // the kernels as present before they are freed.
    active_.store(false, std::memory_order_release);
    player_.deactivate();
    rack_.clear();
    auditionWord_.store(0, std::memory_order_release);
    audition_.reset();
    lines_->audition.clear();
    linearEq_.reset();  // stops and joins its designer thread
    noise_.reset();
    multiband_.reset();
    limiter_.reset();
    publishedDither_.store(0, std::memory_order_release);
}

// Active, it counts what runs: the effective flags and the running rack. Inactive, it counts what
// would run: the requested flags and whether a graph exists. The rack path adds the limiter
// latency and the fixed path adds the noise latency. The sum is capped at 0xFFFFFFFF before the
// 32-bit return.
std::uint32_t AudioPath::latency(std::uint8_t requestedFlags, double sampleRate) const noexcept {
    const bool on = active();
    const std::uint8_t flags = on ? effectiveFlags() : requestedFlags;
    const bool rackInPlay = on ? rack_.runningRack() : rack_.hasGraph();
    std::uint64_t total = 0;
    if (rackInPlay) {
        total = on ? rack_.activeLatency() : rack_.requestedLatency();
        if (flags & flag::kFinishLimiter) total += finishLimiterLatency(sampleRate);
    } else {
        total = fixedChainLatency(flags, sampleRate);
        if (flags & flag::kNoiseReduction) total += noiseLatency(sampleRate);
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu));
}

void AudioPath::clearDelayLines() noexcept { lines_->clear(); }

// ---- processing start and stop ------------------------------------------------------------

void AudioPath::startProcessing() noexcept {
    // Resets the state of every stage for a new run without reallocating, and restarts the dither
    // seed and the startup countdown.
    engine_->update();
    capture_.reset();
    lastLimiterValid_ = false;
    if (RackRuntime* runtime = rack_.running()) runtime->resetSignal();
    // Preparing again with the current trim target drops any ramp in progress, so the first sample
    // already has the target gain.
    trim_.prepare(static_cast<std::uint32_t>(rampLength_), trim_.trimDb());  // the gain jumps to its target
    utility_.reset();
    deHum_->reset();
    clip_->reset();
    clearDelayLines();
    if (noise_) noise_->reset();
    if (linearEq_) linearEq_->reset();
    if (multiband_) multiband_->reset();
    if (limiter_) limiter_->reset();
    audition_.reset();
    auditionServed_ = -1;
    correlation_.reset();
    dither_.seed(instanceId_);
    ditherInForce_ = 0;
    lastLimiterGain_ = 1.0;
    startupCountdown_ = reportedLatency_;
}

// Cancels any band audition, finishes the loudness meter when it is enabled, and shows dither as
// off.
void AudioPath::stopProcessing() noexcept {
    auditionWord_.store(0, std::memory_order_release);
    audition_.reset();
    if (meter_.enabled()) meter_.finish();
    publishedDither_.store(0, std::memory_order_release);
}

// ---- parameters -----------------------------------------------------------------------------

void AudioPath::beginBlock() noexcept {
    // Guarded by a non-zero sample rate, since an unprepared meter is not controlled.
    if (meter_.sampleRate() != 0.0) meter_.control(dsp::switchOn(values_, 928));
}

void AudioPath::applyHostParameter(params::DenseIndex index, double value) noexcept {
    // Negative or out-of-range indices are ignored, as are the latency parameters.
    if (index < 0 || static_cast<std::size_t>(index) >= params::kParameterCount) return;
    const auto at = static_cast<std::size_t>(index);
    const params::ParameterId id = params::idAt(at);
    if (latencyParameter(id)) return;

    if (RackRuntime* runtime = rack_.running()) {
        // Parameters that belong to a stage kind are also passed to the running rack's home node,
        // numbered kind plus one; a stage's enable id becomes its bypass, bypassing when the value
        // is 0.
        const std::int32_t kind = params::stageKindOf(id);
        if (kind >= 0) {
            const std::int32_t home = kind + 1;
            const bool taken = id == dsp::stageEnableIds[static_cast<std::size_t>(kind)]
                                   ? runtime->rack.setBypass(home, value == 0.0)
                                   : runtime->rack.setParameter(home, at, value);
            // Kept until the next topology, which then keeps the automated value.
            if (taken) rack_.storePendingHome(at, value);
        }
    }

    // A held-back set is kept current only while one exists, meaning pendingGeneration_ is
    // non-zero; pendingChanged_ asks publishBlockEnd to republish it.
    if (pendingGeneration_ != 0 && pendingValues_[at] != value) {
        pendingValues_[at] = value;
        pendingChanged_ = true;
    }
    // An unchanged value stops here, so repeated automation points set no dirty bits and cause no
    // republish.
    if (values_[at] == value) return;
    values_[at] = value;
    valuesChanged_ = true;
    // The loudness switch is applied at once rather than through a dirty bit, resetting the meter
    // only when its state actually changes.
    if (id == 928) {
        const bool on = value != 0.0;
        if (meter_.sampleRate() != 0.0 && meter_.enabled() != on) meter_.reset(on);
    } else if (inRange(id, 912, 919)) {
        dirty_ |= kDirtyClip;
    } else if (inRange(id, 976, 978)) {
        // Without a noise kernel no bit is set; the next activation prepares the reducer from
        // values_ anyway.
        if (noise_) dirty_ |= kDirtyNoise;
    } else if (inRange(id, 960, 963)) {
        dirty_ |= kDirtyDeHum;
    } else if (inRange(id, 944, 953)) {
        dirty_ |= kDirtyUtility;
    } else if (inRange(id, 929, 932)) {
        dirty_ |= kDirtyFinish;
    } else if (multibandParameter(id)) {
        if (multiband_) dirty_ |= kDirtyMultiband;
    } else {
        // Every id not caught above goes to the engine. Chain bypass also refreshes the clip and
        // finish settings, and static curve changes make the linear EQ redesign its curve.
        engine_->setParameter(at, value);
        if (id == params::ids::kChainBypass) dirty_ |= kDirtyClip | kDirtyFinish;
        if (linearEq_ && dsp::LinearEq::isStaticCurveParameter(id)) linearEq_->markCurveDirty();
    }
}

void AudioPath::applyDirtySettings() noexcept {
    // Each set bit rebuilds that stage's settings from values_ as a whole, so several changes
    // within one step cost a single rebuild.
    if (dirty_ == 0) return;
    if ((dirty_ & kDirtyMultiband) && multiband_) multiband_->setSettings(dsp::readMultibandSettings(values_));
    if (dirty_ & kDirtyClip) {
        clip_->setSettings(fixedClipSettings(values_));
        clipHash_ = clipSettingsHash(values_);
    }
    if (dirty_ & kDirtyFinish) finish_ = readFinishSettings(values_);
    if (dirty_ & kDirtyUtility) {
        trim_.update(dsp::plainValue(values_, 944));
        utility_.update(readStereoUtilitySettings(values_));
    }
    if (dirty_ & kDirtyDeHum) deHum_->setSettings(dsp::readDeHumSettings(values_));
    if ((dirty_ & kDirtyNoise) && noise_) noise_->setParameters(values_);
    // All bits are cleared, including the multiband and noise bits when their kernels are absent.
    dirty_ = 0;
}

// ---- value sets --------------------------------------------------------------------------------

void AudioPath::publishIncoming(const params::ParameterValues& values, const dsp::NoiseProfile& profile,
                                std::uint64_t generation) noexcept {
    // The values are published before the generation is stored with release, so a thread that
    // reads the new generation finds the matching set.
    incoming_.publish(values, &profile, generation);
    incomingGeneration_.store(generation, std::memory_order_release);
}

bool AudioPath::readAppliedValues(params::ParameterValues& values, std::uint64_t& generation) const {
    std::uint64_t revision = 0;  // not used: the generation tells the sets apart
    applied_.read(values, revision, generation);
    return true;
}

// Returns what the host should see as current. Once the applied generation has caught up with the
// handed one, it returns the applied values and the fixed chain's learned profile, or an empty
// profile when none can be read. Otherwise it returns the handed set, replaced by the pending copy
// when that copy belongs to the same generation because it also carries automation. It fails only
// when the handed set cannot be read.
bool AudioPath::readNewestValues(params::ParameterValues& values, dsp::NoiseProfile& profile) const {
    std::uint64_t generation = 0, unusedRevision = 0;
    applied_.read(values, unusedRevision, generation);
    const std::uint64_t handed = incoming_.generation();
    if (generation >= handed) {
        // The fixed chain's profile in force, as noise learning last published it.
        std::uint64_t revision = 0;
        if (!noiseLearning_.readProfile(profile, revision)) profile = dsp::NoiseProfile{};
        return true;
    }
    // A handed set not yet adopted: that one, with the automation it took
    // while waiting for a restart.
    std::uint64_t incomingGeneration = 0;
    if (!incoming_.tryRead(values, &profile, incomingGeneration)) return false;
    params::ParameterValues waiting{};
    std::uint64_t pendingGeneration = 0;
    pending_.read(waiting, unusedRevision, pendingGeneration);
    if (pendingGeneration == incomingGeneration) values = waiting;
    return true;
}

bool AudioPath::adoptPublishedValues(std::uint64_t latencyRequest) noexcept {
    // latencyRequest packs the requested flags in its low 8 bits and the generation they belong to
    // above them; for example, generation 5 with flags 0x03 arrives as (5 << 8) | 3 = 1283.
    const std::uint64_t offered = incoming_.generation();
    const std::uint64_t applied = appliedGeneration_.load(std::memory_order_relaxed);
    const bool on = active();
    const auto requested = static_cast<std::uint8_t>(latencyRequest & 0xFFu);
    // Nothing new has been handed over.
    if (offered == applied) return false;
    // A set already held back stays held, without being read again, while the running flags still
    // differ from the request.
    if (offered == pendingGeneration_ && on && effectiveFlags() != requested) return false;
    std::uint64_t generation = 0;
    if (!incoming_.tryRead(scratchValues_, &scratchProfile_, generation) || generation == applied) return false;
    // Running, the limiter's bit only where the rate gives it a latency;
    // inactive, as requested (the next activation decides).
    const std::uint8_t flags = on ? effectiveLatencyFlags(requested, sampleRate_) : requested;
    // The request must name the generation just read; a set paired with another request's flags is
    // not adopted.
    if (generation != latencyRequest >> 8) return false;
    // While running, a set whose flags differ from those in force cannot take effect without a
    // restart.
    if (on && flags != effectiveFlags()) {
        // Needs a restart: held back, kept current by automation meanwhile.
        if (generation != pendingGeneration_) {
            // The set is copied only the first time it is held, so automation that has already
            // reached pendingValues_ is not overwritten.
            pendingValues_ = scratchValues_;
            pendingGeneration_ = generation;
            pendingChanged_ = true;
        }
        // Held sets report false, so the caller does not treat the values as changed.
        return false;
    }
    // The pending copy wins when it is the same generation, because it includes automation
    // received while waiting.
    values_ = generation == pendingGeneration_ ? pendingValues_ : scratchValues_;
    pendingGeneration_ = 0;
    noiseLearning_.adoptStoredProfile(noise_.get(), scratchProfile_);
    // The adopted set has its latency fields overwritten with the flags actually in force.
    params::writeLatencySettings(flags, values_);
    appliedGeneration_.store(generation, std::memory_order_release);
    engine_->setValues(values_);
    if (linearEq_) linearEq_->markCurveDirty();
    // Every stage is refreshed from the new set; the multiband and noise bits are set only when
    // their kernels exist.
    dirty_ |= kDirtyClip | kDirtyFinish | kDirtyUtility | kDirtyDeHum;
    if (multiband_) dirty_ |= kDirtyMultiband;
    if (noise_) dirty_ |= kDirtyNoise;
    applyDirtySettings();
    return true;
}

std::uint64_t AudioPath::rackLatencyInForce() const noexcept {
    // Returns 0 while inactive; with a running rack, the rack's active latency; otherwise the
    // total latency minus the limiter's share.
    if (!active()) return 0;
    if (rack_.runningRack()) return rack_.activeLatency();
    const std::uint8_t flags = effectiveFlags();
    const std::uint64_t limiter = (flags & flag::kFinishLimiter) ? finishLimiterLatency(sampleRate_) : 0;
    return latency(flags, sampleRate_) - limiter;
}

RackTopologyResult AudioPath::applyRackTopology(std::span<const std::uint8_t> blob, const RackContext& context) {
    // Only a malformed blob gives Invalid; any later refusal gives Refused.
    std::optional<RackGraph> graph = readRackGraph(blob);
    if (!graph) return RackTopologyResult::Invalid;
    params::ParameterValues applied{};
    std::uint64_t generation = 0;
    if (!readAppliedValues(applied, generation)) return RackTopologyResult::Refused;
    dsp::NoiseProfile profile;
    std::uint64_t revision = 0;
    // The rack receives the fixed chain's learned profile, or an empty one; the pointer refers to
    // this local and is only valid during submit.
    if (!noiseLearning_.readProfile(profile, revision)) profile = dsp::NoiseProfile{};
    RackSubmit how;
    how.sampleRate = context.sampleRate;
    how.channels = context.channels;
    how.offline = context.offline;
    // The submission counts as live only when both the context and this path are active.
    how.active = context.active && active();
    how.latencyInForce = rackLatencyInForce();
    how.appliedProfile = &profile;
    return rack_.submit(std::move(*graph), how) ? RackTopologyResult::Applied : RackTopologyResult::Refused;
}

void AudioPath::takeHandOvers(std::uint64_t latencyRequest) noexcept {
    // The rack's mailbox is drained only while active; adoption then runs either way.
    if (active()) rack_.drain();
    if (adoptPublishedValues(latencyRequest)) valuesChanged_ = true;
}

void AudioPath::publishBlockEnd() noexcept {
    // The applied snapshot is published at most once per block, however many values changed during
    // it.
    if (valuesChanged_) {
        applied_.publish(values_, 0, appliedGeneration_.load(std::memory_order_relaxed));
        valuesChanged_ = false;
    }
    if (pendingChanged_) {
        pending_.publish(pendingValues_, 0, pendingGeneration_);
        pendingChanged_ = false;
    }
}

void AudioPath::finishParameterBlock() noexcept {
    // Settings still dirty from the last parameter change are applied, and the meter publishes
    // with ticket 0.
    applyDirtySettings();
    if (meter_.enabled()) meter_.publishBlock(0);
}

void AudioPath::beginNoiseBlock(bool mayRun, bool audioCall) noexcept {
    const std::uint64_t incoming = incomingGeneration();
    const std::uint64_t applied = appliedGeneration_.load(std::memory_order_relaxed);
    RackRuntime* runtime = rack_.running();
    // Fixed-chain learning needs a noise kernel, no running rack, and the handed set already
    // adopted, so a profile is never learned under values about to be replaced.
    noiseLearningAllowed_ = mayRun && noise_ != nullptr && runtime == nullptr && incoming == applied;
    noiseLearning_.beginBlock(noise_.get(), noiseLearningAllowed_, incoming, applied);
    // The rack's noise nodes, in rack order: learning needs the chain on and the node active.
    rackLearningAllowed_ = mayRun && chainActive();
    rackNoiseBlock_ = false;
    // rackNoiseBlock_ records whether the nodes were started, so endNoiseBlock finishes only the
    // blocks that began.
    if (runtime == nullptr || !audioCall) return;
    rackNoiseBlock_ = true;
    for (const auto& record : runtime->noiseNodes) {
        dsp::PreparedNode* node = runtime->rack.node(record->nodeId());
        // Nodes that are missing or have no noise reducer are skipped.
        if (node == nullptr || node->noiseReducer() == nullptr) continue;
        const bool active = runtime->rack.isActive(record->nodeId());
        record->runCommand(*node->noiseReducer(), rackLearningAllowed_ && active, active);
    }
}

void AudioPath::endNoiseBlock() noexcept {
    // The fixed chain's learning block is always ended, with the same permission that began it.
    noiseLearning_.endBlock(noise_.get(), noiseLearningAllowed_, sampleRate_, channels_);
    RackRuntime* runtime = rack_.running();
    // Nothing is finished when begin did not run the nodes or the rack has stopped since.
    if (!rackNoiseBlock_ || runtime == nullptr) return;
    for (const auto& record : runtime->noiseNodes) {
        dsp::PreparedNode* node = runtime->rack.node(record->nodeId());
        if (node == nullptr || node->noiseReducer() == nullptr) continue;
        const bool active = runtime->rack.isActive(record->nodeId());
        record->finishBlock(*node->noiseReducer(), rackLearningAllowed_ && active, active);
    }
}

void AudioPath::publishNoiseStatus(double sampleRate, int channels) noexcept {
    // Reports no reducer while inactive; the second argument is always false.
    noiseLearning_.publishStatus(active() ? noise_.get() : nullptr, false, sampleRate, channels);
}

// The chain counts as active only while the chain bypass value is exactly 0.
bool AudioPath::chainActive() const noexcept { return values_[dense(params::ids::kChainBypass)] == 0.0; }

// ---- the block core -------------------------------------------------------------------------

void AudioPath::process(AudioBlock<float>& block, ParameterCursors& cursors) noexcept { processBlock(block, cursors); }
// Both sample formats share one template, so float and double hosts take the same path and differ
// only in output conversion.
void AudioPath::process(AudioBlock<double>& block, ParameterCursors& cursors) noexcept { processBlock(block, cursors); }

// Runs one host block: decodes the audition selection, starts telemetry and the monitor, processes
// in steps, then reports silence, meters and dither. A step begins at each point where the cursors
// hold a change, applies the changes and dirty settings, and runs until the next change, the block
// end or kStep frames, whichever comes first. For example, a 300-frame block with one change at
// 100 runs from 0 until 100 (in more steps if kStep is smaller) and then from 100.
template <typename Sample>
void AudioPath::processBlock(AudioBlock<Sample>& b, ParameterCursors& cursors) noexcept {
    BlockState st;
    st.stereo = channels_ == 2;
    st.inputPresent = b.input != nullptr;
    st.outputPresent = b.output != nullptr;
    st.keyUsed = b.key != nullptr && b.keyChannels > 0;
    st.telemetryEnabled = b.telemetryEnabled;
    st.offline = b.offline;
    st.floatOutput = sizeof(Sample) == sizeof(float);
    RackRuntime* runtime = rack_.running();
    // Stored for the probe, but only when a rack runs with a limiter.
    if (runtime != nullptr && limiter_) st.probeDelay = limiter_->latency();

    // The band audition: a selection that names a rack node while the fixed
    // chain runs, or the reverse, is cancelled rather than served.
    if (st.telemetryEnabled) {
        // The word packs stage × 25 + band + 1, with 0 meaning none.
        std::uint32_t word = auditionWord_.load(std::memory_order_acquire);
        if (word != 0) {
            // For example, word 53 gives stage 2 and band 53 % 25 − 1 = 2, while word 1 gives
            // stage 0, the fixed chain, with band 0.
            const auto stage = static_cast<std::int32_t>(word / 25);
            if ((stage != 0) != (runtime != nullptr)) {
                // The compare-exchange clears only the word that was read, so a newer selection
                // stored meanwhile survives.
                auditionWord_.compare_exchange_strong(word, 0, std::memory_order_acq_rel);
            } else {
                st.auditionStage = stage;
                st.auditionBand = static_cast<std::int32_t>(word % 25) - 1;
            }
        }
    } else if (auditionWord_.load(std::memory_order_acquire) != 0 || audition_.active()) {
        // With telemetry off, any selection or audition in progress is cancelled and the audition
        // line emptied.
        auditionWord_.store(0, std::memory_order_release);
        audition_.reset();
        lines_->audition.clear();
    }
    // Switching to another stage, or to none, restarts the audition instead of carrying its state
    // over.
    if (st.auditionStage != auditionServed_) {
        audition_.reset();
        auditionServed_ = st.auditionStage;
    }
    beginTelemetryBlock(b, st, runtime);
    // The reference monitor runs in blocks with telemetry; otherwise a
    // monitor that ran is reset.
    st.monitor = st.telemetryEnabled;
    // Every block either begins or skips the monitor, so a monitor that stops being run is reset.
    if (st.monitor)
        player_.beginBlock(b.referenceSlot);
    else
        player_.skipBlock();

    const auto apply = [this](params::DenseIndex dense, double value) { applyHostParameter(dense, value); };
    for (std::int32_t s = 0; s < b.frames;) {
        cursors.applyAt(s, apply);
        applyDirtySettings();
        const std::int32_t next = std::min({cursors.nextChange(s), b.frames, s + kStep});
        processStep(b, st, s, next - s);
        s = next;
    }

    if (st.monitor) player_.endBlock();

    b.outputSilence = 0;
    // Bit 1 reports a silent left channel and bit 2 a silent right one, the latter only in stereo;
    // without output the mask stays 0.
    if (st.outputPresent) b.outputSilence = (st.leftSilent ? 1u : 0u) | (st.stereo && st.rightSilent ? 2u : 0u);
    if (meter_.enabled()) meter_.publishBlock(b.telemetryTicket);
    // The dither depth reached by the end of the block is what readers see.
    publishedDither_.store(ditherInForce_, std::memory_order_release);
}

// Processes count frames starting at start; count never exceeds kStep, the size of the scratch
// buffers. A missing input reads as silence, and mono leaves the right buffer at zero.
template <typename Sample>
void AudioPath::processStep(AudioBlock<Sample>& b, BlockState& st, std::int32_t start, std::int32_t count) noexcept {
    const bool stereo = st.stereo;
    for (std::int32_t i = 0; i < count; ++i) {
        left_[i] = st.inputPresent ? static_cast<double>(b.input[0][start + i]) : 0.0;
        right_[i] = st.inputPresent && stereo ? static_cast<double>(b.input[1][start + i]) : 0.0;
    }
    if (st.keyUsed) {
        keysZero_ = false;
        const bool leftSilent = (b.keySilence & 1u) != 0;
        // With fewer than two key channels the right key counts as silent, so b.key[1] is never
        // read.
        const bool rightSilent = (b.keySilence & 2u) != 0 || b.keyChannels < 2;
        for (std::int32_t i = 0; i < count; ++i) {
            const double kl = leftSilent ? 0.0 : static_cast<double>(b.key[0][start + i]);
            const double kr = rightSilent ? 0.0 : static_cast<double>(b.key[1][start + i]);
            keys_[i] = dsp::makeKeyFrame(kl, kr, b.keyChannels);
        }
        // The key tap copies the key frames as built, before any delay line.
        if (st.keyTap)
            for (std::int32_t i = 0; i < count; ++i) {
                keyLeft_[i] = keys_[i].left;
                keyRight_[i] = keys_[i].right;
            }
    } else if (!keysZero_) {
        // Without a key, keys_ is zeroed once and keysZero_ spares later steps the fill until
        // something writes keys_ again.
        std::fill(keys_, keys_ + kStep, KeyFrame{});
        keysZero_ = true;
    }
    // The dry signal is the input as it arrived: "Chain Bypass" and the
    // monitor's B source hear it untouched, so the trim comes after the copy.
    std::copy(left_, left_ + count, dryLeft_);
    std::copy(right_, right_ + count, dryRight_);
    if (!trim_.transparent())
        for (std::int32_t i = 0; i < count; ++i) trim_.process(left_[i], right_[i], stereo);

    RackRuntime* runtime = rack_.running();
    // The rack and the noise reduction's key line leave delayed keys behind.
    if (runtime != nullptr || noise_) keysZero_ = false;
    // A rack audition passes the node to the rack; stage 0 or none runs the rack unprobed.
    if (runtime != nullptr)
        runRack(*runtime, count, st.auditionStage > 0 ? st.auditionStage : 0, st);
    else
        runFixedChain(count, st);
    // Stage meters are read after the chain has processed this step, so they show its current
    // state.
    if (st.capturing) readStageMeters(st, runtime != nullptr);
    // Probe values are taken from the auditioned node after processing, along with whether it is
    // bypassed.
    if (runtime != nullptr && st.auditionStage > 0) {
        st.probeValues = nullptr;
        const dsp::PreparedNode* node = runtime->rack.node(st.auditionStage);
        if (node != nullptr) {
            st.probeValues = &node->values();
            st.probeActive = !node->bypassed();
        }
    }

    // Read once per step, since parameter changes fall between steps.
    const bool active = chainActive();
    for (std::int32_t i = 0; i < count; ++i) {
        StereoFrame pre;
        // pre receives the dry frame after the finish delay, which capture records as the input.
        const StereoFrame out = finishFrame({left_[i], right_[i]}, {dryLeft_[i], dryRight_[i]}, auditionInput_[i],
                                            active, st, pre);
        StereoFrame written{};
        if (st.outputPresent) {
            // written holds exactly what the host received, after conversion to the sample format,
            // so capture and correlation see the same numbers.
            const Sample l = outputSample<Sample>(out.left);
            b.output[0][start + i] = l;
            st.leftSilent = st.leftSilent && l == Sample{0};
            written.left = static_cast<double>(l);
            if (stereo) {
                const Sample r = outputSample<Sample>(out.right);
                b.output[1][start + i] = r;
                st.rightSilent = st.rightSilent && r == Sample{0};
                // Correlation is fed only in stereo and only with output present.
                correlation_.add(static_cast<double>(l), static_cast<double>(r));
                written.right = static_cast<double>(r);
            }
        }
        if (st.capturing) captureSample(st, i, pre, written);
    }
}

// Runs the fixed chain over the scratch buffers. Each stage with latency also delays the dry copy
// and, where needed, the keys by the same amount, so the dry signal reaches finishFrame aligned
// with the processed one.
void AudioPath::runFixedChain(std::int32_t count, BlockState& st) noexcept {
    const bool telemetryEnabled = st.telemetryEnabled;
    const bool stereo = channels_ == 2;
    Lines& lines = *lines_;
    for (std::int32_t i = 0; i < count; ++i) deHum_->process(left_[i], right_[i], stereo);
    if (noise_) {
        // The noise meters: the frames the reducer aligned, while it reduces.
        const bool metered = st.capturing && st.inputPresent && st.outputPresent && chainActive();
        // The noise meters read only when capture, input, output and an active chain coincide.
        for (std::int32_t i = 0; i < count; ++i) {
            StereoFrame aligned;
            const StereoFrame out = noise_->process({left_[i], right_[i]}, &aligned);
            if (metered && noise_->reducing()) {
                noiseIn_[i] = aligned.left * aligned.left + aligned.right * aligned.right;
                noiseOut_[i] = out.left * out.left + out.right * out.right;
            } else {
                // NaN marks a frame with no noise reading.
                noiseIn_[i] = noiseOut_[i] = std::numeric_limits<double>::quiet_NaN();
            }
            left_[i] = out.left;
            right_[i] = out.right;
            // Dry and key are delayed by the noise latency to match the reducer's output.
            const StereoFrame dry = lines.noiseDry.push({dryLeft_[i], dryRight_[i]});
            dryLeft_[i] = dry.left;
            dryRight_[i] = dry.right;
            keys_[i] = lines.noiseKey.push(keys_[i]);
        }
    }
    // The audition source is taken after noise reduction and delayed by the fixed-chain latency,
    // and only while telemetry is on and the line has a length.
    const bool ringed = telemetryEnabled && lines.audition.length() != 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const StereoFrame in{left_[i], right_[i]};
        auditionInput_[i] = ringed ? lines.audition.push(in) : in;
    }
    dsp::clip::ClipStage* clip = clip_.get();
    // The EQ tap's input is the signal entering the EQ, captured before the linear EQ or the
    // engine changes it.
    if (st.eqTap)
        for (std::int32_t i = 0; i < count; ++i) eqInput_[i] = {left_[i], right_[i]};
    // The linear EQ receives the undelayed keys, and the engine behind it receives them delayed by
    // the linear EQ latency, just as the dry signal is delayed.
    if (linearEq_) {
        for (std::int32_t i = 0; i < count; ++i) {
            delayedKeys_[i] = lines.linearKey.push(keys_[i]);
            const StereoFrame dry = lines.linearDry.push({dryLeft_[i], dryRight_[i]});
            dryLeft_[i] = dry.left;
            dryRight_[i] = dry.right;
        }
        linearEq_->processBlock(values_, left_, right_, static_cast<std::size_t>(count), keys_);
        if (st.eqTap)
            for (std::int32_t i = 0; i < count; ++i) eqOutput_[i] = {left_[i], right_[i]};
        engine_->processChainBlock(left_, right_, static_cast<std::size_t>(count), channels_, delayedKeys_,
                                   multiband_.get(), clip);
    } else {
        // Without a linear EQ the engine runs the whole chain and fills eqOutput_ itself when the
        // tap is on.
        engine_->processBlock(left_, right_, static_cast<std::size_t>(count), channels_, keys_, multiband_.get(), clip,
                              limiter_ != nullptr, st.eqTap ? eqOutput_ : nullptr);
    }
    // Multiband and clip latencies add up: the dry copy passes through both lines in turn.
    if (multiband_ || clip_->latency() != 0) {
        for (std::int32_t i = 0; i < count; ++i) {
            StereoFrame dry{dryLeft_[i], dryRight_[i]};
            if (multiband_) dry = lines.multibandDry.push(dry);
            if (clip_->latency() != 0) dry = lines.clipDry.push(dry);
            dryLeft_[i] = dry.left;
            dryRight_[i] = dry.right;
        }
    }
}

// Runs the running rack over the step in one of three ways: frame by frame with a probe when a
// band is auditioned, frame by frame with an EQ tap and noise meter when a stage is metered, or as
// one block otherwise. Finally it applies the engine's output ramp.
void AudioPath::runRack(RackRuntime& runtime, std::int32_t count, int auditionNode, BlockState& st) noexcept {
    for (std::int32_t i = 0; i < count; ++i) {
        // The runtime delays the dry copy to match the rack.
        const StereoFrame dry = runtime.delayDry({dryLeft_[i], dryRight_[i]});
        dryLeft_[i] = dry.left;
        dryRight_[i] = dry.right;
    }
    if (auditionNode > 0) {
        // A rack band is auditioned: frame by frame, reading the node's input.
        const std::uint64_t delay = limiter_ ? limiter_->latency() : 0;
        // The probe asks the node to report its input, delayed by the limiter latency, as the
        // audition source.
        for (std::int32_t i = 0; i < count; ++i) {
            dsp::RackMeterProbe probe;
            probe.nodeId = auditionNode;
            probe.delay = delay;
            StereoFrame frame{left_[i], right_[i]};
            runtime.rack.process(frame, keys_[i], &probe, nullptr);
            left_[i] = frame.left;
            right_[i] = frame.right;
            // A probe that found no node values gives a silent audition source.
            auditionInput_[i] = probe.values != nullptr ? probe.frame : StereoFrame{};
        }
    } else if (st.capturing && st.view.values != nullptr) {
        // A rack stage is metered: frame by frame, with its EQ tap and noise meter.
        const auto node = static_cast<std::int32_t>(capture_.meterStage());
        // The noise meter is read after each frame and counts only while it is reducing and
        // capture, input, output and an active chain coincide.
        const dsp::RackNoiseMeter* noise = st.view.noiseMeter;
        for (std::int32_t i = 0; i < count; ++i) {
            dsp::RackEqTap tap;
            tap.nodeId = node;
            StereoFrame frame{left_[i], right_[i]};
            runtime.rack.process(frame, keys_[i], nullptr, st.eqTap ? &tap : nullptr);
            left_[i] = frame.left;
            right_[i] = frame.right;
            if (st.eqTap) {
                // An invalid tap yields silent EQ frames.
                eqInput_[i] = tap.valid ? tap.pre : StereoFrame{};
                eqOutput_[i] = tap.valid ? tap.post : StereoFrame{};
            }
            if (noise != nullptr && noise->reducing && st.inputPresent && st.outputPresent && chainActive()) {
                noiseIn_[i] = noise->dry.left * noise->dry.left + noise->dry.right * noise->dry.right;
                noiseOut_[i] = noise->out.left * noise->out.left + noise->out.right * noise->out.right;
            } else {
                noiseIn_[i] = noiseOut_[i] = std::numeric_limits<double>::quiet_NaN();
            }
        }
    } else {
        // The plain path, with nothing to tap.
        runtime.rack.processBlock(left_, right_, keys_, static_cast<std::size_t>(count));
    }
    for (std::int32_t i = 0; i < count; ++i) {
        const StereoFrame out = engine_->applyOutputRamp({left_[i], right_[i]}, channels_);
        left_[i] = out.left;
        right_[i] = out.right;
    }
}

// Finishes one frame in a fixed order: utility, limiter, dither, live signal, audition utility,
// monitor, bypass, band audition and loudness meter. The limiter latency also delays the dry frame
// and the dither record, so all three leave together. It returns the frame for the host and hands
// the delayed dry frame back through delayedDry.
StereoFrame AudioPath::finishFrame(StereoFrame frame, StereoFrame dry, const StereoFrame& auditionSource, bool active,
                                   BlockState& st, StereoFrame& delayedDry) noexcept {
    const bool stereo = st.stereo;
    const bool offline = st.offline;
    utility_.processChain(frame.left, frame.right, stereo);

    // Dither is chosen only offline; real-time output keeps choice 0.
    int choice = offline ? finish_.ditherChoice : 0;
    if (limiter_) {
        const FinishLimiterOutput out = limiter_->process(
            frame, {finish_.ceilingGain, finish_.releaseFactor, finishHeadroom(choice, st.floatOutput)});
        frame = out.output;
        lastLimiterGain_ = out.gain;
        // The dither choice and finish hash are delayed with the audio, so each applies to the
        // frame it was made with; until the limiter's output is valid the choice is 0.
        const FinishMeterRecord record = lines_->finishMeter.push({choice, finish_.hash});
        dry = lines_->finishDry.push(dry);
        choice = out.valid ? record.ditherChoice : 0;
        lastLimiterValid_ = out.valid;
        lastFinishHash_ = record.hash;
    }

    // During the first reportedLatency_ frames after a start, exactly silent frames are not
    // dithered, so the silence filling the latency stays exact; for example, with a latency of 64
    // a frame of zeros at frame 10 stays zero.
    const bool startup = startupCountdown_ > 0;
    if (startupCountdown_ > 0) --startupCountdown_;
    const bool silent = frame.left == 0.0 && (!stereo || frame.right == 0.0);
    // Dither needs output, offline rendering and an active chain.
    if (st.outputPresent && offline && active && !(startup && silent)) {
        if (choice != ditherInForce_) {
            // Choice 1 sets 16 bits, choice 2 sets 24, anything else 0; the depth changes only
            // when the choice does.
            dither_.setBitDepth(choice == 1 ? 16 : choice == 2 ? 24 : 0);
            ditherInForce_ = choice;
        }
        if (ditherInForce_ != 0) {
            frame.left = dither_.quantize(frame.left, 0);
            if (stereo) frame.right = dither_.quantize(frame.right, 1);
        }
    }

    // Meters and the live signal hear the processed frame when active and the delayed dry frame
    // when bypassed.
    const StereoFrame metered = active ? frame : dry;
    delayedDry = dry;
    if (st.liveSignal != nullptr) st.liveSignal->storeFrame(metered.left, st.stereo ? metered.right : 0.0);
    utility_.processAudition(frame.left, frame.right, stereo, st.telemetryEnabled);
    if (st.monitor) {
        // A, the processed output, or B: the aligned input or the reference track.
        const MonitorMode mode = active ? MonitorMode::Normal : MonitorMode::ChainBypass;
        // The monitor reads the reference in normal mode while active and in chain-bypass mode
        // otherwise.
        const ReferenceFrame reference = player_.nextReferenceFrame(mode);
        frame = player_.mix(frame, dry, reference, mode);
    }
    // When bypassed, the host receives the delayed dry frame, overriding the monitor's mix.
    if (!active) frame = dry;

    // Also entered while a cancelled audition is still active, so it can finish.
    if (st.auditionStage >= 0 || audition_.active()) {
        bool valid = false;
        const params::ParameterValues* values = nullptr;
        // A selection is valid only with an active chain, the stage on, a non-zero band value 0,
        // and, in mono, a band value 2 equal to zero.
        if (st.auditionStage >= 0 && st.auditionBand >= 0 && active) {
            values = st.auditionStage == 0 ? &values_ : st.probeValues;
            const bool stageOn = st.auditionStage == 0 ? dsp::switchOn(values_, params::ids::kEqStage) : st.probeActive;
            valid = values != nullptr && stageOn && dsp::bandPlainValue(*values, st.auditionBand, 0) != 0.0 &&
                    (stereo || dsp::bandPlainValue(*values, st.auditionBand, 2) == 0.0);
        }
        // The audition keeps running after becoming invalid while it reports itself active, then
        // with band -1.
        if (valid || audition_.active()) {
            const StereoFrame normal = frame;
            audition_.process(frame, auditionSource, normal, values != nullptr ? *values : values_,
                              valid ? st.auditionBand : -1, channels_);
        }
        if (!valid && st.auditionStage >= 0) {
            // An invalid selection rebuilds its word and clears it only if unchanged; the stage is
            // reset for the rest of this block.
            std::uint32_t word = static_cast<std::uint32_t>(st.auditionStage * 25 + st.auditionBand + 1);
            auditionWord_.compare_exchange_strong(word, 0, std::memory_order_acq_rel);
            st.auditionStage = -1;
        }
    }

    if (meter_.enabled()) {
        // Loudness and true peak are measured on values rounded to float.
        const double l = static_cast<float>(metered.left);
        const double r = static_cast<float>(metered.right);
        meter_.addLoudness(l, stereo ? r : 0.0);
        meter_.addTruePeak(0, l);
        if (stereo) meter_.addTruePeak(1, r);
    }
    return frame;
}

// ---- telemetry ---------------------------------------------------------------------------------

template <typename Sample>
void AudioPath::beginTelemetryBlock(const AudioBlock<Sample>& b, BlockState& st, RackRuntime* runtime) noexcept {
    // Smoothing of the stage meters is allowed only at 32 kHz or more.
    st.smoothAllowed = sampleRate_ >= 32000.0;
    st.capturing = capture_.beginBlock(b.telemetryEnabled, b.telemetryTicket, b.telemetryRequest, b.frames,
                                       sampleRate_, channels_, st.keyUsed ? b.keyChannels : 0);
    if (st.capturing) {
        // Meter stage 0 means the fixed chain; a running rack gives a view of the named node.
        const auto node = static_cast<std::int32_t>(capture_.meterStage());
        if (runtime != nullptr && node != 0) st.view = runtime->rack.stageView(node);
        // With a rack, the EQ tap needs the metered node to be an EQ stage that is not bypassed;
        // the fixed chain always counts as an EQ stage.
        const bool eqStage = runtime == nullptr ||
                             (st.view.values != nullptr && st.view.kind == static_cast<std::int32_t>(dsp::StageKind::Eq) &&
                              !(st.view.bypassed != nullptr && *st.view.bypassed));
        st.eqTap = capture_.eqSource() && st.inputPresent && eqStage;
        st.keyTap = capture_.keySource() && st.keyUsed;
        // Buffers that will not be written this block are reset, so capture never reads frames
        // from an earlier block.
        if (!st.eqTap) std::fill(std::begin(eqInput_), std::end(eqInput_), StereoFrame{});
        std::fill(std::begin(noiseIn_), std::end(noiseIn_), std::numeric_limits<double>::quiet_NaN());
        std::fill(std::begin(noiseOut_), std::end(noiseOut_), std::numeric_limits<double>::quiet_NaN());
    }
    // The live signal: only while another instance reads it.
    tavro::native::SessionSignal* live = b.liveSignal;
    // The live signal is used only when it accepts this block's rate, channels and frame count,
    // with telemetry and output present.
    if (live != nullptr && b.telemetryEnabled && st.outputPresent &&
        live->beginBlock(sampleRate_, channels_, static_cast<int>(b.frames)))
        st.liveSignal = live;
}

void AudioPath::readStageMeters(BlockState& st, bool rack) noexcept {
    StageMeters meters;
    std::uint64_t noiseHash = 0;
    // Rack meters need a stage view; without one the meters stay default and the noise hash 0.
    if (rack) {
        if (st.view.values != nullptr) {
            meters = rackStageMeters(st.view, st.smoothAllowed);
            if (st.view.noiseMeter != nullptr) noiseHash = params::settingsHash(*st.view.values, params::hash_ids::kNoiseReduction);
        }
    } else {
        // The fixed-chain meters carry the clip hash, refreshed whenever clip settings are
        // applied.
        meters = fixedChainMeters(*engine_, multiband_.get(), *clip_, values_, clipHash_, st.smoothAllowed);
        if (noise_) noiseHash = params::settingsHash(values_, params::hash_ids::kNoiseReduction);
    }
    capture_.setMeters(meters, noiseHash);
}

// Pushes one captured frame. Tap pointers point into this path's step buffers at index i and are
// set only for taps that are on. The EQ band meters come from the engine or from the linear EQ's
// dynamics, whichever runs the metered EQ.
void AudioPath::captureSample(const BlockState& st, std::int32_t i, const StereoFrame& pre,
                              const StereoFrame& written) noexcept {
    CaptureSample sample;
    sample.pre = pre;
    sample.post = written;
    if (st.eqTap) {
        sample.eqInput = &eqInput_[i];
        sample.eqOutput = &eqOutput_[i];
    }
    if (st.keyTap) {
        sample.keyLeft = &keyLeft_[i];
        sample.keyRight = &keyRight_[i];
    }
    sample.noiseInputPower = noiseIn_[i];
    sample.noiseOutputPower = noiseOut_[i];

    // With a rack, stage values come from the metered node's view; otherwise from values_.
    FrameSources src;
    src.values = &values_;
    src.stageValues = rack_.running() != nullptr ? st.view.values : &values_;
    const dsp::Engine* eqEngine = nullptr;
    const dsp::LinearEqDynamics* dynamics = nullptr;
    // Without a rack, the linear EQ's dynamics supply the band meters when it exists, otherwise
    // the engine does.
    if (rack_.running() == nullptr) {
        if (linearEq_)
            dynamics = linearEq_->dynamics();
        else
            eqEngine = engine_.get();
    } else if (st.view.values != nullptr && st.view.kind == static_cast<std::int32_t>(dsp::StageKind::Eq)) {
        // A rack EQ node supplies linear dynamics when it has them, otherwise its own engine.
        dynamics = st.view.linearDynamics;
        if (dynamics == nullptr) eqEngine = st.view.engine;
    }
    // Only the dynamics provide a gain spectrum; engine meters leave it unset.
    if (eqEngine != nullptr) {
        src.bandGains = eqEngine->bandGainMeters();
        src.bandDetectors = eqEngine->bandDetectorMeters();
    } else if (dynamics != nullptr) {
        src.bandGains = dynamics->publishedGain();
        src.bandDetectors = dynamics->publishedLevel();
        src.spectralGain = dynamics->gainSpectrum();
        src.spectralCount = dynamics->gainSpectrumBins();
    }
    // NaN means no valid limiter reading: no limiter, or its output is not valid yet.
    src.finishGain = limiter_ && lastLimiterValid_ ? lastLimiterGain_ : std::numeric_limits<double>::quiet_NaN();
    src.finishHash = lastFinishHash_;
    // Correlation is NaN for mono.
    src.correlation = st.stereo ? correlation_.correlation() : std::numeric_limits<float>::quiet_NaN();
    capture_.push(sample, src);
}

}  // namespace tavro::vst3
