#pragma once
// The rack's stage records and the interface of one processing kernel. The
// processor and the controller keep the rack graph as an ordered list of
// RackStageSettings; the stage factory turns each into a ready RackKernel
// that the prepared rack runs one frame at a time or one block at a time.
#include <cstddef>
#include <cstdint>

#include "tavro/dsp/frames.h"
#include "tavro/dsp/linear_ramp.h"
#include "tavro/dsp/parameter_access.h"

namespace tavro::dsp {

// The stage kinds (0 De-Hum .. 10 Clip), shared with the parameter model.
using StageKind = params::StageKind;
using params::stageEnableIds;

// Which part of an Engine a rack kernel runs.
enum class EngineStage : std::int32_t {
    Eq = 0,
    Gate = 1,
    TrackComp = 2,
    DeEsser = 3,
    Glue = 4,
    Smooth = 5,
    Transient = 6,
};

struct NoiseProfile;  // the learned noise profile (Noise Reduction)

// The settings of one rack stage; also the element of the rack graph.
struct RackStageSettings {
    std::int32_t nodeId = 0;  // 0 marks an empty record, which the rack builder refuses
    std::int32_t kind = 0;    // a StageKind
    ParameterValues values = params::defaultValues();
    bool bypassed = false;
    const NoiseProfile* noiseProfile = nullptr;  // Noise Reduction only; not owned

    // The address of parameter `id` inside this node: the plain id for a home
    // node (node id = kind + 1), ((node id | 0x100000) << 10) | id for an extra
    // node (node id 12..0xFFFFF); -1 when the kind does not own the id or the
    // node id does not fit the kind.
    params::RackParameterKey parameterKey(ParameterId id) const noexcept {
        if (nodeId < 0 || kind < 0) return -1;
        return params::rackParameterKey(static_cast<std::uint32_t>(nodeId), static_cast<std::uint32_t>(kind), id);
    }
};

class Engine;
class LinearEqDynamics;
namespace detail {
class Multiband;
class NoiseReduction;
}
namespace clip {
class ClipStage;
}

// The last frame of a Noise Reduction node, for telemetry.
struct RackNoiseMeter {
    StereoFrame dry;
    StereoFrame out;
    bool reducing = false;
};

// A read-only view of one rack stage for telemetry; pointers that do not
// apply stay null, and a stage that is not in the rack reads all zero.
struct RackStageView {
    std::int32_t kind = 0;
    const ParameterValues* values = nullptr;
    const bool* bypassed = nullptr;
    const Engine* engine = nullptr;
    const detail::Multiband* multiband = nullptr;
    const clip::ClipStage* clip = nullptr;
    const RackNoiseMeter* noiseMeter = nullptr;
    const LinearEqDynamics* linearDynamics = nullptr;
};

// One processing kernel of the rack. Every slot is called from one thread
// at a time (the audio thread once the rack runs), without locks; none of
// them allocates.
class RackKernel {
public:
    virtual ~RackKernel() = default;
    // One frame through the kernel.
    virtual StereoFrame process(StereoFrame frame, const KeyFrame& key) noexcept = 0;
    // A block of frames through the kernel, in place on two planar channels
    // (both non-null; in mono the kernel treats `right` as process treats the
    // right sample). keys holds one key frame per frame, or is null when no
    // frame has a key. The result is exactly what process gives frame by
    // frame; kernels that can work a block at a time override this.
    virtual void processBlock(double* left, double* right, std::size_t frames, const KeyFrame* keys) noexcept {
        const KeyFrame none{};
        for (std::size_t i = 0; i < frames; ++i) {
            const StereoFrame out = process({left[i], right[i]}, keys != nullptr ? keys[i] : none);
            left[i] = out.left;
            right[i] = out.right;
        }
    }
    // The entry at dense index `index` of the stage's values has just changed.
    virtual void setParameter(std::size_t index, const ParameterValues* values) noexcept = 0;
    // Clears signal state (delay lines, envelopes, spectra), keeps settings.
    virtual void reset() noexcept = 0;
    // Stores the kernel's own object in the matching view field.
    virtual void describe(RackStageView& view) const noexcept { (void)view; }
    // The Noise Reduction object, for noise telemetry and learning.
    virtual const void* noiseState() const noexcept { return nullptr; }

protected:
    RackKernel() = default;
    RackKernel(const RackKernel&) = default;
    RackKernel& operator=(const RackKernel&) = default;
};

// The analysis FFT size for a sample rate: 256 up to 12 kHz, 512 up to
// 24 kHz, 1024 up to 64 kHz, 2048 up to 128 kHz, 4096 above (bounds
// inclusive); 0 outside 8000..384000 Hz (NaN included).
constexpr std::uint32_t noiseFftSize(double sampleRate) noexcept {
    if (!(sampleRate >= 8000.0 && sampleRate <= 384000.0)) return 0;
    if (sampleRate <= 12000.0) return 256;
    if (sampleRate <= 24000.0) return 512;
    if (sampleRate <= 64000.0) return 1024;
    if (sampleRate <= 128000.0) return 2048;
    return 4096;
}

// The delay the linear-phase EQ's dynamics add to its latency: the analysis
// size plus one hop (n + n/4), 0 where the rate has no analysis size.
constexpr std::uint32_t linearDynamicsLatency(double sampleRate) noexcept {
    const std::uint32_t n = noiseFftSize(sampleRate);
    return n + n / 4;
}

}  // namespace tavro::dsp
