#include "tavro/dsp/stage_settings.h"

namespace tavro::dsp {

namespace {

float plainFloat(const ParameterValues& values, ParameterId id) noexcept {
    return static_cast<float>(plainValue(values, id));
}

bool within(float v, float lo, float hi) noexcept { return v >= lo && v <= hi; }

}  // namespace

bool GateSettings::isValid() const noexcept {
    return within(thresholdDb, -80.0f, 0.0f) && within(ratio, 1.0f, 20.0f) && within(rangeDb, 0.0f, 96.0f) &&
           within(attackMs, 0.0f, 100.0f) && within(holdMs, 0.0f, 500.0f) && within(releaseMs, 0.0f, 1000.0f) &&
           within(hysteresisDb, 0.0f, 24.0f);
}

bool DeEsserSettings::isValid() const noexcept {
    return within(frequencyHz, 2000.0f, 12000.0f) && within(thresholdDb, -60.0f, 0.0f) && within(ratio, 1.0f, 20.0f) &&
           within(rangeDb, 0.0f, 24.0f) && within(attackMs, 0.0f, 100.0f) && within(releaseMs, 0.0f, 500.0f);
}

bool TransientSettings::isValid() const noexcept {
    return within(attackDb, -12.0f, 12.0f) && within(sustainDb, -12.0f, 12.0f) && within(onsetMs, 6.0f, 40.0f) &&
           within(tailMs, 20.0f, 500.0f);
}

GateSettings readGateSettings(const ParameterValues& v) noexcept {
    using namespace stage_ids;
    GateSettings s;
    s.thresholdDb = plainFloat(v, kGateThreshold);
    s.ratio = plainFloat(v, kGateRatio);
    s.rangeDb = plainFloat(v, kGateRange);
    s.attackMs = plainFloat(v, kGateAttack);
    s.holdMs = plainFloat(v, kGateHold);
    s.releaseMs = plainFloat(v, kGateRelease);
    s.hysteresisDb = plainFloat(v, kGateHysteresis);
    s.enabled = switchOn(v, kGateEnable);
    s.expand = switchOn(v, kGateMode);
    return s;
}

TrackCompSettings readTrackCompSettings(const ParameterValues& v) noexcept {
    using namespace stage_ids;
    TrackCompSettings s;
    s.thresholdDb = plainFloat(v, kTrackThreshold);
    s.ratio = plainFloat(v, kTrackRatio);
    s.kneeDb = plainFloat(v, kTrackKnee);
    s.attackMs = plainFloat(v, kTrackAttack);
    s.releaseMs = plainFloat(v, kTrackRelease);
    s.makeupDb = plainFloat(v, kTrackMakeup);
    s.mix = static_cast<float>(plainValue(v, kTrackMix) / 100.0);
    s.enabled = switchOn(v, kTrackEnable);
    s.externalKey = switchOn(v, kTrackKey);
    return s;
}

DeEsserSettings readDeEsserSettings(const ParameterValues& v) noexcept {
    using namespace stage_ids;
    DeEsserSettings s;
    s.frequencyHz = plainFloat(v, kDeEsserFrequency);
    s.thresholdDb = plainFloat(v, kDeEsserThreshold);
    s.ratio = plainFloat(v, kDeEsserRatio);
    s.rangeDb = plainFloat(v, kDeEsserRange);
    s.attackMs = plainFloat(v, kDeEsserAttack);
    s.releaseMs = plainFloat(v, kDeEsserRelease);
    s.enabled = switchOn(v, kDeEsserEnable);
    s.split = switchOn(v, kDeEsserMode);
    return s;
}

GlueSettings readGlueSettings(const ParameterValues& v) noexcept {
    using namespace stage_ids;
    GlueSettings s;
    s.thresholdDb = plainFloat(v, kGlueThreshold);
    s.ratio = plainFloat(v, kGlueRatio);
    s.attackMs = plainFloat(v, kGlueAttack);
    s.releaseMs = plainFloat(v, kGlueRelease);
    s.blend = static_cast<float>(plainValue(v, kGlueBlend) / 100.0);
    s.enabled = switchOn(v, kGlueEnable);
    return s;
}

TransientSettings readTransientSettings(const ParameterValues& v) noexcept {
    using namespace stage_ids;
    TransientSettings s;
    s.attackDb = plainFloat(v, kTransientAttack);
    s.sustainDb = plainFloat(v, kTransientSustain);
    s.onsetMs = plainFloat(v, kTransientOnset);
    s.tailMs = plainFloat(v, kTransientTail);
    s.enabled = switchOn(v, kTransientEnable);
    return s;
}

}  // namespace tavro::dsp
