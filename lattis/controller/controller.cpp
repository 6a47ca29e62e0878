#include "lattis/controller/controller.h"

// The generic controller is a header template; this unit instantiates it
// once for the LATTIS model so every user shares one copy.
template class vask::foundation::ModelController<vask::lattislab::HostParameters>;
