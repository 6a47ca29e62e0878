#include "lattis/render/recipe.h"

#include <array>
#include <vector>

#include "lattis/render/text_words.h"

namespace vask::appearance {

namespace recipe {

namespace {

constexpr std::size_t kHeaderBytes = 32;
constexpr std::string_view kRecipeWord = "VASK_LATTIS_APPEARANCE_RECIPE";
constexpr std::array<const char*, 4> kStyleWords = {"segmented", "water", "solid", "peak-line"};
constexpr std::array<const char*, 3> kBackdropWords = {"none", "coastline", "beach-painting"};

bool opaque(Colour c) noexcept { return c >= 0xFF000000u; }

// One settings line split into words.
struct Line {
    std::array<std::string_view, 4> words{};
    std::size_t count = 0;  // 4 means "more than 3"
};

Line splitLine(std::string_view line) {
    Line result;
    Words words(line);
    std::string_view word;
    while (result.count < 4 && words.next(word)) result.words[result.count++] = word;
    return result;
}

TextStatus meterFrom(const Line& line, bool styleVersion2, Meter& out) {
    std::uint32_t style = 4;
    for (std::uint32_t i = 0; i < kStyleWords.size(); ++i)
        if (line.words[1] == kStyleWords[i]) style = i;
    if (style > peakLine) return TextStatus::BadMeterStyle;
    if (style >= solid && !styleVersion2) return TextStatus::MeterStyleNeedsVersion2;
    if (line.words[2].size() != 8) return TextStatus::BadColourLength;
    Colour colour = 0;
    if (!parseColour(line.words[2], colour)) return TextStatus::BadHexDigit;
    out = {style, colour};
    return TextStatus::Ok;
}

}  // namespace

bool valid(const Data& data) noexcept {
    if (data.backdrop > beachPainting || data.opacity > 100) return false;
    if (data.input_meter.style > peakLine || data.output_meter.style > peakLine) return false;
    if (!opaque(data.input_meter.colour) || !opaque(data.output_meter.colour)) return false;
    for (std::size_t i = 0; i < Palette::roleCount; ++i)
        if (!opaque(data.palette.role(i))) return false;
    return true;
}

Data plain(const Palette& palette) noexcept {
    Data d;
    d.palette = palette;
    d.input_meter = {segmented, palette.meter};
    d.output_meter = {segmented, palette.meter};
    return d;
}

bool isPlain(const Data& data) noexcept { return data == plain(data.palette); }

TextStatus decodeRecipe(std::string_view text, Data& out) {
    if (text.size() > maxTextBytes) return TextStatus::TooLong;
    Palette bare;
    const TextStatus asPalette = decodePalette(text, bare);
    if (asPalette == TextStatus::Ok) {
        out = plain(bare);
        return TextStatus::Ok;
    }
    // Not a recipe at all: the palette reader's reason is the clearer one.
    if (text.substr(0, kRecipeWord.size()) != kRecipeWord) return asPalette;
    if (text.size() < kHeaderBytes) return TextStatus::BadHeader;
    const std::string_view header = text.substr(0, kHeaderBytes);
    int version = 0;
    if (header == "VASK_LATTIS_APPEARANCE_RECIPE 1\n") version = 1;
    else if (header == "VASK_LATTIS_APPEARANCE_RECIPE 2\n") version = 2;
    else if (header == "VASK_LATTIS_APPEARANCE_RECIPE 3\n") version = 3;
    else return TextStatus::BadHeader;

    Data working = plain(creamPalette);
    std::string_view rest = text.substr(kHeaderBytes);
    static constexpr std::array<std::pair<const char*, std::size_t>, 4> kLines = {
        std::pair{"backdrop", std::size_t{2}}, std::pair{"opacity", std::size_t{2}},
        std::pair{"input_meter", std::size_t{3}}, std::pair{"output_meter", std::size_t{3}}};
    for (const auto& [key, wordCount] : kLines) {
        if (rest.empty()) return TextStatus::MissingLine;
        const std::size_t end = rest.find('\n');
        const std::string_view raw = end == std::string_view::npos ? rest : rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const Line line = splitLine(raw);
        if (line.count != wordCount) return TextStatus::WrongWordCount;
        if (line.words[0] != key) return TextStatus::WrongKey;
        const std::string_view k = key;
        if (k == "backdrop") {
            std::uint32_t backdrop = 3;
            for (std::uint32_t i = 0; i < kBackdropWords.size(); ++i)
                if (line.words[1] == kBackdropWords[i]) backdrop = i;
            if (backdrop > beachPainting) return TextStatus::BadBackdrop;
            if (backdrop == beachPainting && version != 3) return TextStatus::BackdropNeedsVersion3;
            working.backdrop = backdrop;
        } else if (k == "opacity") {
            std::uint64_t opacity = 0;
            if (!parseUnsigned(line.words[1], opacity) || opacity > 0xFFFFFFFFu) return TextStatus::BadOpacity;
            working.opacity = static_cast<std::uint32_t>(opacity);
        } else {
            const TextStatus s = meterFrom(line, version >= 2, k == "input_meter" ? working.input_meter : working.output_meter);
            if (s != TextStatus::Ok) return s;
        }
    }
    const TextStatus paletteStatus = decodePalette(rest, working.palette);
    if (paletteStatus != TextStatus::Ok) return paletteStatus;
    if (working.opacity > 100) return TextStatus::BadOpacity;
    if (!opaque(working.input_meter.colour) || !opaque(working.output_meter.colour)) return TextStatus::NotOpaque;
    if (!valid(working)) return TextStatus::NotOpaque;
    out = working;
    return TextStatus::Ok;
}

bool decode(std::string_view text, Data& out) { return decodeRecipe(text, out) == TextStatus::Ok; }

std::string encode(const Data& data) {
    if (!valid(data)) return {};
    if (isPlain(data)) return appearance::encode(data.palette);
    const int version = data.backdrop == beachPainting                                       ? 3
                        : data.input_meter.style >= solid || data.output_meter.style >= solid ? 2
                                                                                               : 1;
    std::string text = "VASK_LATTIS_APPEARANCE_RECIPE " + std::to_string(version) + "\n";
    text += "backdrop ";
    text += kBackdropWords[data.backdrop];
    text += "\nopacity " + std::to_string(data.opacity) + "\n";
    auto meter = [&](const char* key, const Meter& m) {
        text += key;
        text += ' ';
        text += kStyleWords[m.style];
        text += ' ';
        text += hexColour(m.colour);
        text += '\n';
    };
    meter("input_meter", data.input_meter);
    meter("output_meter", data.output_meter);
    text += appearance::encode(data.palette);
    return text;
}

bool Editor::edit(const Data& d) noexcept {
    if (!editing || !valid(d)) return false;
    current = d;
    return true;
}

}  // namespace recipe

const char* const presetNames[presetCount] = {"Cream", "Graphite", "Beach"};

recipe::Data presetRecipe(int index) noexcept {
    switch (index) {
        case 1: return recipe::plain(graphitePalette);
        case 2: {
            recipe::Data beach;
            beach.palette = beachPalette;
            beach.backdrop = recipe::beachPainting;
            beach.opacity = 42;
            beach.input_meter = {recipe::water, 0xFF147FBD};
            beach.output_meter = {recipe::water, 0xFF138F99};
            return beach;
        }
        default: return recipe::plain(creamPalette);
    }
}

}  // namespace vask::appearance
