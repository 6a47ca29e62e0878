/*
 * Host-facing helpers over the parameter table: clean puts a normalized value onto a row's grid,
 * formatHost writes a row's display text, and parseHost turns typed text into a plain value.
 * Numbers are written with std::to_chars, which ignores the locale. parseHost neither clamps nor
 * snaps; its caller does that.
 */
#include "bronek/parameters/host_parameters.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bronek/parameters/value_text.h"

namespace vask::bronek060 {
namespace {

// Fixed notation with `decimals` digits after the point, then `suffix`:
// printf's "%.Nf" in the C locale, whatever locale the host has set (a host
// with a decimal comma must still get "33.3%").
void writeFixed(char* buffer, std::size_t size, double v, int decimals, const char* prefix, const char* suffix) {
    // end reserves one byte for the terminator, so size must be at least 1; every caller here
    // passes a 64-byte buffer.
    char* p = buffer;
    char* const end = buffer + size - 1;
    for (const char* c = prefix; *c && p < end; ++c) *p++ = *c;
    const auto result = std::to_chars(p, end, v, std::chars_format::fixed, decimals);
    // If to_chars runs out of room, p stays where it was, so the suffix still follows the prefix.
    p = result.ec == std::errc() ? result.ptr : p;
    for (const char* c = suffix; *c && p < end; ++c) *p++ = *c;
    *p = '\0';
}

}  // namespace

// Pins every hashed ID to a fixed value, so renaming an id text or changing hashParameterId stops
// the build instead of silently changing the IDs that hosts store in projects.
static_assert(HostParameters::ids[0] == 0x003306F4u && HostParameters::ids[1] == 0x0032AF0Bu &&
              HostParameters::ids[2] == 0x10D64A86u && HostParameters::ids[3] == 0x0912DAF6u &&
              HostParameters::ids[4] == 0x78AE801Eu && HostParameters::ids[5] == 0x308613B5u &&
              HostParameters::ids[6] == 0x42D10FDBu && HostParameters::ids[7] == 0x05BCD5B8u &&
              HostParameters::ids[8] == 0x48C095ABu && HostParameters::ids[9] == 0x3713EB2Du);

float HostParameters::clean(int row, float x) {
    // Stepped rows round onto k steps: liftProfile has steps 3, so x = 0.5 gives nearbyint(1.5) =
    // 2, which returns 2/3.
    if (row == kLiftProfile || row == kMassVoicing) {
        const float k = static_cast<float>(Parameters::list[static_cast<std::size_t>(row)].steps);
        // nearbyint rounds half to even in the default rounding mode.
        return std::nearbyint(std::clamp(x, 0.0f, 1.0f) * k) / k;
    }
    // Other rows go normalized to plain, snap to the row's step, then back to normalized:
    // massDrive x = 0.51 gives plain 0.36, which snaps to 0.4, then normalizes to (0.4 + 18) / 36,
    // about 0.511.
    return Parameters::normalize(row, Parameters::snap(row, Parameters::snap(row, Parameters::plain(row, x))));
}

bool HostParameters::formatHost(int row, float x, char* text, std::size_t capacity) {
    // Rows 0..10 are the eleven table rows.
    if (row < 0 || row > 10 || !text || capacity == 0 || !std::isfinite(x)) return false;
    const float d = std::clamp(x, 0.0f, 1.0f);
    char buffer[64] = {};
    switch (row) {
    case kMass:
    case kLift: {
        const float v = d * 100.0f;
        // Whole percentages print without decimals; anything more than 0.005 off a whole number
        // gets one decimal: 0.5 gives "50%", 0.333 gives "33.3%".
        writeFixed(buffer, sizeof buffer, static_cast<double>(v), std::fabs(v - std::round(v)) > 0.005f ? 1 : 0, "",
                   "%");
        break;
    }
    case kMassTone: {
        // Maps 0..1 onto -100..100; 0.5 gives 0, which reads "Center", and 0.75 gives 50.
        const int t = static_cast<int>(std::nearbyint((2.0f * d - 1.0f) * 100.0f));
        if (t == 0)
            std::snprintf(buffer, sizeof buffer, "Center");
        else
            std::snprintf(buffer, sizeof buffer, "%d", t);
        break;
    }
    case kMassDrive: {
        const float v = d * 36.0f - 18.0f;
        // 0.5 gives "0.0 dB" with no sign; 0.75 gives "+9.0 dB".
        writeFixed(buffer, sizeof buffer, static_cast<double>(v), 1, v > 0.0f ? "+" : "", " dB");
        break;
    }
    case kLiftProfile: {
        // The four profiles sit at 0, 1/3, 2/3 and 1.
        const int i = std::clamp(static_cast<int>(std::nearbyint(3.0f * d)), 0, 3);
        std::snprintf(buffer, sizeof buffer, "%s", bronek::text::profiles[static_cast<std::size_t>(i)]);
        break;
    }
    case kMassVoicing: {
        const int i = std::clamp(static_cast<int>(std::nearbyint(d)), 0, 1);
        std::snprintf(buffer, sizeof buffer, "%s", bronek::text::voicings[static_cast<std::size_t>(i)]);
        break;
    }
    default:
        // Rows 5, 7, 8, 9 and 10 are switches: 0.5 and above reads On.
        std::snprintf(buffer, sizeof buffer, "%s", d >= 0.5f ? "On" : "Off");
        break;
    }
    const std::size_t length = std::strlen(buffer);
    // Text that does not fit with its terminator leaves `text` untouched.
    if (length + 1 > capacity) return false;
    std::memcpy(text, buffer, length + 1);
    return true;
}

bool HostParameters::parseHost(int row, std::string_view input, float& plain) {
    if (row < 0 || row > 10) return false;
    const std::string_view t = bronek::text::trim(input);
    double v = 0.0;
    // Rows 9 and 10 borrow row 8's On/Off words, because text::parse only knows rows 0..8.
    if (!bronek::text::parse(std::min(row, 8), t, v)) return false;
    // text::parse returns a bare number on rows 0..2 as written, so a bare number is scaled here
    // as a percentage: "50" becomes 0.5, the same as "50%".
    if (row <= kMassTone && !t.empty() && t.back() != '%') v *= 0.01;
    // A value beyond float range is refused rather than turning into infinity when it is
    // converted.
    if (!std::isfinite(v) || std::fabs(v) > static_cast<double>(FLT_MAX)) return false;
    plain = static_cast<float>(v);
    return true;
}

}  // namespace vask::bronek060
