// One item of the rack strip: the "Add" tile, the scroll arrows, a stage
// tile with its icon, its On/Off switch and its Remove cross.
#include <algorithm>
#include <cmath>

#include "tavro/editor/control_model.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/rack_strip_painting.h"

namespace tavro::ui {

namespace {

// Parameter read as a normalised value; 0.5 or more counts as the whole chain bypassed, which
// greys every tile's icon and the dots of its switch.
constexpr std::uint32_t kRackBypassId = 16;
constexpr Argb kAddTileTop = 0xFF272320;
constexpr Argb kCurrentTileTop = 0xFF362C24;
constexpr Argb kTileTop = 0xFF2A2A2A;
constexpr Argb kTileFoot = 0xFF18191A;
constexpr Argb kSwitchFill = 0xFF141516;

// Falls back to a function-local static empty snapshot, so ControlModel always gets a reference
// that outlives the call, even when the context carries no telemetry.
const TelemetrySnapshot& itemTelemetry(const ControlPaintContext& base) {
    static const TelemetrySnapshot kNoItemTelemetry{};
    return base.telemetry ? *base.telemetry : kNoItemTelemetry;
}

// The rack stage icon of a stage kind: De-Hum and Noise Reduction come last.
int stageIconOf(std::int32_t stageKind) noexcept {
    // De-Hum maps to icon 9 and Noise Reduction to icon 10; any other kind maps to its value minus
    // 2, e.g. kind 5 gives icon 3.
    if (stageKind == static_cast<std::int32_t>(PageKind::DeHum)) return 9;
    if (stageKind == static_cast<std::int32_t>(PageKind::NoiseReduction)) return 10;
    return stageKind - 2;
}

// Track Comp and Noise Reduction tiles get the shorter names "Track" and "Noise"; every other tile
// uses its label.
std::u16string tileName(const Control& control) {
    std::u16string name(control.argument == static_cast<std::int32_t>(PageKind::TrackComp)        ? u"Track"
                        : control.argument == static_cast<std::int32_t>(PageKind::NoiseReduction) ? u"Noise"
                                                                                                  : control.label);
    // Instance 0 adds no suffix; instance 2 turns "Track" into "Track 2". The ASCII digits are
    // widened one by one into char16_t.
    if (control.instanceNumber != 0) {
        const std::string digits = std::to_string(control.instanceNumber);
        name += u' ';
        name.append(digits.begin(), digits.end());
    }
    return name;
}

PointF centreOf(const RectF& r) noexcept { return {r.x + r.width / 2, r.y + r.height / 2}; }

// The em size at which `text` fits `width`: the fonts standing in for the
// editor's families run wider, and a switch reading "Pen…" says nothing.
// Never below 8 units; unchanged when it fits or cannot be measured.
float fittedEmSize(const Canvas& c, std::u16string_view text, float em, std::u16string_view family, float width) {
    // The negated comparison also returns `em` unchanged for a NaN width.
    if (!c.graphics || text.empty() || !(width > 0)) return em;
    const float measured = c.graphics->measureText(text, makeFont(family, em, kFontRegular)).width;
    // A little room to spare: hinting at the device scale may widen the text a bit.
    const float room = width * 0.9f;
    // The negated comparison keeps `em` when the measurement is NaN. Example: with em 13, width
    // 100 and measured 117, room is 90, so the result is 13·90/117 = 10. If measured is 180, 6.5
    // is raised to 8.
    if (!(measured > room)) return em;
    return std::max(8.0f, em * room / measured);
}

}  // namespace

RackItemLook rackItemLook(const Control& control, std::int32_t index, const RackPaintContext& ctx) {
    RackItemLook look;
    const ControlPaintContext& b = ctx.base;
    // Index -1 (passed while a preview is shown or the Add popup is open) never matches, so the
    // item is never hovered, pressed or focused.
    look.hovered = index >= 0 && index == b.hoveredIndex;
    look.dragged = rackDragInProgress(ctx.drag) && control.nodeId != 0 && control.nodeId == ctx.drag.nodeId;
    // A dragged tile keeps the pressed look even when it is not the pressed index.
    look.pressedLook = (index >= 0 && index == b.pressedIndex) || look.dragged;
    look.tileFill = look.pressedLook ? palette::pressed : look.hovered ? palette::hover : palette::panelBottom;
    const bool fixedAccent =
        control.kind == ControlKind::openAddModulePopup || control.kind == ControlKind::scrollRackStrip;
    look.accent = fixedAccent ? palette::accent : stageAccentColour(control.argument);
    // The Add and scroll tiles, or a context without host or state, return here with only hover,
    // press, drag, fill and accent set.
    if (fixedAccent || !b.host || !b.state) return look;

    const ControlModel model(*b.host, itemTelemetry(b), *b.state);
    const bool bypassed = model.normalizedValue(kRackBypassId) >= 0.5;
    // Node-backed tiles carry their own pending flag; tiles without a node ask the model by stage
    // kind.
    look.pending = control.nodeId != 0 ? control.nodePending : model.isStageEnablePending(control.argument);
    switch (control.kind) {
        case ControlKind::selectModule:
            // With both a node id and a selected rack node, the node ids decide. Otherwise the
            // tile is current when its kind is the shown page and it is the first or unnumbered
            // instance, so only one tile lights up per page.
            look.current = control.nodeId != 0 && ctx.selectedRackNode != 0
                               ? control.nodeId == ctx.selectedRackNode
                               : static_cast<std::int32_t>(b.state->page) == control.argument &&
                                     control.instanceNumber <= 1;
            look.iconColour = bypassed ? palette::textSecondary : look.current ? look.accent : palette::textSecondary;
            look.name = tileName(control);
            break;
        case ControlKind::toggleModuleActive:
            look.active = control.nodeId != 0 ? control.nodeActive : model.normalizedValue(control.parameterId) >= 0.5;
            // Pending outranks active. An active stage shows its accent only while the chain is
            // not bypassed; otherwise the dot is muted.
            look.dotColour = look.pending                 ? palette::accent
                             : look.active && !bypassed ? look.accent
                                                        : palette::textMuted;
            look.name = look.pending ? std::u16string(u"Pending") : std::u16string(control.label);
            break;
        default: break;
    }
    return look;
}

void paintRackStripItem(const Canvas& c, const Control& control, std::int32_t index, const RackPaintContext& ctx) {
    const RectF& r = control.bounds;
    // Everything an item draws lies in its box (a tile 76 units tall), the
    // focus ring 4 units around it: an item the repaint's clip does not
    // reach is neither looked up nor measured.
    if (!c.graphics || !c.graphics->isVisible(layout::grown({r.x, r.y, r.width, std::max(r.height, 76.0f)}, 5, 5, 5, 5)))
        return;
    const RackItemLook look = rackItemLook(control, index, ctx);
    const PointF centre = centreOf(r);
    switch (control.kind) {
        case ControlKind::openAddModulePopup: {
            // The Add tile also lights while its popup is open, not only on hover.
            const bool lit = look.hovered || (ctx.base.state && ctx.base.state->overlay == OverlayMode::AddModule);
            c.fillGradientRoundRect(r, 5, lit ? palette::hover : kAddTileTop, palette::well,
                                    lit ? palette::accent : palette::accentDim, 1);
            c.drawGlyph(1, {centre.x, r.y + 30}, 32, palette::accent);
            c.drawText({r.x, r.y + 46, r.width, 20}, u"Add", 13, palette::text, kAlignCentre, kFontRegular,
                       u"Segoe UI");
            break;
        }
        case ControlKind::scrollRackStrip:
            c.drawRoundRect(r, 5, look.hovered ? palette::hover : look.tileFill, palette::none, 0);
            c.drawText(r, control.label, 23, look.hovered ? palette::accent : palette::text, kAlignCentre,
                       kFontRegular, u"Segoe UI");
            break;
        case ControlKind::selectModule: {
            // A tile is always drawn 76 units tall, whatever its bounds' height.
            const RectF tile{r.x, r.y, r.width, 76};
            const Argb top = look.pressedLook || look.hovered ? look.tileFill
                             : look.current                   ? kCurrentTileTop
                                                              : kTileTop;
            const Argb border = look.dragged ? palette::accent : look.current ? palette::accentDim : palette::separator;
            c.fillGradientRoundRect(tile, 5, top, kTileFoot, border, 1);
            c.drawLine({r.x + 4, 601}, {r.x + r.width - 4, 601}, palette::rule, 1);
            // Top accent stroke: the plain accent while dragged, the page accent when current.
            if (look.current || look.dragged)
                c.drawLine({r.x + 10, r.y + 1}, {r.x + r.width - 10, r.y + 1},
                           look.dragged ? palette::accent : look.accent, 1.6f);
            // Grip dots (two columns by three rows) appear only on node-backed tiles, which are
            // the ones that can be dragged.
            if (control.nodeId != 0 && (look.hovered || look.dragged))
                for (float d : {12.0f, 16.0f, 20.0f}) {
                    c.drawCircle({r.x + 8, r.y + d}, 1.15f, palette::textSecondary, palette::none, 0);
                    c.drawCircle({r.x + 12, r.y + d}, 1.15f, palette::textSecondary, palette::none, 0);
                }
            c.drawStageIcon(stageIconOf(control.argument), {centre.x, r.y + 17}, look.iconColour);
            // Multiband names start at a smaller em size before fitting.
            const float em = control.argument == static_cast<std::int32_t>(PageKind::Multiband) ? 11.5f : 13.0f;
            const RectF nameRect{r.x + 1, r.y + 28, r.width - 2, 20};
            c.drawText(nameRect, look.name, fittedEmSize(c, look.name, em, u"Segoe UI Semibold", nameRect.width),
                       palette::text, kAlignCentre, kFontRegular, u"Segoe UI Semibold");
            if (look.pending) c.drawCircle({r.x + 10, r.y + 6}, 2.3f, palette::accent, palette::none, 0);
            break;
        }
        case ControlKind::toggleModuleActive: {
            c.drawRoundRect(r, 3, look.hovered || look.pressedLook ? look.tileFill : kSwitchFill, palette::separator,
                            1);
            c.drawRoundRect({r.x + 5, centre.y - 5, 18, 10}, 5, palette::panelBottom, palette::separator, 1);
            // The dot sits at x+10 when off and x+18 when on, inside the 18-unit track that starts
            // at x+5.
            c.drawCircle({r.x + (look.active ? 18.0f : 10.0f), centre.y}, 3.1f, look.dotColour, palette::none, 0);
            // The label takes the width to the right of the track, less 2 units of margin.
            const RectF text{r.x + 26, r.y, r.width - 28, r.height};
            c.drawText(text, look.name, fittedEmSize(c, look.name, 11, u"Segoe UI", text.width),
                       look.pending ? palette::accent : palette::text, kAlignCentre, kFontRegular, u"Segoe UI");
            break;
        }
        case ControlKind::removeModule: {
            const bool lit = look.hovered || look.pressedLook;
            // The Remove cross gets a background only while hovered or pressed.
            if (lit) c.drawRoundRect(r, 3, look.tileFill, palette::none, 0);
            const Argb cross = lit ? palette::text : palette::textMuted;
            c.drawLine({centre.x - 3, centre.y - 3}, {centre.x + 3, centre.y + 3}, cross, 1.3f);
            c.drawLine({centre.x - 3, centre.y + 3}, {centre.x + 3, centre.y - 3}, cross, 1.3f);
            break;
        }
        default: break;
    }
    // The focus ring is drawn after the item's own case, 2 units outside its bounds, in the item's
    // accent.
    if (ctx.base.focusShown && index >= 0 && index == ctx.base.focusIndex)
        c.drawRoundRect(layout::grown(r, 2, 2, 2, 2), 4, palette::none, look.accent, 2);
}

}  // namespace tavro::ui
