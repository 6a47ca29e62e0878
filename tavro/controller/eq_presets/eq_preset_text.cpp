#include "tavro/controller/eq_presets/eq_preset_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "foundation/vst_strings.h"

namespace tavro::vst3 {

namespace {

constexpr std::string_view kTagsPrefix = "tags ";

bool startsWithTags(std::string_view rest) noexcept {
    return rest.size() >= kTagsPrefix.size() && rest.substr(0, kTagsPrefix.size()) == kTagsPrefix;
}

bool isTagUnitAllowed(char16_t unit) noexcept { return unit >= 0x20 && unit != 0x7F; }

// Only the digits 0..9, as an unsigned 32-bit number; overflow refuses.
bool readId(std::string_view field, params::ParameterId& out) noexcept {
    std::uint64_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) return false;
    }
    out = static_cast<params::ParameterId>(value);
    return !field.empty();
}

// A whole field as a finite decimal number: fixed or exponent notation, an
// optional leading '-', nothing else (no '+', no hexadecimal, no blanks).
// Locale-independent.
bool readNumber(std::string_view field, double& out) noexcept {
    if (field.empty()) return false;
    double value = 0.0;
    const char* end = field.data() + field.size();
    const auto [ptr, ec] = std::from_chars(field.data(), end, value, std::chars_format::general);
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return false;
    out = value;
    return true;
}

// The shortest decimal text that reads back as the same double: plain
// notation unless exponent notation ("1e-07") is shorter.
void appendNumber(std::string& out, double value) {
    std::array<char, 64> buffer{};
    const auto [ptr, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (ec == std::errc()) out.append(buffer.data(), ptr);
}

bool isRequired(params::ParameterId id) noexcept {
    return id == params::ids::kEqTrim || params::bandSlotOf(id) <= 10;
}

EqPresetParseResult refuse(EqPresetStatus status, std::size_t line, params::ParameterId id = params::kNoParameterId) {
    return {status, line, id};
}

}  // namespace

const char* describe(EqPresetStatus status) noexcept {
    switch (status) {
        case EqPresetStatus::Ok: return "the preset was read";
        case EqPresetStatus::Empty: return "the preset file is empty";
        case EqPresetStatus::TooLarge: return "the preset file is larger than 65,536 bytes";
        case EqPresetStatus::BadHeader: return "the file is no TAVRO EQ preset (its first line is not \"VASK-TAVRO-EQ 1\")";
        case EqPresetStatus::BadTags: return "the preset's tags are not valid text";
        case EqPresetStatus::BlankLine: return "the preset holds an empty line";
        case EqPresetStatus::BadLineLayout: return "a value line is not \"<id> <plain value> <normalized value>\"";
        case EqPresetStatus::BadId: return "a value line's id is not a decimal number";
        case EqPresetStatus::BadNumber: return "a value is not a finite decimal number";
        case EqPresetStatus::NormalizedOutOfRange: return "a normalized value lies outside 0..1";
        case EqPresetStatus::UnknownId: return "a value line names no EQ parameter";
        case EqPresetStatus::DuplicateId: return "a parameter appears twice";
        case EqPresetStatus::PlainOutOfRange: return "a value lies outside its parameter's range or steps";
        case EqPresetStatus::MissingValue: return "a required EQ value is missing";
    }
    return "unknown preset status";
}

std::string_view takePresetLine(std::string_view& rest) noexcept {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool decodePresetTags(std::string_view text, std::u16string& out) {
    if (text.size() > kMaxPresetTagBytes) return false;
    std::u16string tags;
    if (!vask::core::fromUtf8(text, tags)) return false;
    if (tags.size() > kMaxPresetTagUnits) return false;
    if (!std::all_of(tags.begin(), tags.end(), isTagUnitAllowed)) return false;
    out = std::move(tags);
    return true;
}

bool encodePresetTags(std::u16string_view tags, std::string& out) {
    if (tags.size() > kMaxPresetTagUnits) return false;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const char16_t unit = tags[i];
        if (!isTagUnitAllowed(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate without its high one
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= tags.size() || tags[i + 1] < 0xDC00 || tags[i + 1] > 0xDFFF) return false;
            ++i;
        }
    }
    out = vask::core::toUtf8(tags);
    return true;
}

EqPresetHeader parseEqPresetHeader(std::string_view text) {
    std::string_view rest = text;
    if (takePresetLine(rest) != kEqPresetHeader) return {};
    EqPresetHeader header;
    if (startsWithTags(rest)) {
        const std::string_view line = takePresetLine(rest);
        header.ok = decodePresetTags(line.substr(kTagsPrefix.size()), header.tags);
        if (!header.ok) header.tags.clear();
        return header;
    }
    header.ok = true;
    return header;
}

