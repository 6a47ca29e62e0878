// The exported entry points of lattis-pilot: GetPluginFactory, InitDll,
// ExitDll, ModuleEntry and ModuleExit, and the editor view the controller
// hands out.
#include "foundation/factory.h"
#include "foundation/module_entry.h"
#include "lattis/controller/controller.h"
#include "lattis/controller/editor_view_factory.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/module/descriptor.h"
#include "lattis/processor/processor.h"

namespace lattismodule {

using ModuleFactory = vask::foundation::Factory<Descriptor, Processor, Controller>;

constexpr bool sameId(const Steinberg::TUID& a, const Steinberg::TUID& b) {
    for (int i = 0; i < 16; ++i)
        if (a[i] != b[i]) return false;
    return true;
}
static_assert(sameId(Descriptor::processorClass.cid, processorId), "factory and processor agree on the class ID");
static_assert(sameId(Descriptor::controllerClass.cid, controllerId), "factory and processor agree on the class ID");

// The controller's createView("editor") makes the editor view from the
// moment the module is loaded.
const bool editorInstalled = (installEditorViewFactory(&vask::lattiseditor::createEditorView), true);

}  // namespace lattismodule

VASK_DEFINE_MODULE_ENTRY_POINTS(lattismodule::ModuleFactory)
