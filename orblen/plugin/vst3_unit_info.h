/*
 * Declares the IUnitInfo face shared by the guarded component and the guarded controller. Each
 * method is defined in vst3_unit_info.cpp as a guarded call through units_. The class keeps no
 * state but that pointer, so a deriving layer only has to fill units_ before the host calls in.
 */
#pragma once
// The framework's IUnitInfo behind the layer (vst3_layer.h), guarded as
// vst3_guard.h describes. Its component and its controller both answer
// IUnitInfo; each layer derives from this and sets `units_` to the
// framework object's interface (null when the framework has none).
#include "foundation/com_class.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/vst/ivstunits.h"

namespace orblen::vst3 {

VASK_COM_CLASS_BEGIN
class GuardedUnitInfo : public Steinberg::Vst::IUnitInfo {
public:
    Steinberg::int32 PLUGIN_API getUnitCount() override;
    Steinberg::tresult PLUGIN_API getUnitInfo(Steinberg::int32 unitIndex, Steinberg::Vst::UnitInfo& info) override;
    Steinberg::int32 PLUGIN_API getProgramListCount() override;
    Steinberg::tresult PLUGIN_API getProgramListInfo(Steinberg::int32 listIndex,
                                                     Steinberg::Vst::ProgramListInfo& info) override;
    // Vst::String128 parameters are arrays that decay to pointers, so a host can pass null. The
    // definitions refuse a null one before forwarding.
    Steinberg::tresult PLUGIN_API getProgramName(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                                 Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API getProgramInfo(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                                 Steinberg::Vst::CString attributeId,
                                                 Steinberg::Vst::String128 attributeValue) override;
    Steinberg::tresult PLUGIN_API hasProgramPitchNames(Steinberg::Vst::ProgramListID listId,
                                                       Steinberg::int32 programIndex) override;
    Steinberg::tresult PLUGIN_API getProgramPitchName(Steinberg::Vst::ProgramListID listId,
                                                      Steinberg::int32 programIndex, Steinberg::int16 midiPitch,
                                                      Steinberg::Vst::String128 name) override;
    // Unlike the tresult methods, this returns an ID, so its exception fallback is a unit ID.
    Steinberg::Vst::UnitID PLUGIN_API getSelectedUnit() override;
    Steinberg::tresult PLUGIN_API selectUnit(Steinberg::Vst::UnitID unitId) override;
    Steinberg::tresult PLUGIN_API getUnitByBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                               Steinberg::int32 busIndex, Steinberg::int32 channel,
                                               Steinberg::Vst::UnitID& unitId) override;
    // The host's stream is not handed to the framework directly. Its bytes are moved through the
    // layer's own stream first.
    Steinberg::tresult PLUGIN_API setUnitProgramData(Steinberg::int32 listOrUnitId, Steinberg::int32 programIndex,
                                                     Steinberg::IBStream* data) override;

protected:
    // Being an IPtr, it holds a reference to the framework's interface for as long as the layer
    // lives.
    Steinberg::IPtr<Steinberg::Vst::IUnitInfo> units_;
};
VASK_COM_CLASS_END

}  // namespace orblen::vst3
