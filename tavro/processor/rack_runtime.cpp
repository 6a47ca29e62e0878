#include "tavro/processor/rack_runtime.h"

#include <algorithm>
#include <new>
#include <utility>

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
        return runtime;
    } catch (...) {
        return nullptr;
    }
}

namespace {

constexpr std::uint16_t kAllKinds = (1u << params::kStageKindCount) - 1;

bool rebuildParameter(params::ParameterId id) noexcept { return id == 22 || id == 23 || id == 28 || id == 917; }

bool sameNode(const dsp::RackStageSettings& a, const dsp::RackStageSettings& b) noexcept {
    // Exact comparison: NaN is never equal.
    return a.nodeId == b.nodeId && a.kind == b.kind && a.bypassed == b.bypassed && a.values == b.values;
}

params::RackParameterKey homeKey(params::ParameterId id) noexcept { return static_cast<params::RackParameterKey>(id); }

}  // namespace

RackMailbox::RackMailbox() {
    for (auto& v : pendingHome_) v.store(-1.0, std::memory_order_relaxed);
}

RackMailbox::~RackMailbox() { clear(); }

// ---- UI side -----------------------------------------------------------------------------------

RackNoiseNode* RackMailbox::noiseNode(std::uint32_t nodeId) const noexcept {
    for (const auto& node : noiseNodes_)
        if (static_cast<std::uint32_t>(node->nodeId()) == nodeId) return node.get();
    return nullptr;
}

std::vector<std::shared_ptr<RackNoiseNode>> RackMailbox::makeNoiseNodes(const RackGraph& graph,
                                                                          const RackSubmit& how) const {
    std::vector<std::shared_ptr<RackNoiseNode>> nodes;
    for (const dsp::RackStageSettings& s : graph.nodes) {
        if (s.kind != static_cast<std::int32_t>(params::StageKind::NoiseReduction)) continue;
        std::shared_ptr<RackNoiseNode> kept;
        if (!how.resetPending)
            for (const auto& old : noiseNodes_)
                if (old->nodeId() == s.nodeId) kept = old;
        if (!kept) {
            kept = std::make_shared<RackNoiseNode>(s.nodeId);
            const dsp::NoiseProfile* seed = nullptr;
            if (how.stateProfiles)
                for (const RackProfile& stored : *how.stateProfiles)
                    if (static_cast<std::int32_t>(stored.nodeId) == s.nodeId) seed = &stored.profile;
            if (!seed && s.noiseProfile != nullptr && s.noiseProfile->binCount != 0) seed = s.noiseProfile;
            if (!seed && s.nodeId == 2 && (how.resetPending || !graph_) && how.appliedProfile &&
                how.appliedProfile->binCount != 0)
                seed = how.appliedProfile;
            if (seed) kept->seedProfile(*seed);
        }
        nodes.push_back(std::move(kept));
    }
    return nodes;
}

std::unique_ptr<RackRuntime> RackMailbox::build(const RackGraph& graph, double sampleRate, int channels, bool offline,
                                                std::uint64_t generation,
                                                const std::vector<std::shared_ptr<RackNoiseNode>>& noiseNodes) const {
    try {
        std::vector<dsp::RackStageSettings> settings = graph.nodes;
        // The profiles the noise nodes hold, alive while the rack is built.
        std::vector<dsp::NoiseProfile> profiles(noiseNodes.size());
        for (std::size_t n = 0; n < noiseNodes.size(); ++n) {
            std::uint64_t revision = 0;
            if (!noiseNodes[n]->readProfile(profiles[n], revision)) profiles[n] = dsp::NoiseProfile{};
            for (dsp::RackStageSettings& s : settings)
                if (s.nodeId == noiseNodes[n]->nodeId() && profiles[n].binCount != 0 && profiles[n].isConsistent() &&
                    profiles[n].levelsValid())
                    s.noiseProfile = &profiles[n];
        }
        std::unique_ptr<RackRuntime> runtime =
            buildRackRuntime(settings, sampleRate, channels, offline, extraLatency_, generation);
        if (!runtime) return nullptr;
        runtime->noiseNodes = noiseNodes;
        return runtime;
    } catch (...) {
        return nullptr;
    }
}

