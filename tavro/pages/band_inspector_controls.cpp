// Looks of two compact control families: the floating EQ band inspector's
// controls (value boxes without knobs, the band's own colour for whatever
// is selected or in effect) and the Multiband band cards ("Low", "Mid",
// "High"), which double as live gain read-outs with a small meter.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "tavro/editor/layout.h"
#include "tavro/pages/control_looks.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui::looks {

namespace {

// Band slots the inspector's looks read.
constexpr params::BandSlot kInspEnable = 0, kInspFrequency = 3, kInspDynamicEnable = 6, kInspThreshold = 7,
                           kInspFlatTilt = 12, kInspBrickwall = 13, kInspAutoThreshold = 15,
                           kInspShelfDynamicEnable = 16;
// The shape index inspectorText checks before it may show "Flat Tilt".
constexpr std::int32_t kInspTiltShelf = 7;
constexpr Argb kInspDivider = 0x14FFFFFFu;

// A negative band, or an id bandParameterId cannot give, becomes kNoControlParameter. Callers can
// then compare the result with control ids without a separate check.
std::uint32_t inspectorBandId(std::int32_t band, params::BandSlot slot) {
    if (band < 0) return kNoControlParameter;
    const std::int32_t id = params::bandParameterId(static_cast<std::uint32_t>(band), slot);
    return id < 0 ? kNoControlParameter : static_cast<std::uint32_t>(id);
}

// Shapes 1 and 2 count as shelves here. Shelves keep their dynamics switch in a different slot.
bool inspectorShelf(std::int32_t shape) { return shape == 1 || shape == 2; }

struct InspectorIds {
    std::uint32_t enable, frequency, threshold, dynamicsEnable;
};

// The dynamics enable id depends on the band's current shape: slot 16 for shelves and slot 6
// otherwise.
InspectorIds inspectorIds(const ControlLook& l, std::int32_t band) {
    const bool shelf = inspectorShelf(l.model.bandShape(band));
    return {inspectorBandId(band, kInspEnable), inspectorBandId(band, kInspFrequency),
            inspectorBandId(band, kInspThreshold),
            inspectorBandId(band, shelf ? kInspShelfDynamicEnable : kInspDynamicEnable)};
}

// What "selected" means depends on the kind. A solo control is selected while the audition runs. A
// choice button is selected when the plain value equals its argument. The dynamics toggle is
// selected while the rows are shown, and a parameter toggle at a normalized value of 0.5 or more.
// Every other kind is never selected.
bool inspectorSelected(const ControlLook& l) {
    switch (l.control.kind) {
        case ControlKind::holdSolo: return l.context.bandAuditionRunning;
        case ControlKind::choiceButton: return l.plain() == static_cast<double>(l.control.argument);
        case ControlKind::toggleBandDynamics: return l.context.bandDynamicsShown;
        case ControlKind::toggleParameter: return l.value() >= 0.5;
        default: return false;
    }
}

// The band's dynamics work now: switched on, nothing stands in their way,
// the EQ runs and the chain is not bypassed.
bool inspectorDynamicsInEffect(const ControlLook& l, std::int32_t band, const InspectorIds& ids) {
    // The range check comes before the band is used as a shift count into the unavailable mask.
    if (band < 0 || band >= static_cast<std::int32_t>(params::kBandCount)) return false;
    if (l.model.normalizedValue(ids.dynamicsEnable) < 0.5) return false;
    // bandDynamicsUnavailable holds one bit per band.
    if ((l.context.state->bandDynamicsUnavailable >> band) & 1u) return false;
    return l.model.normalizedValue(params::ids::kEqStage) >= 0.5 &&
           l.model.normalizedValue(params::ids::kChainBypass) < 0.5;
}

std::u16string inspectorOnOff(std::u16string text, bool on) {
    text += on ? u" on" : u" off";
    return text;
}

// The text is chosen in order: a tilt shelf with Flat Tilt on, then the menus with a down
// triangle, then the on/off toggles, then the plain label.
std::u16string inspectorText(const ControlLook& l, std::int32_t band, const InspectorIds& ids, bool selected) {
    const Control& c = l.control;
    if (c.kind == ControlKind::bandShapeMenu && l.model.bandShape(band) == kInspTiltShelf &&
        l.model.normalizedValue(inspectorBandId(band, kInspFlatTilt)) >= 0.5)
        return u"Flat Tilt \u25BE";
    if (c.kind == ControlKind::bandShapeMenu || c.kind == ControlKind::bandPlacementMenu)
        return l.valueText() + u" \u25BE";
    if (c.kind == ControlKind::toggleParameter) {
        const std::uint32_t id = c.parameterId;
        const bool onOffSlot = id == inspectorBandId(band, kInspBrickwall) ||
                               id == inspectorBandId(band, kInspAutoThreshold) || params::spectralBandOf(id) >= 0;
        // The brickwall, auto-threshold and spectral toggles read "on"/"off" only while enabled.
        // When disabled they fall through and normally end at the plain label.
        if (l.enabled && onOffSlot) return inspectorOnOff(std::u16string(c.label), selected);
        // Bands are shown one-based, so band 0 reads "B1 on" or "B1 off".
        if (id == ids.enable) return inspectorOnOff(u"B" + asciiText(std::to_string(band + 1).c_str()), selected);
        if (id == ids.dynamicsEnable) return inspectorOnOff(u"Dynamic", selected);
    }
    return std::u16string(c.label);
}

}  // namespace

