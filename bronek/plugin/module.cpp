// The BRONEK module: its identity towards the host, the factory over the
// processor and the controller, and the exported entry points.
#include "bronek/plugin/class_ids.h"
#include "bronek/plugin/controller.h"
#include "bronek/plugin/processor.h"
#include "foundation/factory.h"
#include "foundation/module_entry.h"

namespace lab {

struct Descriptor {
    static constexpr const char* vendor = "Pellory";
    static constexpr const char* url = "";
    static constexpr const char* email = "";
    static constexpr Steinberg::int32 flags = Steinberg::PFactoryInfo::kUnicode;
    static constexpr vask::foundation::ClassDescription processorClass{
        INLINE_UID(0xABCDEF01, 0x9182FAEB, 0x506C7279, 0x5662726F), "Audio Module Class", "Vaskaudio BRONEK",
        Steinberg::PClassInfo::kManyInstances, 0, "Fx|Dynamics", "Pellory", "0.5.0", "VST 3.8"};
    static constexpr vask::foundation::ClassDescription controllerClass{
        INLINE_UID(0xABCDEF01, 0x1234ABCD, 0x506C7279, 0x5662726F), "Component Controller Class", "Vaskaudio BRONEK",
        Steinberg::PClassInfo::kManyInstances, 0, "Fx|Dynamics", "Pellory", "0.5.0", "VST 3.8"};
};

using ModuleFactory = vask::foundation::Factory<Descriptor, Processor, Controller>;

}  // namespace lab

VASK_DEFINE_MODULE_ENTRY_POINTS(lab::ModuleFactory)
