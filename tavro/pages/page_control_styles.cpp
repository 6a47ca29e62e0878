// The stage pages' own control looks: knob rows with the value beside the
// knob, the large Clip knobs and value tiles, invisible hover areas, value
// rows, the Clip quality selector, the De-Hum harmonic markers and line
// buttons, the Noise Reduction learn buttons and the knobs drawn by
// parameter (side value, wide value, Transient, De-esser frequency).
#include <cmath>
#include <cstdio>

#include "tavro/editor/layout.h"
#include "tavro/pages/control_looks.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui::looks {

namespace {

// The hover fill of the areas laid over page graphics (0xF6F3EA, faint).
constexpr Argb kHoverAreaPressed = 0x16F6F3EA;
// Same colour as the pressed fill but with a lower alpha byte (0x0C against 0x16), so a hovered
// area shows fainter than a pressed one.
constexpr Argb kHoverAreaHovered = 0x0CF6F3EA;
// Clip value tile.
constexpr Argb kClipTileFillHot = 0xFF372721;
constexpr Argb kClipTileFill = 0xFF221D1B;
constexpr Argb kClipTileBorder = 0xFF614237;
// De-Hum: value-row underline, active harmonics, line buttons.
constexpr Argb kDeHumRowRule = 0xFF463D53;
constexpr Argb kActiveHarmonicFill = 0x15A289DA;
constexpr Argb kLineButtonSelected = 0xFF352C41;
constexpr Argb kLineButtonIdle = 0xFF211F26;
// Learn button gradient and border.
constexpr Argb kLearnTopPressed = 0xFF537566;
constexpr Argb kLearnTopHovered = 0xFF47675B;
constexpr Argb kLearnTopIdle = 0xFF355247;
constexpr Argb kLearnBottom = 0xFF283F37;
constexpr Argb kLearnBorder = 0xFF659381;
// Sunken value boxes of the wide knobs and the De-esser frequency.
constexpr Argb kValueBoxTop = 0xFF101112;
constexpr Argb kValueBoxBottom = 0xFF171819;
constexpr Argb kValueBoxBorder = 0xFF3C3C3D;

// Parameter ids read through plainOf by the value rows: these two rows get a smaller maximum text
// size, and the hysteresis row shows a level derived from both.
constexpr std::uint32_t kGateThreshold = 818;
constexpr std::uint32_t kGateHysteresis = 824;
// Parameter ids the harmonic markers read: the line choice sets the 50 or 60 Hz spacing of the
// labels, and the harmonics count sets which markers are active.
constexpr std::uint32_t kDeHumLine = 961;
constexpr std::uint32_t kDeHumHarmonics = 962;

float centreX(const RectF& b) { return b.x + b.width / 2; }
float centreY(const RectF& b) { return b.y + b.height / 2; }

// Used by the knob styles that hide the value of a disabled control; paintWideValueKnob instead
// dashes only when the parameter is missing, so it keeps its value while disabled.
std::u16string textOrDash(const ControlLook& l) { return l.enabled ? l.valueText() : std::u16string(kDash); }

// Style 6: the knob with its value to the right.
void paintKnobValueRight(const ControlLook& l) {
    const RectF& b = l.control.bounds;
    const RectF v = controlValueRect(l.control);
    // The 0.5 offset centres the 1-unit line on a whole device column when b.x is whole; the line
    // stops 11 short of the top and bottom.
    l.canvas.drawLine({b.x + 0.5f, b.y + 11}, {b.x + 0.5f, b.y + b.height - 11}, palette::separator, 1);
    l.canvas.drawKnob({b.x + 47, centreY(b)}, 32, l.value(), knobOrigin(l.control.parameterId), l.enabled, l.hot(),
                      l.accent, l.canvas.yScale);
    // Only the value rect gets the hover fill, not the whole control.
    if (l.hot()) l.canvas.drawRoundRect(v, 3, palette::hover, palette::none, 0);
    // The label sits in the value column's top 22 units, and the value is drawn over the whole
    // value rect below it.
    l.text({v.x, b.y + 8, v.width, 22}, l.control.label, 14, l.enabled ? palette::textSecondary : palette::textMuted,
           kAlignLeft, kSegoe);
    l.text(v, textOrDash(l), 22, l.textColour, kAlignLeft, kNumbers);
}

// Style 4: the Clip page's large knobs.
void paintLargeClipKnob(const ControlLook& l) {
    const RectF& b = l.control.bounds;
    const RectF v = controlValueRect(l.control);
    l.text({b.x, b.y + 3, b.width, 27}, l.control.label, 16, l.textColour, kAlignCentre, kSegoe);
    l.canvas.drawKnob({centreX(b), b.y + 70}, 43, l.value(), knobOrigin(l.control.parameterId), l.enabled, l.hot(),
                      palette::accentClip, l.canvas.yScale);
    if (l.hot()) l.canvas.drawRoundRect(v, 3, palette::hover, palette::none, 0);
    l.text(v, l.valueText(), 23, l.textColour, kAlignCentre, kNumbers);
}

// Style 5: the Clip value tile (the threshold beside the operating point).
void paintClipValueTile(const ControlLook& l) {
    const RectF& b = l.control.bounds;
    const RectF v = controlValueRect(l.control);
    // The tile also lights while a pointer gesture runs on its own parameter, so it stays
    // highlighted during a drag that leaves its bounds; a control with id 0 never counts as being
    // in a gesture.
    const bool highlighted = l.hot() || (l.control.parameterId != 0 && l.context.gestureParameter == l.control.parameterId);
    l.canvas.drawRoundRect(b, 4, highlighted ? kClipTileFillHot : kClipTileFill,
                           highlighted ? palette::accentClip : kClipTileBorder, 1);
    l.text({b.x + 9, b.y + 1, b.width - 18, 19}, l.control.label, 12, palette::textSecondary, kAlignLeft, kSegoe);
    l.text(v, l.valueText(), 17, l.enabled ? palette::accentClip : palette::textMuted, kAlignLeft, kNumbers);
}

// Style 2: a hover area over page graphics, invisible at rest.
void paintHoverArea(const ControlLook& l) {
    // Nothing is drawn at rest, so the page graphics underneath show unchanged until hover or
    // press.
    if (!l.hot()) return;
    l.canvas.drawRoundRect(l.control.bounds, 4, l.pressed ? kHoverAreaPressed : kHoverAreaHovered, palette::none, 0);
}

// Style 1: a value row (label left, value right).
void paintValueRow(const ControlLook& l) {
    const RectF& b = l.control.bounds;
    const RectF v = controlValueRect(l.control);
    // De-Hum rows have no box: a hover or pressed fill only when hot, a right-aligned value, and
    // an underline that takes the accent colour when hot.
    if (l.page() == PageKind::DeHum) {
        if (l.hot()) l.canvas.drawRoundRect(b, 4, l.pressed ? palette::pressed : palette::hover, palette::none, 0);
        // The label's width stops 7 units before the value rect, so a long label cannot run under
        // the value.
        l.text({b.x + 4, b.y, v.x - b.x - 7, b.height}, l.control.label, 15, palette::textSecondary, kAlignLeft, kSegoe);
        l.text(v, l.valueText(), 23, l.textColour, kAlignRight, kNumbers);
        l.canvas.drawLine({b.x + 4, b.y + b.height - 3}, {b.x + b.width - 8, b.y + b.height - 3},
                          l.hot() ? l.accent : kDeHumRowRule, 1);
        return;
    }
    // Other pages draw a bordered box whose fill follows pressed first, then hovered, then the
    // resting well colour.
    l.canvas.drawRoundRect(b, 4, l.pressed ? palette::pressed : l.hovered ? palette::hover : palette::well,
                           palette::separator, 1);
    l.text({b.x + 11, b.y, v.x - b.x - 12, b.height}, l.control.label, 14, palette::textSecondary, kAlignLeft, kSegoe);
    const std::uint32_t id = l.control.parameterId;
    // The hysteresis row reads the level at which the gate closes again.
    const std::u16string text =
        id == kGateHysteresis
            ? formatLevelText(static_cast<float>(l.plainOf(kGateThreshold) - l.plainOf(kGateHysteresis)), u"dBFS")
            : l.valueText();
    // Gate rows start from a smaller maximum text size (17 against 21); the size passed to the
    // text is then reduced by fittedEmSize from the value rect's width and the text's length.
    const float maximum = id == kGateThreshold || id == kGateHysteresis ? 17.0f : 21.0f;
    l.text(v, text, fittedEmSize(maximum, v.width, 0.54f, text.size(), 0.45f), l.textColour, kAlignRight, kNumbers);
}

// The box of the wide knobs and the De-esser frequency: sunken, accent border when hot.
void paintSunkenBox(const ControlLook& l, const RectF& r) {
    l.canvas.fillGradientRoundRect(r, 2, kValueBoxTop, kValueBoxBottom, l.hot() ? l.accent : kValueBoxBorder, 1);
}

}  // namespace

