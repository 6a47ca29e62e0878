// Module entry points: the factory behind our layer (vst3_layer.h), and the
// two the framework's VST3 wrapper does not export on Linux. ORBLEN keeps no
// module-wide state, so InitDll and ExitDll only report success.
#include "orblen/plugin/vst3_layer.h"

// The framework's own GetPluginFactory, renamed in its wrapper's source
// (CMakeLists.txt) so that the module exports ours.
extern "C" Steinberg::IPluginFactory* PLUGIN_API orblenFrameworkGetPluginFactory();

extern "C" {
SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() {
    return orblen::vst3::layeredFactory(orblenFrameworkGetPluginFactory());
}
__attribute__((visibility("default"))) bool InitDll() { return true; }
__attribute__((visibility("default"))) bool ExitDll() { return true; }
}
