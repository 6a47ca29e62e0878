#pragma once
// Command line of tools/plot (see tools/README.md).
#include <optional>
#include <string>
#include <vector>

namespace vask::tools::plot {

struct PanelSpec {
    enum class Kind { Wave, Envelope, Gain, Trace, Spectrum };
    Kind kind = Kind::Wave;
    std::vector<std::string> files;  // Gain: output then input
    std::string label;
};

struct PlotOptions {
    std::string output;
    std::string title;
    int width = 1400;
    int panelHeight = 200;
    std::optional<double> start;  // seconds
    std::optional<double> end;
    double windowMs = 10.0;
    double dbFloor = -60.0;
    std::optional<double> gridBpm;
    double gridOffset = 0.0;  // seconds of the first beat
    int beatsPerBar = 4;
    std::optional<std::pair<double, double>> gainRange;
    std::vector<PanelSpec> panels;
};

bool parsePlotOptions(int argc, const char* const* argv, PlotOptions& out, std::string& error, bool& help);
// The option that gives a panel of this kind ("--wave", ...).
const char* panelOption(PanelSpec::Kind kind);
const char* plotUsage();
// The file name of a path: what follows its last '/'.
std::string baseName(const std::string& path);
// True when the name ends in ".png" (any letter case).
bool hasPngExtension(const std::string& path);

}  // namespace vask::tools::plot
