#pragma once
// The LATTIS edit controller created by the module's factory: the generic
// model controller over the 59 LATTIS parameters. Further host parameters
// (the "Time Trigger"), the private connection to the processor and the
// editor-facing interfaces are added here as overrides of the generic
// controller's virtual methods, each answering its own IDs first and
// passing the model's 59 parameters on to the base.
#include "foundation/com_class.h"
#include "foundation/model_controller.h"
#include "lattis/processor/parameters.h"

namespace lattismodule {

VASK_COM_CLASS_BEGIN
class Controller : public vask::foundation::ModelController<vask::lattislab::HostParameters> {
public:
    using Base = vask::foundation::ModelController<vask::lattislab::HostParameters>;

    Controller() noexcept = default;
    ~Controller() override = default;
};
VASK_COM_CLASS_END

}  // namespace lattismodule
