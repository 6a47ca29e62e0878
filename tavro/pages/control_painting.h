#pragma once
// Painting of the editor's controls: every `Control` of a control list gets
// the look its kind, style, parameter and place call for (buttons, toggles,
// knobs, value boxes, menu boxes, the header tabs and buttons, the advanced
// row's tiles and the page-specific styles), drawn with the toolkit.
//
// Painters only read. Everything a look depends on comes in through a
// `ControlPaintContext` that the window fills once per paint: the Host (for
// presence and a few queries), the editor's telemetry copy and control
// state, and the interaction state (hovered, pressed and focused control,
// drags). Nothing here writes editor state. UI thread only.
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "tavro/controller/host.h"
#include "tavro/controller/telemetry_snapshot.h"
#include "tavro/editor/control.h"
#include "tavro/editor/control_model.h"
#include "tavro/pages/canvas.h"

namespace tavro::ui {

// What control looks are derived from. The three pointers are required;
// the rest has neutral defaults, so a window that does not track something
// yet simply shows the idle look for it.
struct ControlPaintContext {
    Host* host = nullptr;                          // presence, eqCompareSlot
    const TelemetrySnapshot* telemetry = nullptr;  // statuses in effect (phase, clip quality, playback)
    const ControlState* state = nullptr;           // page, overlay, selected band, monitoring request ...

    // Interaction: indexes into the list of the open overlay (-1 none).
    std::int32_t hoveredIndex = -1;
    std::int32_t pressedIndex = -1;
    std::int32_t focusIndex = -1;
    bool focusShown = false;           // the keyboard-focus cue is visible
    bool resizeDragging = false;       // a resize-grip drag runs
    std::uint32_t gestureParameter = 0;  // first parameter of the open edit gesture; 0 none

    // EQ page.
    bool showInputTrace = true;
    bool showOutputTrace = true;
    bool showKeyTrace = false;
    bool bandDynamicsShown = false;    // the band inspector shows its dynamics section
    bool bandAuditionRunning = false;  // a band is auditioned ("Hold Solo" reads "Soloing")
    bool bandsFullNotice = false;      // no free band was found for the last placement
    std::uint32_t bandSelectionMask = 0;  // bit b: band b in the active selection
    double viewLeftHz = 20.0;          // frequencies at the EQ graph's left and right edges
    double viewRightHz = 20000.0;

    // Noise Reduction page.
    bool noiseGuideShown = false;

    // Output page: a drag over the reference strip shows its position.
    bool referenceScrubActive = false;
    double referenceScrubSeconds = 0.0;
};

// Draws one control. `index` is its index in the list the interaction
// indexes refer to, or -1 for a control that takes no hover, press or focus
// look (page and bottom-bar controls under an open overlay).
void paintControl(const ControlPaintContext& context, const Canvas& canvas, const Control& control,
                  std::int32_t index);

// Which controls of a list one pass draws.
enum class ControlPass : std::int32_t {
    pageSpace = 0,    // those with Control::pageSpace, on the page canvas inside the page transform
    windowSpace = 1,  // the others, on the frame canvas (or inside the overlay transform)
};

// Draws the controls of `controls` that belong to `pass`, in list order.
// With `interactive` each control takes its list index (hover, press and
// focus looks), otherwise -1.
void paintControlList(const ControlPaintContext& context, const Canvas& canvas, std::span<const Control> controls,
                      ControlPass pass, bool interactive);

// The advanced row overlay, inside the overlay transform: the raised panel
// under the row (up to the last control's right edge; nothing without
// controls), then every control of the row with its own index.
void paintAdvancedRow(const ControlPaintContext& context, const Canvas& canvas, std::span<const Control> row);

}  // namespace tavro::ui
