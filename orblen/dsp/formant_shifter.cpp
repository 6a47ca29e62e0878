#include "orblen/dsp/formant_shifter.h"

#include "orblen/dsp/staged_fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>


namespace vask::orblen {

namespace {

double smooth01(double x) { return smoothStep(std::clamp(x, 0.0, 1.0)); }
}  // namespace

int formantFrameSize(double sampleRate) {
    int n = 256;
    if (!std::isfinite(sampleRate)) return n;
    while (0.023 * sampleRate > 1.5 * n) {
        n *= 2;
        if (n >= 4095) break;
    }
    return n;
}

int latencyForRate(double sampleRate) {
    const int n = formantFrameSize(sampleRate);
    return n + n / 4;
}

void FormantShifter::prepare(double sampleRate) {
    const int n = formantFrameSize(sampleRate);
    size_ = n;
    order_ = 0;
    while ((1 << order_) < n) ++order_;
    hop_ = n / 4;
    dryLine_.allocate(static_cast<std::size_t>(n + n / 4));
    input_.assign(static_cast<std::size_t>(2 * n), Stereo{});
    output_.assign(static_cast<std::size_t>(2 * n), OutputSlot{});
    window_.assign(n, 0.0f);
    lifter_.assign(n, 0.0f);
    power_.assign(n / 2 + 1, 0.0f);
    weight_.assign(n / 2 + 1, 0.0f);
    bitReverse_.assign(n, 0u);
    left_.assign(n, Complex{});
    right_.assign(n, Complex{});
    work_.assign(n, Complex{});
    twiddles_.assign(n / 2, Complex{});
    for (int j = 0; j < n; ++j) {
        const double angle = 2.0 * std::numbers::pi * j / n;
        window_[j] = static_cast<float>(std::sqrt(std::max(0.0, 0.5 - 0.5 * std::cos(angle))));
        if (j < n / 2) twiddles_[j] = {static_cast<float>(std::cos(angle)), static_cast<float>(-std::sin(angle))};
        if (j <= n / 2) {
            const double hz = j * sampleRate / n;
            weight_[j] = static_cast<float>(smooth01((hz - 60.0) / 180.0) * smooth01((1.0 - 2.0 * j / n) * 6.0));
        }
        const double quefrency = std::min(j, n - j) / sampleRate;
        lifter_[j] = static_cast<float>(smooth01((0.0035 - quefrency) / 0.0015));
        if (j > 0) bitReverse_[j] = (bitReverse_[j >> 1] >> 1) | (static_cast<std::uint32_t>(j & 1) << (order_ - 1));
    }
    smoothing_ = static_cast<float>(1.0 - std::exp(-1000.0 / (15.0 * sampleRate)));
    wetStep_ = static_cast<float>(1.0 / std::ceil(0.02 * sampleRate));
    reset(false);
}

void FormantShifter::reset(bool keepDry) {
    if (!keepDry) dryLine_.clear();
    ++generation_;
    active_ = false;
    writeIndex_ = readIndex_ = filled_ = 0;
    jobStep_ = 0;
    wet_ = 0.0f;
    shift_ = 0.0f;
}

Stereo FormantShifter::process(Stereo x, float requested) {
    Stereo dry = x;
    if (alignDry_) {
        dry = dryLine_.ago(dryLine_.size());
        dryLine_.write(x);
    }
    const float s = clampf(requested, -12.0f, 12.0f);
    if (size_ == 0) return dry;
    const bool wantWet = std::abs(s) > 0.001f;
    if (wantWet && !active_) {
        shift_ = s;
        active_ = true;
    }
    if (!wantWet && !active_) return dry;
    shift_ += (s - shift_) * smoothing_;

    const int n2 = 2 * size_;
    OutputSlot& slot = output_[readIndex_];
    const Stereo wetPair = slot.generation == generation_ ? slot.pair : Stereo{};
    slot.pair = {};

    if (filled_ >= size_) {
        if (jobStep_ == 0) {
            jobInput_ = (writeIndex_ + size_) % n2;
            jobOutput_ = (readIndex_ + hop_) % n2;
            shiftRatio_ = std::exp2(shift_ / 12.0f);
            peak_ = sumPower_ = sumShaped_ = 0.0f;
        }
        runStage(jobStep_);
        jobStep_ = (jobStep_ + 1) % hop_;
    }
    input_[writeIndex_] = x;
    writeIndex_ = (writeIndex_ + 1) % n2;
    readIndex_ = (readIndex_ + 1) % n2;
    filled_ = std::min(n2, filled_ + 1);

    float wet = wet_;
    if (filled_ == n2) {
        wet_ = std::clamp(wet_ + (wantWet ? wetStep_ : -wetStep_), 0.0f, 1.0f);
        wet = wet_;
        if (wet_ <= 0.0f && !wantWet) reset(alignDry_);
    } else if (!wantWet) {
        reset(alignDry_);
    }
    return dry + (wetPair - dry) * wet;
}

void FormantShifter::passDryBlock(const Stereo* in, Stereo* out, int n) {
    if (alignDry_) {
        dryLine_.delayBlock(in, out, n);
    } else if (out != in) {
        for (int i = 0; i < n; ++i) out[i] = in[i];
    }
}

void FormantShifter::fftPass(std::vector<Complex>& data, int slice, int slices, bool inverse) const {
    const long total = static_cast<long>(order_) * (size_ / 2);
    fftButterflies(data.data(), twiddles_.data(), size_, order_, slice * total / slices, (slice + 1) * total / slices,
                   inverse);
}

float FormantShifter::envelopeFactor(int bin) {
    const int half = size_ / 2;
    const int k = std::min(bin, size_ - bin);
    const float c = std::min(static_cast<float>(half), static_cast<float>(k) / shiftRatio_);
    const int f = static_cast<int>(std::floor(c));
    const float e0 = work_[f].re;
    const float e1 = work_[std::min(half, f + 1)].re;
    const float e = e0 + (e1 - e0) * (c - static_cast<float>(f));
    const float d = (e - work_[k].re) * weight_[k];
    const float r = std::exp(clampf(d, -2.3f, 2.3f));
    sumPower_ += power_[k];
    sumShaped_ += r * r * power_[k];
    return r;
}

void FormantShifter::runStage(int step) {
    const int h = hop_ / 16;
    const int stage = step / h;
    const int m = step % h;
    const int n = size_;
    const int n2 = 2 * n;
    auto part = [&](int range, int& from, int& to) {
        from = m * range / h;
        to = (m + 1) * range / h;
    };
    int from = 0, to = 0;
    switch (stage) {
        case 0:
            part(n, from, to);
            for (int j = from; j < to; ++j) {
                const Stereo in = input_[(jobInput_ + j) % n2];
                left_[bitReverse_[j]] = {window_[j] * in.left, 0.0f};
                right_[bitReverse_[j]] = {window_[j] * in.right, 0.0f};
            }
            break;
        case 1:
        case 2:
        case 3:
            fftPass(left_, m + h * (stage - 1), 3 * h, false);
            fftPass(right_, m + h * (stage - 1), 3 * h, false);
            break;
        case 4:
            part(n / 2 + 1, from, to);
            for (int j = from; j < to; ++j) {
                const float p = left_[j].re * left_[j].re + left_[j].im * left_[j].im + right_[j].re * right_[j].re +
                                right_[j].im * right_[j].im;
                power_[j] = p;
                peak_ = std::max(peak_, p);
            }
            break;
        case 5: {
            part(n, from, to);
            const float floorPower = std::max(peak_ * 1e-5f, 1e-18f);
            for (int l = from; l < to; ++l) {
                const float p = std::max(floorPower, power_[std::min(l, n - l)]);
                work_[bitReverse_[l]] = {0.5f * std::log(p), 0.0f};
            }
            break;
        }
        case 6:
        case 7:
            fftPass(work_, m + h * (stage - 6), 2 * h, true);
            break;
        case 8: {
            part(n, from, to);
            const float scale = 1.0f / static_cast<float>(n);
            for (int l = from; l < to; ++l) {
                const int r = static_cast<int>(bitReverse_[l]);
                if (l < r) {
                    const float a = work_[l].re * lifter_[l] * scale;
                    const float b = work_[r].re * lifter_[r] * scale;
                    work_[r] = {a, 0.0f};
                    work_[l] = {b, 0.0f};
                } else if (l == r) {
                    work_[l] = {work_[l].re * lifter_[l] * scale, 0.0f};
                }
            }
            break;
        }
        case 9:
        case 10:
            fftPass(work_, m + h * (stage - 9), 2 * h, false);
            break;
        case 11:
            part(n, from, to);
            for (int l = from; l < to; ++l) {
                const int r = static_cast<int>(bitReverse_[l]);
                if (l < r) {
                    const float fl = envelopeFactor(l);
                    const float fr = envelopeFactor(r);
                    const Complex ll = left_[l], lr = left_[r], rl = right_[l], rr = right_[r];
                    left_[r] = {ll.re * fl, ll.im * fl};
                    left_[l] = {lr.re * fr, lr.im * fr};
                    right_[r] = {rl.re * fl, rl.im * fl};
                    right_[l] = {rr.re * fr, rr.im * fr};
                } else if (l == r) {
                    const float f = envelopeFactor(l);
                    left_[l] = {left_[l].re * f, left_[l].im * f};
                    right_[l] = {right_[l].re * f, right_[l].im * f};
                }
            }
            break;
        case 12:
        case 13:
        case 14:
            fftPass(left_, m + h * (stage - 12), 3 * h, true);
            fftPass(right_, m + h * (stage - 12), 3 * h, true);
            break;
        case 15: {
            if (m == 0) {
                const float ratio = std::sqrt(sumPower_ / std::max(1e-18f, sumShaped_));
                gain_ = clampf(ratio, 0.125f, 8.0f) * 0.5f / static_cast<float>(n);
            }
            part(n, from, to);
            for (int l = from; l < to; ++l) {
                OutputSlot& slot = output_[(jobOutput_ + l) % n2];
                if (slot.generation != generation_) {
                    slot.pair = {};
                    slot.generation = generation_;
                }
                const float g = window_[l] * gain_;
                slot.pair.left += g * left_[l].re;
                slot.pair.right += g * right_[l].re;
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace vask::orblen
