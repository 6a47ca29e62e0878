#include "tools/plot/axis_ticks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vask::tools::plot {

std::vector<double> tickValues(double from, double to, double step) {
    std::vector<double> ticks;
    if (!(step > 0.0) || !std::isfinite(from) || !std::isfinite(to)) return ticks;
    const double low = std::min(from, to), high = std::max(from, to);
    // A hair of slack keeps an end that lies on a multiple despite rounding.
    const double slack = 1e-9 * step;
    const auto first = static_cast<long long>(std::ceil((low - slack) / step));
    const auto last = static_cast<long long>(std::floor((high + slack) / step));
    for (long long k = first; k <= last && ticks.size() < 1000; ++k) ticks.push_back(static_cast<double>(k) * step + 0.0);
    return ticks;
}

std::string tickLabel(double value, int decimals, const std::string& unit) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.*f", std::max(decimals, 0), value);
    std::string text = buffer;
    // "-0", "-0.0": a negative value that rounds to zero is zero.
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    return text + unit;
}

}  // namespace vask::tools::plot
