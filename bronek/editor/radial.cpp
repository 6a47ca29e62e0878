/*
 * Turns raw meter readings into display values, each a text, a 0..1 fill fraction and
 * availability, hot and engaged flags. model routes the five readings into the four ring slots and
 * the ambience slot. It uses level for the amplitudes and its own rules for gain reduction and
 * cutoff. number formats every numeric text.
 */
#include "bronek/editor/radial.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vask::bronek060::editor::radial {

namespace {

constexpr const char16_t* kDash = u"\u2014";
constexpr double kLog10Of125 = 2.0969100130080562;

Value unavailable() { return Value{kDash, 0, false, false, false}; }

}  // namespace

// "%.*f" in the C locale, whatever locale the host has set: a meter reads
// "-12.5 dBFS" under a decimal-comma locale too, like the dial texts.
std::u16string number(double value, int precision, const char16_t* unit) {
    char digits[400];  // the longest fixed-notation double, with room for the precision
    const auto [end, error] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, std::clamp(precision, 0, 17));
    std::u16string text;
    // On a conversion error only the unit is kept, and the 31-unit cap covers digits and unit
    // together.
    if (error == std::errc())
        for (const char* c = digits; c < end && text.size() < 31; ++c)
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
    if (unit)
        for (const char16_t* u = unit; *u && text.size() < 31; ++u) text.push_back(*u);
    return text;
}

Value level(float amplitude) {
    if (!std::isfinite(amplitude) || amplitude < 0) return unavailable();
    // Zero gets its own available text because its logarithm would be negative infinity.
    if (amplitude == 0) return Value{u"\u2212\u221E dBFS", 0, true, false, false};
    const double db = 20.0 * std::log10(static_cast<double>(amplitude));
    Value v;
    // Maps -60..0 dB onto 0..1; amplitude 0.5 is -6.02 dB, which gives fraction 0.90 and text
    // "-6.0 dBFS".
    v.fraction = static_cast<float>(std::clamp((db + 60.0) / 60.0, 0.0, 1.0));
    if (db > 99.9)
        v.text = u"Over";
    else if (db < -60.0)
        v.text = u"< -60 dBFS";
    else
        v.text = number(db, 1, u" dBFS");
    v.available = true;
    v.hot = db >= 0;
    return v;
}

Telemetry model(const Readings& readings, bool valid, std::int32_t status) {
    Telemetry t;
    if (!valid || status == kUnavailable) {
        t.status = kUnavailable;
        for (Value& v : t.values) v = unavailable();
        t.ambience = unavailable();
        return t;
    }
    t.status = status;
    t.values[0] = level(readings[0]);
    t.values[3] = level(readings[1]);
    t.ambience = level(readings[4]);

    const float g = readings[2];
    if (std::isfinite(g) && g >= 0 && g <= 99.9f) {
        // Reductions under 0.05 dB read 0.0 with an empty meter. Larger ones are shown negated,
        // with 12 dB filling the ring, so 6 dB reads "-6.0 dB" at fraction 0.5.
        const bool shown = g >= 0.05f;
        t.values[1] = Value{number(shown ? -static_cast<double>(g) : 0.0, 1, u" dB"), shown ? std::min(1.0f, g / 12.0f) : 0.0f,
                            true, false, false};
    } else {
        t.values[1] = unavailable();
    }

    const float f = readings[3];
    if (std::isfinite(f) && f >= 0 && f <= 99990.0f) {
        if (f == 0) {
            t.values[2] = Value{u"Full range", 0, true, false, false};
        } else {
            Value v;
            // The scale is logarithmic from 32 Hz and reaches 1 where f / 32 equals 125; 400 Hz
            // gives log10(12.5) / 2.097 = 0.52.
            v.fraction = static_cast<float>(std::clamp(std::log10(static_cast<double>(f) / 32.0) / kLog10Of125, 0.0, 1.0));
            // 2500 Hz reads "2.50 kHz" and 400 Hz reads "400 Hz".
            v.text = f >= 1000.0f ? number(static_cast<double>(f) * 0.001, 2, u" kHz") : number(f, 0, u" Hz");
            v.available = true;
            v.engaged = true;
            t.values[2] = v;
        }
    } else {
        t.values[2] = Value{kDash, 0, false, false, false};
    }
    return t;
}

}  // namespace vask::bronek060::editor::radial
