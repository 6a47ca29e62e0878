// The control painter: the per-control state, the frame of every call (clip
// and focus ring), the dispatch to a look, and the generic looks (resize
// grip, EQ compare tabs, trace toggles, bottom-bar value boxes, the standard
// knob, the menu box and buttons).
#include "tavro/pages/control_painting.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tavro/editor/layout.h"
#include "tavro/pages/control_looks.h"
#include "tavro/processor/params/display_text.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace looks {

// The model is built from the context's host, telemetry and state, so all three must be non-null,
// which paintControl checks first. A negative index never matches hover or press, so
// non-interactive passes show neither.
ControlLook::ControlLook(const ControlPaintContext& ctx, const Canvas& c, const Control& ctl, std::int32_t index)
    : context(ctx), canvas(c), control(ctl), model(*ctx.host, *ctx.telemetry, *ctx.state) {
    enabled = model.isControlEnabled(control);
    hovered = enabled && index >= 0 && index == context.hoveredIndex;
    pressed = enabled && index >= 0 && index == context.pressedIndex;
    // The page accent is looked up by page number. Inspector controls take the selected band's
    // colour instead.
    accent = stageAccentColour(static_cast<int>(context.state->page));
    controlAccent = control.inspector ? bandColour(context.state->selectedBand) : accent;
    textColour = enabled ? palette::text : palette::textMuted;
    // A window-space control counts as on the bottom bar only when its top equals the bar's top
    // exactly.
    bottomBar = !control.pageSpace && control.bounds.y == layout::bottomBar.y;
}

double ControlLook::plain() const { return plainOf(control.parameterId); }

double ControlLook::plainOf(std::uint32_t id) const { return params::toPlain(id, model.normalizedValue(id)); }

std::u16string ControlLook::valueText() const { return params::formatValue(control.parameterId, value()); }

// Each byte becomes one UTF-16 unit. Going through unsigned char maps bytes from 0x80 to
// U+0080..U+00FF instead of sign-extending them.
std::u16string asciiText(const char* s) {
    std::u16string out;
    for (; *s; ++s) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s)));
    return out;
}

// A zero, negative or NaN unit count returns the maximum unchanged. For example, maximum 22, width
// 110, perChar 0.57 and 10 characters give units 5.7, so 110 / 5.7 ≈ 19.3, which is below 22.
float fittedEmSize(float maximum, float width, float perChar, std::size_t count, float extra) {
    const float units = perChar * static_cast<float>(count) + extra;
    if (!(units > 0)) return maximum;
    return std::min(maximum, width / units);
}

