// The control lists of the overlays: the advanced row, the rack strip in
// both of its modes and the "Add a module" popup.
#include <algorithm>
#include <array>

#include "tavro/editor/control_model.h"
#include "tavro/editor/layout.h"

namespace tavro::ui {

namespace {

// Capacity of the buffer handed to the host for rack entries. Host counts above it are cut to it,
// and the strip offers "Add" only while the entry count stays below it.
constexpr std::size_t kMaxRackEntries = 32;
// Number of slots the rack strip shows at once. The scroll offset moves this window over the entry
// list.
constexpr std::int32_t kVisibleRackEntries = 10;
// Distance between slot origins. Slot tiles are 76 wide, so neighbouring tiles have a 16-unit gap.
constexpr float kRackSlotStep = 92;
// The first slot's x in fixed-stage mode. addModulePopupBounds anchors on it too, so both must
// change together.
constexpr float kFixedRackFirstSlot = 23;
// The first slot's x in entries mode, shifted right of the fixed-mode start. addModulePopupBounds
// uses it as well.
constexpr float kEntriesRackFirstSlot = 42;
// Height of each popup row. It is shared by the popup's bounds and its row layout, so the rows
// fill the computed height.
constexpr float kPopupRowHeight = 28;

// Fills in bounds, kind, label, parameter and argument of a fresh Control. Every other field keeps
// Control's defaults.
Control overlayControl(RectF bounds, ControlKind kind, std::u16string_view label, std::uint32_t parameter = 0,
                       std::int32_t argument = 0) {
    Control c;
    c.bounds = bounds;
    c.kind = kind;
    c.label = label;
    c.parameterId = parameter;
    c.argument = argument;
    return c;
}

// Places advanced-row controls left to right, each starting at the previous one's right edge.
struct RowCursor {
    // The vector the cursor appends to. It must outlive the cursor.
    std::vector<Control>& out;
    float x = layout::advancedRow.x;
    void add(ControlKind kind, std::u16string_view label, std::uint32_t parameter, float width,
             std::int32_t argument = 0) {
        out.push_back(overlayControl({x, layout::advancedRow.y, width, layout::advancedRow.height}, kind, label,
                                     parameter, argument));
        // The next control starts where this one ends, so widths add up along the row.
        x += width;
    }
    void knob(std::u16string_view label, std::uint32_t parameter, float width) {
        add(ControlKind::knob, label, parameter, width);
    }
};

// The three controls of a rack slot at x: "Remove", the tile, "On"/"Off".
struct RackSlotRects {
    RectF remove, tile, toggle;
};
// The Remove button sits inside the tile's top-right corner (x+53..x+75 against x..x+76). The
// On/Off toggle sits under the tile at y 600.
RackSlotRects rackSlot(float x) { return {{x + 53, 550, 22, 22}, {x, 548, 76, 52}, {x + 6, 600, 64, 21}}; }
// The Add tile shares the slot tile's top and width but is square.
RectF addTile(float x) { return {x, 548, 76, 76}; }

}  // namespace

// Returns the control list for whichever overlay is open. With no overlay it returns the page's
// own controls. The popup's bounds are computed first so its rows can be laid out inside them.
std::vector<Control> ControlModel::currentControls() const {
    switch (state_.overlay) {
        case OverlayMode::None: return layoutPageControls();
        case OverlayMode::Rack: return layoutRackPanel();
        case OverlayMode::AddModule: return layoutAddModulePopup(addModulePopupBounds());
        case OverlayMode::Advanced: return layoutStageControls();
    }
    // Reached only if overlay holds a value outside the listed cases.
    return {};
}

// Builds the advanced row for the current page, placing controls left to right through RowCursor.
// The Output page's row depends on the effective meter view. DeHum and Smooth have no advanced
// controls and return an empty list.
std::vector<Control> ControlModel::layoutStageControls() const {
    std::vector<Control> out;
    RowCursor row{out};
    using K = ControlKind;
    switch (state_.page) {
        case PageKind::NoiseReduction:
            row.knob(u"Limit", 978, 200);
            row.add(K::noiseLearn, u"Clear profile", 0, 200, 3);
            break;
        case PageKind::Eq:
            row.knob(u"EQ gain scale", 24, 255);
            row.add(K::toggleParameter, u"Auto gain", 25, 180);
            // The character menu appears only when parameter 26 exists, so this row can have two
            // or three controls.
            if (exists(26)) row.add(K::eqCharacterMenu, u"Character ▾", 26, 200);
            break;
        case PageKind::Gate:
            row.knob(u"Attack", 821, 223);
            row.knob(u"Hold", 822, 223);
            row.knob(u"Release", 823, 223);
            // Parameter 819 keeps its binding. Only the label depends on whether parameter 817 is
            // on.
            row.knob(on(817) ? u"Ratio" : u"Ratio · Expand", 819, 223);
            break;
        case PageKind::TrackComp:
            row.knob(u"Knee", 803, 192);
            row.knob(u"Attack", 804, 463);
            // Release takes whatever width is left up to the row's right edge, here
            // advancedRow.right() minus (start + 192 + 463).
            row.knob(u"Release", 805, layout::advancedRow.right() - row.x);
            break;
        case PageKind::DeEsser:
            row.knob(u"Ratio", 836, 224);
            row.knob(u"Attack", 838, 224);
            row.knob(u"Release", 839, 224);
            break;
        case PageKind::Multiband:
            row.knob(u"Attack", 866, 231);
            row.knob(u"Release", 867, 231);
            row.knob(u"Max lift", 868, 231);
            row.knob(u"Max cut", 869, 231);
            break;
        case PageKind::Glue:
            row.knob(u"Attack", 771, 224);
            row.knob(u"Release", 772, 224);
            break;
        case PageKind::Transient:
            row.knob(u"Onset", 851, 224);
            row.knob(u"Tail", 852, 224);
            break;
        case PageKind::Clip:
            row.knob(u"Input trim", 918, 248);
            row.knob(u"Mix", 916, 248);
            break;
        case PageKind::Utility: row.knob(u"Input trim", 944, 224); break;
        case PageKind::Output: {
            // Finish shows a pre-limiter trim and Compare shows the WAV controls. Any other view
            // shows a final trim, and both trims bind parameter 21.
            const std::int32_t view = effectiveMeterView();
            if (view == kMeterFinish) {
                row.knob(u"Pre-limiter trim", 21, 248);
            } else if (view != kMeterCompare) {
                row.knob(u"Final trim", 21, 224);
            } else {
                const auto& playback = telemetry_.playback;
                const bool wav = bSourceIsWav();
                const bool loaded = referenceLoaded();
                // With the WAV source and no reference loaded, the page shows its own Load WAV
                // button, so the row leaves it out. The label reads "Replace" once a reference is
                // loaded or referenceStatus is 2.
                if (!wav || loaded)
                    row.add(K::loadWav, loaded || playback.referenceStatus == 2 ? u"Replace WAV" : u"Load WAV", 0, 230);
                row.add(K::transport, u"Rewind", 0, 190, kTransportRewind);
                if (!wav && loaded) {  // with the WAV source these two are on the page
                    const bool looping = playback.flags[2];
                    row.add(K::transport, looping ? u"Loop on" : u"Loop off", 0, 195,
                            looping ? kTransportLoopOff : kTransportLoopOn);
                    row.add(K::positionSeconds, u"Position (seconds)", 0, 272);
                }
                row.add(K::transport, u"Clear WAV", 0, 210, kTransportClear);
            }
            break;
        }
        case PageKind::DeHum:
        case PageKind::Smooth: break;
    }
    return out;
}

bool ControlModel::readRackEntries(std::vector<RackEntry>& entries) const {
    // Pre-fills kMaxRackEntries default entries so the host writes into a buffer of known size. On
    // failure the vector is emptied and false tells callers to use fixed-stage mode. On success
    // the size is cut to the reported count, capped at capacity (a count of 40 leaves 32).
    entries.assign(kMaxRackEntries, RackEntry{});
    const RackEntriesResult result = host_.rackEntries(entries.data(), entries.size());
    if (!result.ok) {
        entries.clear();
        return false;
    }
    entries.resize(std::min(result.count, kMaxRackEntries));
    return true;
}

// Uses the host's entry list when it can be read. Otherwise every stage kind gets three controls
// at fixed positions, so stage k's controls always sit at indices 1+3k..3+3k. Shown stages take
// consecutive slots: with stages 0 and 2 shown, slots start at 23 and 115 and Add lands at 207.
std::vector<Control> ControlModel::layoutRackPanel() const {
    std::vector<RackEntry> entries;
    if (readRackEntries(entries)) return layoutRackStrip(entries);

    // Fixed-stage mode: "Add", then three controls per stage kind; stages not shown keep zero rectangles.
    std::vector<Control> out;
    out.reserve(1 + 3 * kStagePageCount);
    out.push_back(overlayControl({}, ControlKind::openAddModulePopup, u"Add"));
    float x = kFixedRackFirstSlot;
    for (std::int32_t k = 0; k < kStagePageCount; ++k) {
        const std::uint32_t enable = kStageEnableIds[static_cast<std::size_t>(k)];
        const bool shown = isStageShownInRack(k);
        const RackSlotRects r = shown ? rackSlot(x) : RackSlotRects{};
        const std::u16string_view onOff = shown ? (on(enable) ? u"On" : u"Off") : u"";
        out.push_back(overlayControl(r.remove, ControlKind::removeModule, u"Remove", enable, k));
        out.push_back(overlayControl(r.tile, ControlKind::selectModule, kStageNames[static_cast<std::size_t>(k)], 0, k));
        out.push_back(overlayControl(r.toggle, ControlKind::toggleModuleActive, onOff, enable, k));
        if (shown) x += kRackSlotStep;
    }
    // Add is pushed first but gets its bounds last, because its x is known only after every shown
    // slot is counted.
    out.front().bounds = addTile(x);
    return out;
}

std::vector<Control> ControlModel::layoutRackStrip(std::span<const RackEntry> allEntries) const {
    // Only the first kMaxRackEntries entries are considered, whatever the caller passes.
    const std::span<const RackEntry> entries = allEntries.first(std::min(allEntries.size(), kMaxRackEntries));
    const auto c = static_cast<std::int32_t>(entries.size());
    // The scroll offset is clamped to 0..count-10. For example, 14 entries with a stored offset of
    // 7 gives last 4 and an offset of 4. The left arrow appears only when the offset is above 0,
    // and the right arrow only when it is below last.
    const std::int32_t last = std::max(0, c - kVisibleRackEntries);
    const std::int32_t o = std::clamp(state_.rackScrollOffset, 0, last);
    std::vector<Control> out;
    if (o > 0) out.push_back(overlayControl(layout::rackScrollLeft, ControlKind::scrollRackStrip, u"‹", 0, -1));

    float x = kEntriesRackFirstSlot;
    std::int32_t placed = 0;
    // Skipped entries still count toward c and so toward scrolling. Only placed entries use up the
    // ten visible slots.
    for (std::int32_t i = o; i < c && placed < kVisibleRackEntries; ++i) {
        const RackEntry& e = entries[static_cast<std::size_t>(i)];
        const std::int32_t kind = stageKindOfEnableId(e.enableId);
        if (kind < 0 || e.nodeId == 0) continue;  // no stage: no controls, no slot
        bool several = false;
        std::int32_t before = 0;
        // Scans all considered entries, including off-screen ones, that share this entry's enable
        // id. A different node id marks the kind as having several instances, and each smaller
        // node id counts toward the number. Nodes 5 and 9 of one kind show 1 and 2, while a lone
        // instance shows 0.
        for (const RackEntry& other : entries) {
            if (other.enableId != e.enableId) continue;
            if (other.nodeId != e.nodeId) several = true;
            if (other.nodeId < e.nodeId) ++before;
        }
        const RackSlotRects r = rackSlot(x);
        // Copies this entry's node identity and its active, pending and stalled state onto each of
        // the slot's three controls.
        auto node = [&](Control control) {
            control.nodeId = static_cast<std::uint32_t>(e.nodeId);
            control.nodeEnableId = e.enableId;
            control.nodeActive = e.active != 0;
            control.nodePending = e.pending != 0;
            control.nodeRestartNeeded = e.stalled != 0;
            return control;
        };
        out.push_back(node(overlayControl(r.remove, ControlKind::removeModule, u"Remove", e.enableId, kind)));
        Control tile = node(overlayControl(r.tile, ControlKind::selectModule, kStageNames[static_cast<std::size_t>(kind)],
                                           0, kind));
        tile.instanceNumber = several ? 1 + before : 0;
        out.push_back(tile);
        out.push_back(node(overlayControl(r.toggle, ControlKind::toggleModuleActive, e.active ? u"On" : u"Off",
                                          e.enableId, kind)));
        x += kRackSlotStep;
        ++placed;
    }
    // Add follows the last placed slot and is offered only while the host list has room for
    // another entry.
    if (c < static_cast<std::int32_t>(kMaxRackEntries))
        out.push_back(overlayControl(addTile(x), ControlKind::openAddModulePopup, u"Add"));
    if (o < last) out.push_back(overlayControl(layout::rackScrollRight, ControlKind::scrollRackStrip, u"›", 0, 1));
    return out;
}

// Sizes and places the Add-module popup above the rack. In entries mode it lists every stage kind
// if there is room, otherwise none. In fixed mode it lists the stages that are available but not
// shown. The anchor is the Add tile's x, for example 3*92+42 = 318 for three entries.
RectF ControlModel::addModulePopupBounds() const {
    std::vector<RackEntry> entries;
    std::int32_t rows = 0;
    float anchor = 0;
    if (readRackEntries(entries)) {
        const auto c = static_cast<std::int32_t>(entries.size());
        rows = c < static_cast<std::int32_t>(kMaxRackEntries) ? kStagePageCount : 0;
        anchor = static_cast<float>(std::min(c, kVisibleRackEntries)) * kRackSlotStep + kEntriesRackFirstSlot;
    } else {
        std::int32_t shown = 0;
        for (std::int32_t k = 0; k < kStagePageCount; ++k) {
            if (isStageShownInRack(k))
                ++shown;
            else if (isPageAvailable(k))
                ++rows;
        }
        anchor = kFixedRackFirstSlot + kRackSlotStep * static_cast<float>(shown);
    }
    constexpr float kWidth = 248;
    // Rows start 32 below the top (see layoutAddModulePopup), leaving 6 under the last row. Zero
    // rows still reserve one row's height, giving 66.
    const float height = static_cast<float>(std::max(1, rows)) * kPopupRowHeight + 38;
    // The x is pulled left so the popup's right edge stays 10 inside the rack strip.
    const float x = std::min(anchor, layout::rackStrip.x + layout::rackStrip.width - 10 - kWidth);
    // The bottom edge is fixed at 542, just above the slot tiles at 548.
    return {x, 542 - height, kWidth, height};
}

// Always emits two controls per stage kind, so the indices stay stable. Rows that are not offered
// get zero rectangles and use no vertical space. The present tests match the row counts in
// addModulePopupBounds, so the rows fill that height exactly.
std::vector<Control> ControlModel::layoutAddModulePopup(RectF b) const {
    std::vector<RackEntry> entries;
    const bool rackMode = readRackEntries(entries);
    const bool rackHasRoom = entries.size() < kMaxRackEntries;
    std::vector<Control> out;
    out.reserve(2 * kStagePageCount);
    float y = b.y + 32;
    for (std::int32_t k = 0; k < kStagePageCount; ++k) {
        const std::uint32_t enable = kStageEnableIds[static_cast<std::size_t>(k)];
        const std::u16string_view name = kStageNames[static_cast<std::size_t>(k)];
        const RectF nameRect{b.x + 6, y, 174, kPopupRowHeight};
        const RectF addRect{b.x + 180, y, 62, kPopupRowHeight};
        if (rackMode) {
            // In rack mode every kind is offered whenever the rack has room, and the name and the
            // Add button both add the module.
            const bool present = rackHasRoom;
            out.push_back(overlayControl(present ? nameRect : RectF{}, ControlKind::addRackModule, name, enable, k));
            out.push_back(overlayControl(present ? addRect : RectF{}, ControlKind::addRackModule, u"Add", enable, k));
            if (present) y += kPopupRowHeight;
            continue;
        }
        const bool present = !isStageShownInRack(k) && isPageAvailable(k);
        if (!present) {
            out.push_back(overlayControl({}, ControlKind::selectPage, name, 0, k));
            out.push_back(overlayControl({}, ControlKind::addModule, u"Add", enable, k));
            continue;
        }
        // A stage whose enable cannot be switched can still be visited, across the whole row.
        const bool canAdd = isParameterApplicable(enable);
        out.push_back(overlayControl(canAdd ? nameRect : RectF{b.x + 6, y, b.width - 12, kPopupRowHeight},
                                     ControlKind::selectPage, name, 0, k));
        out.push_back(overlayControl(canAdd ? addRect : RectF{}, ControlKind::addModule, u"Add", enable, k));
        y += kPopupRowHeight;
    }
    return out;
}

}  // namespace tavro::ui
