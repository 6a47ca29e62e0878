#pragma once
// A host that ends without releasing its ORBLEN instances.
//
// While an instance lives, the framework runs threads of its own: its
// plug-in message thread (started when no host run loop drives it) and its
// timer thread. Left alone, they would run on while the module's static
// objects are destroyed when a host quits without releasing its instances,
// and wake up in unmapped code when the host's module list then unloads
// the library (with or without ModuleExit): SIGSEGV at exit.
//
// Before either, the module retires the framework: its message thread is
// stopped (the thread that retires it becomes the framework's message
// thread, as when a host hands it a run loop), then the framework is shut
// down as the release of its last instance would shut it down, which ends
// its timer thread and closes its display. The instances stay allocated
// and are never called again by the framework. Nothing happens while no
// instance is alive (the framework is not running then).
//
// - Unloading: a destructor function of the module, which the dynamic
//   loader runs before the module's static objects are destroyed.
// - The process ending with the module loaded: an exit handler, which runs
//   before every static object made before it was registered. The
//   framework makes static objects of its own when it makes its first
//   instance and its first editor, so the handler is registered after each
//   (twice per process at most).
//
// This is the stop the framework itself makes when its last instance goes;
// a host that keeps a view attached to its run loop until then has the
// framework's handlers taken off that loop.
namespace orblen::vst3 {

enum class FrameworkUse { instance, view };

// After the framework made an instance or a view.
void frameworkUsed(FrameworkUse use);

}  // namespace orblen::vst3
