// The processor component's getState and setState: the state chunk through
// the host's stream, the value sets and the rack mailbox.
#include <memory>

#include "tavro/processor/processor_component.h"

namespace tavro::vst3::component {

namespace {
constexpr int kProfileAttempts = 8;
}

tresult PLUGIN_API Processor::getState(IBStream* stream) {
    if (!stream) return kInvalidArgument;
    try {
        std::lock_guard lock(rackMutex_);
        auto values = std::make_unique<params::ParameterValues>();
        auto fixed = std::make_unique<dsp::NoiseProfile>();
        if (!audio_.readNewestValues(*values, *fixed)) return kResultFalse;
        if (fixed->binCount != 0 && (!fixed->isConsistent() || !fixed->levelsValid())) *fixed = dsp::NoiseProfile{};
        // The latency options as requested (they reach the values at the next activation).
        params::writeLatencySettings(static_cast<std::uint8_t>(latencyRequest_.load(std::memory_order_acquire) & 0xFFu),
                                     *values);

        RackMailbox& rack = audio_.rack();
        rack.mergePendingHomeValues();
        const RackGraph* graph = rack.graph();
        RackProfileList profiles;
        if (graph) {
            for (const auto& node : rack.noiseNodes()) {
                RackProfile record;
                record.nodeId = static_cast<std::uint32_t>(node->nodeId());
                std::uint64_t revision = 0;
                bool read = false;
                for (int attempt = 0; attempt < kProfileAttempts && !read; ++attempt) {
                    read = node->readProfile(record.profile, revision);
                    if (!read) std::this_thread::yield();
                }
                if (!read) return kResultFalse;
                if (record.profile.binCount != 0 && record.profile.isConsistent() && record.profile.levelsValid())
                    profiles.push_back(record);
            }
            // The stage values as the rack's home nodes hold them.
            for (std::size_t i = 0; i < params::kParameterCount; ++i) {
                const std::int32_t kind = params::stageKindOf(params::idAt(i));
                if (kind < 0) continue;
                if (const dsp::RackStageSettings* home = graph->find(kind + 1)) (*values)[i] = home->values[i];
            }
        }
        StreamOutput out(stream);
        return writeProcessorState(out, *values, *fixed, graph, graph ? &profiles : nullptr) ? kResultOk : kResultFalse;
    } catch (...) {
        return kResultFalse;
    }
}

tresult PLUGIN_API Processor::setState(IBStream* stream) {
    if (!stream) return kInvalidArgument;
    try {
        auto state = std::make_unique<ProcessorState>();
        StreamInput in(stream);
        if (!readProcessorState(in, *state)) return kInvalidArgument;

        std::lock_guard lock(rackMutex_);
        RackMailbox& rack = audio_.rack();
        const bool active = active_.load(std::memory_order_acquire);
        const double rate = sampleRate_.load(std::memory_order_acquire);
        const bool withGraph = state->graph.has_value();
        const RackProfileList* profiles = state->rackProfiles ? &*state->rackProfiles : nullptr;
        if (withGraph && active) {
            RackSubmit how;
            how.sampleRate = rate;
            how.channels = mainChannels_.load(std::memory_order_relaxed);
            how.offline = offline_.load(std::memory_order_relaxed);
            how.active = true;
            how.latencyInForce = audio_.rackLatencyInForce();
            how.appliedProfile = &state->fixedProfile;
            how.resetPending = true;
            how.stateProfiles = profiles;
            if (!rack.submit(std::move(*state->graph), how)) return kResultFalse;
        } else if (withGraph) {
            if (!rack.holdGraph(std::move(*state->graph), rate, profiles)) return kResultFalse;
        } else {
            rack.dropGraph();
        }
        audio_.auditionWord().exchange(0);

        const std::uint64_t generation = ++stateGeneration_;
        audio_.publishIncoming(state->values, state->fixedProfile, generation);
        std::uint8_t flags = params::latencySettingsFlags(state->values);
        if (withGraph) {
            const std::uint8_t running = active ? audio_.effectiveFlags() : 0;
            flags = static_cast<std::uint8_t>((running & ~params::latency::kFinishLimiter) |
                                              (flags & params::latency::kFinishLimiter));
        }
        latencyRequest_.exchange((generation << 8) | flags);
        return kResultOk;
    } catch (...) {
        return kResultFalse;
    }
}

}  // namespace tavro::vst3::component
