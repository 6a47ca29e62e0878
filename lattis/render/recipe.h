#pragma once
// A recipe: a palette plus the graph backdrop, its opacity and the look of
// the input and output meters; the recipe text format
// ("VASK_LATTIS_APPEARANCE_RECIPE 1..3"), the three built-in themes and the
// theme dialog's editing record. Pure functions.
#include <cstdint>
#include <string>
#include <string_view>

#include "lattis/render/palette.h"

namespace vask::appearance {

namespace recipe {

enum MeterStyle : std::uint32_t { segmented = 0, water = 1, solid = 2, peakLine = 3 };
enum Backdrop : std::uint32_t { none = 0, coastline = 1, beachPainting = 2 };

struct Meter {
    std::uint32_t style = segmented;  // 0..3
    Colour colour = 0;                // opaque

    bool operator==(const Meter&) const = default;
};

struct Data {
    Palette palette{};
    std::uint32_t backdrop = none;  // 0..2
    std::uint32_t opacity = 0;      // percent, 0..100
    Meter input_meter{};
    Meter output_meter{};

    bool operator==(const Data&) const = default;
};

// Backdrop at most 2, opacity at most 100, all 20 colours opaque, both
// meter styles at most 3.
bool valid(const Data& data) noexcept;
// The palette with no backdrop, opacity 0 and both meters segmented in the
// palette's `meter` colour (what a bare palette file means).
Data plain(const Palette& palette) noexcept;
bool isPlain(const Data& data) noexcept;

// Recipe text of any version, or bare palette text. `out` is written only on Ok.
TextStatus decodeRecipe(std::string_view text, Data& out);
bool decode(std::string_view text, Data& out);
// Recipe text (version 3 with the beach painting, else 2 with a solid or
// peak-line meter, else 1), bare palette text for a plain recipe, and an
// empty string for an invalid recipe.
std::string encode(const Data& data);

// The theme dialog's editing state.
struct Editor {
    Data saved{};
    Data current{};
    bool editing = false;

    // False while not editing or for an invalid recipe; else current = d.
    bool edit(const Data& d) noexcept;
};

}  // namespace recipe

inline constexpr int presetCount = 3;
// 0 "Cream" (the default everywhere), 1 "Graphite", 2 "Beach"; any other
// index gives Cream.
recipe::Data presetRecipe(int index) noexcept;
extern const char* const presetNames[presetCount];

}  // namespace vask::appearance
