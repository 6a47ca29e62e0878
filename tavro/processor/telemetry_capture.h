#pragma once
// The audio side of the telemetry: what the block core measures for the
// editor and how it fills the 2,048-sample blocks of the TelemetryBuffer.
//
// `StageMeters` is read from the fixed chain (each stage while its enable
// is on) or from the rack stage the editor asked for; the core reads it
// once per processing step (at most AudioPath::kStep samples, the pieces
// between automation points), after the step's audio ran. The samples
// themselves (input aligned with the output, output, EQ taps, side-chain
// key) are captured one by one.
//
// Capture runs while telemetry is enabled (real time, processing) and a
// request came within the last half second (a new ticket reopens that
// window), so an instance whose editor is closed spends nothing here.
// Audio thread only: nothing allocates, locks or waits.
#include <cstdint>
#include <limits>

#include "tavro/dsp/frames.h"
#include "tavro/dsp/rack_kernel.h"
#include "tavro/processor/params/parameter_model.h"
#include "tavro/processor/telemetry/telemetry_buffer.h"

namespace tavro::dsp {
class Engine;
namespace detail {
class Multiband;
}
namespace clip {
class ClipStage;
}
}  // namespace tavro::dsp

namespace tavro::vst3 {

// One read of the stage meters; every field starts without a value.
struct StageMeters {
    static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    static constexpr float kNoneF = std::numeric_limits<float>::quiet_NaN();

    float glueReductionDb = kNoneF;
    float smoothDb = kNoneF;
    double gateValue = kNone;
    double gateDetector = kNone;
    std::int32_t gateState = -1;
    double trackGain = kNone;
    float trackDetector = kNoneF;
    double deEsserValue = kNone;
    double transientValue = kNone;
    double multibandGains[3] = {kNone, kNone, kNone};
    double clipInputPeak = kNone;
    double clipOutputPeak = kNone;
    std::uint64_t clipSettingsHash = 0;
    std::int32_t trackKeyState = -1;
};

// The fixed chain's meters: each stage only while its enable is on; Smooth
// only at 32 kHz and above.
StageMeters fixedChainMeters(const dsp::Engine& engine, const dsp::detail::Multiband* multiband,
                             const dsp::clip::ClipStage& clip, const params::ParameterValues& values,
                             std::uint64_t clipHash, bool smoothAllowed) noexcept;
// A rack stage's meters by its kind (nothing for a bypassed node or kinds
// without meters).
StageMeters rackStageMeters(const dsp::RackStageView& view, bool smoothAllowed) noexcept;

// What the end of a block takes besides the meters.
struct FrameSources {
    const params::ParameterValues* values = nullptr;       // the values in force (EQ band hashes)
    const params::ParameterValues* stageValues = nullptr;  // the meter stage's own values (stage hashes)
    const float* bandGains = nullptr;      // 24 dynamic EQ band gains (linear), null: none
    const float* bandDetectors = nullptr;  // 24 detector levels, null: none
    const float* spectralGain = nullptr;   // the linear-phase EQ's gain spectrum
    std::size_t spectralCount = 0;
    double finishGain = StageMeters::kNone;  // the limiter's gain (NaN: none)
    std::uint64_t finishHash = 0;
    float correlation = StageMeters::kNoneF;
};

// One captured sample.
struct CaptureSample {
    dsp::StereoFrame pre;   // the input, delayed by the chain's latency
    dsp::StereoFrame post;  // the output as written
    const dsp::StereoFrame* eqInput = nullptr;   // EQ taps (only with the EQ source on)
    const dsp::StereoFrame* eqOutput = nullptr;
    const double* keyLeft = nullptr;   // the raw side-chain key (only with the key source on)
    const double* keyRight = nullptr;
    double noiseInputPower = StageMeters::kNone;   // left^2 + right^2 around the noise reducer
    double noiseOutputPower = StageMeters::kNone;
};

class TelemetryCapture {
public:
    static constexpr std::uint32_t kSourceEq = 1;
    static constexpr std::uint32_t kSourceKey = 2;

    explicit TelemetryCapture(TelemetryBuffer& buffer) noexcept : buffer_(buffer) {}

    // Processing starts: no window open, the block under way dropped.
    void reset() noexcept;
    // Block start: true when this block is captured. A ticket other than the
    // last one seen reopens the half-second window.
    bool beginBlock(bool telemetryEnabled, std::uint64_t ticket, std::uint64_t requestWord, std::int32_t frames,
                    double sampleRate, int channels, int keyChannels) noexcept;
    bool capturing() const noexcept { return capturing_; }
    std::uint32_t meterStage() const noexcept { return meterStage_; }
    bool eqSource() const noexcept { return capturing_ && (sources_ & kSourceEq) != 0; }
    bool keySource() const noexcept { return capturing_ && (sources_ & kSourceKey) != 0; }

    // Per processing step, before its samples are pushed.
    // noiseHash: the noise reduction's settings hash (0: no reducer meters).
    void setMeters(const StageMeters& meters, std::uint64_t noiseHash) noexcept;
    // One sample; completes and publishes a block every 2,048 samples.
    void push(const CaptureSample& sample, const FrameSources& sources) noexcept;

    // Tests: blocks completed so far.
    std::uint64_t blocksCompleted() const noexcept { return frameCounter_; }

private:
    bool startSlot(TelemetrySlot& slot) noexcept;
    void completeSlot(TelemetrySlot& slot, const FrameSources& sources) noexcept;

    TelemetryBuffer& buffer_;
    std::uint64_t lastTicket_ = 0;
    std::uint64_t windowLeft_ = 0;
    bool capturing_ = false;
    std::uint32_t meterStage_ = 0;
    std::uint32_t sources_ = 0;
    std::uint64_t ticket_ = 0;
    int channels_ = 2;
    int keyChannels_ = 0;
    std::size_t position_ = 0;
    bool slotValid_ = false;
    std::uint64_t frameCounter_ = 0;
    StageMeters meters_;
    std::uint64_t noiseHash_ = 0;
};

}  // namespace tavro::vst3