// Dispatches on the control's style number; only styles 1, 2, 4, 5 and 6 are handled, and any
// other number draws nothing here.
void paintStyledControl(const ControlLook& l) {
    switch (l.control.style) {
        case 6: return paintKnobValueRight(l);
        case 4: return paintLargeClipKnob(l);
        case 5: return paintClipValueTile(l);
        case 2: return paintHoverArea(l);
        case 1: return paintValueRow(l);
        default: return;
    }
}

void paintClipQualitySelector(const ControlLook& l) {
    const RectF& b = l.control.bounds;
    const TelemetrySnapshot& t = l.telemetry();
    // The selector's own value is a two-way choice: a normalized value of 0.5 or more requests 4×,
    // below that Direct.
    const bool requested4x = l.value() >= 0.5;
    const std::int32_t applied = t.clipQualityEffective;
    // Pending when telemetry says so, or when an applied quality is known (0 or more) and
    // disagrees with the request; for example applied 0 with value 0.7 requests 4× while Direct
    // runs, so "4× pending" shows. A negative applied value never counts as a mismatch.
    const bool pending = t.clipQualityPending || (applied >= 0 && (applied == 1) != requested4x);
    const char16_t* status = applied < 0    ? u"Awaiting host"
                             : applied == 1 ? u"4\u00D7 \u00B7 95 samples"
                                            : u"Direct \u00B7 0 samples";
    l.canvas.fillRect(b, l.pressed ? palette::pressed : l.hovered ? palette::hover : palette::none);
    l.canvas.drawLine({b.x, b.y}, {b.x, b.y + b.height}, palette::separator, 1);
    l.text({b.x + 15, b.y, 62, b.height}, l.control.label, 14, palette::textSecondary, kAlignLeft, kSegoe);
    // While pending, the status text moves into a 24-unit band at the top so the pending line at
    // y+22 fits below it.
    const RectF statusRect = pending ? RectF{b.x + 76, b.y + 1, b.width - 100, 24} : RectF{b.x + 76, b.y, b.width - 100, b.height};
    l.text(statusRect, status, 14, palette::text, kAlignRight, kNumbers);
    if (pending)
        l.text({b.x + 76, b.y + 22, b.width - 100, 19}, requested4x ? u"4\u00D7 pending" : u"Direct pending", 11,
               palette::accentClip, kAlignRight, kSegoe);
    // The drop-down glyph sits 21 units in from the right edge, outside the status text's width,
    // which ends 24 units in.
    l.text({b.x + b.width - 21, b.y, 15, b.height}, u"\u25BE", 14, palette::textSecondary, kAlignLeft, kSegoe);
}

