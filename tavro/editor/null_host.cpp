// The Host of an editor without a controller: everything absent or refused.
#include "tavro/editor/null_host.h"

namespace tavro::ui {

Host& nullHost() noexcept {
    static NullHost host;
    return host;
}

}  // namespace tavro::ui
