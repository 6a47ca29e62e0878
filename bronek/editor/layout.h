#pragma once
// The fixed layout of BRONEK's editor: fourteen controls in a 720 x 460
// design space, the mapping of that space to the client size, the value
// fields of the dials and the hit test. Pure functions over constant
// tables, shared by the window, the value entry and the renderer.
#include <array>
#include <cstdint>

namespace vask::bronek060::editor {

// A rectangle in design units (720 x 460 space) or in client pixels, as
// each operation says.
struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
    // Half-open containment: x <= px < x + width.
    bool contains(float px, float py) const noexcept {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
};

enum class Control : std::int32_t {
    none = 0,
    massDial = 1,
    liftDial = 2,
    toneDial = 6,
    driveDial = 7,
    powerRocker = 8,
    contrastRocker = 9,
    tiltVoicing = 10,
    focusVoicing = 11,
    classicFace = 12,
    airFace = 13,
    spiralFace = 14,
    surgeFace = 15,
    ascendFace = 16,
    bloomFace = 17,
};

inline constexpr int kDesignWidth = 720;
inline constexpr int kDesignHeight = 460;
inline constexpr int kMinWidth = 576;
inline constexpr int kMaxWidth = 1152;

// Hit-test, focus-traversal and widget order.
inline constexpr std::array<Control, 14> faceControls = {
    Control::powerRocker, Control::contrastRocker, Control::massDial,     Control::liftDial,
    Control::toneDial,    Control::driveDial,      Control::tiltVoicing,  Control::focusVoicing,
    Control::classicFace, Control::airFace,        Control::spiralFace,   Control::surgeFace,
    Control::ascendFace,  Control::bloomFace,
};

inline constexpr std::array<Control, 6> profileControls = {
    Control::classicFace, Control::airFace,    Control::spiralFace,
    Control::surgeFace,   Control::ascendFace, Control::bloomFace,
};

inline constexpr std::array<const char*, 6> profileNames = {"Classic", "Air", "Spiral", "Surge", "Ascend", "Bloom"};

// Position of a control in faceControls, or -1.
int faceIndex(Control control) noexcept;
// 0..5 for a profile face, else -1.
int profileIndexOf(Control control) noexcept;
bool isProfileFace(Control control) noexcept;
// The four dials that take drags, steps and typed values.
bool isDial(Control control) noexcept;
// The table row a control writes directly (dials and rockers), or -1.
int parameterOf(Control control) noexcept;
// The control's rectangle in design units; zero for none and unknown values.
Rect designRect(Control control) noexcept;

namespace family {

// The client size of the editor; valid when the width is within 576..1152
// and the height is round(width x 460 / 720).
struct Frame {
    std::int32_t width = kDesignWidth;
    std::int32_t height = kDesignHeight;

    bool valid() const noexcept;
    // A design rectangle in client pixels: edges are rounded, not sizes, so
    // neighbouring rectangles share edges at every scale. Zero when the
    // frame is invalid or the rectangle is empty.
    Rect device(const Rect& design) const noexcept;
    // The value field (text box) of a dial in client pixels; zero for the
    // other controls.
    Rect field(Control control) const noexcept;
    // The control under a client point in the low 32 bits and, in bit 32,
    // whether the point lies in that control's value field; 0 for none.
    std::uint64_t hit(float x, float y) const noexcept;
};

// The height that goes with a width.
std::int32_t heightFor(std::int32_t width) noexcept;

}  // namespace family

inline constexpr std::uint64_t kHitFieldBit = std::uint64_t{1} << 32;
inline Control hitControl(std::uint64_t hit) noexcept { return static_cast<Control>(static_cast<std::int32_t>(hit & 0xFFFFFFFFu)); }
inline bool hitInField(std::uint64_t hit) noexcept { return (hit & kHitFieldBit) != 0; }

}  // namespace vask::bronek060::editor
