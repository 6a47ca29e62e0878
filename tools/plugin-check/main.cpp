// tools/plugin-check: loads VST3 bundles through JUCE's VST3 hosting (code
// we did not write) and checks them; see tools/README.md.
#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>
#include <memory>

#include "check_options.h"
#include "checker.h"
#include "leak_check.h"
#include "testsupport/private_display.h"
#include "testsupport/window_manager_atoms.h"
#include "x_display.h"

int main(int argc, char** argv) {
    vask::pluginchecker::CheckOptions options;
    std::string error;
    bool help = false;
    if (!vask::pluginchecker::parseCheckOptions(argc, argv, options, error, help)) {
        std::cerr << "plugin-check: " << error << "\n" << vask::pluginchecker::checkUsage();
        return 2;
    }
    if (help) {
        std::cout << vask::pluginchecker::checkUsage();
        return 0;
    }
    // The display must exist before JUCE starts its message loop.
    vask::testing::PrivateDisplay xvfb;
    if (!options.editor) {
        // Without an editor no display is needed. JUCE (ours and a plug-in's
        // own copy) would otherwise fall back to ":0", which may be a
        // short-lived Xvfb of a test running beside this one; losing it
        // would end the process.
        ::setenv("DISPLAY", ":vask-no-display", 1);
    } else {
        if (options.xvfb) {
            if (!xvfb.start("1280x1024x24", error) || !vask::testing::internWindowManagerAtoms(error)) {
                std::cerr << "plugin-check: " << error << "\n";
                return 2;
            }
            if (!options.quiet) std::cout << "plugin-check: Xvfb on " << xvfb.display() << "\n";
            options.xServerPid = static_cast<int>(xvfb.pid());
        } else if (!std::getenv("DISPLAY")) {
            std::cerr << "plugin-check: --editor needs a display (DISPLAY, or --xvfb)\n";
            return 2;
        } else if (!vask::testing::internWindowManagerAtoms(error)) {
            std::cerr << "plugin-check: " << error << " (DISPLAY=" << std::getenv("DISPLAY")
                      << "); --xvfb runs the editor on a private Xvfb instead\n";
            return 2;
        }
    }
    int failed = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        for (const auto& bundle : options.bundles) {
            try {
                if (!vask::pluginchecker::checkBundle(bundle, options).problems.empty()) ++failed;
            } catch (const std::exception& e) {
                std::cout << "plugin-check: " << bundle << ": FAIL (exception: " << e.what() << ")\n";
                ++failed;
            }
        }
        // The instances are gone; JUCE keeps the modules loaded until it
        // shuts down, so LeakSanitizer can still name their functions.
        if (options.leakCheck) {
            if (!vask::pluginchecker::leakCheckAvailable()) {
                std::cout << "plugin-check: leak check: not available (a build without the address sanitizer)\n";
            } else if (vask::pluginchecker::leakCheckClean()) {
                std::cout << "plugin-check: leak check: nothing leaked\n";
            } else {
                std::cout << "plugin-check: leak check: FAIL (LeakSanitizer's report on stderr)\n";
                ++failed;
            }
        }
    }
    xvfb.stop();
    return failed == 0 ? 0 : 1;
}
