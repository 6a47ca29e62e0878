#include "foundation/lab_scope_interface.h"

namespace vask::foundation {

DEF_CLASS_IID(ILabScope)

}  // namespace vask::foundation
