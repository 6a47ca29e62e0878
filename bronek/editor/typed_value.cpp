/*
 * Turns typed entry text into a normalized parameter value: the text is narrowed to bytes, parsed
 * by the host parser, clamped, snapped to the step grid and mapped into 0..1 before cleaning.
 */
#include "bronek/editor/typed_value.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "bronek/parameters/host_parameters.h"

namespace vask::bronek060::editor {

bool parseTypedValue(int row, std::u16string_view text, float& normalized) {
    if (row < 0 || row > 3) return false;
    std::string narrow;
    narrow.reserve(text.size());
    for (char16_t u : text) {
        if (u >= 128) return false;
        narrow.push_back(static_cast<char>(u));
    }
    float plain = 0;
    if (!HostParameters::parseHost(row, narrow, plain)) return false;
    const ParameterRow& r = Parameters::list[static_cast<std::size_t>(row)];
    const float c = std::clamp(plain, r.min, r.max);
    // Nearest step, rounding half up: for min 0, step 0.5 and c 1.2, n = floor(2.4 + 0.5) = 2, so
    // s = 1.0.
    const float n = std::floor((c - r.min) / r.step + 0.5f);
    const float s = std::min(r.max, std::max(r.min, r.min + r.step * n));
    const float x = (s - r.min) / (r.max - r.min);
    if (!std::isfinite(x)) return false;
    const float cleaned = HostParameters::clean(row, x);
    if (!std::isfinite(cleaned)) return false;
    normalized = cleaned;
    return true;
}

}  // namespace vask::bronek060::editor
