#pragma once
// The X side of plugin-check's editor test, kept apart from JUCE's headers:
// window states and screen captures. The private Xvfb itself is
// testsupport's PrivateDisplay, the window-manager atoms a bare Xvfb lacks
// testsupport's internWindowManagerAtoms.
#include <cstdint>
#include <string>
#include <vector>

namespace vask::pluginchecker {

// True when the window and every window inside it (a plug-in's embedded
// view) are mapped and viewable.
bool windowTreeViewable(unsigned long window);

// Captures a rectangle of the root window as 8-bit RGB rows.
bool captureScreen(int x, int y, int width, int height, std::vector<std::uint8_t>& rgb, std::string& error);

}  // namespace vask::pluginchecker