void paintHarmonicMarker(const ControlLook& l) {
    const RectF& b = l.control.bounds;
    const int k = l.control.argument;
    // A line choice at or above half its normalized range spaces the harmonics at 60 Hz, otherwise
    // at 50 Hz.
    const int line = l.model.normalizedValue(kDeHumLine) >= 0.5 ? 60 : 50;
    const double countPlain = l.plainOf(kDeHumHarmonics);
    // A NaN or infinite harmonics count is treated as 0, so only markers with an argument of 0 or
    // below count as active.
    const int count = std::isfinite(countPlain) ? static_cast<int>(countPlain) : 0;
    const bool active = k <= count;
    const Argb background = l.pressed ? palette::pressed : l.hovered ? palette::hover : active ? kActiveHarmonicFill : palette::none;
    l.canvas.fillRect(b, background);
    char buffer[24];
    // The label is the marker's harmonic number times the line spacing, for example argument 3 at
    // 60 gives "180 Hz".
    std::snprintf(buffer, sizeof buffer, "%d Hz", k * line);
    l.text(b, asciiText(buffer), 14, active ? l.accent : palette::textSecondary, kAlignCentre, kNumbers);
    // Only the marker whose argument equals the count gets the underline, marking the last active
    // harmonic.
    if (k == count)
        l.canvas.drawLine({b.x + 9, b.y + b.height - 3}, {b.x + b.width - 9, b.y + b.height - 3}, l.accent, 1.6f);
}

