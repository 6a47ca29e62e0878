#pragma once
// The steam meter material: a small smoke simulation on a 24 x 72 grid
// (row 0 at the top) that rises faster and thicker with the level. One
// `step` is 1/60 s: the density is carried by a swaying updraft with five
// whirls, diffused, decayed and fed by a source at the bottom; `colorize`
// shades it into premultiplied ARGB pixels between two colours.
#include <array>
#include <cstdint>

namespace vask::steamstudy {

struct Palette {
    // Red, green, blue, 0..255 each.
    std::array<float, 3> colour0{};
    std::array<float, 3> colour1{};
};

class Field {
public:
    static constexpr int columns = 24;
    static constexpr int rows = 72;
    static constexpr int cells = columns * rows;

    // The level (0..1) and impulse (0 and up) that drive the next steps.
    float level = 0;
    float impulse = 0;
    double time = 0;  // seconds of simulation

    void step() noexcept;
    void colorize(const Palette& palette) noexcept;
    // Densities, scratch and pixels zeroed; time, level and impulse too.
    void clear() noexcept;

    float density(int column, int row) const noexcept { return density_[index(column, row)]; }
    void setDensity(int column, int row, float d) noexcept { density_[index(column, row)] = d; }
    std::uint32_t* pixels() noexcept { return pixels_.data(); }
    const std::uint32_t* pixels() const noexcept { return pixels_.data(); }
    std::uint32_t pixel(int column, int row) const noexcept { return pixels_[index(column, row)]; }

private:
    static constexpr std::size_t index(int column, int row) noexcept {
        return static_cast<std::size_t>(row) * columns + static_cast<std::size_t>(column);
    }
    std::array<float, cells> density_{};
    std::array<float, cells> advected_{};
    std::array<float, cells> scratch_{};
    std::array<std::uint32_t, cells> pixels_{};
};

}  // namespace vask::steamstudy
