#pragma once
// The running rack as one object (built on the UI thread, then used by the
// audio thread only) and the processor's rack mailbox: the rack graph the
// processor holds, its noise-reduction nodes, and the lock-free hand-over of
// new racks, new orders and node values to the audio thread.
//
// Hand-over: the UI side builds a runtime and exchanges it into the pending
// slot; the audio thread takes it at the start of a block (drain), makes it
// current and puts the one it replaces into one of two retired slots, which
// the UI side empties and frees (reclaimRetired). A runtime is in exactly
// one place at a time; the audio thread never allocates or frees one. Node
// values travel through a 1,024-entry single-writer ring.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tavro/dsp/prepared_rack.h"
#include "tavro/processor/noise_learning.h"
#include "tavro/processor/state/processor_state.h"
#include "tavro/processor/state/rack_graph.h"

namespace tavro::vst3 {

inline constexpr std::size_t kMaxRackNodes = kMaxRackGraphNodes;
inline constexpr std::size_t kRouteWords = 32;
inline constexpr std::size_t kRackRingSize = 1024;

using RouteWords = std::array<std::uint32_t, kRouteWords>;

// One route word per EQ, Multiband or Clip node, in rack order: bits 0-19
// the node id, bit 20 its latency mode (EQ: "EQ Phase" on; Multiband: not
// bypassed; Clip: "Clip Quality" on); EQ nodes also bits 21-22 the linear
// resolution index and bit 23 "EQ Linear Dynamics". Unused words are 0.
RouteWords routeWordsOf(std::span<const dsp::RackStageSettings> graph) noexcept;

struct RackRuntime {
    dsp::PreparedRack rack;
    std::uint64_t latency = 0;
    std::uint64_t generation = 0;
    RouteWords routes{};
    // The dry signal delayed by the rack's latency: the "Chain Bypass" output.
    std::vector<dsp::StereoFrame> compensation;
    std::size_t compensationPos = 0;
    // Built from a state load: noise nodes start from their stored profiles.
    bool resetFlag = false;
    // An order-only runtime carries the new order (and no nodes).
    std::array<std::int32_t, kMaxRackNodes> order{};
    std::size_t orderCount = 0;
    // The rack's noise-reduction nodes, shared with the UI side.
    std::vector<std::shared_ptr<RackNoiseNode>> noiseNodes;

    dsp::StereoFrame delayDry(const dsp::StereoFrame& dry) noexcept {
        if (compensation.empty()) return dry;
        const dsp::StereoFrame out = compensation[compensationPos];
        compensation[compensationPos] = dry;
        if (++compensationPos == compensation.size()) compensationPos = 0;
        return out;
    }
    // Processing start: kernels reset, delay lines and compensation zero.
    void resetSignal() noexcept;
};

// Null when the rack cannot be built (refused settings, allocation).
std::unique_ptr<RackRuntime> buildRackRuntime(std::span<const dsp::RackStageSettings> graph, double sampleRate,
                                              int channels, bool offline, std::uint64_t extraLatency,
                                              std::uint64_t generation);

// One node value for the audio thread.
struct RackParameterEvent {
    std::int32_t nodeId = 0;
    std::int32_t parameterId = 0;
    double value = 0.0;  // normalized, snapped
    std::uint8_t isEnable = 0;
};

// What a topology submission needs to know of the processor.
struct RackSubmit {
    double sampleRate = 0.0;
    int channels = 2;
    bool offline = false;
    bool active = false;
    std::uint64_t latencyInForce = 0;             // the running rack's, else the fixed chain's
    const dsp::NoiseProfile* appliedProfile = nullptr;  // the fixed chain's, for home node 2
    bool resetPending = false;                    // a state load: nothing carried over
    const RackProfileList* stateProfiles = nullptr;
};

class RackMailbox {
public:
    RackMailbox();
    ~RackMailbox();
    RackMailbox(const RackMailbox&) = delete;
    RackMailbox& operator=(const RackMailbox&) = delete;

