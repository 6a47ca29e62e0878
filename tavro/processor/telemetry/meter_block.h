#pragma once
// The meter block of "Vaskaudio.Tavro.Telemetry.Frame.1" on the wire: the
// keys of a TelemetryFrame written into the frame's attribute list in table
// order (a value-dependent key only when its value is finite), and read
// back on the controller's side with every key checked (kind, byte size,
// range, the keys that travel in pairs). Arrays are packed little-endian
// float32 (uint64 for the band settings hashes).
#include "pluginterfaces/vst/ivstattributes.h"
#include "tavro/processor/telemetry/telemetry_buffer.h"

namespace tavro::vst3 {

// False as soon as a key cannot be set (the caller drops the frame).
bool writeMeterBlock(Steinberg::Vst::IAttributeList& list, const TelemetryFrame& frame);

// True when the list carries a complete, well-formed meter block; out is
// then filled (absent optional values as NaN, -1 or 0). False, with out
// untouched, when "sequence" is missing (a frame with "rate" only) or any
// key is malformed.
bool readMeterBlock(Steinberg::Vst::IAttributeList& list, TelemetryFrame& out);

}  // namespace tavro::vst3
