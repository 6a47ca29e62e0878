#pragma once
// The reference group of a telemetry frame on the wire: the values that
// composeReferenceGroup takes from the loader and the player, as the
// frame's keys ("reference-name" and "reference-waveform" only while the
// loaded track matches the processor's rate).
#include "pluginterfaces/vst/ivstattributes.h"
#include "tavro/processor/reference/reference_commands.h"

namespace tavro::vst3 {

// False as soon as a key cannot be set.
bool writeReferenceGroup(Steinberg::Vst::IAttributeList& list, const ReferenceGroup& group);

// The controller's reading: every key checked (switches 0..15, status
// 0..3, flags 0..63, times finite and not negative, revision not negative,
// alternate -1..1; name and waveform together, at their exact sizes, only
// with a matching track). False, `group` untouched, for a malformed group.
bool readReferenceGroup(Steinberg::Vst::IAttributeList& list, ReferenceGroup& group);

}  // namespace tavro::vst3
