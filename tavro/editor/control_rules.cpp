// Which parameters are meaningful now and which controls are live.
#include <array>
#include <cmath>

#include "tavro/editor/control_model.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace {

namespace params = tavro::params;

// Slot numbers inside one band's parameter block, as passed to params::bandParameterId. Only the
// slots these rules test are named. Slots 6 and 7 and 15 to 19 also fall in the dynamics ranges
// that dynamicsBandOfParameter checks.
enum BandSlotIndex : std::uint32_t {
    kSlotShape = 1,
    kSlotFrequency = 3,
    kSlotGain = 4,
    kSlotQ = 5,
    kSlotDynamicEnable = 6,
    kSlotDynamicThreshold = 7,
    kSlotSlope = 11,
    kSlotFlatTilt = 12,
    kSlotBrickwall = 13,
    kSlotAutoThreshold = 15,
    kSlotDynamicShelfEnable = 16,
    kSlotKeyFilter = 17,
    kSlotKeyLowCut = 18,
    kSlotKeyHighCut = 19,
    kSlotSkirtSteepness = 21,
    kSlotAllPassSections = 22,
};

// Plain values of a band's shape parameter, 0 to 8, the same values bandShape returns. The range
// tests in isParameterApplicable depend on this order: Slope uses 1 to 4 (both shelves and both
// cuts), and Skirt Steepness uses 5 to 7 (Notch, Band Pass, Tilt Shelf).
enum BandShapeIndex : std::int32_t {
    kShapeBell = 0,
    kShapeLowShelf = 1,
    kShapeHighShelf = 2,
    kShapeLowCut = 3,
    kShapeHighCut = 4,
    kShapeNotch = 5,
    kShapeBandPass = 6,
    kShapeTiltShelf = 7,
    kShapeAllPass = 8,
};

// Callers pass a band index from 0 to kBandCount-1. It comes from a range check, a loop, or a
// bandOf or spectralBandOf result already tested for being non-negative.
std::uint32_t bandId(std::int32_t band, std::uint32_t slot) {
    return static_cast<std::uint32_t>(params::bandParameterId(static_cast<std::uint32_t>(band), slot));
}

// The parameters whose presence makes a page available, as inclusive id ranges.
struct IdRange {
    // Both ends are included, so {960, 963} covers four ids.
    std::uint32_t first, last;
};
constexpr IdRange kDeHumIds[] = {{960, 963}};
constexpr IdRange kNoiseIds[] = {{976, 978}};
constexpr IdRange kGateIds[] = {{816, 824}};
constexpr IdRange kTrackIds[] = {{800, 808}};
constexpr IdRange kDeEsserIds[] = {{832, 839}};
// Four ranges: the global Multiband settings 864 to 869, then blocks of eight ids starting at 880,
// 888 and 896 for bands 0 to 2. Only the first six ids of each band block are used.
constexpr IdRange kMultibandIds[] = {{864, 869}, {880, 885}, {888, 893}, {896, 901}};
constexpr IdRange kGlueIds[] = {{768, 773}};
constexpr IdRange kSmoothIds[] = {{784, 786}};
constexpr IdRange kTransientIds[] = {{848, 852}};
constexpr IdRange kClipIds[] = {{912, 919}};
constexpr IdRange kUtilityIds[] = {{944, 953}};

// The parameters "Load OTT" writes.
constexpr IdRange kOttIds[] = {{865, 869}, {880, 885}, {888, 893}, {896, 901}};

// Page numbers not listed here get an empty span. isPageAvailable then reports them unavailable,
// unless they are the EQ or Output page, which it accepts before looking here.
std::span<const IdRange> pageParameterRanges(std::int32_t page) {
    switch (page) {
        case 0: return kDeHumIds;
        case 1: return kNoiseIds;
        case 3: return kGateIds;
        case 4: return kTrackIds;
        case 5: return kDeEsserIds;
        case 6: return kMultibandIds;
        case 7: return kGlueIds;
        case 8: return kSmoothIds;
        case 9: return kTransientIds;
        case 10: return kClipIds;
        case 12: return kUtilityIds;
        default: return {};
    }
}

}  // namespace

