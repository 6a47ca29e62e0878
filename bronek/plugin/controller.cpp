/*
 * Gives the factory's controller its view and its teardown: createView answers only the view name
 * "editor", and destroy closes the meter link and then the editor before deleting the object.
 */
#include "bronek/plugin/controller.h"

#include <cstring>

#if VASK_BRONEK_EDITOR
#include "bronek/editor/editor_view.h"
#endif

namespace lab {

Steinberg::IPlugView* PLUGIN_API Controller::createView(Steinberg::FIDString name) {
    // A null name or any other view name gets null.
    if (!name || std::strcmp(name, "editor") != 0) return nullptr;
#if VASK_BRONEK_EDITOR
    return vask::bronek060::editor::createEditorView(*this);
#else
    return nullptr;  // built without bronek/editor
#endif
}

void Controller::destroy() {
    closeMeterLink();
    closeEditor();
    delete this;
}

}  // namespace lab
