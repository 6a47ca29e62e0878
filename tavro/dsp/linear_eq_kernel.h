#pragma once
// The rack kernel of an EQ stage in linear phase ("EQ Phase" on): a
// LinearEq with the stage's own copy of the values. Parameter changes are
// copied into that copy; the static-curve ones also mark the curve for
// redesign at the next block boundary.
#include <memory>

#include "tavro/dsp/linear_eq.h"
#include "tavro/dsp/rack_kernel.h"

namespace tavro::dsp {

class LinearEqKernel final : public RackKernel {
public:
    LinearEqKernel() = default;

    StereoFrame process(StereoFrame frame, const KeyFrame& key) noexcept override;
    void processBlock(double* left, double* right, std::size_t frames, const KeyFrame* keys) noexcept override;
    // "EQ Auto Gain", "EQ Character" and the dynamic band slots are copied;
    // "EQ Trim", "EQ Gain Scale" and the static band slots are copied and
    // mark the curve; every other id ("EQ Stage" included) is ignored.
    void setParameter(std::size_t index, const ParameterValues* values) noexcept override;
    void reset() noexcept override;
    void describe(RackStageView& view) const noexcept override;

    LinearEq& eq() noexcept { return eq_; }
    const LinearEq& eq() const noexcept { return eq_; }
    const ParameterValues& values() const noexcept { return values_; }
    ParameterValues& mutableValues() noexcept { return values_; }

private:
    LinearEq eq_;
    ParameterValues values_{};
};

// A prepared linear-phase EQ kernel for the values (with "EQ Stage" forced
// on and "Chain Bypass" off in its copy), or null when preparation fails or
// its designer thread cannot be started.
std::unique_ptr<RackKernel> linearKernel(ParameterValues values, double sampleRate, int channels, bool offline);

}  // namespace tavro::dsp
