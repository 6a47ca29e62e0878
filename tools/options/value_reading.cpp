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
    if (!shownNumber) return TextReading::Understood;  // a step given by its number
    const double tolerance = 1e-6 + 0.05 * std::max(std::fabs(*givenNumber), std::fabs(*shownNumber));
    if (std::fabs(*givenNumber - *shownNumber) <= tolerance) return TextReading::Understood;
    // A number inside the range of a stepped parameter went to its nearest step.
    const auto low = leadingNumber(lowestShown), high = leadingNumber(highestShown);
    if (stepCount > 0 && low && high && *givenNumber >= std::min(*low, *high) && *givenNumber <= std::max(*low, *high))
        return TextReading::Snapped;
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
