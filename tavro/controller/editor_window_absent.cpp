// Stand-in for the editor window while the module is built without one: no
// window class is ever registered, so there is nothing to unregister, and
// there is no editor window to make.
#include "tavro/controller/editor_window_services.h"

namespace tavro::ui {

EditorWindowServices* editorWindowServices() noexcept { return nullptr; }

bool unregisterEditorWindowClass() noexcept { return true; }

}  // namespace tavro::ui
