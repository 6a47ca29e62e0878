#pragma once
// The processing form of the rack: one PreparedNode per stage record, each
// with its ready kernel, the delay line that keeps its dry signal (and key)
// aligned with the kernel's latency, and its bypass crossfade; plus the order
// the nodes run in. Bypassing a stage crossfades between two time-aligned
// signals and never changes the rack's latency.
//
// build runs on the thread that builds racks (it allocates); everything else
// runs on the audio thread once the rack is handed over and neither
// allocates nor locks. Frames go through one at a time (process) or a block
// at a time (processBlock, the same samples).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tavro/dsp/rack_kernel.h"

namespace tavro::dsp {

// A request to read one EQ node's input history while the rack runs: the
// node's input `delay` samples (plus the rack's latency) back, so that it
// lines up with the rack's output delayed by `delay`.
struct RackMeterProbe {
    std::int32_t nodeId = 0;     // in
    std::uint64_t delay = 0;     // in
    StereoFrame frame;           // out
    const ParameterValues* values = nullptr;  // out: null when nothing was read
    bool active = false;         // out: the node is not bypassed
};

// A request to capture one EQ node's input (aligned with its output) and output.
struct RackEqTap {
    std::int32_t nodeId = 0;  // in
    StereoFrame pre;          // out
    StereoFrame post;         // out
    bool valid = false;       // out
};

class PreparedNode {
public:
    PreparedNode(const RackStageSettings& settings, std::unique_ptr<RackKernel> kernel, std::uint64_t latency,
                 std::int32_t rampLength, std::uint64_t historyLength);
    PreparedNode(const PreparedNode&) = delete;
    PreparedNode& operator=(const PreparedNode&) = delete;

    // frame and key in: the node's input; out: the dry frame and key delayed
    // by the node's latency. Returns the node's output.
    StereoFrame process(StereoFrame& frame, KeyFrame& key, RackEqTap* tap) noexcept;
    // The same for `frames` frames in place: left/right become the output,
    // keys (one per frame) the delayed keys. dryLeft/dryRight are scratch of
    // `frames` entries each.
    void processBlock(double* left, double* right, KeyFrame* keys, std::size_t frames, double* dryLeft,
                      double* dryRight) noexcept;

    void reset() noexcept;
    bool setBypass(bool bypassed) noexcept;
    void setParameter(std::size_t index, double value) noexcept;

    std::int32_t nodeId() const noexcept { return nodeId_; }
    std::int32_t kind() const noexcept { return kind_; }
    const ParameterValues& values() const noexcept { return values_; }
    const bool& bypassed() const noexcept { return bypassed_; }
    std::uint64_t latency() const noexcept { return delayLine_.size(); }
    std::size_t historySize() const noexcept { return eqHistory_.size(); }
    std::uint64_t historyPosition() const noexcept { return historyPos_; }
    const StereoFrame& historyAt(std::size_t i) const noexcept { return eqHistory_[i]; }
    const void* noiseState() const noexcept { return noiseState_; }
    // The node's noise reducer (learning runs on it from the audio thread); null for other kinds.
    detail::NoiseReduction* noiseReducer() noexcept {
        return static_cast<detail::NoiseReduction*>(const_cast<void*>(noiseState_));
    }
    const RackNoiseMeter& noiseMeter() const noexcept { return noiseMeter_; }
    const LinearRamp& wetRamp() const noexcept { return wetRamp_; }
    RackKernel& kernel() noexcept { return *kernel_; }
    const RackKernel& kernel() const noexcept { return *kernel_; }

private:
    struct Delayed {
        StereoFrame dry;
        KeyFrame key;
    };

    bool reducingNow() const noexcept;
    void snapWet() noexcept { wetRamp_.snap(bypassed_ ? 0.0f : 1.0f); }

    std::int32_t nodeId_;
    std::int32_t kind_;
    ParameterValues values_;
    std::unique_ptr<RackKernel> kernel_;
    std::vector<Delayed> delayLine_;
    std::vector<StereoFrame> eqHistory_;
    const void* noiseState_ = nullptr;
    RackNoiseMeter noiseMeter_;
    LinearRamp wetRamp_;
    std::uint64_t delayPos_ = 0;
    std::uint64_t historyPos_ = 0;
    std::int32_t rampLength_ = 0;
    bool bypassed_ = false;
};

class PreparedRack {
public:
    // Frames per internal step of processBlock (scratch held by the rack).
    static constexpr std::size_t kBlockStep = 64;

    PreparedRack() = default;
    PreparedRack(const PreparedRack&) = delete;
    PreparedRack& operator=(const PreparedRack&) = delete;

    // All or nothing: refused (false, rack unchanged) for a rate outside
    // 8000..384000 Hz, channels not 1 or 2, a total latency of 2^32 or more
    // (or no room for the extra look-back), a node id 0 or repeated, a value
    // outside 0..1, or a kernel that fails to build.
    bool build(double sampleRate, int channels, std::span<const RackStageSettings> settings, bool offline,
               std::uint64_t extraLatency);

    // One frame through the nodes in order; key comes back delayed by the
    // rack's latency. probe and tap may be null.
    StereoFrame process(StereoFrame& frame, KeyFrame& key, RackMeterProbe* probe, RackEqTap* tap) noexcept;
    // A block in place, the same samples as process frame by frame; keys
    // (one per frame, never null) come back delayed by the rack's latency.
    void processBlock(double* left, double* right, KeyFrame* keys, std::size_t frames) noexcept;

    void reset() noexcept;
    // Called on a freshly built rack with the rack it replaces: every node
    // equal to one of the previous rack's nodes (id, kind, all values, bypass,
    // buffer sizes) takes that node over with its running state. Noise
    // Reduction nodes only when adoptNoiseNodes. The previous rack must then
    // only be cleared or destroyed.
    void adoptState(PreparedRack& previous, bool adoptNoiseNodes) noexcept;
    // The processing order as node ids; false (nothing changed) unless every
    // node is named exactly once.
    bool reorder(std::span<const std::int32_t> ids) noexcept;
    bool setBypass(std::int32_t nodeId, bool bypassed) noexcept;
    // False for an index >= 657, a value outside 0..1, the rebuild parameters
    // (EQ Phase, EQ Linear Resolution, EQ Linear Dynamics, Clip Quality) and
    // an id that names no node.
    bool setParameter(std::int32_t nodeId, std::size_t index, double value) noexcept;

    const void* find(std::int32_t nodeId) const noexcept;
    bool isActive(std::int32_t nodeId) const noexcept;
    RackStageView stageView(std::int32_t nodeId) const noexcept;
    void clear() noexcept;

    std::uint64_t latency() const noexcept { return latency_; }
    std::size_t size() const noexcept { return nodes_.size(); }
    const PreparedNode* node(std::int32_t nodeId) const noexcept;
    PreparedNode* node(std::int32_t nodeId) noexcept;
    std::span<PreparedNode* const> order() const noexcept { return order_; }

private:
    std::vector<std::unique_ptr<PreparedNode>> nodes_;
    std::vector<PreparedNode*> order_;
    std::uint64_t latency_ = 0;
    double dryLeft_[kBlockStep] = {};
    double dryRight_[kBlockStep] = {};
};

}  // namespace tavro::dsp