// A band's Spectral slot counts first. Otherwise only a regular band slot in 6 to 10 or 14 to 19
// maps to its band. For example, a band's threshold slot 7 returns that band, while its Slope slot
// 11 returns -1.
std::int32_t dynamicsBandOfParameter(std::uint32_t id) noexcept {
    const std::int32_t spectral = params::spectralBandOf(id);
    if (spectral >= 0) return spectral;
    const std::int32_t band = params::bandOf(id);
    if (band < 0) return -1;
    const params::BandSlot slot = params::bandSlotOf(id);
    const bool dynamicsSlot = (slot >= 6 && slot <= 10) || (slot >= 14 && slot <= 19);
    return dynamicsSlot ? band : -1;
}

// Example: a host value of 1.3 reads as 1.0 and -0.2 reads as 0.0. An absent parameter or a NaN
// falls back to the parameter model's default, so callers always get a number from 0 to 1.
double ControlModel::normalizedValue(std::uint32_t id) const {
    if (!host_.hasParameter(id)) return params::defaultNormalized(id);
    const double v = host_.parameterValue(id);
    if (std::isnan(v)) return params::defaultNormalized(id);
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

// Rounds the plain value of the band's shape slot to the nearest whole number. A band index out of
// range reads as Bell, so the shape rules treat it like a bell band.
std::int32_t ControlModel::bandShape(std::int32_t band) const {
    if (band < 0 || band >= static_cast<std::int32_t>(params::kBandCount)) return kShapeBell;
    const std::uint32_t id = bandId(band, kSlotShape);
    return static_cast<std::int32_t>(std::lround(params::toPlain(id, normalizedValue(id))));
}

// The checks run in a fixed order, and the first parameter family that matches decides. A
// parameter the Host lacks is never applicable. The linear-dynamics switch depends on the EQ phase
// parameter being on (0.5 or more). Most other phase rules read the phase the processor reports in
// telemetry, not the parameter.
bool ControlModel::isParameterApplicable(std::uint32_t id) const {
    if (!exists(id)) return false;
    if (id == params::ids::kEqLinearDynamics) return on(params::ids::kEqPhase);
    const std::int32_t phase = telemetry_.phaseEffective;

    const std::int32_t spectralBand = params::spectralBandOf(id);
    // A Spectral slot needs the processor to report phase 1 and linear dynamics 1. The band's bit
    // in bandDynamicsUnavailable must also be clear. The band's own dynamics switch must be on:
    // slot 16 for a low or high shelf, slot 6 for every other shape.
    if (spectralBand >= 0) {
        if (phase != 1 || telemetry_.linearDynamicsEffective != 1) return false;
        if ((state_.bandDynamicsUnavailable >> spectralBand) & 1u) return false;
        const std::int32_t shape = bandShape(spectralBand);
        const bool shelf = shape == kShapeLowShelf || shape == kShapeHighShelf;
        return on(bandId(spectralBand, shelf ? kSlotDynamicShelfEnable : kSlotDynamicEnable));
    }
    // Stereo-only controls of the output section mean nothing on a mono input
    // (inverting the left polarity still does).
    if (telemetry_.channels == 1 && id >= 945 && id <= 953 && id != 946) return false;
    if (id == 819) return exists(817) && on(817);  // Gate Ratio: expand mode only

    // k is the slot within the band's eight-id block. Slots 0 and 3 are mode slots and always
    // apply. Slots 1 and 2 follow the mode in slot 0, and slots 4 and 5 follow the mode in slot 3.
    // Example: id 893 gives k = 5, so it follows mode id 880 + 8 + 3 = 891. It applies only while
    // 891's plain value is non-zero.
    const std::int32_t multibandBand = params::multibandBandOf(id);
    if (multibandBand >= 0) {
        const std::uint32_t k = (id - 880) % 8;
        if (k == 0 || k == 3) return true;  // the side's mode
        const std::uint32_t mode = 880 + 8 * static_cast<std::uint32_t>(multibandBand) + 3 * (k / 3);
        return params::toPlain(mode, normalizedValue(mode)) != 0.0;
    }

    // A manual threshold is inapplicable while the band's auto threshold is on. The key low and
    // high cuts need the key filter on. Every dynamics slot, including the enable in slot 6, drops
    // out while the band's bit in bandDynamicsUnavailable is set.
    const std::int32_t dynamicsBand = dynamicsBandOfParameter(id);
    if (dynamicsBand >= 0) {
        const params::BandSlot slot = params::bandSlotOf(id);
        if (slot == kSlotDynamicThreshold && on(bandId(dynamicsBand, kSlotAutoThreshold))) return false;
        if ((slot == kSlotKeyLowCut || slot == kSlotKeyHighCut) && !on(bandId(dynamicsBand, kSlotKeyFilter)))
            return false;
        return ((state_.bandDynamicsUnavailable >> dynamicsBand) & 1u) == 0;
    }

    // The remaining band slots depend on shape and effective phase. Brickwall needs a cut shape in
    // phase 1. Slope needs a shelf or cut shape, but not a cut whose brickwall is on in phase 1.
    // Skirt steepness applies to Notch, Band Pass and Tilt Shelf, but not to a Tilt Shelf with
    // flat tilt on. All-pass sections need All Pass outside phase 1. Frequency and Q drop out only
    // for All Pass in phase 1.
    const std::int32_t band = params::bandOf(id);
    if (band >= 0) {
        const std::int32_t shape = bandShape(band);
        const bool cut = shape == kShapeLowCut || shape == kShapeHighCut;
        switch (params::bandSlotOf(id)) {
            case kSlotBrickwall: return cut && phase == 1;
            case kSlotSlope:
                if (shape < kShapeLowShelf || shape > kShapeHighCut) return false;
                return !(cut && phase == 1 && on(bandId(band, kSlotBrickwall)));
            case kSlotSkirtSteepness:
                if (shape < kShapeNotch || shape > kShapeTiltShelf) return false;
                return shape != kShapeTiltShelf || !on(bandId(band, kSlotFlatTilt));
            case kSlotAllPassSections: return shape == kShapeAllPass && phase != 1;
            case kSlotFrequency:
            case kSlotQ: return !(shape == kShapeAllPass && phase == 1);
            default: return true;
        }
    }
    // Any existing parameter outside the families above is always applicable.
    return true;
}

// Profile state codes used by the noise-learn rules below: 1 allows actions 1 and 2, 2 or 3 allows
// action 3, and a negative value disables all four.
std::int32_t ControlModel::noiseCaptureState() const { return telemetry_.noise.profileState; }

// Playback flag 3 is the reference-present condition for the position and transport rules.
// sendTransportCommand and loadWav test the same flag.
bool ControlModel::referenceLoaded() const { return telemetry_.playback.flags[3]; }

// A control with no area is never enabled. Rack nodes and the add-rack-module control are always
// enabled once they have area. Any other control bound to a parameter needs that parameter to be
// applicable first; the per-kind rules below then decide.
bool ControlModel::isControlEnabled(const Control& control) const {
    if (!hasArea(control.bounds)) return false;
    if (control.nodeId != 0 || control.kind == ControlKind::addRackModule) return true;
    if (control.parameterId != 0 && !isParameterApplicable(control.parameterId)) return false;
    const auto& noise = telemetry_.noise;
    const auto& playback = telemetry_.playback;
    switch (control.kind) {
        case ControlKind::openAdvancedPanel: return hasAdvancedRow();
        case ControlKind::selectPage:
        case ControlKind::selectModule: return isPageAvailable(control.argument);
        case ControlKind::resetLoudness:
            return on(params::ids::kOutputLoudnessEnable) && telemetry_.loudness.active &&
                   !telemetry_.loudness.resetPending;
        // The argument selects one of four noise actions. All four are refused while an action is
        // pending or the capture state is negative. Actions 0 and 1 also need learning to be
        // possible and the option in effect. Action 0 additionally waits until no Noise Reduction
        // enable change is pending.
        case ControlKind::noiseLearn: {
            const std::int32_t n = noiseCaptureState();
            if (noise.actionPending || n < 0) return false;
            const bool inEffect = telemetry_.noiseOption.effective == 1;
            switch (control.argument) {
                case 0: return noise.canLearn && inEffect && n != 1 && !noiseReductionEnablePending();
                case 1: return noise.canLearn && inEffect && n == 1 && noise.captureReady;
                case 2: return n == 1;
                case 3: return n == 2 || n == 3;
                default: return false;
            }
        }
        case ControlKind::transport: return isTransportCommandEnabled(control.argument);
        // Refused while a load is outstanding or while the reference status is 1.
        case ControlKind::loadWav: return !state_.wavLoadOutstanding && playback.referenceStatus != 1;
        // Needs a reference, no outstanding transport command, playback flag 0 clear and a
        // positive duration. These are the same conditions as a Seek in isTransportCommandEnabled.
        case ControlKind::referencePosition:
        case ControlKind::positionSeconds:
            return referenceLoaded() && !state_.transportCommandOutstanding && !playback.flags[0] &&
                   playback.duration > 0.0;
        case ControlKind::selectMultibandBand: return hasMultibandBand(control.argument);
        case ControlKind::loadOttPreset: return hasOttParameters();
        case ControlKind::bandsMenu: return hasEqBands();
        case ControlKind::holdSolo: return !state_.auditionStopOutstanding && state_.canAuditionSelectedBand;
        // Only the gain knob of the selected band is restricted. It is live for Bell, both shelves
        // and Tilt Shelf; for example, a High Cut band's gain knob is disabled. All other knobs
        // pass once their parameter is applicable.
        case ControlKind::knob: {
            const std::int32_t band = params::bandOf(control.parameterId);
            if (band < 0 || band != state_.selectedBand || params::bandSlotOf(control.parameterId) != kSlotGain)
                return true;
            const std::int32_t shape = bandShape(band);
            return shape == kShapeBell || shape == kShapeLowShelf || shape == kShapeHighShelf ||
                   shape == kShapeTiltShelf;
        }
        case ControlKind::addBand: return state_.freeBandExists;
        default: return true;
    }
}

// Clear needs no outstanding load or command, plus something to clear: a non-zero reference status
// or the reference flag. All other commands need a reference, no outstanding command and playback
// flag 0 clear. Seek also needs a positive duration. sendTransportCommand repeats these checks
// using its wait timers.
bool ControlModel::isTransportCommandEnabled(std::int32_t command) const {
    const auto& playback = telemetry_.playback;
    if (command == kTransportClear)
        return !state_.wavLoadOutstanding && !state_.transportCommandOutstanding &&
               (playback.referenceStatus != 0 || referenceLoaded());
    return referenceLoaded() && !state_.transportCommandOutstanding && !playback.flags[0] &&
           (command != kTransportSeek || playback.duration > 0.0);
}

// An empty span gives false.
bool ControlModel::anyParameterExists(std::span<const std::uint32_t> ids) const {
    for (std::uint32_t id : ids)
        if (exists(id)) return true;
    return false;
}

// EQ and Output are always available. Any other page is available as soon as one id in its ranges
// exists; for example, the Gate page needs any of 816 to 824.
bool ControlModel::isPageAvailable(std::int32_t page) const {
    if (page == static_cast<std::int32_t>(PageKind::Eq) || page == static_cast<std::int32_t>(PageKind::Output))
        return true;
    for (const IdRange& range : pageParameterRanges(page))
        for (std::uint32_t id = range.first; id <= range.last; ++id)
            if (exists(id)) return true;
    return false;
}

// The EQ page has the row only when gain scale or auto gain exists. De-Hum and Smooth never have
// it, and every other page always does.
bool ControlModel::hasAdvancedRow() const {
    switch (state_.page) {
        case PageKind::Eq: return exists(params::ids::kEqGainScale) || exists(params::ids::kEqAutoGain);
        case PageKind::DeHum:
        case PageKind::Smooth: return false;
        default: return true;
    }
}

// stageKind indexes kStageEnableIds, and any value out of range gives false. A stage whose enable
// parameter is absent never shows, even if the Host still lists it.
bool ControlModel::isStageShownInRack(std::int32_t stageKind) const {
    if (stageKind < 0 || stageKind >= kStagePageCount) return false;
    const std::uint32_t enable = kStageEnableIds[static_cast<std::size_t>(stageKind)];
    if (!exists(enable)) return false;
    if (host_.isStageInRack(enable)) return true;
    // A stage switched off keeps its tile until the processor has applied the change.
    if (enable == params::ids::kNoiseReductionEnable) return telemetry_.noiseOption.effective == 1;
    if (enable == params::ids::kMultibandEnable) return telemetry_.multibandEffective == 1;
    return false;
}

// Only Noise Reduction and Multiband are tracked. Either one is pending while telemetry flags it,
// or while an effective state of 0 or 1 disagrees with the enable parameter. Example: enable at
// 0.7 with effective 0 is pending. An effective value other than 0 or 1 counts as pending only
// through the flag.
bool ControlModel::isStageEnablePending(std::int32_t stageKind) const {
    std::int32_t effective = -1;
    bool pending = false;
    std::uint32_t enable = 0;
    if (stageKind == static_cast<std::int32_t>(PageKind::NoiseReduction)) {
        effective = telemetry_.noiseOption.effective;
        pending = telemetry_.noiseOption.pending;
        enable = params::ids::kNoiseReductionEnable;
    } else if (stageKind == static_cast<std::int32_t>(PageKind::Multiband)) {
        effective = telemetry_.multibandEffective;
        pending = telemetry_.multibandPending;
        enable = params::ids::kMultibandEnable;
    } else {
        return false;
    }
    if (pending) return true;
    return (effective == 0 || effective == 1) && (effective == 1) != on(enable);
}

bool ControlModel::noiseReductionEnablePending() const {
    return isStageEnablePending(static_cast<std::int32_t>(PageKind::NoiseReduction));
}

// The stored view falls back to Peaks when it is outside Peaks..Compare. It also falls back when
// it asks for Finish without a limiter, or for Loudness without the loudness enable parameter.
std::int32_t ControlModel::effectiveMeterView() const {
    const std::int32_t view = state_.meterView;
    if (view < kMeterPeaks || view > kMeterCompare) return kMeterPeaks;
    if (view == kMeterFinish && !hasOutputLimiter()) return kMeterPeaks;
    if (view == kMeterLoudness && !exists(params::ids::kOutputLoudnessEnable)) return kMeterPeaks;
    return view;
}

// Ids 929 to 932 are the range whose edits blank the finish reduction readout in
// invalidateParameterCaches.
bool ControlModel::hasOutputLimiter() const {
    for (std::uint32_t id = 929; id <= 932; ++id)
        if (exists(id)) return true;
    return false;
}

bool ControlModel::hasEqBands() const {
    for (std::int32_t b = 0; b < static_cast<std::int32_t>(params::kBandCount); ++b)
        if (exists(bandId(b, kSlotFrequency))) return true;
    return false;
}

// Unlike the page checks, every id in kOttIds must exist. These are exactly the 23 ids kOttPreset
// writes, so Load OTT is never offered half-supported.
bool ControlModel::hasOttParameters() const {
    for (const IdRange& range : kOttIds)
        for (std::uint32_t id = range.first; id <= range.last; ++id)
            if (!exists(id)) return false;
    return true;
}

// Band b's settings are the first six ids of its eight-id block. For example, band 2 checks 896 to
// 901. Only bands 0 to 2 exist.
bool ControlModel::hasMultibandBand(std::int32_t band) const {
    if (band < 0 || band > 2) return false;
    const std::uint32_t first = 880 + 8 * static_cast<std::uint32_t>(band);
    for (std::uint32_t id = first; id <= first + 5; ++id)
        if (exists(id)) return true;
    return false;
}

}  // namespace tavro::ui
