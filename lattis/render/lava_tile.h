#pragma once
// The lava meter material: a molten surface whose height follows the level,
// textured from two layers of precomputed tiles (24 phase frames of 22 x 67
// bytes each, built once and shared), coloured through a 256-entry ramp of
// the tone's dark, middle and bright colours, with a crust highlight at the
// surface and three floating crust chips.
#include <array>
#include <cstdint>
#include <vector>

namespace vask::lava_tile {

inline constexpr int columns = 22;
inline constexpr int rows = 67;
inline constexpr int frames = 24;

// Seven RGB colours (alpha ignored): 0 background above the surface, 1 ramp
// dark, 2 ramp middle, 3 ramp bright, 4 crust highlight, 5 chip fill, 6 chip crack.
struct Tone {
    std::array<std::uint32_t, 7> colours{0x120C11, 0x651E21, 0xC82E19, 0xFFBF64, 0xFFB057, 0x391D22, 0x713622};
    bool operator==(const Tone&) const = default;
};

struct Tiles {
    Tiles();
    // Layer 0 or 1, frame 0..23, row 0..66, column 0..21.
    std::uint8_t at(int layer, int frame, int row, int column) const noexcept {
        return bytes[((static_cast<std::size_t>(layer) * frames + static_cast<std::size_t>(frame)) * rows +
                      static_cast<std::size_t>(row)) * columns + static_cast<std::size_t>(column)];
    }
    std::vector<std::uint8_t> bytes;
};

struct Chip {
    float x = 0, y = 0, angle = 0;
};

struct State {
    float target = 0, fast = 0, slow = 0, time = 0, phase = 0, impulse = 0;
    std::array<Chip, 3> chips{{{0.25f, 0, 0.22f}, {0.72f, 0, -0.15f}, {0.52f, 0, 0.53f}}};

    // Follows `level` (0..1) over dt seconds; nothing for dt not above 0
    // or values that are not finite.
    void tick(float level, float dt) noexcept;
    // The surface height (fraction of the image from its top) at x, as the
    // chips float on it.
    float surfaceAt(float x) const noexcept;
};

// Entry e of the ramp: dark to middle below 133, middle to bright above.
std::array<std::uint32_t, 256> ramp(const Tone& tone) noexcept;
// (first x (255 - w) + second x w + 127) / 255 per RGB channel; alpha 0xFF.
std::uint32_t blend(std::uint32_t first, std::uint32_t second, int w) noexcept;

struct PainterState {
    std::array<std::uint32_t, columns * rows> pixels{};  // premultiplied ARGB, opaque
    std::array<std::uint32_t, 256> ramp{};
    Tone tone{};

    void setTone(const Tone& t) noexcept;
    void updateDib(const State& state, const Tiles& tiles) noexcept;
};

}  // namespace vask::lava_tile
