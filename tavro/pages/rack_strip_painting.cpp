// The rack strip, the preview of a dragged tile and the "Add a module" popup.
#include "tavro/pages/rack_strip_painting.h"

#include <algorithm>
#include <array>

#include "tavro/editor/control_model.h"
#include "tavro/editor/layout.h"

namespace tavro::ui {

namespace {

// Size of the snapshot buffer and the cap on the entries that drop logic examines.
constexpr std::size_t kRackEntryLimit = 32;
// Slot geometry used to map the pointer's x to a slot: slot k of the visible window sits at 42 +
// 92·(k − first).
constexpr std::int32_t kRackWindowSlots = 10;
constexpr float kRackFirstSlotX = 42;
constexpr float kRackSlotPitch = 92;
constexpr float kRackSlotHalf = 38;
constexpr std::uint32_t kChainBypassId = 16;
constexpr Argb kStripTop = 0xFF222120;
constexpr Argb kStripBottom = 0xFF171819;
constexpr Argb kStripTopRule = 0xFF4C4135;
constexpr Argb kPopupShadow = 0x640E0E0F;

// Half-open test: the right and bottom edges lie outside the strip.
bool insideRackStrip(PointF p) noexcept {
    const RectF& r = layout::rackStrip;
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// The rack's entries as the controller reports them, at most 32.
struct RackEntrySnapshot {
    std::array<RackEntry, kRackEntryLimit> entries{};
    std::size_t count = 0;
    bool ok = false;
    std::span<const RackEntry> view() const noexcept { return {entries.data(), count}; }
};

// A failed read gives ok false and count 0. A host reporting more than 32 entries is capped at 32.
RackEntrySnapshot readRackEntrySnapshot(Host& host) {
    RackEntrySnapshot s;
    const RackEntriesResult result = host.rackEntries(s.entries.data(), s.entries.size());
    s.ok = result.ok;
    s.count = result.ok ? std::min(result.count, kRackEntryLimit) : 0;
    return s;
}

const TelemetrySnapshot& rackTelemetry(const ControlPaintContext& base) {
    static const TelemetrySnapshot kNoTelemetry{};
    return base.telemetry ? *base.telemetry : kNoTelemetry;
}

}  // namespace

// A drag counts only once it is held and has moved, with its point inside 0..1120 by 0..680.
bool rackDragInProgress(const RackTileDrag& drag) noexcept {
    return drag.held && drag.moved && drag.point.x >= 0 && drag.point.x < 1120 && drag.point.y >= 0 &&
           drag.point.y < 680;
}

RackDropTarget rackDropTarget(std::span<const RackEntry> allEntries, const RackTileDrag& drag,
                              std::int32_t firstVisibleSlot) noexcept {
    // Same 32-entry cap as the snapshot, so both callers see the same list.
    const std::span<const RackEntry> entries = allEntries.first(std::min(allEntries.size(), kRackEntryLimit));
    if (!drag.held || !drag.moved || !insideRackStrip(drag.point)) return {};
    const auto count = static_cast<std::int32_t>(entries.size());
    std::int32_t dragged = -1;
    for (std::int32_t i = 0; i < count; ++i)
        if (static_cast<std::uint32_t>(entries[static_cast<std::size_t>(i)].nodeId) == drag.nodeId) {
            dragged = i;
            break;
        }
    if (dragged < 0) return {};
    // The entry now after the dragged one (0 when it is last); dropping before it would change
    // nothing.
    const std::int32_t next = dragged + 1 < count ? entries[static_cast<std::size_t>(dragged + 1)].nodeId : 0;

    // A scroll offset past the end is clamped so the window still holds up to 10 slots. Fewer than
    // 10 entries gives first 0.
    const std::int32_t first = std::clamp(firstVisibleSlot, 0, std::max(count - kRackWindowSlots, 0));
    const std::int32_t last = std::min(first + kRackWindowSlots, count);
    std::int32_t target = 0;
    bool found = false;
    // Target is the first visible slot, other than the dragged one, whose x plus 38 lies right of
    // the pointer. Example: first 0, pointer x 200: slot 0 gives 80, slot 1 gives 172, slot 2
    // gives 264 > 200, so the target is entry 2. Positions use k − first, so they follow the
    // current layout, dragged tile included.
    for (std::int32_t k = first; k < last && !found; ++k) {
        if (k == dragged) continue;
        const float x = kRackFirstSlotX + kRackSlotPitch * static_cast<float>(k - first);
        if (x + kRackSlotHalf > drag.point.x) {
            target = entries[static_cast<std::size_t>(k)].nodeId;
            found = true;
        }
    }
    // If no visible slot qualifies, the first entry past the window becomes the target. If there
    // is none, target stays 0, meaning "move to the end".
    for (std::int32_t k = last; k < count && !found; ++k) {
        if (k == dragged) continue;
        target = entries[static_cast<std::size_t>(k)].nodeId;
        found = true;
    }
    // Valid only when the order would change: a last tile dropped at the end (target 0, next 0) is
    // invalid.
    return {target, target != next};
}

// Builds the order the drop would leave. Example: A B C D with B dragged onto D gives A C B D;
// with target 0 it gives A C D B.
std::vector<RackEntry> rackDropPreviewEntries(std::span<const RackEntry> allEntries, const RackTileDrag& drag,
                                              std::int32_t firstVisibleSlot) {
    const std::span<const RackEntry> entries = allEntries.first(std::min(allEntries.size(), kRackEntryLimit));
    const RackDropTarget drop = rackDropTarget(entries, drag, firstVisibleSlot);
    if (!drop.valid) return {};
    std::vector<RackEntry> out;
    out.reserve(entries.size());
    const auto isDragged = [&](const RackEntry& e) { return static_cast<std::uint32_t>(e.nodeId) == drag.nodeId; };
    const auto draggedIt = std::find_if(entries.begin(), entries.end(), isDragged);
    for (const RackEntry& e : entries) {
        if (isDragged(e)) continue;
        // draggedIt cannot be end here: a valid drop implies the dragged node was found.
        if (drop.target != 0 && e.nodeId == drop.target) out.push_back(*draggedIt);
        out.push_back(e);
    }
    if (drop.target == 0) out.push_back(*draggedIt);
    return out;
}

void paintRackStrip(const Canvas& c, std::span<const Control> rackPanel, const RackPaintContext& ctx) {
    const RectF& r = layout::rackStrip;
    c.drawRaisedPanel(r);
    // The strip background is drawn even when host or state is missing; only the tiles need them.
    c.fillGradientRoundRect(r, 0, kStripTop, kStripBottom, palette::none, 0);
    c.drawLine({r.x, r.y}, {r.x + r.width, r.y}, kStripTopRule, 1);
    c.drawLine({r.x, r.y + r.height - 2}, {r.x + r.width, r.y + r.height - 2}, palette::rule, 1);
    if (!ctx.base.host || !ctx.base.state) return;
    const ControlModel model(*ctx.base.host, rackTelemetry(ctx.base), *ctx.base.state);

    // The preview of a dragged tile: the list as the drop would leave it.
    std::vector<Control> preview;
    // A fresh snapshot is read from the host, since rackPanel holds laid-out controls rather than
    // rack entries.
    if (ctx.drag.held && ctx.drag.moved && insideRackStrip(ctx.drag.point)) {
        const RackEntrySnapshot rack = readRackEntrySnapshot(*ctx.base.host);
        if (rack.ok) {
            const std::vector<RackEntry> moved =
                rackDropPreviewEntries(rack.view(), ctx.drag, ctx.base.state->rackScrollOffset);
            if (!moved.empty()) preview = model.layoutRackStrip(moved);
        }
    }
    const bool previewShown = !preview.empty();
    const std::span<const Control> list = previewShown ? std::span<const Control>(preview) : rackPanel;
    // Hover is suppressed while a preview is shown or the Add popup is open; index -1 also
    // disables press and focus in rackItemLook.
    const bool hoverAllowed = !previewShown && ctx.base.state->overlay != OverlayMode::AddModule;
    const bool bypassed = model.normalizedValue(kChainBypassId) >= 0.5;
    const bool dragging = rackDragInProgress(ctx.drag);

    // Two passes: tiles, switches and arrows first, then Remove crosses, so the crosses are
    // painted over the tiles.
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Control& control = list[i];
        if (!hasArea(control.bounds) || control.kind == ControlKind::removeModule) continue;
        paintRackStripItem(c, control, hoverAllowed ? static_cast<std::int32_t>(i) : -1, ctx);
        if (control.kind != ControlKind::selectModule) continue;
        const float x0 = control.bounds.x + control.bounds.width;
        const float x1 = x0 + 15;
        // Each tile gets a 15-unit arrow to its right: accent for the dragged tile, box border
        // when the chain is bypassed, dim accent otherwise.
        const Argb arrow = dragging && control.nodeId != 0 && control.nodeId == ctx.drag.nodeId ? palette::accent
                           : bypassed                                                          ? palette::boxBorder
                                                                                               : palette::accentDim;
        c.drawLine({x0, 585}, {x1, 585}, arrow, 1.25f);
        c.drawLine({x1 - 6, 581.5f}, {x1 - 2, 585}, arrow, 1.2f);
        c.drawLine({x1 - 2, 585}, {x1 - 6, 588.5f}, arrow, 1.2f);
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Control& control = list[i];
        if (!hasArea(control.bounds) || control.kind != ControlKind::removeModule) continue;
        paintRackStripItem(c, control, hoverAllowed ? static_cast<std::int32_t>(i) : -1, ctx);
    }

