#pragma once
// The meter block of "Vaskaudio.Tavro.Telemetry.Frame.1" on the wire: the
// key "rate" and one byte block, "meter-block", holding the whole
// TelemetryFrame in a versioned little-endian record (the frame travels 30
// times a second between our own processor and controller; one attribute in
// place of thirty keeps the host's attribute list work small):
//   uint32 version (1), uint32 presence bits, then the fixed part: sequence
//   (uint64), rack meter stage (uint32), rate (float64), analyzer size
//   (uint32), scalars (6 float32), dynamic gains and detector levels (24 +
//   24 float32), observed request (uint64), band settings hashes (24
//   uint64), track key state (int32), track settings (uint64); then, each
//   only when its presence bit is set and in bit order: 0 pre and post
//   (1025 float32 each), 1 EQ pre and post, 2 spectral gain count (uint32)
//   and 2049 gains, 3 side-chain spectrum, 4 track reduction, 5 track
//   detector, 6 gate reduction + settings (uint64), 7 gate detector + state
//   (int32), 8 de-esser reduction + settings, 9 transient gain + settings,
//   10 finish reduction + settings, 11 noise applied reduction + settings,
//   12 output correlation, 13 multiband gains (3) + settings, 14 clip input
//   and output peaks + settings (levels float32 dB).
// A value-dependent part is written only when its value is finite; the
// reader checks the version, the bits, the exact size and every range.
#include <cstdint>
#include <vector>

#include "pluginterfaces/vst/ivstattributes.h"
#include "tavro/processor/telemetry/telemetry_buffer.h"

namespace tavro::vst3 {

// False when a key cannot be set (the caller drops the frame). The record
// is composed in `scratch` (grown once to the largest record, then reused).
bool writeMeterBlock(Steinberg::Vst::IAttributeList& list, const TelemetryFrame& frame,
                     std::vector<std::uint8_t>& scratch);
// The same with a scratch of its own.
bool writeMeterBlock(Steinberg::Vst::IAttributeList& list, const TelemetryFrame& frame);

// Whether the list carries a meter block at all (a frame may carry "rate" only).
bool hasMeterBlock(Steinberg::Vst::IAttributeList& list);

// True when the list carries a complete, well-formed meter block; out is
// then filled (absent optional values as NaN, -1 or 0). False, with out
// untouched, when the block is missing or malformed in any way.
bool readMeterBlock(Steinberg::Vst::IAttributeList& list, TelemetryFrame& out);

}  // namespace tavro::vst3
