// The window-space controls of the header row and of the advanced row: the
// "Rack" and "Advanced" panel tabs, the header buttons (pages, chain bypass,
// the EQ phase selector with its status line) and the advanced row's knobs,
// switch tiles and value tiles with their sliders.
#include <bit>
#include <cmath>
#include <cstdio>

#include "tavro/editor/layout.h"
#include "tavro/pages/control_looks.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui::looks {

namespace {

// The advanced row's hover fill (0xF6F3EA, faint).
constexpr Argb kRowPressed = 0x18F6F3EA;
// Used for a hot control that is not pressed; the pressed fill on the line above is the same
// colour with a stronger alpha byte (0x18 against 0x0C).
constexpr Argb kRowHovered = 0x0CF6F3EA;

// Fixed parameter ids that this file reads from the model or compares with a control's
// `parameterId`.
constexpr std::uint32_t kChainBypass = 16;
constexpr std::uint32_t kEqPhase = 22;
constexpr std::uint32_t kEqNaturalPhase = 27;
constexpr std::uint32_t kStereoBalance = 945;
constexpr std::uint32_t kStereoWidth = 950;
constexpr std::uint32_t kBassMonoFrequency = 952;
// The `bandShape` value for which a disabled band tile still shows its value while linear phase is
// applied.
constexpr std::int32_t kShapeAllPass = 8;
// Per-band slot passed to `bandParameterId`: a band counts toward the tile's total only when the
// host has its parameter in this slot.
constexpr std::uint32_t kFrequencySlot = 3;

float midX(const RectF& b) { return b.x + b.width / 2; }

// "03 / 24", or "4 selected" while several bands are selected.
std::u16string bandsTileText(const ControlLook& l) {
    // Only the low 24 bits of the mask count. For example, mask 0b1011 gives 3 and the tile reads
    // "3 selected"; a single selected band falls through to the numbered form.
    const int selectedCount = std::popcount(l.context.bandSelectionMask & 0xFFFFFFu);
    char buffer[32];
    if (selectedCount > 1) {
        std::snprintf(buffer, sizeof buffer, "%d selected", selectedCount);
        return asciiText(buffer);
    }
    // The total after the slash counts only the bands whose frequency parameter the host has, not
    // kBandCount; a negative id means the band has no such slot and is not counted.
    int bands = 0;
    for (std::uint32_t b = 0; b < params::kBandCount; ++b) {
        const std::int32_t id = params::bandParameterId(b, kFrequencySlot);
        if (id >= 0 && l.hostHas(static_cast<std::uint32_t>(id))) ++bands;
    }
    const std::int32_t selected = l.context.state->selectedBand;
    if (selected < 0 || selected >= static_cast<std::int32_t>(params::kBandCount)) {
        // No band selected: the dash, not a band "00".
        std::snprintf(buffer, sizeof buffer, " / %d", bands);
        return std::u16string(kDash) + asciiText(buffer);
    }
    // The band number is 1-based and zero-padded: selectedBand 2 with 24 counted bands reads "03 /
    // 24".
    std::snprintf(buffer, sizeof buffer, "%02d / %d", selected + 1, bands);
    return asciiText(buffer);
}

// Disabled advanced-row tiles keep their value for parameters whose value
// still means something while they cannot be edited.
bool showsValueWhileDisabled(const ControlLook& l) {
    const std::uint32_t id = l.control.parameterId;
    // This check comes before the id tests, so a control without a parameter never shows a value,
    // whatever its parameterId holds.
    if (!l.hasParameter()) return false;
    if (id == kStereoBalance || id == kStereoWidth || id == kBassMonoFrequency) return true;
    // Every parameter that maps to a dynamics band keeps its value.
    if (dynamicsBandOfParameter(id) >= 0) return true;
    const std::int32_t band = params::bandOf(id);
    // A band parameter keeps its value only while linear phase is actually applied (phaseEffective
    // 1) and its band's shape is all-pass; a requested but unapplied phase does not count.
    return band >= 0 && l.telemetry().phaseEffective == 1 && l.model.bandShape(band) == kShapeAllPass;
}

// The normalized position of a slider's origin: plain 0 for a range that
// crosses 0 (plain 100 for "Stereo Width"), else the left end.
double sliderOrigin(std::uint32_t id) {
    // The Stereo Width bar grows from its plain value 100, wherever that falls in its range.
    if (id == kStereoWidth) return params::toNormalized(id, 100.0);
    // The range crosses 0 when the plain value at normalized 0 is negative and the one at 1 is
    // positive; a linear -12..+12 range gives an origin of 0.5.
    if (params::toPlain(id, 0.0) < 0 && params::toPlain(id, 1.0) > 0) return params::toNormalized(id, 0.0);
    // Ranges that do not straddle 0 start their bar at the left end.
    return 0.0;
}

void paintSwitchTile(const ControlLook& l) {
    const RectF& b = l.control.bounds;
    const float cx = midX(b);
    // A disabled tile is drawn off whatever its value; otherwise on means a normalized value of at
    // least 0.5.
    const bool on = l.enabled && l.value() >= 0.5;
    // Tiles below the advanced row's top edge get a rule along their own top edge.
    if (b.y > layout::advancedRow.y) l.canvas.drawLine({b.x, b.y}, {b.x + b.width, b.y}, palette::rule, 2);
    // An on tile gets a 50-pixel accent line just inside its top edge.
    if (on) l.canvas.drawLine({cx - 25, b.y + 2}, {cx + 25, b.y + 2}, l.accent, 1.7f);
    const std::u16string caption =
        std::u16string(l.control.label) + (l.enabled ? (on ? u" on" : u" off") : u" \u2014");
    // Tiles 75 or more tall put the caption lower (y + 47 instead of y + 11) and get a switch
    // graphic beneath it.
    const bool tall = b.height >= 75;
    l.text({b.x, b.y + (tall ? 47.0f : 11.0f), b.width, 26}, caption, 15, on ? l.accent : l.textColour, kAlignCentre,
           kSegoe);
    if (tall) {
        // The switch is a 38x16 track whose 5-radius thumb sits 10 right of centre when on and 10
        // left of centre when off.
        l.canvas.drawRoundRect({cx - 19, b.y + 83, 38, 16}, 8, palette::well, palette::rule, 1);
        l.canvas.drawCircle({on ? cx + 10 : cx - 10, b.y + 91}, 5, on ? l.accent : palette::textMuted, palette::none, 0);
    }
}

void paintValueTile(const ControlLook& l) {
    const RectF& b = l.control.bounds;
    const float cx = midX(b);
    // Tiles under 120 tall use the compact layout, with the label, value box and slider line at y
    // + 12, 36 and 74 instead of 31, 65 and 113.
    const bool low = b.height < 120;
    const bool knob = l.control.kind == ControlKind::knob;
    l.text({b.x + 4, b.y + (low ? 12.0f : 31.0f), b.width - 8, 23}, l.control.label, 15, palette::textSecondary,
           kAlignCentre, kSegoe);
    std::u16string text;
    // An enabled band-menu tile shows the band text; a disabled tile shows a dash unless its value
    // still means something.
    if (l.enabled)
        text = l.control.kind == ControlKind::bandsMenu ? bandsTileText(l) : l.valueText();
    else
        text = showsValueWhileDisabled(l) ? l.valueText() : std::u16string(kDash);
    // The value box is at most 132 wide (knob) or 146 wide, and keeps 7 pixels on each side of
    // narrow tiles; a 120-wide knob tile gets a 106-wide box.
    const float boxWidth = std::min(knob ? 132.0f : 146.0f, b.width - 14);
    const RectF box{cx - boxWidth / 2, b.y + (low ? 36.0f : 65.0f), boxWidth, 31};
    // Only knob tiles outline their value box when hot.
    if (knob && l.hot()) l.canvas.drawRoundRect(box, 4, palette::well, palette::separator, 1);
    l.canvas.drawText(box, text, 23, l.textColour, kAlignCentre, kFontRegular, knob ? kNumbers : kSemibold);
    // A disabled tile stops after its value, with no slider and no menu chevron.
    if (!l.enabled) return;
    const float line = b.y + (low ? 74.0f : 113.0f);
    if (knob) {
        // The slider runs 5 pixels inside each end of the box.
        const float left = box.x + 5, span = boxWidth - 10;
        l.canvas.drawLine({left, line}, {left + span, line}, palette::separator, 2);
        // The thumb sits at the normalized value along the span. The accent bar runs from the
        // origin to the thumb, so it grows left or right of a centred origin.
        const float p = left + static_cast<float>(l.value()) * span;
        const double originValue = sliderOrigin(l.control.parameterId);
        const float origin = left + static_cast<float>(originValue) * span;
        // An origin past the left end gets a small vertical tick, so the bar's zero point stays
        // visible.
        if (originValue > 0) l.canvas.drawLine({origin, line - 4}, {origin, line + 4}, palette::separator, 1);
        l.canvas.drawLine({origin, line}, {p, line}, l.accent, 1.5f);
        l.canvas.drawCircle({p, line}, 3, l.accent, palette::none, 0);
    } else {
        // Non-knob tiles get a small down chevron where a knob tile's slider would be.
        l.canvas.drawLine({cx - 5, line - 3}, {cx, line + 2}, palette::textSecondary, 1);
        l.canvas.drawLine({cx, line + 2}, {cx + 5, line - 3}, palette::textSecondary, 1);
    }
}

}  // namespace

