#pragma once
// What the editor window hands to its painter (PaintState) and the frame
// the painter draws from it (scene::Snapshot): cleaned values, meter
// readouts, section headers, the status line and one widget per control.
// scene::model builds a fresh snapshot from one paint state on every paint.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "bronek/editor/layout.h"
#include "bronek/editor/radial.h"
#include "bronek/parameters/parameter_table.h"

namespace vask::bronek060::editor {

struct PaintState {
    Values values{};          // the controller's normalized values, table order
    radial::Readings meters{};  // the last polled meter readings
    bool alwaysShowMeterStatus = true;
    bool metersValid = false;
    std::int32_t meterStatus = radial::kLive;
    Control focused = Control::none;
    Control hovered = Control::none;

    // Defaults of the parameter table, no meters, status Live, nothing focused.
    static PaintState initial();
};

namespace scene {

// Accent colour of each profile face (Classic .. Bloom).
inline constexpr std::array<std::uint32_t, 6> profileFaces = {0xFFCAB7EC, 0xFFA7D9EE, 0xFFC3AAFB,
                                                               0xFFF2B099, 0xFFF6CF92, 0xFFA8DFBF};

struct Section {
    Rect title;     // design units
    Rect subtitle;  // design units
    std::u16string titleText;
    std::u16string subtitleText;
    std::uint32_t colour = 0;
};

struct Widget {
    Control control = Control::none;
    Rect rect;   // client pixels
    Rect field;  // client pixels
    std::u16string label;
    float value = 0;
    bool active = false;
    bool focused = false;
    std::uint32_t colour = 0;
};

struct Snapshot {
    std::array<Section, 2> sections;  // MASS, LIFT
    radial::Telemetry telemetry;
    std::array<Widget, 14> widgets;  // faceControls order
    std::u16string statusLine;
    std::uint32_t statusColour = 0;
    bool ascend = false;
};

// Each byte widened to one UTF-16 unit.
std::u16string wide(std::string_view narrow);

// The active LIFT face (0 Classic .. 5 Bloom) of three normalized values.
int liftMode(float liftProfile, float liftAscend, float liftBloom) noexcept;

Snapshot model(const PaintState& state, std::int32_t clientWidth, std::int32_t clientHeight);

}  // namespace scene
}  // namespace vask::bronek060::editor