bool RackMailbox::submit(RackGraph graph, const RackSubmit& how) {
    if (graph.nodes.size() > kMaxRackNodes) return false;
    // Host automation that reached a home node after the controller built
    // its graph wins over the controller's unchanged value.
    if (!how.resetPending && graph_) {
        for (std::size_t i = 0; i < params::kParameterCount; ++i) {
            const double v = pendingHome_[i].load(std::memory_order_acquire);
            if (!(v >= 0.0 && v <= 1.0)) continue;
            const params::ParameterId id = params::idAt(i);
            const std::int32_t kind = params::stageKindOf(id);
            if (kind < 0) continue;
            const dsp::RackStageSettings* before = graph_->find(kind + 1);
            const dsp::RackStageSettings* after = graph.find(kind + 1);
            if (before && after && before->values[i] == after->values[i]) graph.setNodeParameter(homeKey(id), v);
        }
    }
    const std::uint64_t latency = dsp::rackLatency(how.sampleRate, graph.nodes);
    const std::uint64_t g = requestedGeneration_.load(std::memory_order_acquire);
    std::vector<std::shared_ptr<RackNoiseNode>> noiseNodes = makeNoiseNodes(graph, how);

    std::unique_ptr<RackRuntime> runtime;
    if (how.active && latency == how.latencyInForce) {
        bool orderOnly = !how.resetPending && graph_ && g == appliedGeneration_.load(std::memory_order_acquire) &&
                         !graph.nodes.empty() && graph.nodes.size() == graph_->nodes.size();
        for (std::size_t n = 0; orderOnly && n < graph.nodes.size(); ++n) {
            const dsp::RackStageSettings* old = graph_->find(graph.nodes[n].nodeId);
            orderOnly = old && sameNode(*old, graph.nodes[n]);
        }
        if (orderOnly) {
            runtime = std::make_unique<RackRuntime>();
            runtime->generation = g + 1;
            runtime->orderCount = graph.nodes.size();
            for (std::size_t n = 0; n < graph.nodes.size(); ++n) runtime->order[n] = graph.nodes[n].nodeId;
        } else {
            runtime = build(graph, how.sampleRate, how.channels, how.offline, g + 1, noiseNodes);
            if (!runtime) return false;
            runtime->resetFlag = how.resetPending;
        }
    }

    // Take over the graph; pending home values that no longer apply are dropped.
    if (how.resetPending) {
        for (auto& v : pendingHome_) v.store(-1.0, std::memory_order_release);
    } else if (graph_) {
        for (std::size_t i = 0; i < params::kParameterCount; ++i) {
            double v = pendingHome_[i].load(std::memory_order_acquire);
            if (!(v >= 0.0 && v <= 1.0)) continue;
            const std::int32_t kind = params::stageKindOf(params::idAt(i));
            const dsp::RackStageSettings* before = kind >= 0 ? graph_->find(kind + 1) : nullptr;
            const dsp::RackStageSettings* after = kind >= 0 ? graph.find(kind + 1) : nullptr;
            const bool drop = !before || !after || (after->values[i] != before->values[i] && after->values[i] != v);
            if (drop) pendingHome_[i].compare_exchange_strong(v, -1.0, std::memory_order_acq_rel);
        }
    }
    for (dsp::RackStageSettings& s : graph.nodes) s.noiseProfile = nullptr;  // the nodes hold the profiles now
    graph_ = std::move(graph);
    noiseNodes_ = std::move(noiseNodes);
    graphHeld_.store(true, std::memory_order_release);

    requestedLatency_.store(latency, std::memory_order_release);
    requestedGeneration_.store(g + 1, std::memory_order_release);
    reclaimRetired();
    delete pending_.exchange(runtime.release(), std::memory_order_acq_rel);  // one the audio thread never took
    return true;
}

