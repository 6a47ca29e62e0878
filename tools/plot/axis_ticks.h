#pragma once
// Where an axis puts its tick marks and what they read.
#include <string>
#include <vector>

namespace vask::tools::plot {

// Every whole multiple of `step` from `from` to `to` (either order), each
// computed from its index (k x step), never by adding steps up, so a tick at
// zero is exactly zero.
std::vector<double> tickValues(double from, double to, double step);

// A tick's label with `decimals` places and its unit ("0 dB", "-6 dB",
// "0.5 s"); a value that rounds to zero reads "0", never "-0".
std::string tickLabel(double value, int decimals, const std::string& unit);

}  // namespace vask::tools::plot
