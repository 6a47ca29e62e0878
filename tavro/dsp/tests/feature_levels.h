#pragma once
// Runs a check once per vector instruction set this processor offers (and
// once with none), so every kernel path is tested on one machine.
#include <gtest/gtest.h>

#include "tavro/dsp/cpu_features.h"

namespace tavro::dsp::testing {

template <typename Fn>
void forEachFeatureLevel(Fn&& fn) {
    const CpuFeatures real = detectedCpuFeatures();
    const CpuFeatures levels[] = {{true, true}, {true, false}, {false, false}};
    const char* names[] = {"avx512", "avx2", "plain"};
    for (int i = 0; i < 3; ++i) {
        if (levels[i].avx512 && !real.avx512) continue;
        if (levels[i].avx2 && !real.avx2) continue;
        limitCpuFeaturesForTesting(levels[i]);
        SCOPED_TRACE(names[i]);
        fn();
    }
    limitCpuFeaturesForTesting(real);
}

}  // namespace tavro::dsp::testing