void paintPanelTab(const ControlLook& l) {
    const RectF& b = l.control.bounds;
    const OverlayMode overlay = l.context.state->overlay;
    const bool rack = l.control.kind == ControlKind::openRackPanel;
    // The rack tab also counts as open while the add-module overlay shows.
    const bool open = rack ? overlay == OverlayMode::Rack || overlay == OverlayMode::AddModule
                           : overlay == OverlayMode::Advanced;
    const float cx = midX(b), cy = b.y + b.height / 2;
    // Pressed takes priority over hover; an open tab keeps the hover fill even when the pointer is
    // elsewhere.
    l.canvas.fillRect(b, l.pressed ? palette::pressed : l.hovered || open ? palette::hover : palette::none);
    l.canvas.drawLine({b.x + 0.5f, b.y}, {b.x + 0.5f, b.y + b.height}, palette::separator, 1);
    if (open) l.canvas.drawLine({cx - 15, b.y + b.height - 3}, {cx + 15, b.y + b.height - 3}, palette::accent, 1.7f);
    const Argb caption = !l.enabled ? palette::textMuted : open ? palette::accent : palette::text;
    if (rack) {
        l.canvas.drawGlyph(0, {b.x + 18, cy}, 20, open ? palette::accent : palette::textSecondary);
        l.canvas.drawText({b.x + 34, b.y, b.width - 52, b.height}, l.control.label, 14, caption, kAlignLeft,
                          kFontRegular, kSemibold);
        const float xr = b.x + b.width - 13;
        // The right-hand chevron points up while the panel is open and down while it is closed,
        // because `tip` flips the sign of the middle point's vertical offset.
        const float tip = open ? -2.0f : 2.0f;
        l.canvas.drawLine({xr - 4, cy - tip}, {xr, cy + tip}, palette::textSecondary, 1.4f);
        l.canvas.drawLine({xr, cy + tip}, {xr + 4, cy - tip}, palette::textSecondary, 1.4f);
    } else {
        l.canvas.drawText({b.x + 5, b.y, b.width - 25, b.height}, l.control.label, 14, caption, kAlignCentre,
                          kFontRegular, kSemibold);
        // Glyph 3 strokes 2.5 / 24 of its size: 15 units give 1.5625.
        l.canvas.drawGlyph(3, {b.x + b.width - 13, cy}, 15,
                           !l.enabled ? palette::textMuted : open ? palette::accent : palette::textSecondary);
    }
}

