#include "tavro/processor/reference/level_match.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tavro/processor/reference/exact_accumulator.h"

namespace tavro::vst3 {

namespace {

constexpr double kLargestSquarableSample = 1.329227995784916e36;  // 2^120: squares stay finite as floats' products

// Neumaier's compensated addition: sum + compensation is exact to twice the precision.
void compensatedAdd(double& sum, double& compensation, double x) noexcept {
    const double t = sum + x;
    compensation += std::fabs(sum) >= std::fabs(x) ? (sum - t) + x : (x - t) + sum;
    sum = t;
}

std::uint64_t bitsOf(double x) noexcept { return std::bit_cast<std::uint64_t>(x); }
double doubleOf(std::uint64_t bits) noexcept { return std::bit_cast<double>(bits); }

}  // namespace

void LevelMatchAnalyzer::accumulate(const dsp::StereoFrame& first, const dsp::StereoFrame& a) noexcept {
    // In mono the left sample stands for both channels.
    const double firstRight = unit_.stereo ? first.right : first.left;
    const double aRight = unit_.stereo ? a.right : a.left;
    for (const double x : {first.left, firstRight, a.left, aRight})
        if (!(std::fabs(x) <= kLargestSquarableSample)) return;
    // As floats: each product below has at most 48 significant bits and is exact.
    const double f0 = static_cast<float>(first.left);
    const double f1 = static_cast<float>(firstRight);
    const double a0 = static_cast<float>(a.left);
    const double a1 = static_cast<float>(aRight);
    compensatedAdd(unit_.energyB, unit_.energyBCompensation, f0 * f0 + f1 * f1);
    compensatedAdd(unit_.energyA, unit_.energyACompensation, a0 * a0 + a1 * a1);
    ExactAccumulator cross(unit_.analysis);
    cross.add(f0 * a0);
    cross.add(f1 * a1);
}

void LevelMatchAnalyzer::closeWindow() noexcept {
    ExactAccumulator cross(unit_.analysis);
    const std::uint64_t samples = cross.additions() / 2;
    double energyFirst = 0.0;
    double energyA = 0.0;
    double crossTerm = 0.0;
    if (samples != 0) {
        const double n = static_cast<double>(samples);
        energyFirst = 0.5 * (unit_.energyB + unit_.energyBCompensation) / n;
        energyA = 0.5 * (unit_.energyA + unit_.energyACompensation) / n;
        crossTerm = 0.5 * cross.value() / n;
    }
    const bool valid = 2 * samples >= unit_.blockLength;
    if (!valid || std::min(energyFirst, energyA) < kQuietEnergy)
        unit_.quietBlocks = std::min(unit_.quietBlocks + 1, kQuietLimit);
    else
        unit_.quietBlocks = 0;
    unit_.history[unit_.blocksMeasured % kHistory] = {samples, bitsOf(energyFirst), bitsOf(energyA), bitsOf(crossTerm)};
    ++unit_.blocksMeasured;

    double weight = 0.0;
    double sumFirst = 0.0;
    double sumA = 0.0;
    std::uint64_t windows = 0;
    for (const auto& entry : unit_.history) {
        if (entry[0] == 0) continue;
        const double n = static_cast<double>(entry[0]);
        weight += n;
        sumFirst += n * doubleOf(entry[1]);
        sumA += n * doubleOf(entry[2]);
        ++windows;
    }
    const double meanFirst = weight > 0.0 ? sumFirst / weight : 0.0;
    const double meanA = weight > 0.0 ? sumA / weight : 0.0;
    const double needed = unit_.results.valid ? kQuietEnergy : kMatchEnergy;
    const bool match = valid && windows > 2 && unit_.quietBlocks < kQuietLimit && std::min(meanFirst, meanA) >= needed;
    double h = 0.0;
    if (match) {
        const double ratio = std::sqrt(std::min(meanFirst, meanA) / std::max(meanFirst, meanA));
        h = 1.0 - std::max(ratio, kLargestRatio);
        if (meanA < meanFirst) h = -h;  // positive when A is the louder
    }
    unit_.results = {meanA, meanFirst, windows, match};
    unit_.matchGain = static_cast<float>(h);
    if (unit_.request.match) unit_.matchOffset.setTarget(unit_.matchGain, unit_.matchRampLength);

    unit_.energyB = unit_.energyBCompensation = unit_.energyA = unit_.energyACompensation = 0.0;
    cross.clear();
    unit_.blockCount = 0;
}

void LevelMatchAnalyzer::process(const dsp::StereoFrame& first, const dsp::StereoFrame& a) noexcept {
    if (!unit_.prepared || unit_.idle) return;
    if (unit_.request.engaged) {
        accumulate(first, a);
        if (++unit_.blockCount >= unit_.blockLength) closeWindow();
    }
    const double d = unit_.matchOffset.advance();
    unit_.gainB = d < 0.0 ? 1.0 + d : 1.0;
    unit_.gainA = d > 0.0 ? 1.0 - d : 1.0;
    unit_.mix.advance();
    unit_.mixShaped = dsp::smoothstep(unit_.mix.current);
    if (!unit_.request.engaged && unit_.mix.current == 0.0f && !unit_.mix.moving() &&
        unit_.matchOffset.current == 0.0f && !unit_.matchOffset.moving())
        unit_.idle = true;
}

}  // namespace tavro::vst3