bool RackMailbox::holdGraph(RackGraph graph, double sampleRate, const RackProfileList* profiles) {
    if (graph.nodes.size() > kMaxRackNodes) return false;
    RackSubmit how;
    how.resetPending = true;
    how.stateProfiles = profiles;
    std::vector<std::shared_ptr<RackNoiseNode>> noiseNodes = makeNoiseNodes(graph, how);
    delete pending_.exchange(nullptr, std::memory_order_acq_rel);
    reclaimRetired();
    for (auto& v : pendingHome_) v.store(-1.0, std::memory_order_release);
    requestedLatency_.store(dsp::rackLatency(sampleRate, graph.nodes), std::memory_order_release);
    for (dsp::RackStageSettings& s : graph.nodes) s.noiseProfile = nullptr;  // the nodes hold the profiles now
    graph_ = std::move(graph);
    noiseNodes_ = std::move(noiseNodes);
    graphHeld_.store(true, std::memory_order_release);
    requestedGeneration_.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

bool RackMailbox::holdGraph(std::vector<dsp::RackStageSettings> nodes, double sampleRate) {
    RackGraph graph;
    graph.homeMask = kAllKinds;
    for (const dsp::RackStageSettings& s : nodes)
        graph.nextNodeId = std::max<std::uint32_t>(graph.nextNodeId, static_cast<std::uint32_t>(s.nodeId) + 1);
    graph.nodes = std::move(nodes);
    return holdGraph(std::move(graph), sampleRate);
}

void RackMailbox::dropGraph() noexcept {
    delete pending_.exchange(nullptr, std::memory_order_acq_rel);
    reclaimRetired();
    graph_.reset();
    noiseNodes_.clear();
    for (auto& v : pendingHome_) v.store(-1.0, std::memory_order_release);
    graphHeld_.store(false, std::memory_order_release);
    requestedLatency_.store(0, std::memory_order_release);
    requestedGeneration_.fetch_add(1, std::memory_order_acq_rel);
}

void RackMailbox::updateRate(double sampleRate) noexcept {
    if (graph_) requestedLatency_.store(dsp::rackLatency(sampleRate, graph_->nodes), std::memory_order_release);
}

void RackMailbox::reclaimRetired() noexcept {
    for (auto& slot : retired_) delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

bool RackMailbox::appendParameter(std::int32_t nodeId, params::ParameterId id, double value) {
    reclaimRetired();
    if (!graph_ || rebuildParameter(id) || !(value >= 0.0 && value <= 1.0)) return false;
    const dsp::RackStageSettings* node = graph_->find(nodeId);
    if (!node || !params::stageOwns(static_cast<std::uint32_t>(node->kind), id)) return false;
    const std::uint32_t write = ringWrite_.load(std::memory_order_relaxed);
    if ((write + 1) % kRackRingSize == ringRead_.load(std::memory_order_acquire)) return false;
    const NodeParameterWrite done = graph_->setNodeParameter(node->parameterKey(id), value);
    if (!done.written) return false;
    const auto dense = static_cast<std::size_t>(done.dense);
    if (nodeId < static_cast<std::int32_t>(kFirstExtraNodeId)) pendingHome_[dense].store(-1.0, std::memory_order_release);
    RackParameterEvent& event = ring_[write];
    event.nodeId = nodeId;
    event.parameterId = static_cast<std::int32_t>(id);
    event.value = graph_->find(nodeId)->values[dense];
    event.isEnable = params::stageEnableIds[static_cast<std::size_t>(node->kind)] == id ? 1 : 0;
    ringWrite_.store((write + 1) % kRackRingSize, std::memory_order_release);
    return true;
}

void RackMailbox::mergePendingHomeValues() noexcept {
    if (!graph_) return;
    for (std::size_t i = 0; i < params::kParameterCount; ++i) {
        const double v = pendingHome_[i].load(std::memory_order_acquire);
        if (v >= 0.0 && v <= 1.0) graph_->setNodeParameter(homeKey(params::idAt(i)), v);
    }
}

bool RackMailbox::prepare(double sampleRate, int channels, bool offline, std::uint64_t extraLatency) {
    extraLatency_ = extraLatency;
    std::unique_ptr<RackRuntime> built;
    if (graph_) {
        built = build(*graph_, sampleRate, channels, offline, requestedGeneration_.load(std::memory_order_acquire),
                      noiseNodes_);
        if (!built) return false;
    }
    destroyInFlight();
    publishRunning(nullptr);
    delete current_;
    current_ = built.release();
    publishRunning(current_);
    appliedGeneration_.store(current_ ? current_->generation : requestedGeneration_.load(std::memory_order_acquire),
                             std::memory_order_release);
    activeLatency_.store(current_ ? current_->latency : 0, std::memory_order_release);
    publishRoutes(current_ ? current_->routes : RouteWords{});
    return true;
}

void RackMailbox::clear() noexcept {
    destroyInFlight();
    publishRunning(nullptr);
    delete current_;
    current_ = nullptr;
    appliedGeneration_.store(requestedGeneration_.load(std::memory_order_acquire), std::memory_order_release);
    activeLatency_.store(0, std::memory_order_release);
    publishRoutes(RouteWords{});
    ringRead_.store(ringWrite_.load(std::memory_order_acquire), std::memory_order_release);
}

void RackMailbox::destroyInFlight() noexcept {
    delete pending_.exchange(nullptr, std::memory_order_acq_rel);
    reclaimRetired();
}

// ---- audio side ------------------------------------------------------------------------------

void RackMailbox::publishRunning(RackRuntime* runtime) noexcept { running_.store(runtime, std::memory_order_release); }

void RackMailbox::drain() noexcept {
    std::atomic<RackRuntime*>* freeSlot = nullptr;
    for (auto& slot : retired_)
        if (slot.load(std::memory_order_acquire) == nullptr) freeSlot = &slot;
    RackRuntime* next = freeSlot ? pending_.exchange(nullptr, std::memory_order_acq_rel) : nullptr;
    if (next && next->orderCount != 0) {
        if (current_ && current_->rack.reorder(std::span<const std::int32_t>(next->order.data(), next->orderCount))) {
            current_->generation = next->generation;
            appliedGeneration_.store(next->generation, std::memory_order_release);
        }
        freeSlot->store(next, std::memory_order_release);
    } else if (next) {
        if (current_) {
            next->rack.adoptState(current_->rack, !next->resetFlag);
            if (next->compensation.size() == current_->compensation.size()) {
                std::swap(next->compensation, current_->compensation);
                next->compensationPos = current_->compensationPos;
            }
        }
        RackRuntime* old = current_;
        current_ = next;
        publishRunning(next);
        if (old) freeSlot->store(old, std::memory_order_release);
        publishRoutes(next->routes);
        activeLatency_.store(next->latency, std::memory_order_release);
        appliedGeneration_.store(next->generation, std::memory_order_release);
    }

    const std::uint32_t write = ringWrite_.load(std::memory_order_acquire);
    for (std::uint32_t read = ringRead_.load(std::memory_order_relaxed); read != write; read = (read + 1) % kRackRingSize) {
        if (!current_) continue;
        const RackParameterEvent& event = ring_[read];
        if (event.isEnable) {
            const bool changed = current_->rack.setBypass(event.nodeId, event.value == 0.0);
            if (changed && event.parameterId == static_cast<std::int32_t>(params::ids::kMultibandEnable)) {
                for (std::size_t w = 0; w < kRouteWords; ++w) {
                    std::uint32_t& word = current_->routes[w];
                    if (word == 0 || static_cast<std::int32_t>(word & 0xFFFFFu) != event.nodeId) continue;
                    word = event.value != 0.0 ? (word | (1u << 20)) : (word & ~(1u << 20));
                    routes_[w].store(word, std::memory_order_release);
                }
            }
        } else {
            current_->rack.setParameter(event.nodeId, static_cast<std::size_t>(params::indexOf(
                                                          static_cast<params::ParameterId>(event.parameterId))),
                                        event.value);
        }
    }
    ringRead_.store(write, std::memory_order_release);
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
