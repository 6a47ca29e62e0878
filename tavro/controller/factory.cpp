#include "tavro/controller/factory.h"

#include "foundation/vst_strings.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "tavro/controller/controller.h"
#include "tavro/processor/class_ids.h"
#include "tavro/processor/processor.h"

#include <cstring>
#include <new>

namespace tavro::vst3 {

using namespace Steinberg;

namespace {

bool factoryIidIs(const TUID iid, const TUID other) { return std::memcmp(iid, other, sizeof(TUID)) == 0; }

constexpr int32 kClassCount = 2;

// Clears `info` and fills what PClassInfo and PClassInfo2 share: class 0 is
// the processor, class 1 the controller.
template <typename Info>
void describeClass(int32 index, Info& info) {
    std::memset(static_cast<void*>(&info), 0, sizeof info);
    std::memcpy(info.cid, index == 0 ? kProcessorClassId : kControllerClassId, sizeof(TUID));
    info.cardinality = PClassInfo::kManyInstances;
    vask::core::copyToField(info.category, sizeof info.category,
                            index == 0 ? kVstAudioEffectClass : kVstComponentControllerClass);
    vask::core::copyToField(info.name, sizeof info.name, index == 0 ? kProcessorName : kControllerName);
}

}  // namespace

tresult PLUGIN_API Factory::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!iid) return kNoInterface;
    if (!factoryIidIs(iid, FUnknown::iid) && !factoryIidIs(iid, IPluginFactory::iid) && !factoryIidIs(iid, IPluginFactory2::iid))
        return kNoInterface;
    *obj = static_cast<IPluginFactory2*>(this);
    addRef();
    return kResultOk;
}

uint32 PLUGIN_API Factory::addRef() { return static_cast<uint32>(refCount_.fetch_add(1, std::memory_order_relaxed) + 1); }

uint32 PLUGIN_API Factory::release() {
    const std::int32_t count = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete this;
    return static_cast<uint32>(count);
}

tresult PLUGIN_API Factory::getFactoryInfo(PFactoryInfo* info) {
    if (!info) return kInvalidArgument;
    vask::core::copyToField(info->vendor, sizeof info->vendor, kVendor);
    vask::core::copyToField(info->url, sizeof info->url, "");
    vask::core::copyToField(info->email, sizeof info->email, "");
    info->flags = PFactoryInfo::kUnicode;
    return kResultOk;
}

int32 PLUGIN_API Factory::countClasses() { return kClassCount; }

tresult PLUGIN_API Factory::getClassInfo(int32 index, PClassInfo* info) {
    if (!info || index < 0 || index >= kClassCount) return kInvalidArgument;
    describeClass(index, *info);
    return kResultOk;
}

tresult PLUGIN_API Factory::getClassInfo2(int32 index, PClassInfo2* info) {
    if (!info || index < 0 || index >= kClassCount) return kInvalidArgument;
    describeClass(index, *info);
    info->classFlags = index == 0 ? Vst::kDistributable : 0;
    vask::core::copyToField(info->subCategories, sizeof info->subCategories, index == 0 ? kProcessorSubCategories : "");
    vask::core::copyToField(info->vendor, sizeof info->vendor, kVendor);
    vask::core::copyToField(info->version, sizeof info->version, kVersion);
    vask::core::copyToField(info->sdkVersion, sizeof info->sdkVersion, kSdkVersion);
    return kResultOk;
}

tresult PLUGIN_API Factory::createInstance(FIDString cid, FIDString iid, void** obj) {
    if (!cid || !iid || !obj) return kInvalidArgument;
    *obj = nullptr;
    FUnknown* object = nullptr;
    if (factoryIidIs(cid, kProcessorClassId)) {
        Vst::IComponent* processor = createProcessor();
        if (!processor) return kOutOfMemory;
        object = processor;
    } else if (factoryIidIs(cid, kControllerClassId)) {
        Controller* controller = new (std::nothrow) Controller();
        if (!controller) return kOutOfMemory;
        object = static_cast<Vst::IEditController*>(controller);
    } else {
        return kNoInterface;
    }
    const tresult result = object->queryInterface(iid, obj);
    object->release();
    return result;
}

}  // namespace tavro::vst3