    // Checks rackPanel, not the preview, so the notice does not depend on a drag.
    const bool restartNeeded = std::any_of(rackPanel.begin(), rackPanel.end(),
                                           [](const Control& control) { return control.nodeRestartNeeded; });
    if (restartNeeded)
        c.drawText({r.x + 42, r.y + 2, r.width - 84, 16}, u"Host restart needed", 11, palette::accent, kAlignCentre,
                   kFontRegular, u"Segoe UI");

    // Insertion marker: a vertical accent line with end dots, 5 units left of the dragged tile's
    // previewed slot.
    if (previewShown) {
        for (const Control& control : preview) {
            if (control.kind != ControlKind::selectModule || control.nodeId != ctx.drag.nodeId) continue;
            const float x = control.bounds.x - 5;
            c.drawLine({x, 551}, {x, 621}, palette::accent, 1.4f);
            c.drawCircle({x, 551}, 2.6f, palette::accent, palette::none, 0);
            c.drawCircle({x, 621}, 2.6f, palette::accent, palette::none, 0);
            break;
        }
    }
}

std::u16string_view emptyAddModulePopupText(Host& host) {
    // A readable rack gives "Rack is full."; a failed read gives "All stages are in the rack."
    return readRackEntrySnapshot(host).ok ? u"Rack is full." : u"All stages are in the rack.";
}

void paintAddModulePopup(const Canvas& c, const RackPaintContext& ctx) {
    if (!ctx.base.host || !ctx.base.state) return;
    const ControlModel model(*ctx.base.host, rackTelemetry(ctx.base), *ctx.base.state);
    const RectF p = model.addModulePopupBounds();
    // Shadow: the same rectangle shifted 5 units down, drawn before the panel.
    c.drawRoundRect({p.x, p.y + 5, p.width, p.height}, 7, kPopupShadow, palette::none, 0);
    c.fillGradientRoundRect(p, 7, palette::panelTop, palette::panelBottom, palette::separator, 1);
    c.drawText({p.x + 13, p.y + 3, p.width - 26, 27}, u"Add a module", 15, palette::text, kAlignLeft, kFontBold,
               u"Segoe UI");
    c.drawLine({p.x + 6, p.y + 31}, {p.x + p.width - 6, p.y + 31}, palette::separator, 1);

    const std::vector<Control> items = model.layoutAddModulePopup(p);
    const ControlPaintContext& b = ctx.base;
    bool anyDrawn = false;
    // The popup's own item indices are compared with the hovered, pressed and focus indices.
    for (std::size_t n = 0; n < items.size(); ++n) {
        const Control& item = items[n];
        if (!hasArea(item.bounds)) continue;
        anyDrawn = true;
        const auto i = static_cast<std::int32_t>(n);
        const Argb accent = stageAccentColour(item.argument);
        const Argb background = i == b.pressedIndex ? palette::pressed
                                : i == b.hoveredIndex ? palette::hover
                                                      : palette::none;
        c.drawRoundRect(item.bounds, 4, background, palette::none, 0);
        // Items labelled "Add" are centred buttons in the stage's accent; others are left-aligned
        // names inset by 8 units.
        if (item.label == u"Add") {
            c.drawText(item.bounds, item.label, 12, accent, kAlignCentre, kFontRegular, u"Segoe UI Semibold");
        } else {
            const RectF r = item.bounds;
            c.drawText({r.x + 8, r.y, r.width - 8, r.height}, item.label, 14, palette::text, kAlignLeft, kFontRegular,
                       u"Segoe UI");
        }
        if (b.focusShown && i == b.focusIndex) c.drawRoundRect(item.bounds, 3, palette::none, accent, 2);
    }
    // Shown when no laid-out item has area.
    if (!anyDrawn)
        c.drawText({p.x + 13, p.y + 32, p.width - 26, 28}, emptyAddModulePopupText(*ctx.base.host), 13,
                   palette::textSecondary, kAlignLeft, kFontRegular, u"Segoe UI");
}

}  // namespace tavro::ui
