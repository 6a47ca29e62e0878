#pragma once
// Keeps a lost X server from ending the host process.
//
// When Xlib finds a connection broken (the server ended or was killed) it
// first calls the process-wide I/O error handler, whose default prints a
// message and calls exit(), and only then the display's own exit handler
// (XSetIOErrorExitHandler). A plug-in in a host has to get past the first:
// exit() under the host's running audio threads takes the host down.
//
// guardAgainstConnectionLoss installs (once per module) a process-wide I/O
// error handler that returns for the guarded displays, so that Xlib goes on
// to their own exit handlers, and passes every other display on to the
// handler that was there before (the host keeps its own policy for its own
// connections). The display's own exit handler must not exit either: set
// one with XSetIOErrorExitHandler before guarding. For a guarded display the
// handler also gives back the display lock Xlib keeps for the thread that
// met the error (it expects the process to end), so other threads' later
// calls on the dead display (closing it) return instead of waiting for ever.
//
// The handler stays installed while this module guards a display. When the
// last one is released it is taken out again if it is still the process's
// handler; when something installed another handler over it meanwhile (that
// one may pass displays on to ours), it stays and this module is kept
// loaded for the rest of the process, so the chain never points into
// unmapped code.
//
// Plain Xlib, thread-safe; no VST3 or framework header, so the JUCE-based
// ORBLEN links it too.
typedef struct _XDisplay Display;

namespace vask::platform {

void guardAgainstConnectionLoss(Display* display);
// Before XCloseDisplay (a later connection may get the same address).
void releaseConnectionLossGuard(Display* display);

}  // namespace vask::platform