// Painting order: background, left divider, then one of three layouts. Knobs get a label and
// value, solo gets centred text, and the rest get an optional glyph and text.
void paintInspectorControl(const ControlLook& l) {
    const Control& c = l.control;
    const RectF& b = c.bounds;
    const std::int32_t band = l.context.state->selectedBand;
    const Argb bandCol = bandColour(band);
    const InspectorIds ids = inspectorIds(l, band);
    const bool selected = inspectorSelected(l);
    const bool solo = c.kind == ControlKind::holdSolo;

    // An enabled solo control always gets a background. A selected control gets one unless it is
    // the band enable, which shows selection through its glyph colour instead.
    if (l.hot() || (solo && l.enabled) || (selected && c.parameterId != ids.enable)) {
        // Priority: pressed or soloing, then hovered, then the plain panel colour.
        const Argb fill = l.pressed || (solo && selected) ? palette::pressed
                          : l.hovered                     ? palette::hover
                                                          : palette::panelTop;
        l.canvas.drawRoundRect({b.x + 2, b.y, b.width - 4, b.height}, 4, fill, palette::none, 0);
    }
    // The divider runs down the control's left edge, inset 7 units top and bottom. Toggles and the
    // frequency and threshold controls have none.
    if (c.kind != ControlKind::toggleParameter && c.parameterId != ids.frequency && c.parameterId != ids.threshold)
        l.canvas.drawLine({b.x, b.y + 7}, {b.x, b.y + b.height - 7}, kInspDivider, 1);

    if (c.kind == ControlKind::knob) {
        const RectF v = controlValueRect(c);
        l.text({v.x, b.y + 2, v.width, 13}, c.label, 11, l.enabled ? palette::textSecondary : palette::textMuted,
               kAlignLeft, kSemibold);
        // A control without a parameter shows a dash instead of a value.
        const std::u16string value = l.hasParameter() ? l.valueText() : std::u16string(kDash);
        const float em = fittedEmSize(14, v.width + 5, 0.54f, value.size(), 0.45f);
        l.text({v.x, v.y, v.width + 5, v.height}, value, em, l.enabled ? palette::text : palette::textSecondary,
               kAlignLeft, kNumbers);
        return;
    }

    // Disabled wins over selected, and selected text takes the band's colour.
    const Argb textCol = !l.enabled ? palette::textMuted : selected ? bandCol : palette::text;
    if (solo) {
        l.text(b, selected ? std::u16string_view(u"Soloing") : c.label, 13, textCol, kAlignCentre, kSemibold);
        return;
    }

    // Only the band enable and the dynamics toggle carry a glyph. Other controls centre their text
    // across the whole bounds.
    int glyph = -1;
    if (c.parameterId == ids.enable) glyph = 2;
    else if (c.kind == ControlKind::toggleBandDynamics) glyph = 3;
    if (glyph >= 0) {
        // The dynamics glyph also lights while the dynamics are in effect, even when the rows are
        // not shown.
        const bool lit = selected || (c.kind == ControlKind::toggleBandDynamics &&
                                      inspectorDynamicsInEffect(l, band, ids));
        const Argb glyphCol = !l.enabled ? palette::textMuted : lit ? bandCol : palette::textSecondary;
        l.canvas.drawGlyph(glyph, {b.x + 14, b.y + b.height / 2}, 15, glyphCol);
    }
    const std::u16string text = inspectorText(l, band, ids, selected);
    // With a glyph, the text starts 23 units in, to the right of the glyph.
    if (glyph >= 0)
        l.text({b.x + 23, b.y, b.width - 27, b.height}, text, 12, textCol, kAlignLeft, kSemibold);
    else
        l.text(b, text, 12, textCol, kAlignCentre, kSemibold);
}

// ---- Multiband band cards ------------------------------------------------------------

namespace {

constexpr Argb kCardTop = 0xFF2F2821u, kCardBottom = 0x3C22201Eu;
constexpr Argb kCardMeterWell = 0xFF0C0D0Eu, kCardCell = 0xFF222425u;
// The span is 72 dB, so 0 dB sits two thirds of the way across the meter.
constexpr float kCardMeterLow = -48.0f, kCardMeterHigh = 24.0f;

// Replaces the top byte of the colour with the given alpha.
Argb cardWithAlpha(Argb c, std::uint32_t alpha) { return (c & 0x00FFFFFFu) | (alpha << 24); }

}  // namespace

