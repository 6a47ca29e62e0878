#pragma once
// The TAVRO module's plug-in factory: describes the audio processor and the
// edit controller and creates either on request. It holds nothing but its
// reference count; every GetPluginFactory call makes a new one.
#include "foundation/com_class.h"
#include "pluginterfaces/base/ipluginbase.h"

#include <atomic>
#include <cstdint>

namespace tavro::vst3 {

inline constexpr char kVendor[] = "Pellory";
inline constexpr char kVersion[] = "0.5.0";
inline constexpr char kSdkVersion[] = "VST 3.8.1";
inline constexpr char kProcessorName[] = "Vaskaudio TAVRO";
inline constexpr char kControllerName[] = "Vaskaudio TAVRO Controller";
inline constexpr char kProcessorSubCategories[] = "Fx|EQ|Dynamics";

VASK_COM_CLASS_BEGIN
class Factory final : public Steinberg::IPluginFactory2 {
public:
    Factory() = default;
    Factory(const Factory&) = delete;
    Factory& operator=(const Factory&) = delete;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    Steinberg::tresult PLUGIN_API getFactoryInfo(Steinberg::PFactoryInfo* info) override;
    Steinberg::int32 PLUGIN_API countClasses() override;
    Steinberg::tresult PLUGIN_API getClassInfo(Steinberg::int32 index, Steinberg::PClassInfo* info) override;
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::FIDString cid, Steinberg::FIDString iid,
                                                 void** obj) override;
    Steinberg::tresult PLUGIN_API getClassInfo2(Steinberg::int32 index, Steinberg::PClassInfo2* info) override;

private:
    ~Factory() = default;
    std::atomic<std::int32_t> refCount_{1};
};
VASK_COM_CLASS_END

}  // namespace tavro::vst3
