#include "bronek/plugin/controller.h"

#include <cstring>

namespace lab {

Steinberg::IPlugView* PLUGIN_API Controller::createView(Steinberg::FIDString name) {
    if (!name || std::strcmp(name, "editor") != 0) return nullptr;
    return nullptr;  // no native editor in this build
}

void Controller::destroy() {
    closeMeterLink();
    closeEditor();
    delete this;
}

}  // namespace lab
