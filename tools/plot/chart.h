#pragma once
// Draws the stacked panels of a plot into a PNG with Cairo.
#include <string>

#include "tools/plot/plot_options.h"

namespace vask::tools::plot {

// Loads the files, draws and writes the picture. False with a reason.
bool drawPlot(const PlotOptions& options, std::string& error);

}  // namespace vask::tools::plot