namespace {

// ---- generic looks ----------------------------------------------------------------

void paintResizeGrip(const ControlLook& l) {
    // The grip's corner point sits 6.5 px right of and below the box centre. Three diagonal ridges
    // of 5, 10 and 15 px end on its vertical and horizontal through it. While a resize drag is
    // active, the background and ridges stay in the pressed and accent styles even without hover.
    const RectF& b = l.control.bounds;
    const bool resizing = l.context.resizeDragging;
    const Argb background = resizing ? palette::pressed : l.hovered ? palette::hover : palette::none;
    l.canvas.fillRect(b, background);
    l.canvas.drawLine({b.x, b.y}, {b.x, b.y + b.height}, palette::separator, 1);
    const PointF c{b.x + (b.width + 13) / 2, b.y + (b.height + 13) / 2};
    const Argb ridge = l.hovered || resizing ? palette::accent : palette::textSecondary;
    for (float d : {5.0f, 10.0f, 15.0f}) l.canvas.drawLine({c.x - d, c.y}, {c.x, c.y - d}, ridge, 1.4f);
}

// A tab is current when its argument equals the host's compare slot. Being current shares the
// hover shade, switches the label to the accent and adds an underline inset 15 px from each side.
void paintEqCompareTab(const ControlLook& l) {
    const RectF& b = l.control.bounds;
    const bool current = l.control.argument == l.context.host->eqCompareSlot();
    const Argb background = l.pressed                 ? palette::pressed
                            : l.hovered || current ? palette::hover
                                                      : palette::none;
    l.canvas.fillRect(b, background);
    l.canvas.drawLine({b.x, b.y}, {b.x, b.y + b.height}, palette::separator, 1);
    l.text(b, l.control.label, 14, current ? l.accent : l.textColour, kAlignCentre, kSegoe);
    if (current)
        l.canvas.drawLine({b.x + 15, b.y + b.height - 2}, {b.x + b.width - 15, b.y + b.height - 2}, l.accent, 1.6f);
}

// The reset-zoom control shares this look but shows only its label. For traces, argument 0 is the
// input trace, 1 the output trace, and any other value the key trace. The swatch and label dim
// when the trace is off.
void paintTraceToggle(const ControlLook& l) {
    const RectF& b = l.control.bounds;
    l.canvas.fillRect(b, l.pressed ? palette::pressed : l.hovered ? palette::hover : palette::none);
    if (l.control.kind == ControlKind::resetZoom) {
        l.text({b.x + 6, b.y, b.width - 12, b.height}, l.control.label, 12, palette::curve, kAlignLeft, kSegoe);
        return;
    }
    Argb trace = palette::signalKey;
    bool on = l.context.showKeyTrace;
    if (l.control.argument == 0) {
        trace = palette::signalIn;
        on = l.context.showInputTrace;
    } else if (l.control.argument == 1) {
        trace = palette::signalOut;
        on = l.context.showOutputTrace;
    }
    const Argb swatch = on ? trace : palette::textMuted;
    const float cy = b.y + b.height / 2;
    l.canvas.drawLine({b.x, b.y + 2}, {b.x, b.y + b.height - 2}, palette::boxBorder, 1);
    l.canvas.drawLine({b.x + 12, cy}, {b.x + 29, cy}, swatch, 1.55f);
    l.canvas.drawCircle({b.x + 12, cy}, 2.5f, on ? trace : palette::graphBottom, swatch, 1);
    l.text({b.x + 36, b.y, b.width - 40, b.height}, l.control.label, 13, on ? palette::text : palette::textMuted,
           kAlignLeft, kSegoe);
}

// The label takes the left 49% and the value the right 51% of the box. Each has 17 px padding at
// its outer side.
void paintBarValueBox(const ControlLook& l) {
    const RectF& b = l.control.bounds;
    l.canvas.fillRect(b, l.pressed ? palette::pressed : l.hovered ? palette::hover : palette::none);
    l.canvas.drawLine({b.x, b.y}, {b.x, b.y + b.height}, palette::separator, 1);
    l.text({b.x + 17, b.y, 0.49f * b.width - 17, b.height}, l.control.label, 14, palette::textSecondary, kAlignLeft,
           kSegoe);
    l.text({b.x + 0.49f * b.width, b.y, 0.51f * b.width - 17, b.height}, l.valueText(), 17, l.textColour,
           kAlignRight, kNumbers);
}

// A disabled knob still shows its value when the host has the parameter and it is id 819 or a
// multiband band parameter. Otherwise it shows a dash. The value text is shrunk to fit its rect
// with fittedEmSize.
void paintStandardKnob(const ControlLook& l) {
    const RectF& b = l.control.bounds;
    const RectF v = controlValueRect(l.control);
    if (l.hot()) l.canvas.drawRoundRect(b, 5, l.pressed ? palette::pressed : palette::hover, palette::none, 0);
    l.canvas.drawLine({b.x + 8, b.y}, {b.x + b.width - 8, b.y}, palette::separator, 1);
    const std::uint32_t id = l.control.parameterId;
    const bool showText = l.enabled || (l.hasParameter() && (id == 819 || params::multibandBandOf(id) >= 0));
    const std::u16string text = showText ? l.valueText() : std::u16string(kDash);
    l.canvas.drawKnob({b.x + 33, v.y + 2}, 20, l.value(), knobOrigin(id), l.enabled, l.hot(), l.accent,
                      l.canvas.yScale);
    l.text({v.x, v.y - 24, v.width, 22}, l.control.label, 14, l.enabled ? palette::textSecondary : palette::textMuted,
           kAlignLeft, kSegoe);
    l.text(v, text, looks::fittedEmSize(22, v.width, 0.57f, text.size()), l.textColour, kAlignLeft, kNumbers);
}

// When idle, the box uses the well colour rather than none. The dash appears only when the control
// is both disabled and missing its parameter. The down chevron is drawn only when the control is
// enabled.
void paintMenuBox(const ControlLook& l) {
    const RectF& b = l.control.bounds;
    l.canvas.drawRoundRect(b, 5, l.pressed ? palette::pressed : l.hovered ? palette::hover : palette::well,
                           palette::none, 0);
    l.text({b.x + 7, b.y + 8, b.width - 14, 20}, l.control.label, 14,
           l.enabled ? palette::textSecondary : palette::textMuted, kAlignCentre, kSegoe);
    const std::u16string text = !l.enabled && !l.hasParameter() ? std::u16string(kDash) : l.valueText();
    l.canvas.drawText({b.x + 5, b.y + 31, b.width - 10, 35}, text, 22, l.textColour, kAlignCentre, kFontRegular,
                      kSemibold);
    if (l.enabled) {
        const float cx = b.x + b.width / 2, base = b.y + b.height - 18;
        l.canvas.drawLine({cx - 4, base - 1}, {cx, base + 3}, palette::textSecondary, 1);
        l.canvas.drawLine({cx, base + 3}, {cx + 4, base - 1}, palette::textSecondary, 1);
    }
}

// The monitoring flags a toggle shows: the request while it is on its way,
// else the settings in effect.
bool monitoringSelected(const ControlLook& l) {
    // Argument 0 is compare, 1 is the A side (listenB off), 2 is the B side, and 3 reads the
    // fourth switch or the monitor slot at index 3. Any other argument is never selected.
    const ControlState& s = *l.context.state;
    const auto& inEffect = l.telemetry().playback.monitor;
    const bool pending = s.monitoringChangePending;
    const bool compare = pending ? s.requestedMonitoring.comparison != 0 : inEffect[0];
    const bool listenB = pending ? s.requestedMonitoring.listenB != 0 : inEffect[1];
    const bool gainMatch = pending ? s.requestedMonitoring.fourthSwitch != 0 : inEffect[3];
    switch (l.control.argument) {
        case 0: return compare;
        case 1: return !listenB;
        case 2: return listenB;
        case 3: return gainMatch;
        default: return false;
    }
}

// Each kind reads its own source: the parameter, a context flag, the meter view or the choice's
// plain value. Kinds not listed are never selected.
bool buttonSelected(const ControlLook& l) {
    switch (l.control.kind) {
        case ControlKind::toggleParameter: return l.value() >= 0.5;
        case ControlKind::toggleBandDynamics: return (l.control.argument != 0) == l.context.bandDynamicsShown;
        case ControlKind::selectMeterView: return l.model.effectiveMeterView() == l.control.argument;
        case ControlKind::choiceButton: return l.plain() == static_cast<double>(l.control.argument);
        case ControlKind::toggleGuide: return l.context.noiseGuideShown;
        case ControlKind::displayRangeMenu: return l.context.state->frequencyViewZoomed;
        case ControlKind::monitoringToggle: return monitoringSelected(l);
        default: return false;
    }
}

// Disabled controls never get the accent. noiseLearn gets it for every argument except 2.
bool isAccentButton(const ControlLook& l) {
    if (!l.enabled) return false;
    switch (l.control.kind) {
        case ControlKind::addBand:
        case ControlKind::loadOttPreset:
        case ControlKind::transport:
        case ControlKind::loadWav: return true;
        case ControlKind::noiseLearn: return l.control.argument != 2;
        default: return false;
    }
}

// An enabled parameter toggle appends " on" or " off". When disabled, it keeps its bare label on
// the Utility page and reads "Unavailable" elsewhere. A zoomed range menu shows the visible
// frequency span. A disabled add-band button reads "Bands full" when the notice is up or bands
// exist.
std::u16string buttonCaption(const ControlLook& l, bool selected) {
    const Control& c = l.control;
    switch (c.kind) {
        case ControlKind::toggleParameter:
            if (l.enabled) return std::u16string(c.label) + (selected ? u" on" : u" off");
            return l.page() == PageKind::Utility ? std::u16string(c.label) : std::u16string(u"Unavailable");
        case ControlKind::displayRangeMenu:
            if (l.context.state->frequencyViewZoomed)
                return formatFrequencyText(l.context.viewLeftHz, false) + u"\u2013" +
                       formatFrequencyText(l.context.viewRightHz, false) + u" \u25BE";
            break;
        case ControlKind::addBand:
            if (!l.enabled && (l.context.bandsFullNotice || l.model.hasEqBands())) return u"Bands full";
            break;
        default: break;
    }
    return std::u16string(c.label);
}

// Pressed wins over every other background. The hover shade marks enabled selected buttons, accent
// buttons and hovered ones. On the bottom bar, buttons are flat rectangles with a separator on the
// left, except the one starting at the bar's left edge. The separator sits half a pixel in.
void paintGenericButton(const ControlLook& l) {
    const RectF& b = l.control.bounds;
    const bool selected = buttonSelected(l);
    const bool accentButton = isAccentButton(l);
    const Argb background = l.pressed                                           ? palette::pressed
                            : (l.enabled && selected) || accentButton || l.hovered ? palette::hover
                                                                                : palette::none;
    if (l.bottomBar) {
        l.canvas.fillRect(b, background);
        if (b.x != layout::bottomBar.x)
            l.canvas.drawLine({b.x + 0.5f, b.y}, {b.x + 0.5f, b.y + b.height}, palette::separator, 1);
    } else {
        l.canvas.drawRoundRect(b, 5, background, palette::none, 0);
    }
    const float cx = b.x + b.width / 2, cy = b.y + b.height / 2;
    // Parameter toggles show their state with the dot instead of this underline.
    if (l.enabled && selected && l.control.kind != ControlKind::toggleParameter)
        l.canvas.drawLine({cx - 13, b.y + b.height - 2}, {cx + 13, b.y + b.height - 2}, l.controlAccent, 1.7f);

    const std::u16string caption = buttonCaption(l, selected);
    const Argb captionColour = accentButton ? l.accent : l.textColour;
    if (l.control.kind == ControlKind::toggleParameter && l.enabled) {
        const float dotX = l.bottomBar ? b.x + 25 : b.x + 14;
        l.canvas.drawCircle({dotX, cy}, 3.1f, selected ? l.controlAccent : palette::textMuted, palette::none, 0);
        l.canvas.drawText({dotX + 10, b.y, b.x + b.width - dotX - 16, b.height}, caption, 15, l.textColour, kAlignLeft,
                          kFontRegular, kSemibold);
    } else if (l.control.kind == ControlKind::addBand && accentButton) {
        l.canvas.drawGlyph(1, {cx - 32, cy}, 22, captionColour);
        l.canvas.drawText({cx - 16, b.y, b.width / 2 + 12, b.height}, caption, 15, captionColour, kAlignLeft,
                          kFontRegular, kSemibold);
    } else {
        l.canvas.drawText(b, caption, 15, captionColour, kAlignCentre, kFontRegular, kSemibold);
    }
}

// ---- dispatch ---------------------------------------------------------------------

void paintControlLook(const ControlLook& l) {
    // The first matching rule decides the look, so order matters. Inspector and band-card controls
    // come first, then kind-specific looks, then the numbered styles, then placement rules for the
    // header and advanced row. Page knobs without a variant fall through to the standard knob, and
    // anything left becomes a generic button.
    const Control& c = l.control;
    const ControlKind k = c.kind;
    const float top = c.bounds.y;
    // Band inspector controls and Multiband band cards have compact looks of
    // their own (band_inspector_controls.cpp).
    if (c.inspector) return paintInspectorControl(l);
    if (k == ControlKind::selectMultibandBand) return paintMultibandBandCard(l);
    if (k == ControlKind::sizeMenu) return paintResizeGrip(l);
    if (k == ControlKind::resetZoom || k == ControlKind::toggleSpectrumTrace) return paintTraceToggle(l);
    if (k == ControlKind::selectEqCompareSlot) return paintEqCompareTab(l);
    if (l.bottomBar && k == ControlKind::knob) return paintBarValueBox(l);
    switch (c.style) {
        case 6:
        case 4:
        case 5:
        case 2:
        case 1: return paintStyledControl(l);
        default: break;
    }
    if (k == ControlKind::clipQualityMenu) return paintClipQualitySelector(l);
    if (k == ControlKind::setHarmonics) return paintHarmonicMarker(l);
    if (c.pageSpace && k == ControlKind::choiceButton && c.parameterId == 961)
        return paintLineFrequencyButton(l);
    if (c.pageSpace && k == ControlKind::noiseLearn) return paintLearnButton(l);
    if (k == ControlKind::openRackPanel || k == ControlKind::openAdvancedPanel) return paintPanelTab(l);
    // Header controls are recognised by their top matching the header's top exactly.
    if (top == layout::header.y) return paintHeaderControl(l);
    if (!c.pageSpace && !l.bottomBar && top >= layout::advancedRow.y) return paintAdvancedRowControl(l);
    if (k == ControlKind::referencePosition) return;  // the Compare view draws the strip itself
    if (c.pageSpace && k == ControlKind::knob && paintPageKnobVariant(l)) return;
    if (k == ControlKind::knob) return paintStandardKnob(l);
    if (k == ControlKind::multibandModeMenu) return paintMenuBox(l);
    paintGenericButton(l);
}

// Knobs with a wide value box get the ring around the value rect rather than the whole control.
void paintFocusRing(const ControlLook& l) {
    const Control& c = l.control;
    RectF ring = c.bounds;
    if (c.pageSpace && c.kind == ControlKind::knob && hasWideValueBox(c.parameterId)) ring = controlValueRect(c);
    l.canvas.drawRoundRect(ring, 3, palette::none, l.controlAccent, 2);
}

}  // namespace

}  // namespace looks

