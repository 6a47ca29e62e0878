/*
 * Builds one rack kernel per stage kind and sums the latencies the stages report. Each kernel
 * adapts a DSP object to RackKernel. process handles one frame, and processBlock runs the same
 * per-frame call over the arrays in place. setParameter rereads the whole parameter set, except
 * EngineKernel, which forwards single values. Engine-based stages run a full Engine with the
 * stage's own enable parameter forced on, and later changes to it are ignored. The factories here
 * allocate with nothrow new and return nullptr when allocation or preparation fails.
 */
#include "tavro/dsp/stage_factory.h"

#include <new>

#include "tavro/dsp/clip_stage.h"
#include "tavro/dsp/de_hum.h"
#include "tavro/dsp/multiband.h"
#include "tavro/dsp/noise_reduction.h"

namespace tavro::dsp {
namespace {

// Accepts 8000 to 384000 Hz; NaN fails both comparisons.
constexpr bool rateSupported(double rate) noexcept { return rate >= 8000.0 && rate <= 384000.0; }

std::size_t denseOf(ParameterId id) noexcept { return static_cast<std::size_t>(params::indexOf(id)); }

// Runs one stage of a whole Engine; its own enable parameter is ignored.
class EngineKernel final : public RackKernel {
public:
    // enableId_ names the parameter this kernel keeps forced on.
    EngineKernel(EngineStage stage, int channels, ParameterId enableId) noexcept
        : stage_(stage), channels_(channels), enableId_(enableId) {}

    StereoFrame process(StereoFrame frame, const KeyFrame& key) noexcept override {
        return engine_.processStage(stage_, frame, channels_, key);
    }
    void processBlock(double* left, double* right, std::size_t frames, const KeyFrame* keys) noexcept override {
        engine_.processStageBlock(stage_, left, right, frames, channels_, keys);
    }
    void setParameter(std::size_t index, const ParameterValues* values) noexcept override {
        // Drops null values, out-of-range indices and the stage's own enable parameter, so the
        // enable set to 1 in engineKernel stays at 1.
        if (values == nullptr || index >= params::kParameterCount || params::idAt(index) == enableId_) return;
        engine_.setParameter(index, (*values)[index]);
    }
    void reset() noexcept override { engine_.update(); }
    void describe(RackStageView& view) const noexcept override { view.engine = &engine_; }

    Engine& engine() noexcept { return engine_; }

private:
    Engine engine_;
    EngineStage stage_;
    int channels_;
    ParameterId enableId_;
};

class DeHumKernel final : public RackKernel {
public:
    // Only a channel count of 2 is stereo; any other count runs the de-hum in mono.
    explicit DeHumKernel(int channels) noexcept : stereo_(channels == 2) {}

    StereoFrame process(StereoFrame frame, const KeyFrame&) noexcept override {
        deHum_.process(frame.left, frame.right, stereo_);
        return frame;
    }
    void processBlock(double* left, double* right, std::size_t frames, const KeyFrame*) noexcept override {
        for (std::size_t i = 0; i < frames; ++i) deHum_.process(left[i], right[i], stereo_);
    }
    void setParameter(std::size_t, const ParameterValues* values) noexcept override {
        // Every change rereads the full de-hum settings; the index is ignored.
        if (values != nullptr) deHum_.setSettings(settingsOf(*values));
    }
    void reset() noexcept override { deHum_.reset(); }

    // enabled is forced true, so a de-hum stage in the rack processes whatever its own switch
    // holds.
    static DeHumSettings settingsOf(const ParameterValues& values) noexcept {
        DeHumSettings s = readDeHumSettings(values);
        s.enabled = true;
        return s;
    }
    detail::DeHum& deHum() noexcept { return deHum_; }

private:
    detail::DeHum deHum_;
    bool stereo_;
};

class NoiseReductionKernel final : public RackKernel {
public:
    StereoFrame process(StereoFrame frame, const KeyFrame&) noexcept override { return reducer_.process(frame); }
    void processBlock(double* left, double* right, std::size_t frames, const KeyFrame*) noexcept override {
        for (std::size_t i = 0; i < frames; ++i) {
            const StereoFrame out = reducer_.process({left[i], right[i]});
            left[i] = out.left;
            right[i] = out.right;
        }
    }
    // Amount and limit are applied together when both lie in range.
    void setParameter(std::size_t, const ParameterValues* values) noexcept override {
        if (values != nullptr) reducer_.setParameters(*values);
    }
    void reset() noexcept override { reducer_.reset(); }
    // Exposes the reducer as an opaque pointer.
    const void* noiseState() const noexcept override { return &reducer_; }