EqPresetParseResult parseEqPresetWithStatus(std::string_view text, const EqPresetIds& ids, EqPresetValues& out) {
    if (text.empty()) return refuse(EqPresetStatus::Empty, 0);
    if (text.size() > kMaxEqPresetBytes) return refuse(EqPresetStatus::TooLarge, 0);

    std::string_view rest = text;
    std::size_t lineNumber = 1;
    if (takePresetLine(rest) != kEqPresetHeader) return refuse(EqPresetStatus::BadHeader, lineNumber);
    if (startsWithTags(rest)) {
        ++lineNumber;
        std::u16string tags;
        if (!decodePresetTags(takePresetLine(rest).substr(kTagsPrefix.size()), tags))
            return refuse(EqPresetStatus::BadTags, lineNumber);
    }

    // Position of each dense index in `ids`, -1 for parameters outside it.
    std::array<std::int16_t, params::kParameterCount> position{};
    position.fill(-1);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const params::DenseIndex dense = params::indexOf(ids[i]);
        if (dense >= 0) position[static_cast<std::size_t>(dense)] = static_cast<std::int16_t>(i);
    }

    std::array<bool, kEqPresetValueCount> seen{};
    EqPresetValues values{};
    while (!rest.empty()) {
        const std::string_view line = takePresetLine(rest);
        ++lineNumber;
        if (line.empty()) return refuse(EqPresetStatus::BlankLine, lineNumber);

        const std::size_t firstSpace = line.find(' ');
        if (firstSpace == std::string_view::npos || firstSpace == 0)
            return refuse(EqPresetStatus::BadLineLayout, lineNumber);
        const std::size_t secondSpace = line.find(' ', firstSpace + 1);
        if (secondSpace == std::string_view::npos || secondSpace == firstSpace + 1 || secondSpace + 1 >= line.size())
            return refuse(EqPresetStatus::BadLineLayout, lineNumber);

        params::ParameterId id = 0;
        if (!readId(line.substr(0, firstSpace), id)) return refuse(EqPresetStatus::BadId, lineNumber);
        double plain = 0.0;
        double normalized = 0.0;
        if (!readNumber(line.substr(firstSpace + 1, secondSpace - firstSpace - 1), plain) ||
            !readNumber(line.substr(secondSpace + 1), normalized))
            return refuse(EqPresetStatus::BadNumber, lineNumber, id);
        if (normalized < 0.0 || normalized > 1.0) return refuse(EqPresetStatus::NormalizedOutOfRange, lineNumber, id);

        const params::DenseIndex dense = params::indexOf(id);
        const int index = dense >= 0 ? position[static_cast<std::size_t>(dense)] : -1;
        if (index < 0) return refuse(EqPresetStatus::UnknownId, lineNumber, id);
        const auto slot = static_cast<std::size_t>(index);
        if (seen[slot]) return refuse(EqPresetStatus::DuplicateId, lineNumber, id);

        // The plain value must lie in the range (and on a step) up to rounding.
        const params::ParameterSpec spec = params::spec(id);
        const double fromPlain = params::toNormalized(id, std::clamp(plain, spec.minimum, spec.maximum));
        const double backToPlain = params::toPlain(id, fromPlain);
        if (std::fabs(backToPlain - plain) > std::max(std::fabs(plain), 1.0) * 0x1p-47)
            return refuse(EqPresetStatus::PlainOutOfRange, lineNumber, id);

        // The normalized field keeps its precision when it agrees with the
        // plain field; the plain field wins when they disagree.
        const double snapped = params::snapNormalized(id, normalized);
        values[slot] = params::toPlain(id, snapped) == plain ? snapped : fromPlain;
        seen[slot] = true;
    }

    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (seen[i]) continue;
        if (isRequired(ids[i])) return refuse(EqPresetStatus::MissingValue, 0, ids[i]);
        values[i] = params::defaultNormalized(ids[i]);
    }
    out = values;
    return {};
}

bool parseEqPreset(std::string_view text, const EqPresetIds& ids, EqPresetValues& out) {
    return parseEqPresetWithStatus(text, ids, out).ok();
}

std::string serializeEqPreset(const EqPresetIds& ids, const EqPresetValues& values) {
    std::string text;
    text.reserve(kEqPresetHeader.size() + 1 + 48 * kEqPresetValueCount);
    text.append(kEqPresetHeader);
    text.push_back('\n');
    for (std::size_t i = 0; i < ids.size(); ++i) {
        text.append(std::to_string(ids[i]));
        text.push_back(' ');
        appendNumber(text, params::toPlain(ids[i], values[i]));
        text.push_back(' ');
        appendNumber(text, values[i]);
        text.push_back('\n');
    }
    return text;
}

RetaggedPreset retagEqPreset(std::string_view text, std::u16string_view tags) {
    std::string_view rest = text;
    if (takePresetLine(rest) != kEqPresetHeader) return {};
    if (startsWithTags(rest)) takePresetLine(rest);
    std::string encoded;
    if (!encodePresetTags(tags, encoded)) return {};

    RetaggedPreset result{true, {}};
    result.text.reserve(kEqPresetHeader.size() + encoded.size() + rest.size() + 8);
    result.text.append(kEqPresetHeader);
    result.text.push_back('\n');
    if (!encoded.empty()) {
        result.text.append(kTagsPrefix);
        result.text.append(encoded);
        result.text.push_back('\n');
    }
    result.text.append(rest);
    return result;
}

}  // namespace tavro::vst3
