#pragma once
// The identifiers of TAVRO's private messages between the processor and the
// controller, compared byte for byte. A receiver ignores any other identifier.
namespace tavro::vst3::message_ids {

// Controller to processor, in the order the processor tests them.
inline constexpr char kEqPhaseRequest[] = "Vaskaudio.Tavro.EqPhase.Request.1";
inline constexpr char kRackTopology[] = "Vaskaudio.Tavro.Rack.Topology.1";
inline constexpr char kRackParameter[] = "Vaskaudio.Tavro.Rack.Parameter.1";
inline constexpr char kBandAudition[] = "Vaskaudio.Tavro.EqBand.Audition.1";
inline constexpr char kLoudnessReset[] = "Vaskaudio.Tavro.Loudness.Reset.1";
inline constexpr char kNoiseLearn[] = "Vaskaudio.Tavro.Noise.Learn.1";
inline constexpr char kPlaybackMonitor[] = "Vaskaudio.Tavro.Playback.Monitor.1";
inline constexpr char kPlaybackLoad[] = "Vaskaudio.Tavro.Playback.Load.1";
inline constexpr char kPlaybackTransport[] = "Vaskaudio.Tavro.Playback.Transport.1";
inline constexpr char kTelemetryRequest[] = "Vaskaudio.Tavro.Telemetry.Request.1";

// Processor to controller.
inline constexpr char kRackStatus[] = "Vaskaudio.Tavro.Rack.Status.1";
inline constexpr char kEqPhaseStatus[] = "Vaskaudio.Tavro.EqPhase.Status.1";
inline constexpr char kTelemetryFrame[] = "Vaskaudio.Tavro.Telemetry.Frame.1";

}  // namespace tavro::vst3::message_ids
