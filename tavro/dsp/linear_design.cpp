#include "tavro/dsp/linear_design.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "tavro/dsp/numeric_bounds.h"

namespace tavro::dsp {

namespace {

using numeric::kPi;

void fillContext(LinearDesignContext& c, int resolution) noexcept {
    const LinearResolutionSizes sizes = linearResolutionSizes(resolution);
    const std::size_t n = sizes.halfLength;
    const std::size_t grid = sizes.gridSize;
    c.plan.configure(grid);
    for (std::size_t j = 1; j < n; ++j) {
        const double t = kPi * static_cast<double>(j) / static_cast<double>(n);
        c.window[j] = 0.42 + 0.5 * std::cos(t) + 0.08 * std::cos(2.0 * t);
    }
    for (std::size_t k = 0; k <= grid / 2; ++k)
        c.prewarp[k] = std::tan(kPi * static_cast<double>(k) / static_cast<double>(grid));
    c.halfLength = n;
    c.lastBin = grid / 2;
}

// One context per resolution in static storage; the function-local flag
// makes the first caller build it and every other wait until it is whole.
template <int Resolution>
const LinearDesignContext& contextOf() noexcept {
    static LinearDesignContext storage;
    static const bool built = (fillContext(storage, Resolution), true);
    (void)built;
    return storage;
}

bool inUse(const BandDesign& d) noexcept { return !d.isIdentity(); }

}  // namespace

const LinearDesignContext& linearDesignContext(int resolution) noexcept {
    if (resolution == 0) return contextOf<0>();
    if (resolution == 2) return contextOf<2>();
    return contextOf<1>();
}

const FftPlan<256>& linearPartitionPlan() noexcept {
    static FftPlan<256> plan;
    static const bool built = plan.configure(kLinearSpectrumSize);
    (void)built;
    return plan;
}

void LinearFirMatrix::setFlat(double gain, std::size_t bandCount) noexcept {
    flat = bandCount == 0 && gain == 1.0;
    if (bandCount != 0) return;
    const LinearResolutionSizes sizes = linearResolutionSizes(resolution);
    for (auto& row : rows) std::fill(row, row + sizes.taps, 0.0);
    rows[0][sizes.halfLength] = gain;
    rows[3][sizes.halfLength] = gain;
}

double collectLinearBands(const ParameterValues& values, BandDesign* designs, double sampleRate,
                          unsigned channels) noexcept {
    if (plainValue(values, params::ids::kEqStage) == 0.0) return 1.0;
    for (int b = 0; b < static_cast<int>(params::kBandCount); ++b) {
        if (static_cast<int>(bandPlainValue(values, b, band_slot::kShape)) == static_cast<int>(BandShape::AllPass))
            continue;
        const BandDesign d = designBand(values, b, sampleRate, false, true, 0.0);
        if (inUse(d) && (channels == 2 || d.route == static_cast<std::int32_t>(BandRoute::Stereo))) designs[b] = d;
    }
    return std::pow(10.0, plainValue(values, params::ids::kEqTrim) * 0.05);
}

double bandMagnitude(const BandDesign& design, double w) noexcept {
    if (design.brickwallMode != 0) {
        if (w == design.brickwallG) return 0.5;
        return (w < design.brickwallG) != (design.brickwallMode == 1) ? 1.0 : 0.0;
    }
    const std::complex<double> h = evaluateBandResponse(design, w);
    return std::hypot(h.real(), h.imag());
}

void applyRouteMagnitude(BandRoute route, double o, double r[4]) noexcept {
    switch (route) {
        case BandRoute::Stereo:
            for (int i = 0; i < 4; ++i) r[i] *= o;
            break;
        case BandRoute::Left:
            r[0] *= o;
            r[1] *= o;
            break;
        case BandRoute::Right:
            r[2] *= o;
            r[3] *= o;
            break;
        case BandRoute::Mid:
        case BandRoute::Side: {
            const double u = (o + 1.0) * 0.5;
            const double v = route == BandRoute::Mid ? (o - 1.0) * 0.5 : (1.0 - o) * 0.5;
            const double r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3];
            r[0] = u * r0 + v * r2;
            r[1] = u * r1 + v * r3;
            r[2] = u * r2 + v * r0;
            r[3] = u * r3 + v * r1;
            break;
        }
    }
}

void linearMagnitudeMatrix(const BandDesign* const* kept, std::size_t count, double w, double gain,
                           double r[4]) noexcept {
    r[0] = 1.0;
    r[1] = 0.0;
    r[2] = 0.0;
    r[3] = 1.0;
    for (std::size_t b = 0; b < count; ++b)
        applyRouteMagnitude(static_cast<BandRoute>(kept[b]->route), bandMagnitude(*kept[b], w), r);
    for (int i = 0; i < 4; ++i) r[i] *= gain;
}

