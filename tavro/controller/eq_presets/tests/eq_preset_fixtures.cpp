#include "tavro/controller/eq_presets/tests/eq_preset_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavro::vst3::testing {

using params::ParameterId;

std::string defaultPresetText() {
    EqPresetValues values{};
    const EqPresetIds& ids = eqPresetIds();
    for (std::size_t i = 0; i < ids.size(); ++i) values[i] = params::defaultNormalized(ids[i]);
    return serializeEqPreset(ids, values);
}

EqPresetValues shapedPresetValues() {
    EqPresetValues values{};
    const EqPresetIds& ids = eqPresetIds();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // A spread of values, snapped so that stepped parameters sit on their steps.
        const double raw = std::fmod(0.137 * static_cast<double>(i) + 0.01, 1.0);
        values[i] = params::snapNormalized(ids[i], raw);
    }
    return values;
}

std::string shapedPresetText() { return serializeEqPreset(eqPresetIds(), shapedPresetValues()); }

std::string withLine(const std::string& text, ParameterId id, const std::string& line) {
    const std::string key = "\n" + std::to_string(id) + " ";
    const std::size_t start = text.find(key);
    if (start == std::string::npos) return text;
    const std::size_t end = text.find('\n', start + 1);
    std::string out = text.substr(0, start + 1);
    if (!line.empty()) out += line + "\n";
    if (end != std::string::npos) out += text.substr(end + 1);
    return out;
}

std::string withoutLine(const std::string& text, ParameterId id) { return withLine(text, id, ""); }

std::string withoutNewerValues(std::string text) {
    for (ParameterId id : {24u, 25u, 26u}) text = withoutLine(text, id);
    for (std::uint32_t band = 0; band < params::kBandCount; ++band)
        for (params::BandSlot slot = 11; slot < params::kBandSlotCount; ++slot)
            text = withoutLine(text, static_cast<ParameterId>(params::bandParameterId(band, slot)));
    return text;
}

std::vector<MalformedPreset> malformedPresets() {
    const std::string good = defaultPresetText();
    const std::string body = good.substr(kEqPresetHeader.size() + 1);
    const ParameterId trim = params::ids::kEqTrim;
    const params::ParameterSpec trimSpec = params::spec(trim);
    const auto shape0 = static_cast<ParameterId>(params::bandParameterId(0, 1));
    const auto release5 = static_cast<ParameterId>(params::bandParameterId(5, 10));
    auto plainText = [](double v) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.17g", v);
        return std::string(buffer);
    };
    const std::string trimLine = "17 " + plainText(params::toPlain(trim, 0.5)) + " 0.5";
    std::string oversized = good;
    oversized.append(kMaxEqPresetBytes + 1 - oversized.size(), '#');

    return {
        {"empty", "", EqPresetStatus::Empty},
        {"one byte more than 65,536", oversized, EqPresetStatus::TooLarge},
        {"other header", "VASK-TAVRO-EQ 2\n" + body, EqPresetStatus::BadHeader},
        {"header with a trailing blank", "VASK-TAVRO-EQ 1 \n" + body, EqPresetStatus::BadHeader},
        {"no header", body, EqPresetStatus::BadHeader},
        {"tags with a tab", "VASK-TAVRO-EQ 1\ntags warm\tbright\n" + body, EqPresetStatus::BadTags},
        {"tags with DEL", "VASK-TAVRO-EQ 1\ntags warm\x7f\n" + body, EqPresetStatus::BadTags},
        {"tags not UTF-8", "VASK-TAVRO-EQ 1\ntags warm\xff\n" + body, EqPresetStatus::BadTags},
        {"tags of 161 characters", "VASK-TAVRO-EQ 1\ntags " + std::string(161, 'a') + "\n" + body,
         EqPresetStatus::BadTags},
        {"blank line inside", "VASK-TAVRO-EQ 1\n\n" + body, EqPresetStatus::BlankLine},
        {"blank line at the end", good + "\n", EqPresetStatus::BlankLine},
        {"CR LF blank line", good + "\r\n", EqPresetStatus::BlankLine},
        {"two spaces between fields", withLine(good, trim, "17  0 0.5"), EqPresetStatus::BadLineLayout},
        {"one field", withLine(good, trim, "17"), EqPresetStatus::BadLineLayout},
        {"two fields", withLine(good, trim, "17 0"), EqPresetStatus::BadLineLayout},
        {"leading space", withLine(good, trim, " 17 0 0.5"), EqPresetStatus::BadLineLayout},
        {"trailing space", withLine(good, trim, trimLine + " "), EqPresetStatus::BadNumber},
        {"plus before the id", withLine(good, trim, "+" + trimLine), EqPresetStatus::BadId},
        {"minus before the id", withLine(good, trim, "-" + trimLine), EqPresetStatus::BadId},
        {"id beyond 32 bits", withLine(good, trim, "4294967313 0 0.5"), EqPresetStatus::BadId},
        {"hexadecimal plain value", withLine(good, trim, "17 0x0 0.5"), EqPresetStatus::BadNumber},
        {"plus before a value", withLine(good, trim, "17 +0 0.5"), EqPresetStatus::BadNumber},
        {"not a number", withLine(good, trim, "17 nan 0.5"), EqPresetStatus::BadNumber},
        {"infinite plain value", withLine(good, trim, "17 inf 0.5"), EqPresetStatus::BadNumber},
        {"overflowing plain value", withLine(good, trim, "17 1e999 0.5"), EqPresetStatus::BadNumber},
        {"decimal comma", withLine(good, trim, "17 0 0,5"), EqPresetStatus::BadNumber},
        {"normalized 1.5", withLine(good, trim, "17 0 1.5"), EqPresetStatus::NormalizedOutOfRange},
        {"normalized below 0", withLine(good, trim, "17 0 -0.25"), EqPresetStatus::NormalizedOutOfRange},
        {"no EQ parameter", good + "16 0 0\n", EqPresetStatus::UnknownId},
        {"no parameter at all", good + "99999 0 0\n", EqPresetStatus::UnknownId},
        {"the same id twice", good + trimLine + "\n", EqPresetStatus::DuplicateId},
        {"plain value just above the range",
         withLine(good, trim, "17 " + plainText(trimSpec.maximum + std::max(std::fabs(trimSpec.maximum), 1.0) * 0x1p-44) + " 1"),
         EqPresetStatus::PlainOutOfRange},
        {"plain value below the range", withLine(good, trim, "17 " + plainText(trimSpec.minimum - 1.0) + " 0"),
         EqPresetStatus::PlainOutOfRange},
        {"2.5 for a stepped parameter", withLine(good, shape0, std::to_string(shape0) + " 2.5 0"),
         EqPresetStatus::PlainOutOfRange},
        {"no line for EQ Trim", withoutLine(good, trim), EqPresetStatus::MissingValue},
        {"no line for band 5 slot 10", withoutLine(good, release5), EqPresetStatus::MissingValue},
        {"header alone", "VASK-TAVRO-EQ 1\n", EqPresetStatus::MissingValue},
    };
}

}  // namespace tavro::vst3::testing
