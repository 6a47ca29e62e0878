#pragma once
// The editor's control record: every element the user can press, drag,
// focus or type into. The editor keeps no control list; it builds a fresh
// one from its current state whenever it paints, hit-tests, handles a key or
// opens a context menu (control_lists.h), uses it and drops it. List order
// is hit priority and keyboard-focus order.
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/geometry.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

using RectF = vask::platform::RectF;

// The parameter id of a band or multiband slot that cannot be formed (no
// band selected); no parameter has it.
inline constexpr std::uint32_t kNoControlParameter = 0xFFFFFFFFu;

// The page shown; stage pages 0..10 use the rack's stage kinds.
enum class PageKind : std::int32_t {
    DeHum = 0,
    NoiseReduction = 1,
    Eq = 2,
    Gate = 3,
    TrackComp = 4,
    DeEsser = 5,
    Multiband = 6,
    Glue = 7,
    Smooth = 8,
    Transient = 9,
    Clip = 10,
    Output = 11,
    Utility = 12,
};
inline constexpr std::int32_t kPageKindCount = 13;
inline constexpr std::int32_t kStagePageCount = 11;

// The overlay open over the page.
enum class OverlayMode : std::int32_t { None = 0, Rack = 1, AddModule = 2, Advanced = 3 };

// What activating a control does (the editor's actions dispatch on it).
enum class ControlKind : std::int32_t {
    openRackPanel = 0,
    openAdvancedPanel = 1,
    openSessionBrowser = 2,
    sizeMenu = 3,
    openAddModulePopup = 4,
    scrollRackStrip = 5,      // argument -1 / +1
    selectModule = 6,         // argument: stage kind
    toggleModuleActive = 7,
    removeModule = 8,
    addModule = 9,            // add-module popup "Add", fixed stages
    addRackModule = 10,       // add-module popup, rack entries
    selectPage = 11,          // argument: page kind
    toggleBandDynamics = 12,
    toggleParameter = 13,
    chainBypass = 14,
    analyzerMenu = 15,
    displayRangeMenu = 16,
    resetZoom = 17,
    toggleSpectrumTrace = 18,  // argument 0 input, 1 output, 2 key
    selectEqCompareSlot = 19,  // argument 0 A, 1 B
    eqPhaseMenu = 20,
    eqCharacterMenu = 21,
    clipQualityMenu = 22,
    addBand = 23,
    bandsMenu = 24,
    holdSolo = 25,             // never takes the keyboard focus
    bandShapeMenu = 26,
    bandPlacementMenu = 27,
    choiceButton = 28,         // argument: choice index
    selectMultibandBand = 29,  // argument 0..2
    multibandModeMenu = 30,
    loadOttPreset = 31,
    selectMeterView = 32,      // argument 0 Peaks, 1 Loudness, 2 Finish, 3 Compare
    resetLoudness = 33,
    setHarmonics = 34,         // argument 1..12
    noiseLearn = 35,           // argument 0 learn, 1 finish, 2 cancel, 3 clear profile
    toggleGuide = 36,
    monitoringToggle = 37,     // argument 0 compare, 1 listen A, 2 listen B, 3 gain match
    bSourceMenu = 38,
    transport = 39,            // argument: transport command 0..6
    loadWav = 40,
    referencePosition = 41,
    positionSeconds = 42,
    knob = 43,                 // every continuous parameter control
};
inline constexpr std::int32_t kControlKindCount = 44;

// Transport commands of the WAV reference (also Host::controlReference), as
// the processor's reference player carries them out: 4 turns looping on and
// 5 turns it off (the loop button sends the one that changes the state it
// shows).
enum TransportCommand : std::int32_t {
    kTransportPlay = 0,
    kTransportPause = 1,
    kTransportRewind = 2,
    kTransportSeek = 3,
    kTransportLoopOn = 4,
    kTransportLoopOff = 5,
    kTransportClear = 6,
};

// Meter views of the Output page.
enum MeterView : std::int32_t { kMeterPeaks = 0, kMeterLoudness = 1, kMeterFinish = 2, kMeterCompare = 3 };

struct Control {
    RectF bounds;                          // page space when pageSpace, else window space
    ControlKind kind = ControlKind::knob;
    std::u16string_view label;             // static text, never owned
    std::uint32_t parameterId = 0;         // 0 none; kNoControlParameter: no slot
    std::int32_t argument = 0;             // kind-specific
    bool pageSpace = false;
    bool inspector = false;                // floating EQ band inspector
    std::uint32_t style = 0;               // value-box style 0..6
    std::uint32_t nodeId = 0;              // rack node of a rack-strip control; 0 otherwise
    std::uint32_t nodeEnableId = 0;
    bool nodeActive = false;
    bool nodePending = false;
    bool nodeRestartNeeded = false;
    std::int32_t instanceNumber = 0;       // 1-based among nodes of one kind when several, else 0
};

// A control whose width or height is not above this is a placeholder: it
// keeps the list's shape but is never enabled, painted as a target or hit.
inline constexpr float kMinimumControlExtent = 1.1920929e-7f;
inline bool hasArea(const RectF& r) noexcept {
    return r.width > kMinimumControlExtent && r.height > kMinimumControlExtent;
}

// ---- Stage table -------------------------------------------------------------
// Enable parameter of each stage kind 0..10 (the parameter model's table).
inline constexpr const auto& kStageEnableIds = params::stageEnableIds;
static_assert(kStageEnableIds.size() == kStagePageCount);
// Stage names (rack tiles, add-module popup) by kind 0..12.
inline constexpr std::array<std::u16string_view, kPageKindCount> kStageNames = {
    u"De-Hum", u"Noise Reduction", u"EQ",    u"Gate",      u"Track Comp", u"De-esser", u"Multiband",
    u"Glue",   u"Smooth",          u"Transient", u"Clip",  u"Output",     u"Utility"};
// Bottom-bar titles of the stage pages 0..10.
inline constexpr std::array<std::u16string_view, kStagePageCount> kPageTitles = {
    u"De-Hum", u"Noise", u"EQ", u"Gate", u"Track", u"De-esser", u"Multiband", u"Glue", u"Smooth", u"Transient",
    u"Clip"};

// Stage kind 0..10 of a stage enable id, -1 for any other id.
constexpr std::int32_t stageKindOfEnableId(std::uint32_t enableId) noexcept {
    for (std::int32_t k = 0; k < kStagePageCount; ++k)
        if (kStageEnableIds[static_cast<std::size_t>(k)] == enableId) return k;
    return -1;
}

}  // namespace tavro::ui