    detail::NoiseReduction& reducer() noexcept { return reducer_; }

private:
    detail::NoiseReduction reducer_;
};

class MultibandKernel final : public RackKernel {
public:
    StereoFrame process(StereoFrame frame, const KeyFrame&) noexcept override {
        multiband_.process(frame.left, frame.right);
        return frame;
    }
    void processBlock(double* left, double* right, std::size_t frames, const KeyFrame*) noexcept override {
        for (std::size_t i = 0; i < frames; ++i) multiband_.process(left[i], right[i]);
    }
    void setParameter(std::size_t, const ParameterValues* values) noexcept override {
        // Every change rereads the full multiband settings; the index is ignored.
        if (values != nullptr) multiband_.setSettings(readMultibandSettings(*values));
    }
    void reset() noexcept override { multiband_.reset(); }
    void describe(RackStageView& view) const noexcept override { view.multiband = &multiband_; }

    detail::Multiband& multiband() noexcept { return multiband_; }

private:
    detail::Multiband multiband_;
};

class ClipKernel final : public RackKernel {
public:
    StereoFrame process(StereoFrame frame, const KeyFrame&) noexcept override { return clip_.process(frame); }
    void processBlock(double* left, double* right, std::size_t frames, const KeyFrame*) noexcept override {
        for (std::size_t i = 0; i < frames; ++i) {
            const StereoFrame out = clip_.process({left[i], right[i]});
            left[i] = out.left;
            right[i] = out.right;
        }
    }
    void setParameter(std::size_t, const ParameterValues* values) noexcept override {
        if (values != nullptr) clip_.setSettings(settingsOf(*values));
    }
    void reset() noexcept override { clip_.reset(); }
    void describe(RackStageView& view) const noexcept override { view.clip = &clip_; }

