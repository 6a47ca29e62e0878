#pragma once
// Typing a value: the rules of the one-line box the editor lays over a
// control (where it goes, what it starts with, which typed texts count and
// how a typed value becomes a parameter value). The window opens and
// closes the box (EditorWindow::beginValueEntry, commitValueEntry); the
// decisions are here so they can be checked without a window.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/geometry.h"
#include "tavro/editor/control.h"

namespace tavro::ui {

// The box's size limit and height in design units.
inline constexpr int kValueEntryMaxLength = 30;
inline constexpr float kValueEntryHeight = 31.0f;
// The box's colours (the EDIT control's text and background answer).
inline constexpr std::uint32_t kValueEntryText = 0xFFF9F1E5;
inline constexpr std::uint32_t kValueEntryBackground = 0xFF262422;
// "Gate Threshold" and "Gate Hysteresis": the page's "Close" knob edits the
// hysteresis but its entry shows the close threshold (threshold - hysteresis).
inline constexpr std::uint32_t kGateThresholdId = 818;
inline constexpr std::uint32_t kGateHysteresisId = 824;

// A typed number: white space around it, an optional sign, digits with a
// full stop as the decimal point, an optional exponent; nothing else after
// it, and finite. Read the same under any locale. Empty when refused.
std::optional<double> parseTypedValue(std::u16string_view text);

// The text a box starts with: the value with 15 significant digits ("%.15g").
std::u16string formatEntryValue(double value);

// The entry of a control shows the Gate close threshold instead of the
// hysteresis (page controls of "Gate Hysteresis").
bool entryShowsCloseThreshold(const Control& control) noexcept;

// Where the box of a parameter control goes (window space): page controls
// over their value box through the page transform; header, bar and overlay
// controls by their place (advanced row, bottom bar), compressed like the
// overlay when one is open.
RectF valueEntryBox(const Control& control, bool overlayOpen) noexcept;

// Where the box of the reference position goes (window space), from the
// control's display rectangle.
RectF positionEntryBox(const Control& control, bool overlayOpen) noexcept;

// The bounds given to a copy of a graph handle's knob so that its box sits
// 42 units above the graph, centred on the handle and kept inside the graph.
RectF graphEntryBounds(const RectF& graph, float handleX) noexcept;

// Client pixels of a design rectangle (each edge truncated toward zero).
vask::platform::IRect entryClientRect(const RectF& design, float scale, float offsetX, float offsetY) noexcept;

// The plain value a typed number sets: the typed value itself, or for the
// close threshold, the threshold minus it (a hysteresis).
double typedPlainValue(double typed, bool closeThreshold, double gateThresholdPlain) noexcept;

}  // namespace tavro::ui
