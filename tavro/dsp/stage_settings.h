#pragma once
// The settings records of the dynamics, transient and clip stages, read from
// a stage's normalized values as plain values, with their validity ranges.
#include "tavro/dsp/parameter_access.h"

namespace tavro::dsp {

namespace stage_ids {
inline constexpr ParameterId kGlueEnable = 768, kGlueThreshold = 769, kGlueRatio = 770, kGlueAttack = 771,
                             kGlueRelease = 772, kGlueBlend = 773;
inline constexpr ParameterId kSmoothEnable = 784, kSmoothThreshold = 785, kSmoothMaxReduction = 786;
inline constexpr ParameterId kTrackEnable = 800, kTrackThreshold = 801, kTrackRatio = 802, kTrackKnee = 803,
                             kTrackAttack = 804, kTrackRelease = 805, kTrackMakeup = 806, kTrackMix = 807,
                             kTrackKey = 808;
inline constexpr ParameterId kGateEnable = 816, kGateMode = 817, kGateThreshold = 818, kGateRatio = 819,
                             kGateRange = 820, kGateAttack = 821, kGateHold = 822, kGateRelease = 823,
                             kGateHysteresis = 824;
inline constexpr ParameterId kDeEsserEnable = 832, kDeEsserMode = 833, kDeEsserFrequency = 834,
                             kDeEsserThreshold = 835, kDeEsserRatio = 836, kDeEsserRange = 837,
                             kDeEsserAttack = 838, kDeEsserRelease = 839;
inline constexpr ParameterId kTransientEnable = 848, kTransientAttack = 849, kTransientSustain = 850,
                             kTransientOnset = 851, kTransientTail = 852;
inline constexpr ParameterId kClipEnable = 912, kClipDrive = 913, kClipThreshold = 914, kClipShape = 915,
                             kClipMix = 916, kClipQuality = 917, kClipInputTrim = 918, kClipOutputTrim = 919;
}  // namespace stage_ids

struct GateSettings {
    float thresholdDb = -45.0f;
    float ratio = 2.0f;
    float rangeDb = 60.0f;
    float attackMs = 2.0f;
    float holdMs = 30.0f;
    float releaseMs = 100.0f;
    float hysteresisDb = 4.0f;
    bool enabled = false;
    bool expand = false;  // "Gate Mode": 0 "Gate", 1 "Expand"

    bool isValid() const noexcept;
    bool operator==(const GateSettings&) const = default;
};

struct TrackCompSettings {
    float thresholdDb = -18.0f;
    float ratio = 4.0f;
    float kneeDb = 6.0f;
    float attackMs = 10.0f;
    float releaseMs = 100.0f;
    float makeupDb = 0.0f;
    float mix = 1.0f;  // "Track Comp Mix" / 100
    bool enabled = false;
    bool externalKey = false;  // "Track Comp Key": 0 "Internal", 1 "External"

    bool operator==(const TrackCompSettings&) const = default;
};

struct DeEsserSettings {
    float frequencyHz = 6000.0f;
    float thresholdDb = -24.0f;
    float ratio = 4.0f;
    float rangeDb = 8.0f;
    float attackMs = 1.0f;
    float releaseMs = 60.0f;
    bool enabled = false;
    bool split = true;  // "De-esser Mode": 0 "Wide", 1 "Split"

    bool isValid() const noexcept;

    bool operator==(const DeEsserSettings&) const = default;
};

struct GlueSettings {
    float thresholdDb = -18.0f;
    float ratio = 4.0f;
    float attackMs = 10.0f;
    float releaseMs = 100.0f;
    float blend = 1.0f;  // "Glue Blend" / 100
    bool enabled = false;

    bool operator==(const GlueSettings&) const = default;
};

struct TransientSettings {
    float attackDb = 0.0f;
    float sustainDb = 0.0f;
    float onsetMs = 12.0f;
    float tailMs = 120.0f;
    bool enabled = false;

    bool isValid() const noexcept;

    bool operator==(const TransientSettings&) const = default;
};

GateSettings readGateSettings(const ParameterValues& values) noexcept;
TrackCompSettings readTrackCompSettings(const ParameterValues& values) noexcept;
DeEsserSettings readDeEsserSettings(const ParameterValues& values) noexcept;
GlueSettings readGlueSettings(const ParameterValues& values) noexcept;
TransientSettings readTransientSettings(const ParameterValues& values) noexcept;

}  // namespace tavro::dsp
