#pragma once
// The processor's member that plays the private settings. The processor
// fills it and activates it at every activation; when the settings it was
// activated with are not full band (mode 1..3) the processor hands each
// host block to process() instead of its normal path.
//
// A block: checks; the parameter changes are read and validated first
// (EventPreflight), proving before any audio that every parameter state the
// block passes through is one the running settings can play; then the
// buses are checked, the channels copied, and the band runtime runs sample
// by sample in segments between the changes; finally a peak summary is
// published (BlockPeaks).
//
// Audio thread for process(), control thread for setActive(); nothing on
// the audio path allocates, locks or throws.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/parameter_events.h"
#include "lattis/processor/engine/transport.h"
#include "lattis/processor/parameters.h"
#include "lattis/processor/private/band_runtime.h"
#include "lattis/processor/private/block_peaks.h"
#include "lattis/processor/private/settings.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace lattis_private {

using Values = vask::lattislab::HostParameters::Values;

// Model indices this path reads.
inline constexpr int kModeIndex = 0;           // below 0.5 SYNC, else KICK
inline constexpr int kDepthIndex = 3;
inline constexpr int kKickBehaviorIndex = 14;  // 0.5 and above: curve behaviour
inline constexpr int kLiveDuckingIndex = 54;   // 0.5 and above: LIVE on
inline constexpr int kLiveDepthIndex = 58;

inline constexpr int kMaxEvents = 1024;
inline constexpr int kMaxQueues = 128;

// Whether 59 plain values can be played by settings of `heldMode` (the mode
// the runtime was built from). Mode 1 ignores the engine and LIVE switches
// (`requestedMode` 1 holds them at 0).
bool admissiblePlain(const Values& plain, std::int32_t requestedMode, std::int32_t heldMode) noexcept;

// The engine switches the band runtime of `heldMode` pins: "Trigger" (the
// KICK engine), "Kick Behavior" and "LIVE Engine (LAB)".
inline constexpr int kPinnedSwitches[] = {kModeIndex, kKickBehaviorIndex, kLiveDuckingIndex};

// Sets the pinned switches of 59 normalized values to what settings of
// `heldMode` play (KICK bands: KICK engine, curve behaviour, LIVE off; LIVE
// bands: LIVE on; the other modes pin nothing), for values restored while
// such a runtime runs. True when a switch changed.
bool conformToHeldMode(Values& normalized, std::int32_t heldMode) noexcept;

// The block's parameter changes, read and proven playable before any audio.
struct EventPreflight {
    vask::core::ParameterEvents<kMaxEvents> events;
    Values values{};  // the normalized values after all of the block's changes

    // requestedMode/heldMode: see admissiblePlain. False on any malformed
    // queue or point, or on a state the settings cannot play. `memo`, when
    // given, converts `current` to plain values (the same values block
    // after block are converted once).
    bool read(Steinberg::Vst::IParameterChanges* changes, std::int32_t numSamples, const Values& current,
              std::int32_t requestedMode, std::int32_t heldMode,
              vask::lattislab::PhysicalMemo* memo = nullptr) noexcept;
};

class ProcessAdapter {
public:
    // Plays one host block (see the file comment). True: output written,
    // `values` replaced by the values after the block's changes, a peak
    // summary committed. False: refused, `values` unchanged; when the
    // refusal came after the channels were copied the output holds the dry
    // input of the whole block (dryWritten() tells).
    // `depths`: a fresh active depth of the three SYNC bands, or null.
    bool process(Steinberg::Vst::ProcessData& data, Values& values, const vask::lattislab::Transport& transport,
                 bool mainIn, bool mainOut, bool keyIn, const std::array<float, 3>* depths) noexcept;

    // Activation builds the runtime for `requested` (needs `prepared`);
    // refused while processing. Deactivation only clears `active`.
    bool setActive(bool on) noexcept;

    // The processing switch, run by the processor's setProcessing.
    bool startProcessing() noexcept;
    void stopProcessing() noexcept;

    // Whether the last refused block had its dry input written here.
    bool dryWritten() const noexcept { return dryWritten_; }

    HostReadyRuntime holder;
    Settings requested{};
    double sampleRate = 48000.0;
    std::int32_t maxBlock = 0;
    bool prepared = false;
    std::atomic<bool> active{false};
    std::atomic<bool> processing{false};
    BlockPeaks peaks;
    std::array<std::vector<float>, 2> input;
    std::array<std::vector<float>, 2> key;

private:
    struct Block;
    bool runSegment(Block& block, std::int32_t start, std::int32_t end) noexcept;
    void writeDry(Block& block) noexcept;

    bool dryWritten_ = false;
    // Plain values of the block's current values (preflight, host's
    // floating-point control) and of each segment's (denormals flushed).
    vask::lattislab::PhysicalMemo blockPlain_;
    vask::lattislab::PhysicalMemo segmentPlain_;
};

}  // namespace lattis_private
