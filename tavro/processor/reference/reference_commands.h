#pragma once
// What the processor's message handlers and telemetry frame need of the
// reference loader and player, without any VST3 type: the transport
// command of "Playback.Transport.1" (attributes already checked) and the
// values of the frame's reference group.
#include <array>
#include <cstdint>

#include "tavro/processor/reference/reference_loader.h"
#include "tavro/processor/reference/reference_player.h"

namespace tavro::vst3 {

struct TransportRequest {
    std::int32_t action = kTransportPlay;  // 0..6
    double seconds = 0.0;                  // action 3 only
    bool hasRevision = false;              // "reference-revision" was given (action 3 only)
    std::uint64_t revision = 0;
};

// The processor's state the transport depends on.
struct ReferenceRunState {
    bool active = false;
    bool offline = false;
    double sampleRate = 0.0;
};

// Unload (6): discards every queued command, asks the player to let the
// track go and clears the loader; always true. Actions 0..5: true when
// queued for the audio thread; false when the processor is inactive or
// offline, no track is loaded at its rate, a seek names no track or
// another generation, or the command ring stays full.
bool carryOutTransport(ReferenceLoader& loader, ReferencePlayer& player, const TransportRequest& request,
                       const ReferenceRunState& state);

// Bits of "playback-flags".
inline constexpr std::int64_t kPlaybackBusy = 1;
inline constexpr std::int64_t kPlaybackPlaying = 2;
inline constexpr std::int64_t kPlaybackLooping = 4;
inline constexpr std::int64_t kPlaybackMatching = 8;
inline constexpr std::int64_t kPlaybackMatch = 16;
inline constexpr std::int64_t kPlaybackAudible = 32;

// The reference group of a telemetry frame.
struct ReferenceGroup {
    std::int64_t playbackSettings = 0;  // the monitor switches as held
    std::int64_t referenceStatus = 0;   // loader state 0..3
    std::int64_t playbackFlags = 0;
    double seconds = 0.0;
    double duration = 0.0;
    std::int64_t revision = 0;   // the loaded generation while it matches the processor's rate
    std::int64_t alternate = -1;  // 0 input, 1 reference, -1 both or none
    bool matching = false;       // name and waveform are sent only then
    std::array<char16_t, kDisplayNameUnits> name{};
    std::array<float, kWaveformPoints> waveform{};
};

ReferenceGroup composeReferenceGroup(const ReferenceLoader& loader, const ReferencePlayer& player,
                                     double processorRate);

}  // namespace tavro::vst3