void paintLineFrequencyButton(const ControlLook& l) {
    const RectF& b = l.control.bounds;
    // Selected needs an exact match of the plain value with the button's argument, and a disabled
    // button is never shown selected.
    const bool selected = l.enabled && l.plain() == static_cast<double>(l.control.argument);
    const Argb background = l.pressed    ? palette::pressed
                            : l.hovered  ? palette::hover
                            : selected ? kLineButtonSelected
                                         : kLineButtonIdle;
    l.canvas.fillRect(b, background);
    if (selected)
        l.canvas.drawLine({b.x + 12, b.y + b.height - 3}, {b.x + b.width - 12, b.y + b.height - 3}, l.accent, 1.6f);
    l.canvas.drawText(b, l.control.label, 16, selected ? l.accent : l.textColour, kAlignCentre, kFontRegular, kSemibold);
}

void paintLearnButton(const ControlLook& l) {
    const RectF& b = l.control.bounds;
    // A control with argument 2 is drawn as a flat text button with a fill only while hot; every
    // other argument gets the gradient button.
    if (l.control.argument == 2) {
        if (l.hot()) l.canvas.drawRoundRect(b, 4, l.pressed ? palette::pressed : palette::hover, palette::none, 0);
        l.canvas.drawText(b, l.control.label, 14, l.textColour, kAlignCentre, kFontRegular, kSemibold);
        return;
    }
    if (l.enabled) {
        const Argb top = l.pressed ? kLearnTopPressed : l.hovered ? kLearnTopHovered : kLearnTopIdle;
        l.canvas.fillGradientRoundRect(b, 5, top, kLearnBottom, kLearnBorder, 1);
    } else {
        // Disabled buttons drop the gradient for a flat well with a separator border, and their
        // label loses the accent colour.
        l.canvas.drawRoundRect(b, 5, palette::well, palette::separator, 1);
    }
    l.canvas.drawText(b, l.control.label, 18, l.enabled ? l.accent : l.textColour, kAlignCentre, kFontRegular,
                      kSemibold);
}

