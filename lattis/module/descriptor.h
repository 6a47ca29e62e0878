#pragma once
// The class information of the lattis-pilot module, read by the factory.
#include "foundation/factory.h"
#include "lattis/processor/class_ids.h"

#include "pluginterfaces/base/ipluginbase.h"

namespace lattismodule {

struct Descriptor {
    static constexpr const char* vendor = "Pellory";
    static constexpr const char* url = "";
    static constexpr const char* email = "";
    static constexpr Steinberg::int32 flags = Steinberg::PFactoryInfo::kUnicode;

    static constexpr vask::foundation::ClassDescription processorClass{
        INLINE_UID(0xABCDEF01, 0x9182FAEB, 0x506C7279, 0x566C6174),
        "Audio Module Class", "Vaskaudio LATTIS", Steinberg::PClassInfo::kManyInstances, 0,
        "Fx|Dynamics", "Pellory", "0.5.0", "VST 3.8"};
    static constexpr vask::foundation::ClassDescription controllerClass{
        INLINE_UID(0xABCDEF01, 0x1234ABCD, 0x506C7279, 0x566C6174),
        "Component Controller Class", "Vaskaudio LATTIS", Steinberg::PClassInfo::kManyInstances, 0,
        "Fx|Dynamics", "Pellory", "0.5.0", "VST 3.8"};
};

}  // namespace lattismodule
