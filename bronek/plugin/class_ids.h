#pragma once
// BRONEK's class IDs: the four 32-bit words of the processor and controller
// classes ("Plry" maker code, "Vbro" plug-in code), laid out by INLINE_UID.
#include "pluginterfaces/base/funknown.h"

namespace lab {

inline constexpr Steinberg::TUID processorId = INLINE_UID(0xABCDEF01, 0x9182FAEB, 0x506C7279, 0x5662726F);
inline constexpr Steinberg::TUID controllerId = INLINE_UID(0xABCDEF01, 0x1234ABCD, 0x506C7279, 0x5662726F);

}  // namespace lab
