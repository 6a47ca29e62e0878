// The Output page's meter panel: which view shows, and the time texts the
// Loudness and Compare views share.
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "tavro/pages/output_page_painting.h"

namespace tavro::ui {

namespace {

std::u16string outputPanelAscii(const char* s) {
    std::u16string out;
    for (; *s; ++s) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s)));
    return out;
}

// 2^63: the first value no unsigned 64-bit count of seconds holds safely.
constexpr double kOutputPanelLargestSeconds = 9223372036854775808.0;

}  // namespace

std::u16string formatDuration(double seconds) {
    if (!(seconds >= 0) || !(seconds < kOutputPanelLargestSeconds)) return u"\u2014";
    const auto whole = static_cast<unsigned long long>(seconds);
    char text[64];
    if (whole < 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
    return outputPanelAscii(text);
}

std::u16string formatPlaybackTime(double seconds) {
    // 2^52: beyond it tenths are no longer whole numbers of a double.
    if (!(seconds >= 0) || !(seconds < 4503599627370496.0)) return u"\u2014";
    const auto tenths = static_cast<unsigned long long>(std::floor(10 * seconds));
    std::u16string text = formatDuration(static_cast<double>(tenths / 10));
    text += u'.';
    text += static_cast<char16_t>(u'0' + tenths % 10);
    return text;
}

std::int32_t shownMeterView(const OutputPageContext& context) { return context.model().effectiveMeterView(); }

void paintMeterPanel(const Canvas& page, const OutputPageContext& context) {
    switch (shownMeterView(context)) {
        case kMeterCompare: paintCompareView(page, context); break;
        case kMeterFinish: paintFinishView(page, context); break;
        case kMeterLoudness: paintLoudnessView(page, context); break;
        default: paintPeaksView(page, context); break;
    }
}

}  // namespace tavro::ui
