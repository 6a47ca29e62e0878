#pragma once
// Building stage values for the tests from plain values.
#include <cmath>
#include <vector>

#include "tavro/dsp/parameter_access.h"

namespace tavro::dsp::testing {

inline void setPlain(ParameterValues& v, params::ParameterId id, double plain) {
    v[static_cast<std::size_t>(params::indexOf(id))] = params::toNormalized(id, plain);
}

inline void setBand(ParameterValues& v, int band, int slot, double plain) {
    const auto id = static_cast<params::ParameterId>(
        params::bandParameterId(static_cast<unsigned>(band), static_cast<unsigned>(slot)));
    setPlain(v, id, plain);
}

// A band switched on with shape, frequency, gain and Q.
inline void setBandShape(ParameterValues& v, int band, int shape, double hz, double gainDb, double q) {
    setBand(v, band, 0, 1.0);
    setBand(v, band, 1, shape);
    setBand(v, band, 3, hz);
    setBand(v, band, 4, gainDb);
    setBand(v, band, 5, q);
}

inline double dbOf(double gain) { return 20.0 * std::log10(gain); }

}  // namespace tavro::dsp::testing
