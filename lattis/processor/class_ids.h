#pragma once
// Class IDs of the two LATTIS classes. The four 32-bit words are those of
// the class IDs' Windows byte form (01 EF CD AB 82 91 EB FA "PlryVlat" and
// 01 EF CD AB 34 12 CD AB "PlryVlat"), laid out by INLINE_UID so the IDs
// read the same on every platform. The last eight bytes are the maker code
// "Plry" and the plug-in code "Vlat".
#include "pluginterfaces/base/funknown.h"

namespace lattismodule {

inline constexpr Steinberg::TUID processorId = INLINE_UID(0xABCDEF01, 0x9182FAEB, 0x506C7279, 0x566C6174);
inline constexpr Steinberg::TUID controllerId = INLINE_UID(0xABCDEF01, 0x1234ABCD, 0x506C7279, 0x566C6174);

}  // namespace lattismodule
