#pragma once
// Module entry points shared by every native module of the family.
//
// A module compiles them in once, in one of its own source files:
//
//   #include "foundation/module_entry.h"
//   using ModuleFactory = vask::foundation::Factory<Descriptor, Processor, Controller>;
//   VASK_DEFINE_MODULE_ENTRY_POINTS(ModuleFactory)
//
// which defines the five exported functions GetPluginFactory, InitDll,
// ExitDll, ModuleEntry and ModuleExit. InitDll/ModuleEntry and
// ExitDll/ModuleExit share one use counter; the module has no start-up or
// shutdown work of its own.
#include "pluginterfaces/base/fplatform.h"
#include "pluginterfaces/base/ipluginbase.h"

#include <atomic>
#include <cstdint>
#include <new>

namespace vask::foundation {

// Process-wide (per loaded module) count of module users.
extern std::atomic<std::int32_t> moduleUsers;

// InitDll: counts one more user; always true.
bool enterModule() noexcept;
// ExitDll: counts one user less; false (counter left at 0) when it is 0.
bool leaveModule() noexcept;

// GetPluginFactory: a new factory with reference count 1, or null when it
// cannot be allocated. The caller owns the returned reference.
template <class FactoryType>
Steinberg::IPluginFactory* newPluginFactory() noexcept {
    try {
        return new (std::nothrow) FactoryType();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace vask::foundation

#define VASK_DEFINE_MODULE_ENTRY_POINTS(FactoryType)                                             \
    extern "C" {                                                                                 \
    SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() {                \
        return ::vask::foundation::newPluginFactory<FactoryType>();                              \
    }                                                                                            \
    SMTG_EXPORT_SYMBOL bool InitDll() { return ::vask::foundation::enterModule(); }              \
    SMTG_EXPORT_SYMBOL bool ExitDll() { return ::vask::foundation::leaveModule(); }              \
    SMTG_EXPORT_SYMBOL bool ModuleEntry(void*) { return ::vask::foundation::enterModule(); }     \
    SMTG_EXPORT_SYMBOL bool ModuleExit() { return ::vask::foundation::leaveModule(); }           \
    }
