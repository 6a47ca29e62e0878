#pragma once
// The pieces of the EQ band tools that stand alone: the band record of a
// placement, the response preview of one band, and the graph-drag value
// rules (band handle and width handle) that the pointer code applies.
#include <cstdint>
#include <span>

#include "tavro/controller/host.h"
#include "tavro/pages/eq_page_model.h"

namespace tavro::ui {

// A complete band at `spec`: every slot at its default, then Enable on and
// Shape, Frequency, Gain and Q taken from `spec` (the band's own ids; a band outside
// 0..23 converts with no parameter).
EqBandRecord makeEqBandRecord(std::int32_t band, const EqBandSpec& spec);

// dB per frequency of a band of `spec` alone (EQ on, gain scale as given,
// left channel); false when the response maths refuses (a sample rate
// outside its range, sizes that differ).
bool previewBandResponse(const EqBandSpec& spec, double sampleRate, std::span<const double> frequencies,
                         double gainScaleNormalized, std::span<float> outDb);

// The values of a band-handle drag: `parameters` as from
// EqPageModel::bandDragParameters, the pointer's travel (page units) from the
// press, fine = Shift held. Frequencies move by viewSpan * dx / 1118 (one
// drag stays inside the visible window), gains by -dy * range / (24 * 350);
// a multi-band drag moves rigidly and stops at the first band that reaches an
// end. Writes one value per parameter to `out`.
void bandDragValues(std::span<const EqDragParameter> parameters, bool multiBand, double dx, double dy, bool fine,
                    double viewStart, double viewSpan, std::int32_t displayRange, std::span<double> out);

// The Q (normalized) of a width-handle drag: the half bandwidth asinh(0.5/Q)
// follows the pointer on the log axis; sign -1 when the left handle was
// grabbed (the primary band's handle lies right of the press).
double widthDragValue(double startNormalized, std::uint32_t qId, double dx, double sign, double viewSpan);

}  // namespace tavro::ui
