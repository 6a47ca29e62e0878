#include "tavro/processor/rack_runtime.h"

#include <algorithm>
#include <new>

#include "tavro/dsp/stage_factory.h"

namespace tavro::vst3 {

namespace {

double valueOf(const dsp::RackStageSettings& s, params::ParameterId id) noexcept {
    return s.values[static_cast<std::size_t>(params::indexOf(id))];
}

}  // namespace

RouteWords routeWordsOf(std::span<const dsp::RackStageSettings> graph) noexcept {
    RouteWords words{};
    std::size_t count = 0;
    for (const dsp::RackStageSettings& s : graph) {
        if (count == kRouteWords) break;
        const auto kind = static_cast<dsp::StageKind>(s.kind);
        std::uint32_t word = static_cast<std::uint32_t>(s.nodeId) & 0xFFFFFu;
        if (kind == dsp::StageKind::Eq) {
            if (dsp::switchOn(s.values, params::ids::kEqPhase)) word |= 1u << 20;
            const auto resolution = static_cast<std::uint32_t>(valueOf(s, params::ids::kEqLinearResolution) * 2.0);
            word |= (resolution & 3u) << 21;
            if (valueOf(s, params::ids::kEqLinearDynamics) != 0.0) word |= 1u << 23;
        } else if (kind == dsp::StageKind::Multiband) {
            if (!s.bypassed) word |= 1u << 20;
        } else if (kind == dsp::StageKind::Clip) {
            if (dsp::switchOn(s.values, 917)) word |= 1u << 20;
        } else {
            continue;
        }
        words[count++] = word;
    }
    return words;
}

void RackRuntime::resetSignal() noexcept {
    rack.reset();
    std::fill(compensation.begin(), compensation.end(), dsp::StereoFrame{});
    compensationPos = 0;
}

std::unique_ptr<RackRuntime> buildRackRuntime(std::span<const dsp::RackStageSettings> graph, double sampleRate,
                                              int channels, bool offline, std::uint64_t extraLatency,
                                              std::uint64_t generation) {
    try {
        auto runtime = std::make_unique<RackRuntime>();
        if (!runtime->rack.build(sampleRate, channels, graph, offline, extraLatency)) return nullptr;
        runtime->latency = runtime->rack.latency();
        runtime->compensation.assign(static_cast<std::size_t>(runtime->latency), dsp::StereoFrame{});
        runtime->generation = generation;
        runtime->routes = routeWordsOf(graph);
        for (const dsp::RackStageSettings& s : graph) {
            if (static_cast<dsp::StageKind>(s.kind) != dsp::StageKind::NoiseReduction) continue;
            auto node = std::make_shared<RackNoiseNode>(s.nodeId);
            // A profile the node's settings carried is the one it starts with.
            if (s.noiseProfile != nullptr && s.noiseProfile->binCount != 0) node->seedProfile(*s.noiseProfile);
            runtime->noiseNodes.push_back(std::move(node));
        }
        return runtime;
    } catch (...) {
        return nullptr;
    }
}

RackMailbox::~RackMailbox() { clear(); }

RackNoiseNode* RackMailbox::noiseNode(std::uint32_t nodeId) noexcept {
    if (!current_) return nullptr;
    for (const auto& node : current_->noiseNodes)
        if (static_cast<std::uint32_t>(node->nodeId()) == nodeId) return node.get();
    return nullptr;
}

bool RackMailbox::holdGraph(std::vector<dsp::RackStageSettings> graph, double sampleRate) {
    if (graph.size() > kMaxRackNodes) return false;
    requestedLatency_.store(dsp::rackLatency(sampleRate, graph), std::memory_order_release);
    graph_ = std::move(graph);
    graphHeld_.store(true, std::memory_order_release);
    requestedGeneration_.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

void RackMailbox::dropGraph() noexcept {
    graph_.reset();
    graphHeld_.store(false, std::memory_order_release);
    requestedLatency_.store(0, std::memory_order_release);
    requestedGeneration_.fetch_add(1, std::memory_order_acq_rel);
}

void RackMailbox::updateRate(double sampleRate) noexcept {
    if (graph_) requestedLatency_.store(dsp::rackLatency(sampleRate, *graph_), std::memory_order_release);
}

bool RackMailbox::prepare(double sampleRate, int channels, bool offline, std::uint64_t extraLatency) {
    std::unique_ptr<RackRuntime> built;
    if (graph_) {
        built = buildRackRuntime(*graph_, sampleRate, channels, offline, extraLatency,
                                 requestedGeneration_.load(std::memory_order_acquire));
        if (!built) return false;
    }
    running_.store(nullptr, std::memory_order_release);
    current_ = std::move(built);
    running_.store(current_.get(), std::memory_order_release);
    appliedGeneration_.store(current_ ? current_->generation : 0, std::memory_order_release);
    activeLatency_.store(current_ ? current_->latency : 0, std::memory_order_release);
    publishRoutes(current_ ? current_->routes : RouteWords{});
    return true;
}

void RackMailbox::clear() noexcept {
    running_.store(nullptr, std::memory_order_release);
    current_.reset();
    appliedGeneration_.store(0, std::memory_order_release);
    activeLatency_.store(0, std::memory_order_release);
    publishRoutes(RouteWords{});
}

void RackMailbox::publishRoutes(const RouteWords& routes) noexcept {
    routeSequence_.fetch_add(1, std::memory_order_acq_rel);
    for (std::size_t i = 0; i < kRouteWords; ++i) routes_[i].exchange(routes[i], std::memory_order_acq_rel);
    routeSequence_.fetch_add(1, std::memory_order_acq_rel);
}

bool RackMailbox::readRoutes(RouteWords& out) const noexcept {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::uint64_t before = routeSequence_.load(std::memory_order_acquire);
        if (before & 1u) continue;
        RouteWords copy{};
        for (std::size_t i = 0; i < kRouteWords; ++i) copy[i] = routes_[i].load(std::memory_order_acquire);
        if (routeSequence_.load(std::memory_order_acquire) == before) {
            out = copy;
            return true;
        }
    }
    return false;
}

}  // namespace tavro::vst3
