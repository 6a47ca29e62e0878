// tools/render: processes a WAV file or the built-in demo signal through a
// VST3 plug-in and writes the result (see tools/README.md).
#include <cstdlib>
#include <iostream>

#include "tools/render/render_options.h"
#include "tools/render/renderer.h"

int main(int argc, char** argv) {
    vask::tools::RenderOptions options;
    std::string error;
    bool help = false;
    if (!vask::tools::parseRenderOptions(argc, argv, options, error, help)) {
        std::cerr << "render: " << error << "\n" << vask::tools::renderUsage();
        return 1;
    }
    if (help) {
        std::cout << vask::tools::renderUsage();
        return 0;
    }
    // render opens no window. A plug-in's toolkit (JUCE) would otherwise
    // connect to $DISPLAY or fall back to ":0", which may be a short-lived
    // Xvfb of a test running beside this one; losing it ends the process.
    ::setenv("DISPLAY", ":vask-no-display", 1);
    try {
        return vask::tools::runRender(options, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "render: " << e.what() << "\n";
        return 1;
    }
}