// In place: the row's magnitudes m[0..N/2] become the packed zero-phase
// spectrum (expanded from the top so nothing is read after it is
// overwritten), the inverse FFT gives x[0..N-1], the symmetric fold
// (x[j] + x[N - j]) / 2 lands in x[0..n-1], and the windowed taps are
// written to the upper half first and mirrored into the lower half.
void magnitudeToLinearPhaseFir(double* row, const LinearDesignContext& context,
                               FftScratch<kLinearMaxGridSize>* scratch) noexcept {
    const std::size_t grid = static_cast<std::size_t>(context.lastBin) * 2;
    const std::size_t n = static_cast<std::size_t>(context.halfLength);
    const double nyquist = row[grid / 2];
    for (std::size_t k = grid / 2 - 1; k >= 1; --k) {
        row[2 * k] = row[k];
        row[2 * k + 1] = 0.0;
    }
    row[1] = nyquist;
    if (scratch != nullptr) context.plan.inverseReal(row, *scratch);
    else context.plan.inverseReal(row);
    for (std::size_t j = 1; j < n; ++j) row[j] = (row[j] + row[grid - j]) * 0.5;
    const double centre = row[0];
    for (std::size_t j = n - 1; j >= 1; --j) row[n + j] = context.window[j] * row[j];
    row[n] = centre;
    for (std::size_t j = 1; j < n; ++j) row[n - j] = row[n + j];
    row[0] = 0.0;
    row[2 * n] = 0.0;
}

bool designLinearEqMagnitudes(const ParameterValues& values, double sampleRate, unsigned channels,
                              LinearFirMatrix& matrix, int resolution) noexcept {
    if (!(sampleRate >= 8000.0 && sampleRate <= 384000.0)) return false;
    if (channels != 1 && channels != 2) return false;
    if (!allValuesNormalized(values)) return false;

    BandDesign* designs = matrix.bands;
    BandDesign::constructN(designs, params::kBandCount);
    const double gain = collectLinearBands(values, designs, sampleRate, channels);
    const BandDesign* kept[params::kBandCount];
    std::size_t count = 0;
    for (std::size_t b = 0; b < params::kBandCount; ++b)
        if (inUse(designs[b])) kept[count++] = &designs[b];

    matrix.resolution = resolution;
    matrix.setFlat(gain, count);
    if (count == 0) return true;

    const LinearDesignContext& context = linearDesignContext(resolution);
    for (std::size_t k = 0; k <= context.lastBin; ++k) {
        double r[4];
        linearMagnitudeMatrix(kept, count, context.prewarp[k], gain, r);
        for (int i = 0; i < 4; ++i) matrix.rows[i][k] = r[i];
    }
    for (auto& row : matrix.rows) magnitudeToLinearPhaseFir(row, context, &matrix.fftScratch);
    return true;
}

void FilterSet::readSpectrum(std::size_t p, int k, double* out) const noexcept {
    for (std::size_t c = 0; c < kSpectrumChunks; ++c)
        std::copy(spectra[k][c][p], spectra[k][c][p] + kSpectrumChunk, out + c * kSpectrumChunk);
}

bool FilterSet::writeSpectrum(std::size_t p, int k, const double* in) noexcept {
    constexpr double kLargest = std::numeric_limits<SpectrumValue>::max();
    for (std::size_t i = 0; i < kLinearSpectrumSize; ++i)
        if (!(std::abs(in[i]) <= kLargest)) return false;
    for (std::size_t c = 0; c < kSpectrumChunks; ++c)
        for (std::size_t i = 0; i < kSpectrumChunk; ++i)
            spectra[k][c][p][i] = static_cast<SpectrumValue>(in[c * kSpectrumChunk + i]);
    return true;
}

bool buildLinearFilters(const LinearFirMatrix& matrix, FilterSet& target) noexcept {
    const LinearResolutionSizes sizes = linearResolutionSizes(matrix.resolution);
    const std::size_t taps = sizes.taps;
    const std::size_t centre = sizes.halfLength;

    bool unitDelay = true;
    bool sharedDiagonal = true;
    for (int k = 0; k < 4; ++k) {
        const double* row = matrix.rows[k];
        for (std::size_t t = 0; t < taps; ++t) {
            if (!std::isfinite(row[t])) return false;
            const double expected = (t == centre && (k == 0 || k == 3)) ? 1.0 : 0.0;
            if (row[t] != expected) unitDelay = false;
            if ((k == 1 || k == 2) && row[t] != 0.0) sharedDiagonal = false;
            if (k == 3 && row[t] != matrix.rows[0][t]) sharedDiagonal = false;
        }
    }
    if (unitDelay) {
        target.passThrough = true;
        return true;
    }

    const FftPlan<256>& plan = linearPartitionPlan();
    if (plan.size() != kLinearSpectrumSize) return false;
    target.passThrough = false;
    target.sharedDiagonal = false;
    alignas(64) double spectrum[kLinearSpectrumSize];
    for (std::size_t p = 0; p < sizes.partitions; ++p) {
        const std::size_t start = kLinearPartitionSize * p;
        const std::size_t length = std::min(taps - start, kLinearPartitionSize);
        for (int k = 0; k < 4; ++k) {
            target.nonZero[p][k] = 0;
            const double* taps0 = matrix.rows[k] + start;
            if (std::all_of(taps0, taps0 + length, [](double t) { return t == 0.0; })) continue;
            std::copy(taps0, taps0 + length, spectrum);
            std::fill(spectrum + length, spectrum + kLinearSpectrumSize, 0.0);
            plan.forwardReal(spectrum);
            for (std::size_t i = 0; i < kLinearSpectrumSize; ++i) {
                if (!std::isfinite(spectrum[i])) return false;
                spectrum[i] *= kFilterSpectrumScale;
            }
            if (!target.writeSpectrum(p, k, spectrum)) return false;
            target.nonZero[p][k] = 1;
        }
    }
    target.sharedDiagonal = sharedDiagonal;
    return true;
}

}  // namespace tavro::dsp
