#pragma once
// ORBLEN's X connection: none until an editor is created, and a lost X
// server ends nothing.
//
// The framework's plug-in message thread asks for its X display as it
// starts (with the first instance), and opens `$DISPLAY`, or ":0.0" when
// that is unset, whether or not an editor will ever be shown. A headless
// host (Ardour's luasession, a render farm) then holds a connection to
// whatever server answers there, and when that server goes away Xlib's
// default handler calls exit() under the host's audio threads.
//
// In the bundle, the module reads DISPLAY through the gate (the wrapper
// target links display_gate_getenv.cpp, which wraps getenv): while it is
// closed the framework is told a display name that no server has, so it
// opens nothing and keeps a window system without a display. The first
// editor opens the gate, drops that window system and lets the framework
// open the real display; that display is guarded against a lost server
// (platform/x11_connection_guard.h): the host survives, and the framework
// stops watching the dead connection. When the framework shuts down (the
// last instance gone) the guard is released and the gate closes again.
//
// Outside the bundle (the plug-in's own tests) the gate is never closed and
// openDisplayForEditor does nothing.
namespace vask::orblen {

// The bundle, as it loads: no display for the framework until an editor.
void keepDisplayClosedUntilEditor();
// What the framework is told when it reads DISPLAY (`environmentValue` is
// the real one, null when unset).
const char* displayNameForFramework(const char* environmentValue);
// Called as an editor is created, with the framework's message manager
// locked (the wrapper holds the lock while it creates the editor).
void openDisplayForEditor();

// Events of the framework's X display that Xlib has already read into its
// queue (message thread). The framework reads its X events only when the
// connection's descriptor turns readable, but any round trip to the server
// made in between (a paint, a focus query, a state or parameter change that
// repaints) reads the events that arrived meanwhile into that queue, and
// the descriptor then stays quiet: those events wait until the server next
// sends something. True with the descriptor when any wait.
bool frameworkXEventsWaiting(int& descriptor);

}  // namespace vask::orblen
