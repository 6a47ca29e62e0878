#include "tools/options/value_reading.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace vask::tools {

namespace {
std::string lowerTrimmed(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t"), end = text.find_last_not_of(" \t");
    std::string out;
    if (begin == std::string::npos) return out;
    for (std::size_t i = begin; i <= end; ++i) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[i]))));
    return out;
}

// The text after the leading number, lower case and without spaces ("-12.0
// dB" -> "db"); empty when nothing follows it.
std::string unitOf(const std::string& text) {
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t' || *begin == '+') ++begin;
    char* end = nullptr;
    std::strtod(begin, &end);
    std::string unit;
    for (const char* c = end; c && *c; ++c)
        if (*c != ' ' && *c != '\t') unit.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*c))));
    return unit;
}

// Digits after the decimal point of the leading number ("2.010 %" -> 3).
int decimalsOf(const std::string& text) {
    std::size_t i = text.find_first_not_of(" \t+-");
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size() || text[i] != '.') return 0;
    int digits = 0;
    for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) ++digits;
    return digits;
}

}  // namespace

std::optional<double> leadingNumber(const std::string& text) {
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t' || *begin == '+') ++begin;
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    if (end == begin || !std::isfinite(v)) return {};
    return v;
}

TextReading readingOf(const std::string& given, double value, const std::string& shown, int stepCount,
                      const std::string& lowestShown, const std::string& highestShown) {
    const auto givenNumber = leadingNumber(given);
    const auto shownNumber = leadingNumber(shown);
    if (!givenNumber) {
        // A word must come back as the plug-in shows it ("Off", "Band Pass").
        const std::string a = lowerTrimmed(given), b = lowerTrimmed(shown);
        return !a.empty() && (b == a || b.rfind(a, 0) == 0) ? TextReading::Understood : TextReading::NotUnderstood;
    }
    if (!shownNumber) {
        // A named step given by its number ("1" for the second): a number
        // between two whole ones went to one of them.
        if (stepCount > 0 && std::fabs(*givenNumber - std::round(*givenNumber)) > 1e-9) return TextReading::Snapped;
        return TextReading::Understood;
    }
    const auto low = leadingNumber(lowestShown), high = leadingNumber(highestShown);
    const bool inRange = low && high && *givenNumber >= std::min(*low, *high) && *givenNumber <= std::max(*low, *high);
    // A continuous parameter that the plug-in keeps on a grid of its own
    // (LATTIS's Point Times on 0.01): a number inside the range that comes
    // back moved by more than the display's rounding went to the grid. Only
    // where the display keeps one unit over the whole range and the number
    // is given in it, and for moves small against the range (a number the
    // plug-in read in another scale is no move to a grid).
    const std::string unit = unitOf(shown);
    if (stepCount == 0 && inRange && unitOf(lowestShown) == unit && unitOf(highestShown) == unit &&
        (unitOf(given).empty() || unitOf(given) == unit)) {
        const double moved = std::fabs(*givenNumber - *shownNumber);
        const double displayStep = std::pow(10.0, -decimalsOf(shown));
        if (moved > 1.5 * displayStep && moved <= 0.1 * std::fabs(*high - *low)) return TextReading::Snapped;
    }
    const double tolerance = 1e-6 + 0.05 * std::max(std::fabs(*givenNumber), std::fabs(*shownNumber));
    if (std::fabs(*givenNumber - *shownNumber) <= tolerance) return TextReading::Understood;
    // A number inside the range of a stepped parameter went to its nearest step.
    if (stepCount > 0 && inRange) return TextReading::Snapped;
    // A number the plug-in moved to the end of its range was out of range.
    if (value <= 1e-9 || value >= 1.0 - 1e-9) return TextReading::Clamped;
    return TextReading::Understood;  // e.g. "1 kHz" shown as "1000 Hz"
}

std::string exampleTexts(int stepCount, double defaultNormalized, const std::function<std::string(double)>& textOf) {
    std::vector<std::string> texts;
    auto add = [&](double v) {
        std::string t = textOf(v);
        if (std::find(texts.begin(), texts.end(), t) == texts.end()) texts.push_back(t);
    };
    if (stepCount > 0 && stepCount < 32) {
        for (int i = 0; i <= stepCount; ++i) add(static_cast<double>(i) / stepCount);
    } else {
        for (double v : {0.0, defaultNormalized, 1.0}) add(v);
    }
    std::string joined;
    for (const auto& t : texts) joined += (joined.empty() ? "\"" : ", \"") + t + "\"";
    return joined;
}

}  // namespace vask::tools
