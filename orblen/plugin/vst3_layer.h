#pragma once
// A thin layer of ours between the host and the framework's VST3 objects.
// The module's GetPluginFactory hands out the framework's factory behind
// this layer; the controllers it creates hand out their views behind it.
//
// What the layer adds: every view gets a plug frame of its own whose
// Linux::IRunLoop is a per-view stand-in for the host's run loop. JUCE
// 7.0.5's wrapper keeps the run loops of all open views in one set and,
// when a view closes, removes every entry equal to that view's loop; hosts
// that hand every view the same run loop (Ardour, JUCE's own host) then
// lose the framework's file descriptors for all other open views, whose
// editors stop painting and answering. With a stand-in per view the set
// holds one distinct entry per open view, and closing one leaves the
// others' registration with the host in place.
//
// The layer also guards the framework's entry points (vst3_guard.h): the
// component, the controller with the interfaces a host uses (edit
// controller 2, connection point, MIDI mapping, unit info, channel context
// listener), the view and the factory keep every exception in, refuse null
// arguments with kInvalidArgument, and move state bytes between the host's
// stream and the framework with our own code (whole reads and writes, a
// failing or throwing host stream refused before anything changes).
//
// Everything else passes through: the factory's class infos, the methods'
// results, any interface ID the layer does not know (the framework's own
// objects answer for those, among them the private ones its component and
// controller find each other by), and frame calls (with the layer's view in
// place of the framework's, so the host sees one view).
#include "pluginterfaces/base/ipluginbase.h"

namespace orblen::vst3 {

// The factory behind the layer: one per process, counted like the
// framework's (each call adds a reference). Null when the framework has none.
Steinberg::IPluginFactory* layeredFactory(Steinberg::IPluginFactory* framework);

}  // namespace orblen::vst3