EqPhaseTexts eqPhaseTexts(const ControlLook& l) {
    const TelemetrySnapshot& t = l.telemetry();
    // The request comes from the model (normalized 0.5 or above) and the applied state from
    // telemetry; the texts below compare the two.
    const bool requestLinear = l.model.normalizedValue(kEqPhase) >= 0.5;
    const bool natural = l.model.normalizedValue(kEqNaturalPhase) >= 0.5;
    // Only 0 and 1 are applied modes; any other value means the host has not reported a mode yet.
    const std::int32_t applied = t.phaseEffective;
    const bool reactivation = t.phasePending;
    const bool dynamicsPending = t.linearDynamicsPending;
    const bool resolutionPending = t.resolutionPending;
    EqPhaseTexts out;
    // Linear shows when it is applied, or when no mode is reported and linear is requested;
    // otherwise the natural flag picks Natural or Minimum.
    const bool showLinear = applied == 1 || (applied != 0 && applied != 1 && requestLinear);
    out.main = showLinear ? u"Linear phase \u25BE" : natural ? u"Natural phase \u25BE" : u"Minimum phase \u25BE";
    // Status precedence: no reported mode, then a request that differs from the applied mode, then
    // reactivation, then the linear-only pending and latency lines. Minimum phase with nothing
    // pending gets no status.
    if (applied != 0 && applied != 1) {
        out.status = u"Awaiting host";
    } else if (requestLinear != (applied == 1)) {
        // With linear applied but no longer requested, this reads "Minimum pending", or "Natural
        // pending" when natural is set.
        out.status = requestLinear ? u"Linear pending" : natural ? u"Natural pending" : u"Minimum pending";
    } else if (reactivation) {
        out.status = u"Reactivation pending";
    } else if (applied == 1 && dynamicsPending) {
        out.status = u"Dynamics pending";
    } else if (applied == 1 && resolutionPending) {
        out.status = u"Resolution pending";
    } else if (applied == 1 && t.linearDynamicsEffective == 1) {
        out.status = u"Linear Dynamics";
    } else if (applied == 1) {
        // Each known resolution has its own latency text; an unknown resolution falls back to
        // "Awaiting host".
        switch (t.resolutionEffective) {
            case 0: out.status = u"640 samples latency"; break;
            case 1: out.status = u"2,176 samples latency"; break;
            case 2: out.status = u"4,224 samples latency"; break;
            default: out.status = u"Awaiting host"; break;
        }
    }
    // Pending reactivation, resolution or dynamics is accented even when a higher-priority status
    // hides its text. Otherwise only a mismatch between request and applied mode is accented, and
    // an unreported mode never is.
    if (reactivation || resolutionPending || dynamicsPending)
        out.statusAccent = true;
    else if (applied != 0 && applied != 1)
        out.statusAccent = false;
    else
        out.statusAccent = requestLinear != (applied == 1);
    return out;
}

