#pragma once
// Inside the control painter: the state every control look is derived from
// (computed once per control and paint), the text helpers the looks share,
// and the family painters the dispatcher hands controls to. Not for use
// outside the control painter's sources.
#include <cstdint>
#include <string>
#include <string_view>

#include "tavro/editor/control_model.h"
#include "tavro/pages/control_painting.h"

namespace tavro::ui::looks {

inline constexpr std::u16string_view kDash = u"\u2014";
inline constexpr std::u16string_view kSegoe = u"Segoe UI";
inline constexpr std::u16string_view kSemibold = u"Segoe UI Semibold";
inline constexpr std::u16string_view kNumbers = u"Bahnschrift";

// The per-call state of one control.
struct ControlLook {
    ControlLook(const ControlPaintContext& context, const Canvas& canvas, const Control& control, std::int32_t index);

    const ControlPaintContext& context;
    const Canvas& canvas;
    const Control& control;
    ControlModel model;
    bool enabled = false;
    bool hovered = false;
    bool pressed = false;
    Argb accent = 0;         // the shown page's accent
    Argb controlAccent = 0;  // the selected band's colour for inspector controls, else the accent
    Argb textColour = 0;     // text when enabled, muted when not
    bool bottomBar = false;  // a window-space control on the bottom bar

    bool hot() const noexcept { return hovered || pressed; }
    PageKind page() const noexcept { return context.state->page; }
    const TelemetrySnapshot& telemetry() const noexcept { return *context.telemetry; }
    bool hostHas(std::uint32_t id) const { return context.host->hasParameter(id); }
    bool hasParameter() const { return hostHas(control.parameterId); }
    // The control's parameter, normalized (the default when the host lacks it).
    double value() const { return model.normalizedValue(control.parameterId); }
    double plain() const;
    double plainOf(std::uint32_t id) const;
    std::u16string valueText() const;

    // One line of text, regular style.
    void text(const RectF& r, std::u16string_view s, float emSize, Argb colour, int align,
              std::u16string_view family) const {
        canvas.drawText(r, s, emSize, colour, align, kFontRegular, family);
    }
};

// Text of plain ASCII.
std::u16string asciiText(const char* s);
// Em size that fits `count` characters into `width`: min(maximum, width / (perChar x count + extra)).
float fittedEmSize(float maximum, float width, float perChar, std::size_t count, float extra = 0.0f);

// ---- page control styles ----------------------------------------------------------
void paintStyledControl(const ControlLook& look);  // styles 6, 4, 5, 2 and 1
void paintClipQualitySelector(const ControlLook& look);
void paintHarmonicMarker(const ControlLook& look);
void paintLineFrequencyButton(const ControlLook& look);
void paintLearnButton(const ControlLook& look);
// The knobs drawn by parameter; false when the parameter has no look of its own.
bool paintPageKnobVariant(const ControlLook& look);
void paintSideValueKnob(const ControlLook& look);
void paintWideValueKnob(const ControlLook& look);

// ---- band inspector controls and Multiband band cards --------------------------------
void paintInspectorControl(const ControlLook& look);
void paintMultibandBandCard(const ControlLook& look);

// ---- header and advanced-row controls ----------------------------------------------
void paintPanelTab(const ControlLook& look);
void paintHeaderControl(const ControlLook& look);
void paintAdvancedRowControl(const ControlLook& look);
void paintAdvancedRowKnob(const ControlLook& look);

// The EQ phase selector's two texts (status empty when there is none) and
// whether the status is drawn in the accent.
struct EqPhaseTexts {
    std::u16string main;
    std::u16string status;
    bool statusAccent = false;
};
EqPhaseTexts eqPhaseTexts(const ControlLook& look);

}  // namespace tavro::ui::looks
