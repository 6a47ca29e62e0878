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
    for (ChannelSpectra& w : windows_) {
        std::fill(std::begin(w.left), std::end(w.left), 0.0);
        std::fill(std::begin(w.right), std::end(w.right), 0.0);
    }
    window_ = 0;
    delayWrapped_ = false;
    passThrough_ = true;
    blockPosition_ = 0;
    ringIndex_ = 0;
    validCount_ = 0;
    delayWriteIndex_ = 0;
}

// Call m of the next `count` returns, in pass-through mode, the delay line
// at delayWriteIndex + m (what was written `latency` calls before; zeros
// until the line has wrapped once), else the rendered block at its
// position. count <= 128 < latency, so none of these slots is overwritten
// by the inputs of the same calls before it is read.
void LinearConvolver::readOutputs(double* outLeft, double* outRight, std::size_t count) const noexcept {
    if (!passThrough_) {
        std::memcpy(outLeft, outputBlock_.left + blockPosition_, count * sizeof(double));
        std::memcpy(outRight, outputBlock_.right + blockPosition_, count * sizeof(double));
        return;
    }
    std::size_t done = 0;
    std::uint64_t at = delayWriteIndex_;
    bool wrapped = delayWrapped_;
    while (done < count) {
        const std::size_t run = std::min<std::size_t>(count - done, latency_ - at);
        if (wrapped) {
            std::memcpy(outLeft + done, delayLeft_ + at, run * sizeof(double));
            std::memcpy(outRight + done, delayRight_ + at, run * sizeof(double));
        } else {
            std::fill(outLeft + done, outLeft + done + run, 0.0);
            std::fill(outRight + done, outRight + done + run, 0.0);
        }
        done += run;
        at += run;
        if (at == latency_) {
            at = 0;
            wrapped = true;  // the slots from 0 on were written this cycle
        }
    }
}

void LinearConvolver::writeInputs(const double* left, const double* right, std::size_t count) noexcept {
    std::size_t done = 0;
    while (done < count) {
        const std::size_t run = std::min<std::size_t>(count - done, latency_ - delayWriteIndex_);
        std::memcpy(delayLeft_ + delayWriteIndex_, left + done, run * sizeof(double));
        std::memcpy(delayRight_ + delayWriteIndex_, right + done, run * sizeof(double));
        done += run;
        delayWriteIndex_ += run;
        if (delayWriteIndex_ == latency_) {
            delayWriteIndex_ = 0;
            delayWrapped_ = true;
        }
    }
    ChannelSpectra& current = windows_[window_];
    ChannelSpectra& next = windows_[1 - window_];
    convolver_detail::sanitizeSamples(left, current.left + kBlock + blockPosition_, count);
    convolver_detail::sanitizeSamples(right, current.right + kBlock + blockPosition_, count);
    std::memcpy(next.left + blockPosition_, current.left + kBlock + blockPosition_, count * sizeof(double));
    std::memcpy(next.right + blockPosition_, current.right + kBlock + blockPosition_, count * sizeof(double));
}

StereoFrame LinearConvolver::process(StereoFrame input, const FilterSet& current, const FilterSet* previous) noexcept {
    if (plan_.size() == 0) return input;
    double left = input.left;
    double right = input.right;
    processRun(&left, &right, 1, current, previous);
    return {left, right};
}

void LinearConvolver::processRun(double* left, double* right, std::size_t count, const FilterSet& current,
                                 const FilterSet* previous) noexcept {
    if (plan_.size() == 0) return;
    count = std::min(count, framesToBlockEnd());
    if (passThrough_) {  // the outputs come from the slots the inputs overwrite: read them first
        readOutputs(runOutput_.left, runOutput_.right, count);
        writeInputs(left, right, count);
        std::memcpy(left, runOutput_.left, count * sizeof(double));
        std::memcpy(right, runOutput_.right, count * sizeof(double));
    } else {
        writeInputs(left, right, count);
        readOutputs(left, right, count);
    }
    blockPosition_ += count;
    if (blockPosition_ == kBlock) {
        blockPosition_ = 0;
        processBlock(current, previous);
    }
}

