#pragma once
// The meter readouts of the editor: the five meter readings turned into
// texts, fill fractions and flags, and the placement of the four meter
// rings around the two large dials and of the Ambience readout.
#include <array>
#include <cstdint>
#include <string>

#include "bronek/editor/layout.h"

namespace vask::bronek060::editor::radial {

// 0 input level, 1 output level (linear amplitude), 2 gain reduction (dB,
// positive), 3 cutoff (Hz, 0 = full range), 4 ambience level (linear).
using Readings = std::array<float, 5>;

struct Value {
    std::u16string text;
    float fraction = 0;  // 0..1
    bool available = false;
    bool hot = false;
    bool engaged = false;
};

// Meter status as the meter link reports it: 0 Unavailable, 1 Live, 2 Held.
inline constexpr std::int32_t kUnavailable = 0;
inline constexpr std::int32_t kLive = 1;
inline constexpr std::int32_t kHeld = 2;

struct Telemetry {
    std::int32_t status = kUnavailable;
    std::array<Value, 4> values;  // 0 Input, 1 Gain reduction, 2 Cutoff, 3 Output
    Value ambience;
};

enum class RingKind : std::int32_t { level = 0, gainReduction = 1, cutoff = 2 };

struct Ring {
    int value;  // index into Telemetry::values
    RingKind kind;
    Control dial;
    float startDegrees;
    float sweepDegrees;
    bool reversed;
    Rect readout;  // design units; x and width used, y placed by the painter
    const char16_t* label;
};

inline constexpr int segmentsOf(RingKind kind) noexcept {
    return kind == RingKind::level ? 12 : kind == RingKind::gainReduction ? 10 : 8;
}

inline constexpr std::array<Ring, 4> locations = {{
    {0, RingKind::level, Control::massDial, 152, 56, false, {4, 0, 84, 20}, u"Input"},
    {1, RingKind::gainReduction, Control::massDial, -28, 56, false, {272, 0, 84, 20}, u"Gain reduction"},
    {2, RingKind::cutoff, Control::liftDial, 152, 56, false, {364, 0, 84, 20}, u"Cutoff"},
    {3, RingKind::level, Control::liftDial, -28, 56, true, {632, 0, 84, 20}, u"Output"},
}};

// The Ambience readout, design units.
inline constexpr Rect roomLabel{416, 365, 97, 17};
inline constexpr Rect roomTrack{515, 370, 61, 7};
inline constexpr Rect roomValue{579, 365, 90, 17};

// "%.*f" of the value followed by the unit, at most 31 characters.
std::u16string number(double value, int precision, const char16_t* unit);
// The readout of a linear amplitude in dBFS (-60..0 dB fills the meter).
Value level(float amplitude);
// All readouts; "—" everywhere unless the readings are valid and the
// status is not Unavailable.
Telemetry model(const Readings& readings, bool valid, std::int32_t status);

}  // namespace vask::bronek060::editor::radial
