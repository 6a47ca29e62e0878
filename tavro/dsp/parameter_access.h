#pragma once
// Reading plain values out of a stage's normalized parameter values through
// the shared parameter model (tavro_params).
#include <cstddef>

#include "tavro/processor/params/parameter_model.h"

namespace tavro::dsp {

using ParameterValues = params::ParameterValues;
using ParameterId = params::ParameterId;

// The plain value of parameter `id` held in `values` (the caller passes ids
// of the model only).
inline double plainValue(const ParameterValues& values, ParameterId id) noexcept {
    const params::DenseIndex dense = params::indexOf(id);
    if (dense < 0) return 0.0;
    return params::toPlain(id, values[static_cast<std::size_t>(dense)]);
}

// A switch or choice counts as on when its plain value is not 0.
inline bool switchOn(const ParameterValues& values, ParameterId id) noexcept { return plainValue(values, id) != 0.0; }

// Every one of the 657 values lies within 0..1 (a NaN fails).
inline bool allValuesNormalized(const ParameterValues& values) noexcept {
    for (double v : values)
        if (!(v >= 0.0 && v <= 1.0)) return false;
    return true;
}

// The plain value of slot `slot` of EQ band `band` (band <= 23, slot <= 22).
inline double bandPlainValue(const ParameterValues& values, int band, int slot) noexcept {
    const std::int32_t id = params::bandParameterId(static_cast<std::uint32_t>(band), static_cast<std::uint32_t>(slot));
    if (id < 0) return 0.0;
    return plainValue(values, static_cast<ParameterId>(id));
}

// The normalized value of slot `slot` of EQ band `band` (0 for no parameter).
inline double bandNormalizedValue(const ParameterValues& values, int band, int slot) noexcept {
    const std::int32_t id = params::bandParameterId(static_cast<std::uint32_t>(band), static_cast<std::uint32_t>(slot));
    if (id < 0) return 0.0;
    const params::DenseIndex dense = params::indexOf(static_cast<ParameterId>(id));
    return dense < 0 ? 0.0 : values[static_cast<std::size_t>(dense)];
}

}  // namespace tavro::dsp
