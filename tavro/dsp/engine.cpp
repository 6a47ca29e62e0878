#include "tavro/dsp/engine.h"

#include <cmath>

#include "tavro/dsp/clip_stage.h"
#include "tavro/dsp/multiband.h"
#include "tavro/dsp/stage_settings.h"

namespace tavro::dsp {

namespace {

using namespace stage_ids;

float dbToGain(double db) noexcept { return static_cast<float>(std::pow(10.0, 0.05 * db)); }

bool inRange(ParameterId id, ParameterId first, ParameterId last) noexcept { return id >= first && id <= last; }

}  // namespace

Engine::Engine() noexcept : values_(params::defaultValues()) {
    eq_.clearMeters();
    finalTrimRamp_.snap(1.0f);
    smooth_.reset(1.0f, 1.0f, 1.0f);
}

bool Engine::prepare(double sampleRate) noexcept {
    if (!(sampleRate >= 8000.0 && sampleRate <= 384000.0)) return false;
    sampleRate_ = sampleRate;
    rampLength_ = static_cast<int>(std::lround(sampleRate * 0.005));
    smooth_.prepare(sampleRate);
    update();
    return true;
}

void Engine::setValues(const ParameterValues& values) noexcept {
    for (const double v : values)
        if (!(v >= 0.0 && v <= 1.0)) return;
    values_ = values;
    update();
}

void Engine::update() noexcept {
    if (sampleRate_ == 0.0) return;
    // The EQ: every band design installed at once, masks, meters, stage mix,
    // trim, auto gain, character and chain bypass.
    eq_.prepare(sampleRate_, values_);
    // Each stage keeps its previous configuration when it refuses the new one.
    gate_.prepare(sampleRate_, rampLength_, readGateSettings(values_));
    trackComp_.configure(sampleRate_, rampLength_, readTrackCompSettings(values_));
    deEsser_.configure(sampleRate_, rampLength_, readDeEsserSettings(values_));
    glue_.configure(sampleRate_, readGlueSettings(values_), 5.0, 10.0);
    transient_.prepare(sampleRate_, rampLength_, readTransientSettings(values_));
    smooth_.reset(static_cast<float>(plain(kSmoothEnable)), dbToGain(plain(kSmoothThreshold)),
                  static_cast<float>(plain(kSmoothMaxReduction)));
    finalTrimRamp_.snap(dbToGain(plain(params::ids::kFinalTrim)));
    chainBypass_ = plain(params::ids::kChainBypass) != 0.0;
}

void Engine::setParameter(std::size_t index, double value) noexcept {
    if (index >= values_.size() || !(value >= 0.0 && value <= 1.0) || value == values_[index]) return;
    const double previous = values_[index];
    values_[index] = value;
    if (sampleRate_ == 0.0) return;
    const ParameterId id = params::idAt(index);
    const auto length = rampSamples(rampLength_);
    // The EQ handles its band slots and EQ-wide ids itself (others do nothing there).
    eq_.setParameter(index, previous, values_);
    if (id == params::ids::kChainBypass) chainBypass_ = plain(id) != 0.0;
    else if (id == params::ids::kFinalTrim) finalTrimRamp_.setTarget(dbToGain(plain(id)), length);
    else if (inRange(id, kGlueEnable, kGlueBlend)) glue_.setSettings(readGlueSettings(values_));
    else if (id == kSmoothEnable) smooth_.setEnable(static_cast<float>(plain(id)), rampLength_);
    else if (id == kSmoothThreshold) smooth_.setThresholdLevel(dbToGain(plain(id)), rampLength_);
    else if (id == kSmoothMaxReduction) smooth_.setMaxReduction(static_cast<float>(plain(id)), rampLength_);
    else if (inRange(id, kTrackEnable, kTrackKey)) trackComp_.setSettings(readTrackCompSettings(values_));
    else if (inRange(id, kGateEnable, kGateHysteresis)) gate_.setSettings(readGateSettings(values_));
    else if (inRange(id, kDeEsserEnable, kDeEsserRelease)) deEsser_.setSettings(readDeEsserSettings(values_));
    else if (inRange(id, kTransientEnable, kTransientTail))
        transient_.configure(sampleRate_, readTransientSettings(values_));
}

StereoFrame Engine::processFrame(double left, double right, int channels, const KeyFrame& key,
                                 detail::Multiband* multiband, clip::ClipStage* clip, bool ignoreChainBypass,
                                 StereoFrame* eqTap) noexcept {
    if (!usable(channels)) {
        eq_.clearMeters();
        return {left, right};
    }
    const StereoFrame eq = eq_.processFrame({left, right}, channels == 2, ignoreChainBypass, key, values_);
    if (eqTap != nullptr) *eqTap = eq;
    return processChain(eq, channels, key, multiband, clip);
}

StereoFrame Engine::processDynamicsStage(EngineStage stage, StereoFrame frame, bool stereo,
                                         const KeyFrame& key) noexcept {
    switch (stage) {
    case EngineStage::Gate: applyGain(frame, gate_.gain(frame.left, frame.right, stereo), stereo); break;
    case EngineStage::TrackComp:
        applyGain(frame, trackComp_.gain(frame.left, frame.right, stereo, key.level, key.present), stereo);
        break;
    case EngineStage::DeEsser: deEsser_.process(frame.left, frame.right, stereo); break;
    case EngineStage::Glue: {
        const StereoFrame out = glue_.process({frame.left, stereo ? frame.right : frame.left});
        frame.left = out.left;
        if (stereo) frame.right = out.right;
        break;
    }
    case EngineStage::Smooth: frame = smooth_.process(frame, stereo); break;
    case EngineStage::Transient:
        applyGain(frame, transient_.gain(frame.left, frame.right, stereo), stereo);
        break;
    default: break;
    }
    return frame;
}

StereoFrame Engine::processChain(StereoFrame frame, int channels, const KeyFrame& key, detail::Multiband* multiband,
                                 clip::ClipStage* clip) noexcept {
    if (!usable(channels)) return frame;
    const bool stereo = channels == 2;
    frame = processDynamicsStage(EngineStage::Gate, frame, stereo, key);
    frame = processDynamicsStage(EngineStage::TrackComp, frame, stereo, key);
    frame = processDynamicsStage(EngineStage::DeEsser, frame, stereo, key);
    if (multiband != nullptr) multiband->process(frame.left, frame.right);
    frame = processDynamicsStage(EngineStage::Glue, frame, stereo, key);
    frame = processDynamicsStage(EngineStage::Smooth, frame, stereo, key);
    frame = processDynamicsStage(EngineStage::Transient, frame, stereo, key);
    if (clip != nullptr) frame = clip->process(frame);
    return applyOutputRamp(frame, channels);
}

StereoFrame Engine::processStage(EngineStage stage, StereoFrame frame, int channels, const KeyFrame& key) noexcept {
    if (!usable(channels)) return frame;
    if (stage == EngineStage::Eq) return eq_.processFrame(frame, channels == 2, true, key, values_);
    return processDynamicsStage(stage, frame, channels == 2, key);
}

StereoFrame Engine::applyOutputRamp(StereoFrame frame, int channels) noexcept {
    applyGain(frame, finalTrimRamp_.advance(), channels == 2);
    return frame;
}

void Engine::processBlock(double* left, double* right, std::size_t frames, int channels, const KeyFrame* keys,
                          detail::Multiband* multiband, clip::ClipStage* clip, bool ignoreChainBypass,
                          StereoFrame* eqTaps) noexcept {
    if (!usable(channels)) {
        eq_.clearMeters();
        return;
    }
    eq_.processBlock(left, right, static_cast<int>(frames), channels == 2, ignoreChainBypass, keys, values_);
    if (eqTaps != nullptr)
        for (std::size_t i = 0; i < frames; ++i) eqTaps[i] = {left[i], right[i]};
    processChainBlock(left, right, frames, channels, keys, multiband, clip);
}

// The chain stage after stage over the block: each stage's state depends
// only on its own input, so this gives the frames of processChain frame by
// frame, with each stage's loop tight.
void Engine::processChainBlock(double* left, double* right, std::size_t frames, int channels, const KeyFrame* keys,
                               detail::Multiband* multiband, clip::ClipStage* clip) noexcept {
    if (!usable(channels)) return;
    const bool stereo = channels == 2;
    runStageBlock(EngineStage::Gate, left, right, frames, stereo, keys);
    runStageBlock(EngineStage::TrackComp, left, right, frames, stereo, keys);
    runStageBlock(EngineStage::DeEsser, left, right, frames, stereo, keys);
    if (multiband != nullptr)
        for (std::size_t i = 0; i < frames; ++i) multiband->process(left[i], right[i]);
    runStageBlock(EngineStage::Glue, left, right, frames, stereo, keys);
    runStageBlock(EngineStage::Smooth, left, right, frames, stereo, keys);
    runStageBlock(EngineStage::Transient, left, right, frames, stereo, keys);
    if (clip != nullptr)
        for (std::size_t i = 0; i < frames; ++i) {
            const StereoFrame out = clip->process({left[i], right[i]});
            left[i] = out.left;
            right[i] = out.right;
        }
    for (std::size_t i = 0; i < frames; ++i) {
        StereoFrame frame{left[i], right[i]};
        applyGain(frame, finalTrimRamp_.advance(), stereo);
        left[i] = frame.left;
        right[i] = frame.right;
    }
}

template <EngineStage Stage>
void Engine::runStageFrames(double* left, double* right, std::size_t frames, bool stereo,
                            const KeyFrame* keys) noexcept {
    const KeyFrame none{};
    for (std::size_t i = 0; i < frames; ++i) {
        const StereoFrame out = processDynamicsStage(Stage, {left[i], right[i]}, stereo, keys != nullptr ? keys[i] : none);
        left[i] = out.left;
        right[i] = out.right;
    }
}

void Engine::runStageBlock(EngineStage stage, double* left, double* right, std::size_t frames, bool stereo,
                           const KeyFrame* keys) noexcept {
    switch (stage) {
    case EngineStage::Gate: runStageFrames<EngineStage::Gate>(left, right, frames, stereo, keys); break;
    case EngineStage::TrackComp: runStageFrames<EngineStage::TrackComp>(left, right, frames, stereo, keys); break;
    case EngineStage::DeEsser: runStageFrames<EngineStage::DeEsser>(left, right, frames, stereo, keys); break;
    case EngineStage::Glue: runStageFrames<EngineStage::Glue>(left, right, frames, stereo, keys); break;
    case EngineStage::Smooth: runStageFrames<EngineStage::Smooth>(left, right, frames, stereo, keys); break;
    case EngineStage::Transient: runStageFrames<EngineStage::Transient>(left, right, frames, stereo, keys); break;
    default: break;
    }
}

void Engine::processStageBlock(EngineStage stage, double* left, double* right, std::size_t frames, int channels,
                               const KeyFrame* keys) noexcept {
    if (!usable(channels)) return;
    if (stage == EngineStage::Eq) {
        eq_.processBlock(left, right, static_cast<int>(frames), channels == 2, true, keys, values_);
        return;
    }
    runStageBlock(stage, left, right, frames, channels == 2, keys);
}

double Engine::gateDetectorLevel() const noexcept {
    if (chainBypass_ || !gate_.settings().enabled) return std::nan("");
    return gate_.detectorLevel();
}

std::int32_t Engine::gateState() const noexcept {
    if (chainBypass_ || !std::isfinite(gate_.detectorLevel())) return -1;
    return gate_.state();  // 0 closed, 1 open and holding, 2 open
}

float Engine::glueReductionDb() const noexcept { return chainBypass_ ? 0.0f : glue_.reductionDb(); }

float Engine::smoothMeter() const noexcept { return chainBypass_ ? 0.0f : smooth_.meter(); }

float Engine::trackDetectorLevel() const noexcept {
    if (chainBypass_ || !trackComp_.started() || trackComp_.keyState() > 1) return std::nanf("");
    return trackComp_.detectorLevel();
}

std::int32_t Engine::trackKeyState() const noexcept { return chainBypass_ ? -1 : trackComp_.keyState(); }

double Engine::trackGain() const noexcept { return chainBypass_ ? 1.0 : trackComp_.gainWithoutMakeup(); }

}  // namespace tavro::dsp
