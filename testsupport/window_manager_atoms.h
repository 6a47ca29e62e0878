#pragma once
// The window-manager atoms a bare Xvfb lacks: toolkits that look them up
// without creating them (JUCE) fail with BadAtom on such a server. Interning
// them once on $DISPLAY does what a window manager would have done.
#include <string>

namespace vask::testing {

// Opens $DISPLAY (retrying for up to 5 s while a new server comes up),
// interns the atoms and closes the connection; false with the reason.
bool internWindowManagerAtoms(std::string& error);

}  // namespace vask::testing
