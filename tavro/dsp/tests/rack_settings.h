#pragma once
// Rack stage records with settings that act audibly, one per stage kind,
// for the rack tests, the processor tests and the benchmarks.
#include <cmath>
#include <memory>
#include <vector>

#include "tavro/dsp/multiband.h"
#include "tavro/dsp/noise_reduction.h"
#include "tavro/dsp/rack_kernel.h"
#include "tavro/dsp/stage_settings.h"
#include "test_values.h"

namespace tavro::dsp::testing {

// A flat noise profile at -60 dBFS per bin for the rate and channel count.
inline std::shared_ptr<NoiseProfile> flatNoiseProfile(double rate, int channels) {
    auto p = std::make_shared<NoiseProfile>();
    p->sampleRate = rate;
    p->fftSize = noiseFftSize(rate);
    p->hop = p->fftSize / 4;
    p->binCount = p->fftSize / 2 + 1;
    p->channels = static_cast<std::uint16_t>(channels);
    const double level = 1e-6 * p->fftSize * p->fftSize / 4.0;
    for (std::uint32_t i = 0; i < p->binCount; ++i) p->levels[i] = level;
    return p;
}

// EQ values: a low cut, a low shelf, a bell and a dynamic bell, a high shelf.
inline void setMasteringEq(ParameterValues& v) {
    setBandShape(v, 0, 3, 30.0, 0.0, 0.7071);
    setBand(v, 0, 11, 24.0);  // slope
    setBandShape(v, 1, 1, 110.0, 2.5, 0.7071);
    setBandShape(v, 2, 0, 450.0, -3.0, 1.2);
    setBandShape(v, 3, 0, 3200.0, 0.0, 2.0);
    setBand(v, 3, 6, 1.0);     // dynamic enable
    setBand(v, 3, 7, -30.0);   // dynamic threshold
    setBand(v, 3, 8, -6.0);    // dynamic range
    setBandShape(v, 4, 2, 10000.0, 2.0, 0.7071);
}

// The record of a stage of `kind` with node id `nodeId`, switched on and
// set so that it acts on program material. A Noise Reduction stage uses
// `profile` when given.
inline RackStageSettings audibleStage(StageKind kind, std::int32_t nodeId, const NoiseProfile* profile = nullptr) {
    using namespace stage_ids;
    RackStageSettings s;
    s.nodeId = nodeId;
    s.kind = static_cast<std::int32_t>(kind);
    ParameterValues& v = s.values;
    setPlain(v, stageEnableIds[s.kind], 1.0);
    switch (kind) {
        case StageKind::DeHum:
            setPlain(v, 961, 0.0);  // 50 Hz
            setPlain(v, 962, 6.0);
            setPlain(v, 963, 30.0);
            break;
        case StageKind::NoiseReduction:
            setPlain(v, noise_ids::kAmount, 80.0);
            setPlain(v, noise_ids::kLimit, 12.0);
            s.noiseProfile = profile;
            break;
        case StageKind::Eq:
            setMasteringEq(v);
            break;
        case StageKind::Gate:
            setPlain(v, kGateThreshold, -50.0);
            break;
        case StageKind::TrackComp:
            setPlain(v, kTrackThreshold, -24.0);
            setPlain(v, kTrackRatio, 3.0);
            break;
        case StageKind::DeEsser:
            setPlain(v, kDeEsserThreshold, -30.0);
            break;
        case StageKind::Multiband:
            setPlain(v, multiband_ids::kAmount, 100.0);
            break;
        case StageKind::Glue:
            setPlain(v, kGlueThreshold, -20.0);
            setPlain(v, kGlueRatio, 2.0);
            break;
        case StageKind::Smooth:
            setPlain(v, kSmoothThreshold, -40.0);
            setPlain(v, kSmoothMaxReduction, 3.0);
            break;
        case StageKind::Transient:
            setPlain(v, kTransientAttack, 4.0);
            setPlain(v, kTransientSustain, -3.0);
            break;
        case StageKind::Clip:
            setPlain(v, kClipDrive, 6.0);
            setPlain(v, kClipThreshold, -3.0);
            break;
    }
    return s;
}

// The index of the largest magnitude (an impulse's arrival).
inline std::size_t peakIndex(const std::vector<double>& x) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
        if (std::fabs(x[i]) > std::fabs(x[best])) best = i;
    return best;
}

// The home node of every kind in the rack's usual order (home id = kind + 1).
inline std::vector<RackStageSettings> fullRack(const NoiseProfile* profile = nullptr) {
    const StageKind order[] = {StageKind::DeHum,     StageKind::NoiseReduction, StageKind::Eq,
                               StageKind::Gate,      StageKind::TrackComp,      StageKind::DeEsser,
                               StageKind::Multiband, StageKind::Glue,           StageKind::Smooth,
                               StageKind::Transient, StageKind::Clip};
    std::vector<RackStageSettings> rack;
    for (StageKind k : order) rack.push_back(audibleStage(k, static_cast<std::int32_t>(k) + 1, profile));
    return rack;
}

}  // namespace tavro::dsp::testing
