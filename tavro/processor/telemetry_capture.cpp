#include "tavro/processor/telemetry_capture.h"

#include <algorithm>
#include <cmath>

#include "tavro/dsp/clip_stage.h"
#include "tavro/dsp/engine.h"
#include "tavro/dsp/multiband.h"
#include "tavro/dsp/parameter_access.h"
#include "tavro/processor/params/settings_hash.h"

namespace tavro::vst3 {

namespace {

using dsp::StageKind;
namespace hash = params::hash_ids;

bool enabled(const params::ParameterValues& v, StageKind kind) noexcept {
    return dsp::switchOn(v, params::stageEnableIds[static_cast<std::size_t>(kind)]);
}

void readGate(const dsp::Engine& e, StageMeters& m) noexcept {
    m.gateValue = e.gate().lastGain();
    m.gateDetector = e.gateDetectorLevel();
    m.gateState = e.gateState();
}

void readTrack(const dsp::Engine& e, StageMeters& m) noexcept {
    m.trackKeyState = e.trackKeyState();
    if (m.trackKeyState == 0 || m.trackKeyState == 1) {
        m.trackGain = e.trackGain();
        m.trackDetector = e.trackDetectorLevel();
    }
}

void readMultiband(const dsp::detail::Multiband& mb, StageMeters& m) noexcept {
    for (int b = 0; b < 3; ++b) m.multibandGains[b] = mb.bandGains()[b];
}

void readClip(const dsp::clip::ClipStage& clip, StageMeters& m) noexcept {
    m.clipInputPeak = clip.inputPeak();
    m.clipOutputPeak = clip.outputPeak();
}

bool positiveFinite(double g) noexcept { return g > 0.0 && std::isfinite(g); }

}  // namespace

StageMeters fixedChainMeters(const dsp::Engine& engine, const dsp::detail::Multiband* multiband,
                             const dsp::clip::ClipStage& clip, const params::ParameterValues& v,
                             std::uint64_t clipHash, bool smoothAllowed) noexcept {
    StageMeters m;
    if (enabled(v, StageKind::Glue)) m.glueReductionDb = engine.glueReductionDb();
    if (enabled(v, StageKind::Smooth) && smoothAllowed) m.smoothDb = engine.smoothMeter();
    if (enabled(v, StageKind::Gate)) readGate(engine, m);
    readTrack(engine, m);
    if (enabled(v, StageKind::DeEsser)) m.deEsserValue = engine.deEsser().lastGain();
    if (enabled(v, StageKind::Transient)) m.transientValue = engine.transient().lastGain();
    if (multiband != nullptr) readMultiband(*multiband, m);
    if (enabled(v, StageKind::Clip)) {
        readClip(clip, m);
        m.clipSettingsHash = clipHash;
    }
    return m;
}

StageMeters rackStageMeters(const dsp::RackStageView& view, bool smoothAllowed) noexcept {
    StageMeters m;
    if (view.values == nullptr || (view.bypassed != nullptr && *view.bypassed)) return m;
    const dsp::Engine* e = view.engine;
    switch (static_cast<StageKind>(view.kind)) {
        case StageKind::Gate:
            if (e) readGate(*e, m);
            break;
        case StageKind::TrackComp:
            if (e) readTrack(*e, m);
            break;
        case StageKind::DeEsser:
            if (e) m.deEsserValue = e->deEsser().lastGain();
            break;
        case StageKind::Multiband:
            if (view.multiband) readMultiband(*view.multiband, m);
            break;
        case StageKind::Glue:
            if (e) m.glueReductionDb = e->glueReductionDb();
            break;
        case StageKind::Smooth:
            if (e && smoothAllowed) m.smoothDb = e->smoothMeter();
            break;
        case StageKind::Transient:
            if (e) m.transientValue = e->transient().lastGain();
            break;
        case StageKind::Clip:
            if (view.clip) {
                readClip(*view.clip, m);
                m.clipSettingsHash = params::settingsHash(*view.values, hash::kClip);
            }
            break;
        default:
            break;
    }
    return m;
}

void TelemetryCapture::reset() noexcept {
    windowLeft_ = 0;
    capturing_ = false;
    slotValid_ = false;
    position_ = 0;
}

bool TelemetryCapture::beginBlock(bool telemetryEnabled, std::uint64_t ticket, std::uint64_t requestWord,
                                  std::int32_t frames, double sampleRate, int channels, int keyChannels) noexcept {
    if (ticket != lastTicket_) {
        lastTicket_ = ticket;
        windowLeft_ = sampleRate > 0.0 ? static_cast<std::uint64_t>(sampleRate * 0.5) : 0;
    }
    capturing_ = telemetryEnabled && windowLeft_ > 0 && (channels == 1 || channels == 2);
    const auto n = static_cast<std::uint64_t>(std::max(frames, 0));
    windowLeft_ = windowLeft_ > n ? windowLeft_ - n : 0;
    if (!capturing_) return false;
    ticket_ = ticket;
    meterStage_ = static_cast<std::uint32_t>(requestWord & 0xFFFFFFFFu);
    sources_ = static_cast<std::uint32_t>(requestWord >> 32);
    channels_ = channels;
    if (keyChannels != keyChannels_) {
        // The key's capture restarts with its channel count.
        keyChannels_ = keyChannels;
        if (slotValid_) buffer_.writerSlot().sidechainCaptureCount = 0;
    }
    return true;
}

void TelemetryCapture::setMeters(const StageMeters& meters, std::uint64_t noiseHash) noexcept {
    meters_ = meters;
    noiseHash_ = noiseHash;
}

bool TelemetryCapture::startSlot(TelemetrySlot& slot) noexcept {
    const std::uint64_t sequence = buffer_.configurationSequence();
    const double rate = buffer_.sampleRate();
    if ((sequence & 1u) != 0 || rate == 0.0) return false;
    slot.clearValues();
    slot.configurationSequence = sequence;
    slot.configurationRevision = buffer_.configurationRevision();
    slot.sampleRate = rate;
    slot.mainChannels = static_cast<std::uint32_t>(channels_);
    slot.sidechainChannels = static_cast<std::uint32_t>(keyChannels_);
    position_ = 0;
    slotValid_ = true;
    return true;
}

void TelemetryCapture::push(const CaptureSample& s, const FrameSources& src) noexcept {
    if (!capturing_) return;
    const std::uint64_t sequence = buffer_.configurationSequence();
    if ((sequence & 1u) != 0) return;  // the activation is changing the configuration
    TelemetrySlot* slot = &buffer_.writerSlot();
    if (!slotValid_ || slot->configurationSequence != sequence ||
        slot->configurationRevision != buffer_.configurationRevision() ||
        slot->mainChannels != static_cast<std::uint32_t>(channels_)) {
        if (!startSlot(*slot)) return;
    }
    if (position_ == 0) slot->observedTicket = ticket_;
    if (slot->rackMeterStage != meterStage_) {
        // Stage-dependent values start again for the new stage.
        slot->rackMeterStage = meterStage_;
        slot->largestGlueReductionDb = slot->smallestSmoothDb = TelemetrySlot::kNoneF;
        slot->clipInputPeak = slot->clipOutputPeak = TelemetrySlot::kNone;
        slot->clipSettingsHash = 0;
        slot->noiseReferencePower = slot->noiseProcessedPower = TelemetrySlot::kNone;
        slot->noiseSettingsHash = 0;
    }

    const std::size_t i = position_;
    slot->rows[kRowInputLeft][i] = s.pre.left;
    slot->rows[kRowOutputLeft][i] = s.post.left;
    if (channels_ == 2) {
        slot->rows[kRowInputRight][i] = s.pre.right;
        slot->rows[kRowOutputRight][i] = s.post.right;
    }
    if (s.eqInput != nullptr && s.eqOutput != nullptr && slot->eqCaptureCount < kTelemetryBlock) {
        const std::size_t k = slot->eqCaptureCount++;
        slot->rows[kRowEqInputLeft][k] = s.eqInput->left;
        slot->rows[kRowEqInputRight][k] = s.eqInput->right;
        slot->rows[kRowEqOutputLeft][k] = s.eqOutput->left;
        slot->rows[kRowEqOutputRight][k] = s.eqOutput->right;
    }
    if (s.keyLeft != nullptr && slot->sidechainCaptureCount < kTelemetryBlock) {
        const std::size_t k = slot->sidechainCaptureCount++;
        slot->rows[kRowKeyLeft][k] = *s.keyLeft;
        slot->rows[kRowKeyRight][k] = s.keyRight != nullptr ? *s.keyRight : 0.0;
    }

    // Running values: the block's extremes (an invalid value makes its
    // extreme unknown until the next valid one), the clip peaks and noise
    // powers since their settings hash last changed.
    const float glue = meters_.glueReductionDb;
    if (!std::isfinite(glue) || glue < 0.0f)
        slot->largestGlueReductionDb = TelemetrySlot::kNoneF;
    else if (!(slot->largestGlueReductionDb >= glue))
        slot->largestGlueReductionDb = glue;
    const float smooth = meters_.smoothDb;
    if (!std::isfinite(smooth) || smooth > 0.0f)
        slot->smallestSmoothDb = TelemetrySlot::kNoneF;
    else if (!(slot->smallestSmoothDb <= smooth))
        slot->smallestSmoothDb = smooth;
    if (std::isfinite(meters_.clipInputPeak) && std::isfinite(meters_.clipOutputPeak)) {
        if (slot->clipSettingsHash != meters_.clipSettingsHash) {
            slot->clipSettingsHash = meters_.clipSettingsHash;
            slot->clipInputPeak = slot->clipOutputPeak = TelemetrySlot::kNone;
        }
        if (!(slot->clipInputPeak >= meters_.clipInputPeak)) slot->clipInputPeak = meters_.clipInputPeak;
        if (!(slot->clipOutputPeak >= meters_.clipOutputPeak)) slot->clipOutputPeak = meters_.clipOutputPeak;
    }
    if (noiseHash_ != 0 && std::isfinite(s.noiseInputPower) && std::isfinite(s.noiseOutputPower)) {
        if (slot->noiseSettingsHash != noiseHash_ || !std::isfinite(slot->noiseReferencePower)) {
            slot->noiseSettingsHash = noiseHash_;
            slot->noiseReferencePower = slot->noiseProcessedPower = 0.0;
        }
        slot->noiseReferencePower += s.noiseInputPower;
        slot->noiseProcessedPower += s.noiseOutputPower;
    }

    if (++position_ == kTelemetryBlock) completeSlot(*slot, src);
}

void TelemetryCapture::completeSlot(TelemetrySlot& slot, const FrameSources& src) noexcept {
    const StageMeters& m = meters_;
    slot.gateGain = m.gateValue;
    slot.gateDetectorLevel = m.gateDetector;
    slot.gateState = m.gateState;
    slot.trackGain = m.trackGain;
    slot.trackDetectorLevel = m.trackDetector;
    slot.trackKeyState = m.trackKeyState;
    slot.deEsserGain = m.deEsserValue;
    slot.transientGain = m.transientValue;
    for (int b = 0; b < 3; ++b) slot.multibandGains[b] = m.multibandGains[b];
    slot.finishGain = src.finishGain;
    slot.finishSettingsHash = std::isfinite(src.finishGain) ? src.finishHash : 0;
    slot.outputCorrelation = src.correlation;

    const params::ParameterValues* stage = src.stageValues;
    slot.gateSettingsHash = stage && std::isfinite(m.gateValue) ? params::settingsHash(*stage, hash::kGate) : 0;
    slot.trackSettingsHash = stage && m.trackKeyState >= 0 ? params::settingsHash(*stage, hash::kTrackComp) : 0;
    slot.deEsserSettingsHash =
        stage && std::isfinite(m.deEsserValue) ? params::settingsHash(*stage, hash::kDeEsser) : 0;
    slot.transientSettingsHash =
        stage && std::isfinite(m.transientValue) ? params::settingsHash(*stage, hash::kTransient) : 0;
    const bool bandsValid = std::all_of(std::begin(m.multibandGains), std::end(m.multibandGains), positiveFinite);
    slot.multibandSettingsHash = stage && bandsValid ? params::settingsHash(*stage, hash::kMultiband) : 0;

    const bool bypassed = src.values != nullptr && (*src.values)[static_cast<std::size_t>(
                                                       params::indexOf(params::ids::kChainBypass))] != 0.0;
    for (int b = 0; b < kEqBands; ++b) {
        const float gain = !bypassed && src.bandGains ? src.bandGains[b] : TelemetrySlot::kNoneF;
        const float level = !bypassed && src.bandDetectors ? src.bandDetectors[b] : TelemetrySlot::kNoneF;
        slot.dynamicBandGains[static_cast<std::size_t>(b)] = gain;
        slot.dynamicBandDetectors[static_cast<std::size_t>(b)] = level;
        const bool valued = std::isfinite(gain) || std::isfinite(level);
        slot.bandSettingsHashes[static_cast<std::size_t>(b)] =
            valued && src.values ? params::eqBandSettingsHash(*src.values, static_cast<std::uint32_t>(b)) : 0;
    }
    const std::size_t count = src.spectralGain != nullptr ? std::min(src.spectralCount, kSpectralGainValues) : 0;
    slot.spectralGainCount = count;
    for (std::size_t k = 0; k < kSpectralGainValues; ++k)
        slot.spectralGain[k] = k < count ? src.spectralGain[k] : TelemetrySlot::kNoneF;

    slot.blockSequence = ++frameCounter_;
    buffer_.publish();
    // The next slot continues with the same identity, every value unknown.
    TelemetrySlot& next = buffer_.writerSlot();
    next.clearValues();
    next.configurationSequence = slot.configurationSequence;
    next.configurationRevision = slot.configurationRevision;
    next.sampleRate = slot.sampleRate;
    next.mainChannels = slot.mainChannels;
    next.sidechainChannels = slot.sidechainChannels;
    position_ = 0;
}

}  // namespace tavro::vst3
