#include "tavro/dsp/linear_eq_kernel.h"

#include <new>
#include <system_error>

namespace tavro::dsp {

StereoFrame LinearEqKernel::process(StereoFrame frame, const KeyFrame& key) noexcept {
    return eq_.process(values_, frame, key).wet;
}

void LinearEqKernel::processBlock(double* left, double* right, std::size_t frames, const KeyFrame* keys) noexcept {
    eq_.processBlock(values_, left, right, frames, keys);
}

void LinearEqKernel::setParameter(std::size_t index, const ParameterValues* values) noexcept {
    if (values == nullptr || index >= params::kParameterCount) return;
    const ParameterId id = params::idAt(index);
    if (id == params::ids::kEqAutoGain || id == params::ids::kEqCharacter) {
        values_[index] = (*values)[index];
        return;
    }
    if (id != params::ids::kEqStage && LinearEq::isStaticCurveParameter(id)) {
        values_[index] = (*values)[index];
        eq_.markCurveDirty();
        return;
    }
    if (params::bandSlotOf(id) != params::kNoBandSlot) values_[index] = (*values)[index];
}

void LinearEqKernel::reset() noexcept { eq_.reset(); }

void LinearEqKernel::describe(RackStageView& view) const noexcept { view.linearDynamics = eq_.dynamics(); }

std::unique_ptr<RackKernel> linearKernel(ParameterValues values, double sampleRate, int channels, bool offline) {
    values[static_cast<std::size_t>(params::indexOf(params::ids::kEqStage))] = 1.0;
    values[static_cast<std::size_t>(params::indexOf(params::ids::kChainBypass))] = 0.0;
    std::unique_ptr<LinearEqKernel> kernel(new (std::nothrow) LinearEqKernel);
    if (!kernel) return nullptr;
    kernel->mutableValues() = values;
    try {
        if (!kernel->eq().prepare(kernel->values(), sampleRate, channels, offline)) return nullptr;
    } catch (const std::system_error&) {
        return nullptr;  // no designer thread: the rack build fails as a whole
    }
    return kernel;
}

}  // namespace tavro::dsp
