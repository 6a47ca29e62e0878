#include "lattis/render/palette.h"

#include <cmath>

#include "lattis/render/text_words.h"

namespace vask::appearance {

const std::array<Colour Palette::*, Palette::roleCount> Palette::members = {
    &Palette::background, &Palette::surface,  &Palette::canvas, &Palette::text,   &Palette::muted,
    &Palette::grid,       &Palette::target,   &Palette::key,    &Palette::accent, &Palette::selected_text,
    &Palette::measured,   &Palette::low,      &Palette::mid,    &Palette::high,   &Palette::focus,
    &Palette::warning,    &Palette::error,    &Palette::meter,
};

const std::array<const char*, Palette::roleCount> names = {
    "background", "surface", "canvas", "text",  "muted", "grid",  "target",  "key",   "accent",
    "selected_text", "measured", "low", "mid", "high", "focus", "warning", "error", "meter",
};

const std::array<const char*, Palette::roleCount + 2> editorRoleLabels = {
    "Window background",      "Panels / controls",     "Graph background", "Main text",
    "Secondary text",         "Grid / borders",        "Target / knobs",   "Key waveform",
    "Accent / actual gain",   "Selected text",         "Program input waveform",
    "Low band",               "Mid band",              "High band",        "Focus / selected handles",
    "Warning",                "Error",                 "Program output waveform",
    "Input meter color",      "Output meter color",
};

const Palette creamPalette{0xFFF5EFE7, 0xFFFBF5ED, 0xFFFAF6EF, 0xFF142E36, 0xFF52616D, 0xFFC7CECE,
                           0xFF00836D, 0xFF526F9C, 0xFFD77A21, 0xFFFFFFFF, 0xFF526A78, 0xFF00836D,
                           0xFFAC690E, 0xFF8862AE, 0xFF007E99, 0xFF986000, 0xFFBF303B, 0xFF00A88B};
const Palette graphitePalette{0xFF1C2025, 0xFF262C32, 0xFF1E242A, 0xFFEDF3F7, 0xFFA5B3C0, 0xFF45505C,
                              0xFF34C6AC, 0xFF8AA8CC, 0xFFFFB654, 0xFF102B28, 0xFFC1CBD3, 0xFF34C6AC,
                              0xFFE7AC51, 0xFFBC95E6, 0xFF74CBE0, 0xFFFFC55C, 0xFFFF7882, 0xFF25CEB3};
const Palette beachPalette{0xFFC7E5E2, 0xFFF2DFB8, 0xFFE9E0CC, 0xFF153745, 0xFF365663, 0xFFA5A99A,
                           0xFF137486, 0xFF714524, 0xFFF39839, 0xFFFFFBF1, 0xFF487187, 0xFF49A7BE,
                           0xFF277E99, 0xFF15566E, 0xFF004A62, 0xFF855000, 0xFFA22134, 0xFF147F9D};

const char* describe(TextStatus status) noexcept {
    switch (status) {
        case TextStatus::Ok: return "read";
        case TextStatus::TooLong: return "longer than 4096 bytes";
        case TextStatus::BadHeader: return "not an appearance file (header line)";
        case TextStatus::MissingValue: return "a colour role has no value";
        case TextStatus::BadColourLength: return "a colour is not 8 hexadecimal digits";
        case TextStatus::UnknownRole: return "unknown colour role or extra word";
        case TextStatus::RepeatedRole: return "a colour role appears twice";
        case TextStatus::BadHexDigit: return "a colour holds a character that is not hexadecimal";
        case TextStatus::NotOpaque: return "a colour is not opaque";
        case TextStatus::MissingRole: return "a colour role is missing";
        case TextStatus::MissingLine: return "a recipe line is missing";
        case TextStatus::WrongWordCount: return "a recipe line has the wrong number of words";
        case TextStatus::WrongKey: return "a recipe line starts with the wrong key";
        case TextStatus::BadBackdrop: return "unknown backdrop";
        case TextStatus::BackdropNeedsVersion3: return "the beach painting needs a version 3 recipe";
        case TextStatus::BadOpacity: return "opacity is not a whole number 0..100";
        case TextStatus::BadMeterStyle: return "unknown meter style";
        case TextStatus::MeterStyleNeedsVersion2: return "solid and peak-line meters need a version 2 or 3 recipe";
    }
    return "unknown";
}

bool parseColour(std::string_view word, Colour& out) noexcept {
    if (word.size() != 8) return false;
    Colour value = 0;
    for (const char c : word) {
        Colour digit;
        if (c >= '0' && c <= '9') digit = static_cast<Colour>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<Colour>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<Colour>(c - 'A' + 10);
        else return false;
        value = value << 4 | digit;
    }
    out = value;
    return true;
}

TextStatus decodePalette(std::string_view text, Palette& out) {
    if (text.size() > maxTextBytes) return TextStatus::TooLong;
    Words words(text);
    std::string_view word;
    if (!words.next(word) || word != "VASK_LATTIS_APPEARANCE") return TextStatus::BadHeader;
    std::uint64_t version = 0;
    if (!words.next(word) || !parseUnsigned(word, version) || version != 1) return TextStatus::BadHeader;

    Palette result;
    std::array<bool, Palette::roleCount> seen{};
    std::size_t count = 0;
    std::string_view key;
    while (words.next(key)) {
        std::string_view value;
        if (!words.next(value)) return TextStatus::MissingValue;
        if (value.size() != 8) return TextStatus::BadColourLength;
        std::size_t role = Palette::roleCount;
        for (std::size_t i = 0; i < Palette::roleCount; ++i)
            if (key == names[i]) role = i;
        if (role == Palette::roleCount) return TextStatus::UnknownRole;
        if (seen[role]) return TextStatus::RepeatedRole;
        Colour colour = 0;
        if (!parseColour(value, colour)) return TextStatus::BadHexDigit;
        if (colour < 0xFF000000u) return TextStatus::NotOpaque;
        result.role(role) = colour;
        seen[role] = true;
        ++count;
    }
    if (count != Palette::roleCount) return TextStatus::MissingRole;
    out = result;
    return TextStatus::Ok;
}

bool decode(std::string_view text, Palette& out) { return decodePalette(text, out) == TextStatus::Ok; }

std::string encode(const Palette& palette) {
    std::string text = "VASK_LATTIS_APPEARANCE 1\n";
    for (std::size_t i = 0; i < Palette::roleCount; ++i) {
        text += names[i];
        text += ' ';
        text += hexColour(palette.role(i));
        text += '\n';
    }
    return text;
}

double luminance(Colour colour) noexcept {
    auto linear = [](unsigned byte) {
        const double v = byte / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear((colour >> 16) & 0xFF) + 0.7152 * linear((colour >> 8) & 0xFF) +
           0.0722 * linear(colour & 0xFF);
}

double contrast(Colour a, Colour b) noexcept {
    const double la = luminance(a), lb = luminance(b);
    const double lighter = la > lb ? la : lb, darker = la > lb ? lb : la;
    return (lighter + 0.05) / (darker + 0.05);
}

}  // namespace vask::appearance
