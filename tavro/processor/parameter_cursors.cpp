#include "tavro/processor/parameter_cursors.h"

#include "tavro/processor/parameter_points.h"

#include <cmath>

namespace tavro::vst3 {

bool isSteppedParameter(params::ParameterId id) noexcept {
    const params::ParameterSpec spec = params::spec(id);
    return params::isSteppedFormat(spec.format) && std::trunc(spec.maximum - spec.minimum) != 0.0;
}

void ParameterCursors::primeNext(ParameterQueueCursor& c, std::int32_t samples) noexcept {
    c.nextOffset = -1;
    while (c.nextPoint < c.pointCount) {
        Steinberg::int32 offset = -1;
        Steinberg::Vst::ParamValue value = -1.0;
        const bool read = c.queue->getPoint(c.nextPoint++, offset, value) == Steinberg::kResultOk;
        if (!read || offset < c.lastOffset || offset < 0 || offset >= samples || !(value >= 0.0 && value <= 1.0))
            continue;
        c.nextOffset = offset;
        c.nextValue = params::snapNormalized(c.id, value);
        return;
    }
}

void ParameterCursors::collect(Steinberg::Vst::IParameterChanges* changes, const params::ParameterValues& values,
                               std::int32_t samples) noexcept {
    count_ = 0;
    samples_ = samples;
    if (changes == nullptr || samples <= 0) return;
    forEachParameterQueue(changes, [&](Steinberg::Vst::IParamValueQueue* queue, params::ParameterId id,
                                       params::DenseIndex dense, std::int32_t points) {
        ParameterQueueCursor& c = cursors_[count_];
        c = ParameterQueueCursor{};
        c.queue = queue;
        c.id = id;
        c.denseIndex = dense;
        c.pointCount = points < samples ? points : samples;
        c.currentValue = values[static_cast<std::size_t>(dense)];
        c.stepped = isSteppedParameter(id);
        primeNext(c, samples);
        if (c.nextOffset >= 0) ++count_;  // a queue without a usable point is dropped
        return count_ < kCapacity;
    });
}

std::int32_t ParameterCursors::nextChange(std::int32_t s) const noexcept {
    std::int32_t next = kNoChange;
    for (std::size_t i = 0; i < count_; ++i) {
        const ParameterQueueCursor& c = cursors_[i];
        if (moving(c)) return s + 1;
        if (c.nextOffset >= 0 && c.nextOffset < next) next = c.nextOffset;
    }
    return next;
}

}  // namespace tavro::vst3
