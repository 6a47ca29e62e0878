#pragma once
// Filling telemetry slots the way the audio thread does, for the tests.
#include <cmath>
#include <memory>
#include <numbers>

#include "tavro/processor/telemetry/telemetry_buffer.h"

namespace tavro::vst3::testing {

inline void fillSine(TelemetryRow& row, double hz, double amplitude, double rate = 48000.0) {
    for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
}

// A configured buffer (on the heap: three slots are about half a megabyte).
inline std::unique_ptr<TelemetryBuffer> configuredBuffer(double rate = 48000.0) {
    auto buffer = std::make_unique<TelemetryBuffer>();
    buffer->beginConfiguration();
    buffer->endConfiguration(rate);
    return buffer;
}

// The writer's slot stamped with the buffer's configuration.
inline TelemetrySlot& beginSlot(TelemetryBuffer& buffer, std::uint32_t channels = 2) {
    TelemetrySlot& s = buffer.writerSlot();
    s.clearValues();
    s.configurationSequence = buffer.configurationSequence();
    s.configurationRevision = buffer.configurationRevision();
    s.sampleRate = buffer.sampleRate();
    s.mainChannels = channels;
    return s;
}

}  // namespace tavro::vst3::testing
