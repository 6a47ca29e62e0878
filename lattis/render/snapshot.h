#pragma once
// The self-contained input of one drawn frame of the LATTIS editor: the
// parameters turned into curves and knobs, the polled display data, the
// theme, the texts and the rail. Frame composition fills a fresh snapshot
// for every full repaint; the history renderer reads nothing else.
//
// Geometry is in logical units of the 1120 x 776 design. The history graph
// is x 6..1114, y 138..616: a phase p maps to x = 6 + 1108 p, a curve
// amount a at scale s to y = 138 + 478 a s.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/scope_snapshot.h"
#include "lattis/processor/engine/kick_wave.h"
#include "lattis/processor/engine/sync_wave.h"
#include "lattis/render/band_layout.h"
#include "lattis/render/ocean_water.h"
#include "lattis/render/palette.h"
#include "lattis/render/recipe.h"
#include "lattis/render/rect.h"

namespace vask::lattisrender {

struct Point {
    float x = 0;
    float y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Knob {
    float cx = 0, cy = 0, radius = 0;
    float value = 0;  // 0..1, the arc's fill
    Rect valueBox{};
    std::string label;
    std::string valueText;
    std::int32_t parameter = -1;  // 0..58, or -1 for the band Depth knob
    friend bool operator==(const Knob&, const Knob&) = default;
};

struct RailItem {
    std::string label;
    bool enabled = false;
    bool active = false;
    friend bool operator==(const RailItem&, const RailItem&) = default;
};

struct CurveNode {
    float x = 0, y = 0;
    bool selected = false;
    friend bool operator==(const CurveNode&, const CurveNode&) = default;
};

inline constexpr int railItemCount = 15;
inline constexpr int curvePointCount = 969;

struct Snapshot {
    std::array<bool, 2> meterAvailable{};     // 0 "In", 1 "Out"; block-meter mode only
    std::array<float, 2> blockPeak{};         // linear; block-meter mode only
    bool blockMeterMode = false;
    bool globalCommandsEnabled = true;
    bool bandsRetained = false;
    std::uint32_t nextActivationBands = 0;    // bit k: band k waits for the next activation
    bool bandArea = false;
    bool multiband = false;
    std::int32_t selectedBand = 0;            // 0 Low, 1 Mid, 2 High
    bandlayout::Curves bandCurves{};          // the three band records on display
    std::array<bool, 3> localDraft{};
    bool historyPeakMarks = false;
    bool meterPeakMarks = false;
    bool curveVisible = false;
    bool patternCurve = false;
    std::uint32_t waveSource = 0;             // 0..6
    bool syncWaveValid = false;
    std::vector<Point> curvePoints;
    std::vector<Point> referenceCurve;
    std::vector<CurveNode> curveNodes;
    lattiswave::Snapshot syncWave{};
    bool kickWaveValid = false;
    lattiskick::Snapshot kickWave{};
    appearance::Palette palette = appearance::creamPalette;
    bool customPalette = false;
    bool comparisonB = false;
    bool frozen = false;
    std::int32_t hoverTarget = -1;
    std::int32_t mode = 0;                    // 0 SYNC, 1 KICK, 2 LIVE
    std::int32_t historySpanMs = 500;
    float sampleRate = 48000.0f;
    std::string presetLabel;
    std::string displayStatus;
    std::string notice;
    bool focusVisible = false;
    Rect focusRect{};
    std::array<RailItem, railItemCount> rail{};
    std::vector<Knob> knobs;
    foundation::ScopeSnapshot history{};
    foundation::ScopeSnapshot scope{};
    appearance::recipe::Data recipe = appearance::presetRecipe(0);
    std::int32_t historyStyle = 0;            // 0 peak outline, 1 smoothed with outline, 2 audio envelope
    std::array<ocean::State, 2> water{};      // the water of each meter's well (water style)

    // Field by field (a NaN never equals): frames drawn from equal
    // snapshots are equal (frame_regions.h).
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

}  // namespace vask::lattisrender
