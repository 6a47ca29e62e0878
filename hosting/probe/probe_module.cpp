// Module entry points and factory of the probe bundle ("host-probe"), a
// test-only plug-in for our host tools.
#include <atomic>
#include <cstring>
#include <new>

#include "foundation/vst_strings.h"
#include "hosting/probe/probe_plugin.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

using namespace Steinberg;

namespace {

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Counts InitDll and ModuleEntry calls not yet matched by an exit; ExitDll never takes it below
// zero.
std::atomic<int> moduleUsers{0};

// Lists two classes under one name: index 0 is the audio processor with processorCid and index 1
// its edit controller with controllerCid, both allowing many instances.
class ProbeFactory : public IPluginFactory2 {
public:
    virtual ~ProbeFactory() = default;

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override {
        // Null is refused; the struct is reset before filling, so every field not set below stays
        // zeroed.
        if (!info) return kInvalidArgument;
        *info = PFactoryInfo{};
        vask::core::copyToField(info->vendor, PFactoryInfo::kNameSize, "Vaskaudio Test");
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }
    int32 PLUGIN_API countClasses() override { return 2; }
    // Builds the plain PClassInfo from the PClassInfo2 record so both listings agree; errors from
    // getClassInfo2, such as an index outside 0..1, pass through unchanged.
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override {
        PClassInfo2 full{};
        tresult r = getClassInfo2(index, &full);
        if (r != kResultOk) return r;
        *info = PClassInfo{};
        std::memcpy(info->cid, full.cid, sizeof(TUID));
        info->cardinality = full.cardinality;
        std::memcpy(info->category, full.category, sizeof(info->category));
        std::memcpy(info->name, full.name, sizeof(info->name));
        return kResultOk;
    }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override {
        // Only indices 0 and 1 exist, matching countClasses.
        if (!info || index < 0 || index > 1) return kInvalidArgument;
        *info = PClassInfo2{};
        std::memcpy(info->cid, index == 0 ? vask::hosting::probe::processorCid() : vask::hosting::probe::controllerCid(),
                    sizeof(TUID));
        info->cardinality = PClassInfo::kManyInstances;
        vask::core::copyToField(info->category, PClassInfo::kCategorySize,
                                index == 0 ? kVstAudioEffectClass : kVstComponentControllerClass);
        vask::core::copyToField(info->name, PClassInfo::kNameSize, "Host Probe");
        vask::core::copyToField(info->subCategories, PClassInfo2::kSubCategoriesSize, "Fx|Tools");
        vask::core::copyToField(info->vendor, PClassInfo2::kVendorSize, "Vaskaudio Test");
        vask::core::copyToField(info->version, PClassInfo2::kVersionSize, "1.0.0");
        vask::core::copyToField(info->sdkVersion, PClassInfo2::kVersionSize, "VST 3.7.2");
        return kResultOk;
    }
    // Matches the class ID byte for byte against the two probe IDs and answers with the new
    // object's queryInterface result for iid, so an unsupported iid fails there; an unknown class
    // ID gives kNoInterface.
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override {
        if (!cid || !iid || !obj) return kInvalidArgument;
        *obj = nullptr;
        try {
            if (std::memcmp(cid, vask::hosting::probe::processorCid(), sizeof(TUID)) == 0)
                return vask::hosting::probe::Processor::create()->queryInterface(iid, obj);
            if (std::memcmp(cid, vask::hosting::probe::controllerCid(), sizeof(TUID)) == 0)
                return vask::hosting::probe::Controller::create()->queryInterface(iid, obj);
        } catch (...) {
            // Any exception while creating the object is reported as out of memory instead of
            // crossing the C interface.
            return kOutOfMemory;
        }
        return kNoInterface;
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        return vask::hosting::queryInterfaces<IPluginFactory2, IPluginFactory>(this, iid, obj);
    }
    uint32 PLUGIN_API addRef() override { return ++refs_; }
    uint32 PLUGIN_API release() override {
        uint32 n = --refs_;
        if (n == 0) delete this;
        return n;
    }

private:
    // Starts at 1: the reference handed out by GetPluginFactory belongs to the caller, whose last
    // release deletes the factory.
    std::atomic<uint32> refs_{1};
};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) IPluginFactory* PLUGIN_API GetPluginFactory() {
    // nothrow turns a failed allocation into a null factory instead of an exception escaping the C
    // entry point.
    return new (std::nothrow) ProbeFactory();
}
__attribute__((visibility("default"))) bool InitDll() {
    ++moduleUsers;
    return true;
}
__attribute__((visibility("default"))) bool ExitDll() {
    // A compare-exchange loop lowers the count so concurrent exits never go below zero; a failed
    // exchange reloads users and retries, and an exit with no matching init returns false.
    int users = moduleUsers.load();
    while (users > 0)
        if (moduleUsers.compare_exchange_weak(users, users - 1)) return true;
    return false;
}
// The alternate entry and exit names share the same counting.
__attribute__((visibility("default"))) bool ModuleEntry(void*) { return InitDll(); }
__attribute__((visibility("default"))) bool ModuleExit() { return ExitDll(); }
}
