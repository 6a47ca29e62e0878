#pragma once
// The window-manager atoms a bare Xvfb lacks: toolkits that look them up
// without creating them (JUCE) fail with BadAtom on such a server. Interning
// them on $DISPLAY does what a window manager would have done.
#include <string>

namespace vask::testing {

// Opens $DISPLAY (retrying for up to 5 s while a new server comes up),
// interns the atoms and keeps that connection open until the process ends:
// an X server started without -noreset resets when its last client leaves,
// and a reset forgets every atom interned before it. False with the reason.
bool internWindowManagerAtoms(std::string& error);

}  // namespace vask::testing
