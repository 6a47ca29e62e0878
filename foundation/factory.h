#pragma once
// The plug-in factory of a native module: two classes, an audio processor
// (class index 0) and an edit controller (class index 1), described by a
// descriptor type whose members are compile-time constants. The factory
// object holds nothing but its reference count.
//
// Descriptor requirements:
//   static constexpr const char* vendor, * url, * email;
//   static constexpr Steinberg::int32 flags;            // PFactoryInfo flags
//   static constexpr vask::foundation::ClassDescription processorClass, controllerClass;
// Processor and Controller requirements: default-constructible with a
// reference count of 1, queryInterface and release of FUnknown.
#include "foundation/com_class.h"
#include "foundation/vst_strings.h"

#include "pluginterfaces/base/ipluginbase.h"

#include <atomic>
#include <cstring>
#include <new>

namespace vask::foundation {

struct ClassDescription {
    Steinberg::TUID cid;
    const char* category;
    const char* name;
    Steinberg::int32 cardinality;
    Steinberg::uint32 classFlags;
    const char* subCategories;
    const char* vendor;
    const char* version;
    const char* sdkVersion;
};

VASK_COM_CLASS_BEGIN
template <class Descriptor, class Processor, class Controller>
class Factory final : public Steinberg::IPluginFactory2 {
public:
    static constexpr Steinberg::int32 kClassCount = 2;

    Factory() noexcept = default;
    Factory(const Factory&) = delete;
    Factory& operator=(const Factory&) = delete;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        if (!obj) return Steinberg::kInvalidArgument;
        *obj = nullptr;
        if (!iid) return Steinberg::kNoInterface;
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::IPluginFactory2::iid) ||
            Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::IPluginFactory::iid) ||
            Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid)) {
            addRef();
            *obj = static_cast<Steinberg::IPluginFactory2*>(this);
            return Steinberg::kResultOk;
        }
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return static_cast<Steinberg::uint32>(refCount_.fetch_add(1) + 1); }
    Steinberg::uint32 PLUGIN_API release() override {
        const Steinberg::int32 count = refCount_.fetch_sub(1) - 1;
        if (count == 0) delete this;
        return static_cast<Steinberg::uint32>(count);
    }

    Steinberg::tresult PLUGIN_API getFactoryInfo(Steinberg::PFactoryInfo* info) override {
        if (!info) return Steinberg::kInvalidArgument;
        std::memset(static_cast<void*>(info), 0, sizeof(*info));
        vask::core::copyToField(info->vendor, sizeof(info->vendor), Descriptor::vendor);
        vask::core::copyToField(info->url, sizeof(info->url), Descriptor::url);
        vask::core::copyToField(info->email, sizeof(info->email), Descriptor::email);
        info->flags = Descriptor::flags;
        return Steinberg::kResultOk;
    }

    Steinberg::int32 PLUGIN_API countClasses() override { return kClassCount; }

    Steinberg::tresult PLUGIN_API getClassInfo(Steinberg::int32 index, Steinberg::PClassInfo* info) override {
        const ClassDescription* d = describe(index);
        if (!d || !info) return Steinberg::kInvalidArgument;
        Steinberg::PClassInfo local;
        std::memset(static_cast<void*>(&local), 0, sizeof(local));
        std::memcpy(local.cid, d->cid, sizeof(Steinberg::TUID));
        local.cardinality = d->cardinality;
        vask::core::copyToField(local.category, sizeof(local.category), d->category);
        vask::core::copyToField(local.name, sizeof(local.name), d->name);
        std::memcpy(static_cast<void*>(info), &local, sizeof(local));
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API getClassInfo2(Steinberg::int32 index, Steinberg::PClassInfo2* info) override {
        const ClassDescription* d = describe(index);
        if (!d || !info) return Steinberg::kInvalidArgument;
        Steinberg::PClassInfo2 local;
        std::memset(static_cast<void*>(&local), 0, sizeof(local));
        std::memcpy(local.cid, d->cid, sizeof(Steinberg::TUID));
        local.cardinality = d->cardinality;
        vask::core::copyToField(local.category, sizeof(local.category), d->category);
        vask::core::copyToField(local.name, sizeof(local.name), d->name);
        local.classFlags = d->classFlags;
        vask::core::copyToField(local.subCategories, sizeof(local.subCategories), d->subCategories);
        vask::core::copyToField(local.vendor, sizeof(local.vendor), d->vendor);
        vask::core::copyToField(local.version, sizeof(local.version), d->version);
        vask::core::copyToField(local.sdkVersion, sizeof(local.sdkVersion), d->sdkVersion);
        std::memcpy(static_cast<void*>(info), &local, sizeof(local));
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API createInstance(Steinberg::FIDString cid, Steinberg::FIDString iid, void** obj) override {
        if (!iid || !obj || !cid) return Steinberg::kInvalidArgument;
        *obj = nullptr;
        if (std::memcmp(cid, Descriptor::processorClass.cid, sizeof(Steinberg::TUID)) == 0)
            return create<Processor>(iid, obj);
        if (std::memcmp(cid, Descriptor::controllerClass.cid, sizeof(Steinberg::TUID)) == 0)
            return create<Controller>(iid, obj);
        return Steinberg::kNoInterface;
    }

private:
    ~Factory() = default;

    static const ClassDescription* describe(Steinberg::int32 index) noexcept {
        switch (static_cast<Steinberg::uint32>(index)) {
            case 0: return &Descriptor::processorClass;
            case 1: return &Descriptor::controllerClass;
            default: return nullptr;
        }
    }

    // Creates one instance (reference count 1), hands out the requested
    // interface and drops the creation reference, so a refused interface
    // destroys the new object at once and *obj stays null.
    template <class Instance>
    static Steinberg::tresult create(Steinberg::FIDString iid, void** obj) noexcept {
        Instance* instance = nullptr;
        try {
            instance = new (std::nothrow) Instance();
        } catch (...) {
            return Steinberg::kOutOfMemory;
        }
        if (!instance) return Steinberg::kOutOfMemory;
        Steinberg::tresult result = Steinberg::kNoInterface;
        try {
            result = instance->queryInterface(iid, obj);
        } catch (...) {
            *obj = nullptr;
            result = Steinberg::kOutOfMemory;
        }
        if (result != Steinberg::kResultOk) *obj = nullptr;
        instance->release();
        return result;
    }

    std::atomic<Steinberg::int32> refCount_{1};
};
VASK_COM_CLASS_END

}  // namespace vask::foundation