void paintMultibandBandCard(const ControlLook& l) {
    const Control& c = l.control;
    const RectF& b = c.bounds;
    const std::int32_t band = c.argument;
    // A disabled card is never drawn as selected.
    const bool selected = l.enabled && band == l.context.state->selectedMultibandBand;
    const TelemetrySnapshot& t = l.telemetry();
    // A band outside 0..2 reads NaN, which keeps the card from being live.
    const float g = band >= 0 && band < 3 ? t.multibandGainDb[static_cast<std::size_t>(band)]
                                          : std::numeric_limits<float>::quiet_NaN();
    // The card is live only with valid telemetry, the chain not bypassed and a finite gain.
    const bool live = t.valid && l.model.normalizedValue(params::ids::kChainBypass) < 0.5 && std::isfinite(g);
    // Cut takes the Glue accent, boost the Smooth accent, and exactly 0 the plain text colour.
    const Argb valueCol = !live ? palette::text : g < 0 ? palette::accentGlue : g > 0 ? palette::accentSmooth
                                                                                      : palette::text;

    if (selected || l.hot())
        l.canvas.fillGradientRoundRect(b, 2, l.pressed ? palette::pressed : kCardTop, kCardBottom, palette::none, 0);
    if (selected) {
        l.canvas.drawLine({b.x + 12, b.y + 1}, {b.x + b.width - 12, b.y + 1}, palette::accentDim, 1.5f);
        l.canvas.drawCircle({b.x + 11, b.y + 19}, 2.8f, palette::accent, palette::none, 0);
    }
    l.canvas.drawText({b.x + 21, b.y + 5, 93, 27}, c.label, 17, selected ? palette::accent : l.textColour, kAlignLeft,
                      kFontBold, kSegoe);
    static constexpr std::u16string_view kRanges[] = {u"Below 220 Hz", u"220 Hz \u2013 2.6 kHz", u"Above 2.6 kHz"};
    if (band >= 0 && band < 3)
        l.text({b.x + 106, b.y + 5, 213, 27}, kRanges[band], 14, palette::textSecondary, kAlignRight, kSegoe);
    // A card that is not live formats NaN, so the read-out shows whatever formatLevelText gives
    // for no value.
    std::u16string value = formatLevelText(live ? g : std::numeric_limits<float>::quiet_NaN(), u"dB");
    // The '+' goes only on a positive live value; for example, 3.5 gains a leading '+'.
    if (live && g > 0) value.insert(value.begin(), u'+');
    l.text({b.x + 17, b.y + 31, 290, 31}, value, 26, live ? valueCol : palette::textSecondary, kAlignLeft, kNumbers);

    // The gain meter, -48..+24 dB, 70 units below the card's top.
    const RectF m{b.x + 14, b.y + 70, b.width - 28, 14};
    l.canvas.drawRoundRect(m, 2, kCardMeterWell, palette::separator, 1);
    const float span = kCardMeterHigh - kCardMeterLow;
    // For example, with a meter width of 300, zero sits at m.x + 200.
    const float z = m.x + m.width * (-kCardMeterLow / span);
    // Twenty-four cells across 72 dB make each cell 3 dB wide.
    const float s = m.width / 24;
    for (int i = 0; i < 24; ++i)
        l.canvas.fillRect({m.x + static_cast<float>(i) * s + 1, m.y + 2, s - 2, 10}, kCardCell);
    if (live && g != 0) {
        // For example, with a width of 288 and g of -6, p is z - 24. The range beyond -48 or +24
        // is pinned to the meter's ends.
        const float p = z + m.width * std::clamp(g, kCardMeterLow, kCardMeterHigh) / span;
        const float lo = std::min(p, z), hi = std::max(p, z);
        for (int i = 0; i < 24; ++i) {
            // Each cell's lit part is clipped to the cell's interior, 1 unit in from each side, so
            // the gaps between cells stay dark.
            const float left = std::max(lo, m.x + static_cast<float>(i) * s + 1);
            const float right = std::min(hi, m.x + static_cast<float>(i + 1) * s - 1);
            if (right > left)
                l.canvas.fillGradientRoundRect({left, m.y + 2, right - left, 10}, 0, valueCol,
                                               cardWithAlpha(valueCol, 0x72), palette::none, 0);
        }
        l.canvas.drawLine({p, m.y - 2}, {p, m.y + 16}, valueCol, 1.25f);
    }
    // The zero line is drawn after the bar, so it stays visible over it.
    l.canvas.drawLine({z, m.y - 2}, {z, m.y + 16}, palette::accentDim, 1);
    l.text({m.x, m.y + 15, 45, 23}, u"\u221248", 13, palette::textSecondary, kAlignLeft, kSegoe);
    l.text({z - 18, m.y + 15, 36, 23}, u"0", 13, palette::textSecondary, kAlignCentre, kSegoe);
    l.text({m.x + m.width - 49, m.y + 15, 49, 23}, u"+24", 13, palette::textSecondary, kAlignRight, kSegoe);
}

}  // namespace tavro::ui::looks