void paintHeaderControl(const ControlLook& l) {
    const RectF& b = l.control.bounds;
    const ControlKind k = l.control.kind;
    const bool bypass = k == ControlKind::chainBypass;
    // Active means an enabled bypass button with bypass on, or an enabled page button whose
    // argument equals the current page.
    const bool active = l.enabled && ((bypass && l.model.normalizedValue(kChainBypass) >= 0.5) ||
                                      (k == ControlKind::selectPage &&
                                       l.control.argument == static_cast<std::int32_t>(l.page())));
    const float cx = midX(b);
    // Pressed, hovered and active controls are all filled; only pressed uses the stronger fill.
    if (l.pressed || l.hovered || active) l.canvas.fillRect(b, l.pressed ? palette::pressed : palette::hover);
    l.canvas.drawLine({b.x + 0.5f, b.y}, {b.x + 0.5f, b.y + b.height}, palette::separator, 1);
    // Bypass draws its underline and its active text in accentGlue; page buttons use accent.
    const Argb underline = bypass ? palette::accentGlue : palette::accent;
    if (active) l.canvas.drawLine({cx - 15, b.y + b.height - 3}, {cx + 15, b.y + b.height - 3}, underline, 1.7f);
    std::u16string main(l.control.label);
    EqPhaseTexts phase;
    const bool phaseSelector = k == ControlKind::eqPhaseMenu;
    // An engaged bypass shows "Chain bypassed" in place of its label.
    if (bypass && active) main = u"Chain bypassed";
    if (phaseSelector) {
        phase = eqPhaseTexts(l);
        main = phase.main;
    }
    // Only the phase selector has a status line, and only when its status is non-empty; the main
    // text then sits in the top 35 pixels instead of the full height.
    const bool statusLine = phaseSelector && !phase.status.empty();
    const RectF mainRect = statusLine ? RectF{b.x + 3, b.y, b.width - 6, 35} : RectF{b.x + 3, b.y, b.width - 6, b.height};
    l.canvas.drawText(mainRect, main, 14, active ? underline : l.textColour, kAlignCentre, kFontRegular, kSemibold);
    if (statusLine)
        l.text({b.x + 4, b.y + 34, b.width - 8, 19}, phase.status, 11,
               phase.statusAccent ? palette::accent : palette::textSecondary, kAlignCentre, kSegoe);
}

