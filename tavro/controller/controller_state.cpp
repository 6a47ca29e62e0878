// The controller state chunk "VTXK": the rack mask and the MIDI map.
#include "tavro/controller/controller.h"

namespace tavro::vst3 {

using namespace Steinberg;

tresult PLUGIN_API Controller::setState(IBStream* state) { return state ? kNotImplemented : kInvalidArgument; }
tresult PLUGIN_API Controller::getState(IBStream* state) { return state ? kNotImplemented : kInvalidArgument; }

}  // namespace tavro::vst3
