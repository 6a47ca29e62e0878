#pragma once
// The status groups of "Vaskaudio.Tavro.Telemetry.Frame.1" that the
// processor writes besides the meter block, the phase, rack and reference
// groups: the frame head, the loudness group and the two noise groups. Each
// group is composed from processor state into a plain record first, then
// written; a writer returns false as soon as a key cannot be set (the
// frame is then dropped whole). The readers are the controller's side:
// every key checked (kind, range, byte size, the keys that travel
// together); false, with the record untouched, for a malformed group.
#include <array>
#include <cstdint>

#include "pluginterfaces/vst/ivstattributes.h"

namespace tavro::vst3 {

class TruePeakMeter;

struct FrameHead {
    std::uint64_t instanceKey = 0;  // registry key; 0: "instance-process" and "process-instance" left out
    std::int64_t processId = 0;
    std::int64_t ticket = 0;
    std::int64_t channels = 2;
    bool running = false;
};
bool writeFrameHead(Steinberg::Vst::IAttributeList& list, const FrameHead& head);
// The host process's id for "instance-process", asked of the system once
// (every frame, on both sides, compares or sends it).
std::int64_t hostProcessId() noexcept;
bool readFrameHead(Steinberg::Vst::IAttributeList& list, FrameHead& head);

struct LoudnessGroup {
    bool active = false;
    bool resetPending = false;
    bool valuesPresent = false;  // the four value keys follow
    std::array<float, 4> values{};  // momentary, short-term, integrated LUFS, maximum true peak dBTP
    double seconds = 0.0;
    bool limitReached = false;
    std::int64_t observedRequest = 0;
};
// Reads the meter (its mutex): the values only while measuring, with no
// reset pending, after a consistent read, at the processor's rate and
// channel count.
LoudnessGroup composeLoudnessGroup(TruePeakMeter& meter, double sampleRate, int channels);
bool writeLoudnessGroup(Steinberg::Vst::IAttributeList& list, const LoudnessGroup& group);
bool readLoudnessGroup(Steinberg::Vst::IAttributeList& list, LoudnessGroup& group);

struct NoiseGroup {
    bool curvePresent = false;
    std::array<float, 48> curveDb{};
    std::int64_t profile = -1;  // -1 not yet published, 0 none, 1 capturing, 2 matching, 3 not matching
    bool actionPending = false;
    bool captureInsufficient = false;
    bool captureReady = false;
    bool canLearn = false;
};
bool writeNoiseGroup(Steinberg::Vst::IAttributeList& list, const NoiseGroup& group);
bool readNoiseGroup(Steinberg::Vst::IAttributeList& list, NoiseGroup& group);

struct NoiseNodeGroup {
    bool curvePresent = false;
    std::array<float, 48> curveDb{};
    std::int64_t stage = 0;
    std::int64_t status = 0;
    std::int64_t latency = 0;
};
bool writeNoiseNodeGroup(Steinberg::Vst::IAttributeList& list, const NoiseNodeGroup& group);
// Absent "noise-stage": false with `present` false (the request named no node).
bool readNoiseNodeGroup(Steinberg::Vst::IAttributeList& list, NoiseNodeGroup& group, bool& present);

}  // namespace tavro::vst3
