#pragma once
// The two class ids of the TAVRO module: the audio processor and its edit
// controller. Four 32-bit words each, laid out as INLINE_UID lays them out,
// so the ids read the same on every platform.
#include "pluginterfaces/base/funknown.h"

namespace tavro::vst3 {

inline const Steinberg::TUID kProcessorClassId = INLINE_UID(0x7A3C5E01, 0x54415652, 0x4F2D5052, 0x4F434553);
inline const Steinberg::TUID kControllerClassId = INLINE_UID(0x7A3C5E02, 0x54415652, 0x4F2D4354, 0x524C4552);

}  // namespace tavro::vst3