// Returns true when it drew the control for one of its listed ids or a wide-box id; false means it
// drew nothing.
bool paintPageKnobVariant(const ControlLook& l) {
    const RectF& b = l.control.bounds;
    const std::uint32_t id = l.control.parameterId;
    switch (id) {
        case 977:
        case 785:
        case 786: paintSideValueKnob(l); return true;
        // 849 puts a centred label above a centred value with a separator under the bounds; 850
        // lays the label left and the value right in one row.
        case 849:
        case 850: {
            const RectF v = controlValueRect(l.control);
            if (l.hot()) l.canvas.drawRoundRect(b, 4, l.pressed ? palette::pressed : palette::hover, palette::none, 0);
            if (id == 849) {
                l.text({b.x, b.y + 3, b.width, 23}, l.control.label, 14, palette::textSecondary, kAlignCentre, kSegoe);
                l.text(v, textOrDash(l), 20, l.textColour, kAlignCentre, kNumbers);
                l.canvas.drawLine({b.x + 11, b.y + b.height}, {b.x + b.width - 11, b.y + b.height}, palette::separator, 1);
            } else {
                l.text({b.x + 6, b.y, 68, b.height}, l.control.label, 14, palette::textSecondary, kAlignLeft, kSegoe);
                l.text({b.x + 74, v.y, b.width - 80, v.height}, textOrDash(l), 20, l.textColour, kAlignRight, kNumbers);
            }
            return true;
        }
        // 834 draws only its value in a sunken box filling the whole bounds, with no label.
        case 834:
            paintSunkenBox(l, b);
            l.text(b, textOrDash(l), 20, l.textColour, kAlignCentre, kNumbers);
            return true;
        default: break;
    }
    // Checked after the listed ids, so an id both listed above and with a wide box is drawn by its
    // case above.
    if (hasWideValueBox(id)) {
        paintWideValueKnob(l);
        return true;
    }
    return false;
}

void paintSideValueKnob(const ControlLook& l) {
    const RectF& b = l.control.bounds;
    const RectF v = controlValueRect(l.control);
    l.canvas.drawText({v.x, v.y - 28, v.width, 24}, l.control.label, 16, l.textColour, kAlignLeft, kFontRegular,
                      kSemibold);
    // The arc always starts at the minimum here, also for ranges that cross 0.
    l.canvas.drawKnob({b.x + 59, centreY(b)}, 42, l.value(), 0.0, l.enabled, l.hot(), l.accent, l.canvas.yScale);
    // When hot, the value rect gets a well box with a border instead of the plain hover fill the
    // other knobs use.
    if (l.hot()) l.canvas.drawRoundRect(v, 4, palette::well, palette::separator, 1);
    l.text(v, textOrDash(l), 24, l.textColour, kAlignLeft, kNumbers);
}

void paintWideValueKnob(const ControlLook& l) {
    const RectF& b = l.control.bounds;
    const RectF v = controlValueRect(l.control);
    // Bounds 180 units high or less use the small layout: label 1 unit from the top, size 15, and
    // a 40 knob at 43% of the height; taller bounds use a size-18 label 25 down and a 68 knob at
    // 46%.
    const bool small = b.height <= 180;
    const Argb labelColour = l.hot() ? l.accent : l.textColour;
    l.canvas.drawText({b.x + 5, b.y + (small ? 1.0f : 25.0f), b.width - 10, 26}, l.control.label, small ? 15.0f : 18.0f,
                      labelColour, kAlignCentre, kFontRegular, kSemibold);
    if (small)
        l.canvas.drawKnob({centreX(b), b.y + b.height * 0.43f}, 40, l.value(), knobOrigin(l.control.parameterId),
                          l.enabled, l.hot(), l.accent, l.canvas.yScale);
    else
        l.canvas.drawKnob({centreX(b), b.y + b.height * 0.46f}, 68, l.value(), knobOrigin(l.control.parameterId),
                          l.enabled, l.hot(), l.accent, l.canvas.yScale);
    paintSunkenBox(l, v);
    // The dash shows only when the parameter is missing, so a disabled wide knob still reads its
    // value.
    const std::u16string text = l.hasParameter() ? l.valueText() : std::u16string(kDash);
    l.text(v, text, small ? 21.0f : 24.0f, l.textColour, kAlignCentre, kNumbers);
}

}  // namespace tavro::ui::looks
