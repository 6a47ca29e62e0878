// tools/plot: stacked waveform, envelope, gain and spectrum panels of WAV
// files as a PNG (see tools/README.md).
#include <iostream>
#include <string>
#include <vector>

#include "tools/plot/chart.h"
#include "tools/plot/plot_options.h"

// Exits 1 with the usage text after a bad command line, 0 after printing usage for --help, 1 when
// drawing fails, and 0 after reporting the written file.
int main(int argc, char** argv) {
    vask::tools::plot::PlotOptions options;
    std::string error;
    bool help = false;
    if (!vask::tools::plot::parsePlotOptions(argc, argv, options, error, help)) {
        std::cerr << "plot: " << error << "\n" << vask::tools::plot::plotUsage();
        return 1;
    }
    if (help) {
        std::cout << vask::tools::plot::plotUsage();
        return 0;
    }
    // Exceptions thrown while loading or drawing are reported like any other error instead of
    // ending the process unhandled.
    try {
        std::vector<std::string> warnings;
        const bool drawn = vask::tools::plot::drawPlot(options, error, &warnings);
        // Warnings are printed even when drawing then fails, ahead of its error.
        for (const auto& warning : warnings) std::cerr << "plot: warning: " << warning << "\n";
        if (!drawn) {
            std::cerr << "plot: " << error << "\n";
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "plot: " << e.what() << "\n";
        return 1;
    }
    std::cout << "wrote " << options.output << "\n";
    return 0;
}