    // As with de-hum, enabled is forced true for a clip stage in the rack.
    static clip::ClipSettings settingsOf(const ParameterValues& values) noexcept {
        clip::ClipSettings s = clip::readClipSettings(values);
        s.enabled = true;
        return s;
    }
    clip::ClipStage& clip() noexcept { return clip_; }

private:
    clip::ClipStage clip_;
};

// Settings, rate and ramp are checked before allocation, and any failure yields nullptr. The
// derived pointer converts to the base on return.
std::unique_ptr<RackKernel> makeDeHum(const RackStageSettings& settings, double rate, int channels, int ramp) {
    const DeHumSettings s = DeHumKernel::settingsOf(settings.values);
    if (!rateSupported(rate) || ramp < 0 || !s.isValid()) return nullptr;
    std::unique_ptr<DeHumKernel> kernel(new (std::nothrow) DeHumKernel(channels));
    if (!kernel || !kernel->deHum().prepare(rate, channels, ramp, s)) return nullptr;
    return kernel;
}

std::unique_ptr<RackKernel> makeNoiseReduction(const RackStageSettings& settings, double rate, int channels, int ramp) {
    // Makes no checks of its own. The reducer's prepare receives the values and the full stage
    // settings and decides whether to accept them.
    std::unique_ptr<NoiseReductionKernel> kernel(new (std::nothrow) NoiseReductionKernel);
    if (!kernel || !kernel->reducer().prepare(settings.values, rate, channels, ramp, settings)) return nullptr;
    return kernel;
}

std::unique_ptr<RackKernel> makeMultiband(const RackStageSettings& settings, double rate, int channels, int ramp) {
    std::unique_ptr<MultibandKernel> kernel(new (std::nothrow) MultibandKernel);
    if (!kernel || !kernel->multiband().prepare(rate, channels, ramp, readMultibandSettings(settings.values)))
        return nullptr;
    return kernel;
}

std::unique_ptr<RackKernel> makeClip(const RackStageSettings& settings, double rate, int channels, int ramp) {
    // Accepts only mono or stereo, a supported rate and a non-negative ramp before allocating. The
    // oversampling flag is read from the values separately from the settings.
    if ((channels != 1 && channels != 2) || !rateSupported(rate) || ramp < 0) return nullptr;
    std::unique_ptr<ClipKernel> kernel(new (std::nothrow) ClipKernel);
    if (!kernel) return nullptr;
    if (!kernel->clip().prepare(rate, channels, ramp, ClipKernel::settingsOf(settings.values),
                                clip::readClipOversampled(settings.values)))
        return nullptr;
    return kernel;
}

bool linearPhaseOn(const ParameterValues& values) noexcept { return switchOn(values, params::ids::kEqPhase); }

}  // namespace

// values is taken by value, so forcing the enable on does not alter the caller's set. A negative
// index, meaning an unknown id, leaves the values as they are. The values are set before prepare,
// so preparation sees them; a failed prepare yields nullptr.
std::unique_ptr<RackKernel> engineKernel(EngineStage stage, unsigned enableId, ParameterValues values,
                                         double sampleRate, int channels) {
    const params::DenseIndex enable = params::indexOf(enableId);
    if (enable >= 0) values[static_cast<std::size_t>(enable)] = 1.0;
    std::unique_ptr<EngineKernel> kernel(new (std::nothrow) EngineKernel(stage, channels, enableId));
    if (!kernel) return nullptr;
    kernel->engine().setValues(values);
    if (!kernel->engine().prepare(sampleRate)) return nullptr;
    return kernel;
}

std::unique_ptr<RackKernel> makeStage(const RackStageSettings& settings, double sampleRate, int channels,
                                      int rampLength, bool offline) {
    const ParameterValues& v = settings.values;
    // An EQ with its linear-phase switch on goes to linearKernel, the only path that uses offline.
    // Otherwise the EQ takes kEqStage as its enable id, and the other Engine stages look up
    // stageEnableIds by kind. A kind outside the enumeration falls through to nullptr.
    switch (static_cast<StageKind>(settings.kind)) {
        case StageKind::DeHum:
            return makeDeHum(settings, sampleRate, channels, rampLength);
        case StageKind::NoiseReduction:
            return makeNoiseReduction(settings, sampleRate, channels, rampLength);
        case StageKind::Eq:
            if (linearPhaseOn(v)) return linearKernel(v, sampleRate, channels, offline);
            return engineKernel(EngineStage::Eq, params::ids::kEqStage, v, sampleRate, channels);
        case StageKind::Gate:
            return engineKernel(EngineStage::Gate, stageEnableIds[settings.kind], v, sampleRate, channels);
        case StageKind::TrackComp:
            return engineKernel(EngineStage::TrackComp, stageEnableIds[settings.kind], v, sampleRate, channels);
        case StageKind::DeEsser:
            return engineKernel(EngineStage::DeEsser, stageEnableIds[settings.kind], v, sampleRate, channels);
        case StageKind::Multiband:
            return makeMultiband(settings, sampleRate, channels, rampLength);
        case StageKind::Glue:
            return engineKernel(EngineStage::Glue, stageEnableIds[settings.kind], v, sampleRate, channels);
        case StageKind::Smooth:
            return engineKernel(EngineStage::Smooth, stageEnableIds[settings.kind], v, sampleRate, channels);
        case StageKind::Transient:
            return engineKernel(EngineStage::Transient, stageEnableIds[settings.kind], v, sampleRate, channels);
        case StageKind::Clip:
            return makeClip(settings, sampleRate, channels, rampLength);
    }
    return nullptr;
}

std::uint64_t stageLatency(const RackStageSettings& settings, double sampleRate) noexcept {
    const ParameterValues& v = settings.values;
    switch (static_cast<StageKind>(settings.kind)) {
        case StageKind::NoiseReduction:
            // Noise reduction reports its FFT size at this rate.
            return noiseFftSize(sampleRate);
        case StageKind::Eq: {
            if (!linearPhaseOn(v)) return 0;
            // Resolution and dynamics are read as raw normalized values.
            const int resolution = static_cast<int>(v[denseOf(params::ids::kEqLinearResolution)] * 2.0);
            std::uint64_t latency = resolution == 0 ? 640u : resolution == 2 ? 4224u : 2176u;
            // Any nonzero dynamics value adds the rate-dependent dynamics latency.
            if (v[denseOf(params::ids::kEqLinearDynamics)] != 0.0) latency += linearDynamicsLatency(sampleRate);
            return latency;
        }
        case StageKind::Multiband:
            return detail::Multiband::kLatency;
        case StageKind::Clip:
            // Clip adds latency only when oversampled.
            return clip::readClipOversampled(v) ? static_cast<std::uint64_t>(clip::kOversampledLatency) : 0u;
        // Kinds not listed report zero latency.
        default:
            return 0;
    }
}

std::uint64_t rackLatency(double sampleRate, std::span<const RackStageSettings> settings) noexcept {
    // An unsupported rate reports 0 for the whole rack; stageLatency itself does not check the
    // rate.
    if (!rateSupported(sampleRate)) return 0;
    std::uint64_t total = 0;
    for (const RackStageSettings& s : settings) total += stageLatency(s, sampleRate);
    return total;
}

}  // namespace tavro::dsp