void LinearConvolver::processBlock(const FilterSet& current, const FilterSet* previous) noexcept {
    ChannelSpectra& window = windows_[window_];
    if (plan_.size() == kLinearSpectrumSize) {
        plan_.forwardReal(window.left, fftScratch_);
        plan_.forwardReal(window.right, fftScratch_);
        for (std::size_t c = 0; c < kSpectrumChunks; ++c) {
            convolver_detail::toSpectrumValues(window.left + c * kSpectrumChunk,
                                               inputSpectra_.data[0][c][ringIndex_], kSpectrumChunk);
            convolver_detail::toSpectrumValues(window.right + c * kSpectrumChunk,
                                               inputSpectra_.data[1][c][ringIndex_], kSpectrumChunk);
        }
    }
    window_ = 1 - window_;
    validCount_ = std::min<std::uint64_t>(validCount_ + 1, partitions_);

    const bool fade = previous != nullptr && previous != &current;
    if (current.passThrough && (!fade || previous->passThrough)) {
        passThrough_ = true;
    } else {
        passThrough_ = false;
        renderBlock(current, outputBlock_.left, outputBlock_.right);
        if (fade) {
            renderBlock(*previous, fadeBlock_.left, fadeBlock_.right);
            outputBlock_.left[0] = fadeBlock_.left[0];
            outputBlock_.right[0] = fadeBlock_.right[0];
            for (std::size_t i = 1; i + 1 < kBlock; ++i) {
                const double t = static_cast<double>(i) / 127.0;
                outputBlock_.left[i] = fadeBlock_.left[i] + t * (outputBlock_.left[i] - fadeBlock_.left[i]);
                outputBlock_.right[i] = fadeBlock_.right[i] + t * (outputBlock_.right[i] - fadeBlock_.right[i]);
            }
        }
    }
    ringIndex_ = (ringIndex_ + 1) % partitions_;
}

void LinearConvolver::accumulate(const FilterSet& set, int outputChannel, SpectrumValue* acc) noexcept {
    const SpectrumValue* filters[2 * kLinearMaxPartitions];
    const SpectrumValue* inputs[2 * kLinearMaxPartitions];
    std::size_t count = 0;
    std::uint64_t j = ringIndex_;
    for (std::uint64_t p = 0; p < validCount_; ++p) {
        for (int input = 0; input < 2; ++input) {
            const int entry = 2 * outputChannel + input;
            if (set.nonZero[p][entry] == 0) continue;
            filters[count] = set.spectrum(p, entry);
            inputs[count] = inputSpectra_.slot(input, j);
            ++count;
        }
        j = j == 0 ? partitions_ - 1 : j - 1;
    }
    convolver_detail::accumulateProducts(acc, filters, inputs, count, FilterSet::kChunkStride);
}

void LinearConvolver::accumulateShared(const FilterSet& set, SpectrumValue* accLeft,
                                       SpectrumValue* accRight) noexcept {
    const SpectrumValue* filters[kLinearMaxPartitions];
    const SpectrumValue* left[kLinearMaxPartitions];
    const SpectrumValue* right[kLinearMaxPartitions];
    std::size_t count = 0;
    std::uint64_t j = ringIndex_;
    for (std::uint64_t p = 0; p < validCount_; ++p) {
        if (set.nonZero[p][0] != 0) {
            filters[count] = set.spectrum(p, 0);
            left[count] = inputSpectra_.slot(0, j);
            right[count] = inputSpectra_.slot(1, j);
            ++count;
        }
        j = j == 0 ? partitions_ - 1 : j - 1;
    }
    convolver_detail::accumulateSharedProducts(accLeft, accRight, filters, left, right, count,
                                               FilterSet::kChunkStride);
}

// The inverse real FFT without its 2/N pass: the filter spectra carry that
// factor (FilterSet), and scaling by a power of two is exact either way.
void LinearConvolver::inverseTransform(double* spectrum) noexcept {
    const double c = spectrum[0];
    const double d = spectrum[1];
    spectrum[0] = (c + d) * 0.5;
    spectrum[1] = (c - d) * 0.5;
    plan_.realInverse(spectrum);
    plan_.complexInverse(spectrum, fftScratch_);
}

void LinearConvolver::renderBlock(const FilterSet& set, double* outLeft, double* outRight) noexcept {
    if (set.passThrough) {
        // what readOutputs would give for the next 128 calls, with the inputs
        // of those calls written in between: position w + i - latency once
        // w + i passes the end (written this cycle), else w + i when wrapped
        const std::uint64_t w = delayWriteIndex_;
        const std::uint64_t length = latency_;
        for (std::uint64_t i = 0; i < kBlock; ++i) {
            if (i >= length - w) {
                outLeft[i] = delayLeft_[w + i - length];
                outRight[i] = delayRight_[w + i - length];
            } else if (delayWrapped_) {
                outLeft[i] = delayLeft_[w + i];
                outRight[i] = delayRight_[w + i];
            } else {
                outLeft[i] = 0.0;
                outRight[i] = 0.0;
            }
        }
        return;
    }
    if (set.sharedDiagonal) {
        accumulateShared(set, products_.left, products_.right);
    } else {
        accumulate(set, 0, products_.left);
        accumulate(set, 1, products_.right);
    }
    double* accL = accumulators_.left;
    double* accR = accumulators_.right;
    convolver_detail::fromSpectrumValues(products_.left, accL, kLinearSpectrumSize);
    convolver_detail::fromSpectrumValues(products_.right, accR, kLinearSpectrumSize);
    if (plan_.size() == kLinearSpectrumSize) {
        inverseTransform(accL);
        inverseTransform(accR);
    }
    std::memcpy(outLeft, accL + kBlock, kBlock * sizeof(double));
    std::memcpy(outRight, accR + kBlock, kBlock * sizeof(double));
}

}  // namespace tavro::dsp