// Nothing is drawn unless host, telemetry, state and graphics are all present and the bounds have
// area. Page-space controls are clipped 0.75 px outside their bounds so edge strokes are not cut
// off. The save and restore pair keeps the clip from leaking to the next control.
void paintControl(const ControlPaintContext& context, const Canvas& canvas, const Control& control,
                  std::int32_t index) {
    if (!context.host || !context.telemetry || !context.state || !canvas.graphics) return;
    if (!hasArea(control.bounds)) return;
    const looks::ControlLook look(context, canvas, control, index);
    vask::platform::Canvas& g = *canvas.graphics;
    g.save();
    const RectF& b = control.bounds;
    g.clipRect(control.pageSpace ? RectF{b.x - 0.75f, b.y - 0.75f, b.width + 1.5f, b.height + 1.5f} : b);
    looks::paintControlLook(look);
    // The focus ring needs focus to be shown, a matching non-negative index and an enabled
    // control.
    if (context.focusShown && index >= 0 && index == context.focusIndex && look.enabled) looks::paintFocusRing(look);
    g.restore();
}

// Only controls belonging to the requested pass are painted. A non-interactive pass hands -1 as
// the index, so no hover, press or focus is shown. The index otherwise is the control's position
// in the full span.
void paintControlList(const ControlPaintContext& context, const Canvas& canvas, std::span<const Control> controls,
                      ControlPass pass, bool interactive) {
    if (!context.host || !context.telemetry || !context.state || !canvas.graphics) return;
    const bool pageSpace = pass == ControlPass::pageSpace;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (controls[i].pageSpace != pageSpace) continue;
        paintControl(context, canvas, controls[i], interactive ? static_cast<std::int32_t>(i) : -1);
    }
}

// The raised panel is drawn only for a non-empty row. It takes the last control's right edge, less
// one, as its width. The row's controls are then painted as an interactive window-space pass.
void paintAdvancedRow(const ControlPaintContext& context, const Canvas& canvas, std::span<const Control> row) {
    if (!context.host || !context.telemetry || !context.state || !canvas.graphics) return;
    if (!row.empty()) {
        const RectF& last = row.back().bounds;
        const RectF& r = layout::advancedRow;
        canvas.drawRaisedPanel({r.x, r.y, last.x + last.width - 1, r.height});
    }
    paintControlList(context, canvas, row, ControlPass::windowSpace, true);
}

}  // namespace tavro::ui
