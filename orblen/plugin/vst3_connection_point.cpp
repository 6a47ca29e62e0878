/*
 * Forwards a connection point's calls to connection_, each inside guarded with kInternalError as
 * its fallback result, after refusing null arguments with kInvalidArgument.
 */
#include "orblen/plugin/vst3_connection_point.h"

#include "orblen/plugin/vst3_guard.h"

namespace orblen::vst3 {

using namespace Steinberg;

tresult PLUGIN_API GuardedConnectionPoint::connect(IConnectionPoint* other) {
    if (!other) return kInvalidArgument;
    return guarded(kInternalError, [&] { return connection_->connect(other); });
}
tresult PLUGIN_API GuardedConnectionPoint::disconnect(IConnectionPoint* other) {
    if (!other) return kInvalidArgument;
    return guarded(kInternalError, [&] { return connection_->disconnect(other); });
}
tresult PLUGIN_API GuardedConnectionPoint::notify(Vst::IMessage* message) {
    if (!message) return kInvalidArgument;
    // The explicit tresult return type lets the lambda return both the early refusal and the
    // framework's result.
    return guarded(kInternalError, [&]() -> tresult {
        // The framework reads the message's attributes without a check.
        if (!message->getAttributes()) return kInvalidArgument;
        return connection_->notify(message);
    });
}

}  // namespace orblen::vst3
