#pragma once
// Draws the stacked panels of a plot into a PNG with Cairo.
#include <string>
#include <vector>

#include "tools/plot/plot_options.h"

namespace vask::tools::plot {

// Loads the files, draws and writes the picture. False with a reason: an
// output that is the same file as one of the inputs, an input that cannot be
// read or holds no frames (render's reading, tools/audio), a range with
// nothing to draw. A file cut short is drawn as far as it goes, with a
// warning added to `warnings` when given.
bool drawPlot(const PlotOptions& options, std::string& error, std::vector<std::string>* warnings = nullptr);

}  // namespace vask::tools::plot
