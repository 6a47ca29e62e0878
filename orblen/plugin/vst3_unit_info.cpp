/*
 * Forwards each IUnitInfo call to the framework object in units_ inside guarded, which returns the
 * given fallback in place of any exception. Arguments the framework would write through are
 * checked for null first and refused with kInvalidArgument. Program data reaches the framework
 * only through the layer's own stream.
 */
#include "orblen/plugin/vst3_unit_info.h"

#include "orblen/plugin/vst3_guard.h"

namespace orblen::vst3 {

using namespace Steinberg;

// The count methods fall back to 0, so a host that gets a throw sees no units or program lists
// rather than an error code.
int32 PLUGIN_API GuardedUnitInfo::getUnitCount() {
    return guarded(int32{0}, [&] { return units_->getUnitCount(); });
}
// The reference parameters cannot be null, so only the pointer arguments below are checked.
tresult PLUGIN_API GuardedUnitInfo::getUnitInfo(int32 unitIndex, Vst::UnitInfo& info) {
    return guarded(kInternalError, [&] { return units_->getUnitInfo(unitIndex, info); });
}
int32 PLUGIN_API GuardedUnitInfo::getProgramListCount() {
    return guarded(int32{0}, [&] { return units_->getProgramListCount(); });
}
tresult PLUGIN_API GuardedUnitInfo::getProgramListInfo(int32 listIndex, Vst::ProgramListInfo& info) {
    return guarded(kInternalError, [&] { return units_->getProgramListInfo(listIndex, info); });
}
// The null check sits outside guarded so that the host gets kInvalidArgument, not the
// kInternalError fallback.
tresult PLUGIN_API GuardedUnitInfo::getProgramName(Vst::ProgramListID listId, int32 programIndex, Vst::String128 name) {
    if (!name) return kInvalidArgument;
    return guarded(kInternalError, [&] { return units_->getProgramName(listId, programIndex, name); });
}
tresult PLUGIN_API GuardedUnitInfo::getProgramInfo(Vst::ProgramListID listId, int32 programIndex,
                                                   Vst::CString attributeId, Vst::String128 attributeValue) {
    if (!attributeId || !attributeValue) return kInvalidArgument;
    return guarded(kInternalError,
                   [&] { return units_->getProgramInfo(listId, programIndex, attributeId, attributeValue); });
}
tresult PLUGIN_API GuardedUnitInfo::hasProgramPitchNames(Vst::ProgramListID listId, int32 programIndex) {
    return guarded(kInternalError, [&] { return units_->hasProgramPitchNames(listId, programIndex); });
}
tresult PLUGIN_API GuardedUnitInfo::getProgramPitchName(Vst::ProgramListID listId, int32 programIndex, int16 midiPitch,
                                                        Vst::String128 name) {
    if (!name) return kInvalidArgument;
    return guarded(kInternalError, [&] { return units_->getProgramPitchName(listId, programIndex, midiPitch, name); });
}
// This result is a unit ID, not a tresult, so the fallback is the root unit's ID rather than an
// error code.
Vst::UnitID PLUGIN_API GuardedUnitInfo::getSelectedUnit() {
    return guarded(Vst::UnitID{Vst::kRootUnitId}, [&] { return units_->getSelectedUnit(); });
}
tresult PLUGIN_API GuardedUnitInfo::selectUnit(Vst::UnitID unitId) {
    return guarded(kInternalError, [&] { return units_->selectUnit(unitId); });
}
tresult PLUGIN_API GuardedUnitInfo::getUnitByBus(Vst::MediaType type, Vst::BusDirection dir, int32 busIndex,
                                                 int32 channel, Vst::UnitID& unitId) {
    return guarded(kInternalError, [&] { return units_->getUnitByBus(type, dir, busIndex, channel, unitId); });
}
// loadThroughOwnStream reads the host's stream into a stream of the layer's, and the framework
// reads only that copy. A host stream that fails or throws is refused before the framework's
// program data changes.
tresult PLUGIN_API GuardedUnitInfo::setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) {
    if (!data) return kInvalidArgument;
    return guarded(kInternalError, [&] {
        return loadThroughOwnStream(
            data, [&](IBStream* ours) { return units_->setUnitProgramData(listOrUnitId, programIndex, ours); });
    });
}

}  // namespace orblen::vst3