void paintAdvancedRowControl(const ControlLook& l) {
    const RectF& b = l.control.bounds;
    const ControlKind k = l.control.kind;
    const float cx = midX(b);
    // A hot control gets one of the faint row fills rather than the palette's, the stronger one
    // while pressed.
    if (l.hot()) l.canvas.fillRect(b, l.pressed ? kRowPressed : kRowHovered);
    // Each control except the one at the row's left edge gets a separator on its left.
    if (b.x != layout::advancedRow.x)
        l.canvas.drawLine({b.x + 0.5f, b.y}, {b.x + 0.5f, b.y + b.height}, palette::separator, 1);
    // Knobs on the row's top line become rotary knobs. Stereo Balance and knobs lower down fall
    // through to a value tile with a slider.
    if (k == ControlKind::knob && b.y == layout::advancedRow.y && l.control.parameterId != kStereoBalance)
        return paintAdvancedRowKnob(l);
    switch (k) {
        case ControlKind::positionSeconds: {
            l.text({b.x, b.y + 28, b.width, 23}, l.control.label, 15, palette::textSecondary, kAlignCentre, kSegoe);
            const RectF box{cx - 66, b.y + 65, 132, 31};
            if (l.hot()) l.canvas.drawRoundRect(box, 4, palette::well, palette::separator, 1);
            // While the reference is being scrubbed, the scrub position shows instead of the
            // playback position. Non-finite or negative seconds show a dash; 1.5 reads "1.500 s".
            const double seconds =
                l.context.referenceScrubActive ? l.context.referenceScrubSeconds : l.telemetry().playback.seconds;
            std::u16string text(kDash);
            if (std::isfinite(seconds) && seconds >= 0) {
                char buffer[48];
                std::snprintf(buffer, sizeof buffer, "%.3f s", seconds);
                text = asciiText(buffer);
            }
            l.text(box, text, 23, l.textColour, kAlignCentre, kNumbers);
            return;
        }
        case ControlKind::transport:
        case ControlKind::loadWav:
        case ControlKind::noiseLearn: {
            // The clear transport button and noise learn are drawn in accentGlue, the other
            // buttons in plain text, and all of them muted when disabled.
            const bool warm = (k == ControlKind::transport && l.control.argument == kTransportClear) ||
                              k == ControlKind::noiseLearn;
            const Argb colour = !l.enabled ? palette::textMuted : warm ? palette::accentGlue : palette::text;
            l.canvas.drawText(b, l.control.label, 17, colour, kAlignCentre, kFontRegular, kSemibold);
            return;
        }
        case ControlKind::toggleParameter: return paintSwitchTile(l);
        default: return paintValueTile(l);
    }
}

void paintAdvancedRowKnob(const ControlLook& l) {
    const RectF& b = l.control.bounds;
    const float cx = midX(b);
    // The knob has radius 27, sits at y + 65 with y-scale 1, and its arc starts at knobOrigin, so
    // a range crossing 0 fills from its zero.
    l.canvas.drawKnob({cx, b.y + 65}, 27, l.value(), knobOrigin(l.control.parameterId), l.enabled, l.hot(), l.accent,
                      1.0f);
    l.text({b.x, b.y + 8, b.width, 22}, l.control.label, 15, l.textColour, kAlignCentre, kSegoe);
    // The value box is at most 126 wide and stays 10 pixels in from each side of narrow tiles.
    const float boxWidth = std::min(126.0f, b.width - 20);
    const RectF box{cx - boxWidth / 2, b.y + 101, boxWidth, 30};
    if (l.hot()) l.canvas.drawRoundRect(box, 4, palette::well, palette::separator, 1);
    const std::u16string text = l.hasParameter() ? l.valueText() : std::u16string(kDash);
    const Argb colour = !l.enabled ? palette::textMuted : l.hot() ? l.accent : palette::text;
    // The font size is fitted from a base of 22, the box width, a factor of 0.58 and the text's
    // length.
    l.text(box, text, fittedEmSize(22, boxWidth, 0.58f, text.size()), colour, kAlignCentre, kNumbers);
}

}  // namespace tavro::ui::looks
