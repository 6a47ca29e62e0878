#pragma once
// The rack strip overlay (the editor's view of the processing chain), its
// items, the preview of a dragged tile and the "Add a module" popup. The
// painters draw on the frame canvas inside the overlay transform (laid out
// over the full width, drawn compressed horizontally) and change nothing:
// apart from parameter reads their only controller call is
// Host::rackEntries, made while a tile is dragged or the popup is empty.
#include <cstdint>
#include <span>
#include <vector>

#include "tavro/controller/host.h"
#include "tavro/editor/control.h"
#include "tavro/pages/canvas.h"
#include "tavro/pages/control_painting.h"

namespace tavro::ui {

// A rack tile held by the pointer (pointer input keeps it).
struct RackTileDrag {
    bool held = false;           // a tile was pressed and is still held
    bool moved = false;          // the pointer left the 5-unit dead zone
    std::uint32_t nodeId = 0;    // the held tile's node
    PointF point{};              // current pointer, overlay space (uncompressed x)
};

// What the rack painters read beyond the common paint context: the
// control indexes of the context refer to the overlay's list.
struct RackPaintContext {
    ControlPaintContext base;
    std::uint32_t selectedRackNode = 0;  // 0: the home stage
    RackTileDrag drag;
};

// Where a dragged tile lands: the node it goes before (0: the end of the
// rack); valid is false when the drop changes nothing or cannot be judged
// (pointer outside the strip, node not in the rack, not yet moved). Shared
// by the preview and the drop itself.
struct RackDropTarget {
    std::int32_t target = 0;
    bool valid = false;
};
RackDropTarget rackDropTarget(std::span<const RackEntry> entries, const RackTileDrag& drag,
                              std::int32_t firstVisibleSlot) noexcept;

// The entries reordered as the drop would leave them, or empty when the
// drop shows no preview.
std::vector<RackEntry> rackDropPreviewEntries(std::span<const RackEntry> entries, const RackTileDrag& drag,
                                              std::int32_t firstVisibleSlot);

// A drag in progress with the pointer inside the design surface.
bool rackDragInProgress(const RackTileDrag& drag) noexcept;

// The strip: panel, rules, items (tiles and switches first, Remove crosses
// on top), connector arrows, the restart notice and the drop marker.
// `rackPanel` is the overlay's control list (layoutRackPanel).
void paintRackStrip(const Canvas& canvas, std::span<const Control> rackPanel, const RackPaintContext& context);

// One item of the strip; `index` is its index in the overlay's list, or -1
// for no hover, press or focus look.
void paintRackStripItem(const Canvas& canvas, const Control& control, std::int32_t index, const RackPaintContext& context);

// What an item looks like, decided apart from drawing.
struct RackItemLook {
    bool hovered = false;
    bool dragged = false;
    bool pressedLook = false;
    bool current = false;   // tiles: the selected node or the shown page
    bool pending = false;   // tiles and switches
    bool active = false;    // switches
    Argb tileFill = 0;
    Argb accent = 0;
    Argb iconColour = 0;    // tiles
    Argb dotColour = 0;     // switches
    std::u16string name;    // tiles: shown name; switches: "Pending" or the label
};
RackItemLook rackItemLook(const Control& control, std::int32_t index, const RackPaintContext& context);

// The popup over addModulePopupBounds: shadow, body, title, the items of
// layoutAddModulePopup, or the reason it is empty.
void paintAddModulePopup(const Canvas& canvas, const RackPaintContext& context);
// The popup's message when it has no item.
std::u16string_view emptyAddModulePopupText(Host& host);

}  // namespace tavro::ui
