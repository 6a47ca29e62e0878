#pragma once
// TAVRO's VST3 audio processor component. The class itself is private to
// processor.cpp; the module's factory creates it through this function.
#include "pluginterfaces/vst/ivstcomponent.h"

namespace tavro::vst3 {

// A new processor (allocated 64-byte aligned) with a reference count of 1,
// handed out as its primary IComponent interface; null when memory runs out.
// The caller owns the reference.
Steinberg::Vst::IComponent* createProcessor() noexcept;

}  // namespace tavro::vst3
