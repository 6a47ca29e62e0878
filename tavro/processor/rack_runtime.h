#pragma once
// The running rack as one object (built on the UI thread, then used by the
// audio thread only) and the processor's rack mailbox, which holds the rack
// graph, builds the runtime when the processor is activated and publishes
// what the UI side may read of it (generation, latencies, route words).
//
// The hand-over of new racks while the processor runs (pending and retired
// runtimes, the parameter ring, order-only changes) extends this mailbox;
// here a graph taken over while active runs from the next activation on.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tavro/dsp/prepared_rack.h"
#include "tavro/processor/noise_learning.h"

namespace tavro::vst3 {

inline constexpr std::size_t kMaxRackNodes = 32;
inline constexpr std::size_t kRouteWords = 32;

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
    // One learning record per noise-reduction node, in rack order (shared
    // with the UI side, which posts commands and reads status and profiles).
    std::vector<std::shared_ptr<RackNoiseNode>> noiseNodes;
    // The dry signal delayed by the rack's latency: the "Chain Bypass" output.
    std::vector<dsp::StereoFrame> compensation;
    std::size_t compensationPos = 0;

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

class RackMailbox {
public:
    RackMailbox() = default;
    ~RackMailbox();
    RackMailbox(const RackMailbox&) = delete;
    RackMailbox& operator=(const RackMailbox&) = delete;

    // ---- UI thread, under the processor's rack mutex ----------------------------
    // Takes over a rack graph (at most 32 nodes): it is built at the next
    // activation. The requested generation counts up with every graph.
    bool holdGraph(std::vector<dsp::RackStageSettings> graph, double sampleRate);
    // Back to the fixed chain from the next activation on.
    void dropGraph() noexcept;
    bool hasGraph() const noexcept { return graphHeld_.load(std::memory_order_acquire); }
    const std::vector<dsp::RackStageSettings>* graph() const noexcept { return graph_ ? &*graph_ : nullptr; }
    // The rate changed (set-up): the stored graph's latency is recomputed.
    void updateRate(double sampleRate) noexcept;

    // Activation: builds the runtime for the held graph (none without a
    // graph) and installs it as the running one; publishes its generation,
    // latency and route words. False (nothing changed) when a held graph
    // cannot be built.
    bool prepare(double sampleRate, int channels, bool offline, std::uint64_t extraLatency);
    // Deactivation: the runtime is released, the published generation,
    // running latency and route words become 0 (the stored graph's latency stays).
    void clear() noexcept;

    // ---- audio thread --------------------------------------------------------------
    RackRuntime* running() noexcept { return running_.load(std::memory_order_acquire); }

    // ---- any thread -------------------------------------------------------------------
    std::uint64_t requestedLatency() const noexcept { return requestedLatency_.load(std::memory_order_acquire); }
    std::uint64_t activeLatency() const noexcept { return activeLatency_.load(std::memory_order_acquire); }
    std::uint64_t requestedGeneration() const noexcept { return requestedGeneration_.load(std::memory_order_acquire); }
    std::uint64_t appliedGeneration() const noexcept { return appliedGeneration_.load(std::memory_order_acquire); }
    bool runningRack() const noexcept { return running_.load(std::memory_order_acquire) != nullptr; }
    // The published route words under their sequence counter: at most three
    // tries, false when a publication overlapped every one.
    bool readRoutes(RouteWords& out) const noexcept;

    // ---- UI thread, under the processor's rack mutex ----------------------------
    // The learning record of a noise-reduction node of the built rack; null
    // for any other id.
    RackNoiseNode* noiseNode(std::uint32_t nodeId) noexcept;

private:
    void publishRoutes(const RouteWords& routes) noexcept;

    std::optional<std::vector<dsp::RackStageSettings>> graph_;
    std::atomic<bool> graphHeld_{false};
    std::unique_ptr<RackRuntime> current_;
    std::atomic<RackRuntime*> running_{nullptr};
    std::atomic<std::uint64_t> requestedGeneration_{0};
    std::atomic<std::uint64_t> appliedGeneration_{0};
    std::atomic<std::uint64_t> requestedLatency_{0};
    std::atomic<std::uint64_t> activeLatency_{0};
    std::atomic<std::uint64_t> routeSequence_{0};
    std::array<std::atomic<std::uint32_t>, kRouteWords> routes_{};
};

}  // namespace tavro::vst3
