#pragma once
// The 18 named colour roles every LATTIS renderer paints with, the three
// built-in palettes, the palette text format ("VASK_LATTIS_APPEARANCE 1")
// and the WCAG contrast helpers. Pure functions; no file access here
// (appearance_files.h reads and writes the per-user files).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vask::appearance {

using Colour = std::uint32_t;  // 0xAARRGGBB

// The roles in their fixed order (the order of `names`). No other members.
struct Palette {
    Colour background = 0;
    Colour surface = 0;
    Colour canvas = 0;
    Colour text = 0;
    Colour muted = 0;
    Colour grid = 0;
    Colour target = 0;
    Colour key = 0;
    Colour accent = 0;
    Colour selected_text = 0;
    Colour measured = 0;
    Colour low = 0;
    Colour mid = 0;
    Colour high = 0;
    Colour focus = 0;
    Colour warning = 0;
    Colour error = 0;
    Colour meter = 0;

    static constexpr std::size_t roleCount = 18;
    // Role i in table order (0..17; not range-checked).
    Colour& role(std::size_t i) noexcept { return this->*members[i]; }
    Colour role(std::size_t i) const noexcept { return this->*members[i]; }

    bool operator==(const Palette&) const = default;

    static const std::array<Colour Palette::*, roleCount> members;
};
static_assert(sizeof(Palette) == Palette::roleCount * sizeof(Colour), "a palette is its 18 colours");

// The role keys of the text format, in table order.
extern const std::array<const char*, Palette::roleCount> names;
// What the theme dialog calls each role; entries 18 and 19 are the input
// and output meter colours of a recipe.
extern const std::array<const char*, Palette::roleCount + 2> editorRoleLabels;

// The built-in palettes.
extern const Palette creamPalette;
extern const Palette graphitePalette;
extern const Palette beachPalette;

// Why a palette or recipe text was refused (Ok when it was read).
enum class TextStatus {
    Ok,
    TooLong,                  // more than 4096 bytes
    BadHeader,                // not "VASK_LATTIS_APPEARANCE 1" / a recipe header line
    MissingValue,             // a role key without a colour
    BadColourLength,          // a colour that is not exactly 8 characters
    UnknownRole,              // a key that is not one of the 18 roles (or an extra word)
    RepeatedRole,             // a role given twice
    BadHexDigit,              // a colour with a character outside 0-9, a-f, A-F
    NotOpaque,                // a colour whose alpha is below FF
    MissingRole,              // fewer than 18 roles
    MissingLine,              // a recipe ends before its four settings lines
    WrongWordCount,           // a recipe line with too few or too many words
    WrongKey,                 // a recipe line that starts with another key
    BadBackdrop,              // not none / coastline / beach-painting
    BackdropNeedsVersion3,    // beach-painting under a version 1 or 2 header
    BadOpacity,               // not an unsigned decimal, or above 100
    BadMeterStyle,            // not segmented / water / solid / peak-line
    MeterStyleNeedsVersion2,  // solid or peak-line under a version 1 header
};

const char* describe(TextStatus status) noexcept;

inline constexpr std::size_t maxTextBytes = 4096;

// Palette text: the header line, then "key aarrggbb" per role. Every role
// exactly once, in any order, colours opaque. `out` is written only on Ok.
TextStatus decodePalette(std::string_view text, Palette& out);
bool decode(std::string_view text, Palette& out);
// The header and the 18 roles in table order, lower-case hex.
std::string encode(const Palette& palette);

// WCAG 2 relative luminance of the RGB bytes (alpha ignored).
double luminance(Colour colour) noexcept;
// (lighter + 0.05) / (darker + 0.05), 1..21, symmetric.
double contrast(Colour a, Colour b) noexcept;

// Parses exactly 8 hexadecimal digits (either case).
bool parseColour(std::string_view word, Colour& out) noexcept;

}  // namespace vask::appearance
