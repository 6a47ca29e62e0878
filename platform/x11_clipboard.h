#pragma once
// The desktop's clipboard for clipboard.h: the X11 CLIPBOARD selection,
// through a connection and a thread of its own (our own Xlib code), so EQ
// bands copied in one host paste in another program. Process-wide; the
// X11 window systems hold it while they are open.
#include <X11/Xlib.h>
#undef None

namespace vask::platform {

// Installs the X11 clipboard behind clipboard.h once per process (DISPLAY
// must name a server); false when it cannot be had (in-process only then).
// Counted: each open window system holds it, the last release closes its
// connection (this process's own contents stay in-process).
bool acquireDesktopClipboard();
void releaseDesktopClipboard();

// The X error bookkeeping of the X11 backend (x11_window_system.cpp): errors
// on a registered connection are recorded, never sent to the process's
// handler (whose default exits the host).
void registerX11Connection(Display* display);
void unregisterX11Connection(Display* display);

}  // namespace vask::platform
