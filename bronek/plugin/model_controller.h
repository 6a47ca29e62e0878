#pragma once
// BRONEK's own, simpler revision of the generic edit controller base: the
// IEditController face over a parameter model that reports the model's
// parameter count and keeps the "initialized" flag. Everything else lives
// in the classes built on it.
#include "foundation/com_class.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace vask::bronek060 {

VASK_COM_CLASS_BEGIN
template <class Model>
class ModelController : public Steinberg::Vst::IEditController {
public:
    Steinberg::int32 PLUGIN_API getParameterCount() override { return Model::count; }

protected:
    ModelController() = default;
    ~ModelController() = default;

    bool initialized = false;  // between a successful initialize and terminate
};
VASK_COM_CLASS_END

}  // namespace vask::bronek060
