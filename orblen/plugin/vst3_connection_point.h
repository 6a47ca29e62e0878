#pragma once
// The framework's IConnectionPoint behind the layer (vst3_layer.h), guarded
// as vst3_guard.h describes. Its component and its controller both answer
// IConnectionPoint; each layer derives from this and sets `connection_` to
// the framework object's interface (null when the framework has none).
#include "foundation/com_class.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace orblen::vst3 {

VASK_COM_CLASS_BEGIN
class GuardedConnectionPoint : public Steinberg::Vst::IConnectionPoint {
public:
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

protected:
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> connection_;
};
VASK_COM_CLASS_END

}  // namespace orblen::vst3
