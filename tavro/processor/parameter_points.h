#pragma once
// Reads the block's host parameter queues: for every parameter of the model
// that has a queue, the last valid point (offset >= 0 and below the limit,
// value within 0..1, stepped values snapped to their grid). The first queue
// of a parameter wins; ids outside the model and queues without points are
// ignored; at most the last 32 points of a queue are examined. Allocates
// nothing.
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "tavro/processor/params/parameter_model.h"

#include <array>
#include <cstdint>
#include <limits>

namespace tavro::vst3 {

inline constexpr std::int32_t kPointsExaminedPerQueue = 32;

// Calls visit(queue, id, dense, pointCount) for each of the first 657 queues
// of the block that names a parameter of the model and has points; a second
// queue of the same parameter is skipped. Stops when visit returns false.
template <typename Visit>
void forEachParameterQueue(Steinberg::Vst::IParameterChanges* changes, Visit&& visit) {
    if (!changes) return;
    std::array<bool, params::kParameterCount> seen{};
    const std::int32_t count = changes->getParameterCount();
    const auto limit = static_cast<std::int32_t>(params::kParameterCount);
    const std::int32_t queues = count < limit ? count : limit;
    for (std::int32_t i = 0; i < queues; ++i) {
        Steinberg::Vst::IParamValueQueue* queue = changes->getParameterData(i);
        if (!queue) continue;
        const params::ParameterId id = queue->getParameterId();
        const params::DenseIndex dense = params::indexOf(id);
        if (dense < 0 || seen[static_cast<std::size_t>(dense)]) continue;
        const std::int32_t points = queue->getPointCount();
        if (points <= 0) continue;
        seen[static_cast<std::size_t>(dense)] = true;
        if (!visit(queue, id, dense, points)) return;
    }
}

// `apply(denseIndex, normalized)` is called once per parameter found.
template <typename Apply>
void forEachLastPoint(Steinberg::Vst::IParameterChanges* changes, std::int32_t offsetLimit, Apply&& apply) {
    if (offsetLimit <= 0) offsetLimit = std::numeric_limits<std::int32_t>::max();
    forEachParameterQueue(changes, [&](Steinberg::Vst::IParamValueQueue* queue, params::ParameterId id,
                                       params::DenseIndex dense, std::int32_t points) {
        const std::int32_t first = points > kPointsExaminedPerQueue ? points - kPointsExaminedPerQueue : 0;
        for (std::int32_t p = points - 1; p >= first; --p) {
            Steinberg::int32 offset = -1;
            Steinberg::Vst::ParamValue value = -1.0;
            if (queue->getPoint(p, offset, value) != Steinberg::kResultOk) continue;
            if (offset < 0 || offset >= offsetLimit || !(value >= 0.0 && value <= 1.0)) continue;
            apply(dense, params::snapNormalized(id, value));
            break;
        }
        return true;
    });
}

}  // namespace tavro::vst3
