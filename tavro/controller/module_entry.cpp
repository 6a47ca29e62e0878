// The exported entry points of the TAVRO module. The module keeps no global
// objects of its own: every GetPluginFactory call makes a new factory, and
// InitDll/ModuleEntry have nothing to set up.
#include "pluginterfaces/base/fplatform.h"
#include "tavro/controller/editor_window_services.h"
#include "tavro/controller/factory.h"

#include <new>

extern "C" {

SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() {
    return new (std::nothrow) tavro::vst3::Factory();
}

SMTG_EXPORT_SYMBOL bool InitDll() { return true; }

SMTG_EXPORT_SYMBOL bool ExitDll() { return tavro::ui::unregisterEditorWindowClass(); }

SMTG_EXPORT_SYMBOL bool ModuleEntry(void*) { return true; }

SMTG_EXPORT_SYMBOL bool ModuleExit() { return tavro::ui::unregisterEditorWindowClass(); }

}  // extern "C"
