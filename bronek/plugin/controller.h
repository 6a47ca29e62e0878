#pragma once
// BRONEK's edit controller as the factory creates it: the parameter, gesture
// and meter sides, and the editor view. The native editor is not part of
// this build yet, so createView("editor") answers null and hosts show their
// generic parameter view.
#include "bronek/plugin/meter_controller.h"

namespace lab {

VASK_COM_CLASS_BEGIN
class Controller : public vask::bronek060::editor::MeterController {
public:
    Controller() = default;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

protected:
    virtual ~Controller() = default;
    void destroy() override;
};
VASK_COM_CLASS_END

}  // namespace lab
