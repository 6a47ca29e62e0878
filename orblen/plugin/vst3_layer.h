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
// Everything else passes straight through: the factory's class infos, the
// controller's methods and its other interfaces (the framework's own
// objects answer for those), the view's methods, and frame calls (with the
// layer's view in place of the framework's, so the host sees one view).
#include "pluginterfaces/base/ipluginbase.h"

namespace orblen::vst3 {

// The factory behind the layer: one per process, counted like the
// framework's (each call adds a reference). Null when the framework has none.
Steinberg::IPluginFactory* layeredFactory(Steinberg::IPluginFactory* framework);

}  // namespace orblen::vst3