    // ---- UI thread, under the processor's rack mutex ----------------------------
    // A new rack graph: taken over, and handed to the audio thread when the
    // processor runs and the latency stays (a full runtime, or only a new
    // order when every node is unchanged); otherwise built at the next
    // activation. False (nothing changed) when a runtime cannot be built.
    bool submit(RackGraph graph, const RackSubmit& how);
    // Takes over a graph without any hand-over (inactive, or a state load
    // that waits for the next activation): noise nodes made from `profiles`.
    // Drops any pending runtime.
    bool holdGraph(RackGraph graph, double sampleRate, const RackProfileList* profiles = nullptr);
    // The same for a bare node list (every kind allowed, next id after the largest).
    bool holdGraph(std::vector<dsp::RackStageSettings> nodes, double sampleRate);
    // Back to the fixed chain from the next activation on.
    void dropGraph() noexcept;
    bool hasGraph() const noexcept { return graphHeld_.load(std::memory_order_acquire); }
    const RackGraph* graph() const noexcept { return graph_ ? &*graph_ : nullptr; }
    // The rate changed (set-up): the stored graph's latency is recomputed.
    void updateRate(double sampleRate) noexcept;
    // Frees the runtimes the audio thread retired.
    void reclaimRetired() noexcept;
    // One node value by "Rack.Parameter": written into the held graph and
    // queued for the running rack. False when there is no such node, the
    // kind does not own the parameter, it needs a rebuild (22, 23, 28, 917),
    // the value is outside 0..1 or the ring is full.
    bool appendParameter(std::int32_t nodeId, params::ParameterId id, double value);
    // Host automation that reached home nodes, written into the held graph
    // (kept pending): called before the graph is saved.
    void mergePendingHomeValues() noexcept;
    // The held graph's noise-reduction nodes (the running rack shares them);
    // null for any other id.
    const std::vector<std::shared_ptr<RackNoiseNode>>& noiseNodes() const noexcept { return noiseNodes_; }
    RackNoiseNode* noiseNode(std::uint32_t nodeId) const noexcept;

    // Activation (no block runs): builds the runtime for the held graph (none
    // without a graph) and installs it as the running one; publishes its
    // generation, latency and route words. False (nothing changed) when a
    // held graph cannot be built.
    bool prepare(double sampleRate, int channels, bool offline, std::uint64_t extraLatency);
    // Deactivation (no block runs): every runtime is released, the published
    // generation, running latency and route words become 0.
    void clear() noexcept;

    // ---- audio thread --------------------------------------------------------------
    // Start of every block: a pending runtime taken over, then the queued node values.
    void drain() noexcept;
    RackRuntime* running() noexcept { return current_; }
    // A host value that reached a home node: remembered until the next topology.
    void storePendingHome(std::size_t dense, double value) noexcept {
        pendingHome_[dense].store(value, std::memory_order_release);
    }

    // ---- any thread -------------------------------------------------------------------
    std::uint64_t requestedLatency() const noexcept { return requestedLatency_.load(std::memory_order_acquire); }
    std::uint64_t activeLatency() const noexcept { return activeLatency_.load(std::memory_order_acquire); }
    std::uint64_t requestedGeneration() const noexcept { return requestedGeneration_.load(std::memory_order_acquire); }
    std::uint64_t appliedGeneration() const noexcept { return appliedGeneration_.load(std::memory_order_acquire); }
    bool runningRack() const noexcept { return running_.load(std::memory_order_acquire) != nullptr; }
    // The published route words under their sequence counter: at most three
    // tries, false when a publication overlapped every one.
    bool readRoutes(RouteWords& out) const noexcept;

private:
    void publishRoutes(const RouteWords& routes) noexcept;
    void publishRunning(RackRuntime* runtime) noexcept;
    std::vector<std::shared_ptr<RackNoiseNode>> makeNoiseNodes(const RackGraph& graph, const RackSubmit& how) const;
    std::unique_ptr<RackRuntime> build(const RackGraph& graph, double sampleRate, int channels, bool offline,
                                       std::uint64_t generation,
                                       const std::vector<std::shared_ptr<RackNoiseNode>>& noiseNodes) const;
    void destroyInFlight() noexcept;

    std::optional<RackGraph> graph_;
    std::vector<std::shared_ptr<RackNoiseNode>> noiseNodes_;
    std::atomic<bool> graphHeld_{false};
    std::uint64_t extraLatency_ = 0;

    RackRuntime* current_ = nullptr;  // owned; moved only by the audio thread while it runs
    std::atomic<RackRuntime*> running_{nullptr};
    std::atomic<RackRuntime*> pending_{nullptr};
    std::array<std::atomic<RackRuntime*>, 2> retired_{};

    std::atomic<std::uint64_t> requestedGeneration_{0};
    std::atomic<std::uint64_t> appliedGeneration_{0};
    std::atomic<std::uint64_t> requestedLatency_{0};
    std::atomic<std::uint64_t> activeLatency_{0};
    std::atomic<std::uint64_t> routeSequence_{0};
    std::array<std::atomic<std::uint32_t>, kRouteWords> routes_{};

    std::array<std::atomic<double>, params::kParameterCount> pendingHome_;
    std::array<RackParameterEvent, kRackRingSize> ring_{};
    std::atomic<std::uint32_t> ringRead_{0};
    std::atomic<std::uint32_t> ringWrite_{0};
};

}  // namespace tavro::vst3
