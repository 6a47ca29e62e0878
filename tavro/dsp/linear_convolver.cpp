#include "tavro/dsp/linear_convolver.h"

#include <algorithm>
#include <cstring>

namespace tavro::dsp {

bool LinearConvolver::configure(int resolution) noexcept {
    if (!plan_.configure(kLinearSpectrumSize)) return false;
    const LinearResolutionSizes sizes = linearResolutionSizes(resolution);
    partitions_ = sizes.partitions;
    latency_ = sizes.latency;
    reset();
    return true;
}

void LinearConvolver::reset() noexcept {
    std::fill(std::begin(inputWindow_.left), std::end(inputWindow_.left), 0.0);
    std::fill(std::begin(inputWindow_.right), std::end(inputWindow_.right), 0.0);
    delayWrapped_ = false;
    passThrough_ = true;
    blockPosition_ = 0;
    ringIndex_ = 0;
    validCount_ = 0;
    delayWriteIndex_ = 0;
}

inline void LinearConvolver::writeInput(StereoFrame input) noexcept {
    delay_[delayWriteIndex_] = input;
    if (++delayWriteIndex_ == latency_) {
        delayWriteIndex_ = 0;
        delayWrapped_ = true;
    }
    inputWindow_.left[kBlock + blockPosition_] = sanitizeSample(input.left);
    inputWindow_.right[kBlock + blockPosition_] = sanitizeSample(input.right);
}

StereoFrame LinearConvolver::process(StereoFrame input, const FilterSet& current, const FilterSet* previous) noexcept {
    if (plan_.size() == 0) return input;
    StereoFrame out;
    if (passThrough_) out = delayWrapped_ ? delay_[delayWriteIndex_] : StereoFrame{};
    else out = outputBlock_[blockPosition_];
    writeInput(input);
    if (++blockPosition_ == kBlock) {
        blockPosition_ = 0;
        processBlock(current, previous);
    }
    return out;
}

void LinearConvolver::processRun(double* left, double* right, std::size_t count, const FilterSet& current,
                                 const FilterSet* previous) noexcept {
    if (plan_.size() == 0) return;
    count = std::min(count, framesToBlockEnd());
    for (std::size_t i = 0; i < count; ++i) {
        StereoFrame out;
        if (passThrough_) out = delayWrapped_ ? delay_[delayWriteIndex_] : StereoFrame{};
        else out = outputBlock_[blockPosition_];
        writeInput({left[i], right[i]});
        ++blockPosition_;
        left[i] = out.left;
        right[i] = out.right;
    }
    if (blockPosition_ == kBlock) {
        blockPosition_ = 0;
        processBlock(current, previous);
    }
}

void LinearConvolver::processBlock(const FilterSet& current, const FilterSet* previous) noexcept {
    if (plan_.size() == kLinearSpectrumSize) {
        ChannelSpectra& slot = inputSpectra_[ringIndex_];
        std::memcpy(slot.left, inputWindow_.left, sizeof slot.left);
        std::memcpy(slot.right, inputWindow_.right, sizeof slot.right);
        plan_.forwardReal(slot.left, fftScratch_);
        plan_.forwardReal(slot.right, fftScratch_);
    }
    std::memcpy(inputWindow_.left, inputWindow_.left + kBlock, kBlock * sizeof(double));
    std::memcpy(inputWindow_.right, inputWindow_.right + kBlock, kBlock * sizeof(double));
    validCount_ = std::min<std::uint64_t>(validCount_ + 1, partitions_);

    const bool fade = previous != nullptr && previous != &current;
    if (current.passThrough && (!fade || previous->passThrough)) {
        passThrough_ = true;
    } else {
        passThrough_ = false;
        renderBlock(current, outputBlock_);
        if (fade) {
            renderBlock(*previous, fadeBlock_);
            outputBlock_[0] = fadeBlock_[0];
            for (std::size_t i = 1; i + 1 < kBlock; ++i) {
                const double t = static_cast<double>(i) / 127.0;
                StereoFrame& o = outputBlock_[i];
                const StereoFrame& p = fadeBlock_[i];
                o.left = p.left + t * (o.left - p.left);
                o.right = p.right + t * (o.right - p.right);
            }
        }
    }
    ringIndex_ = (ringIndex_ + 1) % partitions_;
}

void LinearConvolver::accumulate(const FilterSet& set, int outputChannel, double* acc) noexcept {
    const double* filters[2 * kLinearMaxPartitions];
    const double* inputs[2 * kLinearMaxPartitions];
    std::size_t count = 0;
    std::uint64_t j = ringIndex_;
    for (std::uint64_t p = 0; p < validCount_; ++p) {
        const FilterPartition& partition = set.partitions[p];
        for (int input = 0; input < 2; ++input) {
            const int entry = 2 * outputChannel + input;
            if (partition.nonZero[entry] == 0) continue;
            filters[count] = partition.spectra[entry];
            inputs[count] = input == 0 ? inputSpectra_[j].left : inputSpectra_[j].right;
            ++count;
        }
        j = j == 0 ? partitions_ - 1 : j - 1;
    }
    convolver_detail::accumulateProducts(acc, filters, inputs, count);
}

void LinearConvolver::accumulateShared(const FilterSet& set, double* accLeft, double* accRight) noexcept {
    const double* filters[kLinearMaxPartitions];
    const double* left[kLinearMaxPartitions];
    const double* right[kLinearMaxPartitions];
    std::size_t count = 0;
    std::uint64_t j = ringIndex_;
    for (std::uint64_t p = 0; p < validCount_; ++p) {
        const FilterPartition& partition = set.partitions[p];
        if (partition.nonZero[0] != 0) {
            filters[count] = partition.spectra[0];
            left[count] = inputSpectra_[j].left;
            right[count] = inputSpectra_[j].right;
            ++count;
        }
        j = j == 0 ? partitions_ - 1 : j - 1;
    }
    convolver_detail::accumulateSharedProducts(accLeft, accRight, filters, left, right, count);
}

void LinearConvolver::renderBlock(const FilterSet& set, StereoFrame* out) noexcept {
    if (set.passThrough) {
        const std::uint64_t w = delayWriteIndex_;
        const std::uint64_t length = latency_;
        for (std::uint64_t i = 0; i < kBlock; ++i) {
            if (i >= length - w) out[i] = delay_[w + i - length];
            else if (delayWrapped_) out[i] = delay_[w + i];
            else out[i] = StereoFrame{};
        }
        return;
    }
    double* accL = accumulators_.left;
    double* accR = accumulators_.right;
    if (set.sharedDiagonal) accumulateShared(set, accL, accR);
    else {
        accumulate(set, 0, accL);
        accumulate(set, 1, accR);
    }
    if (plan_.size() == kLinearSpectrumSize) {
        plan_.inverseReal(accL, fftScratch_);
        plan_.inverseReal(accR, fftScratch_);
    }
    for (std::size_t i = 0; i < kBlock; ++i) out[i] = {accL[kBlock + i], accR[kBlock + i]};
}

}  // namespace tavro::dsp
