#pragma once
// Delay lines shared by the delay, reverb, mod and time/pitch kernels, and the
// crossfading reader that changes a delay time without gliding the pitch.
// Storage is sized in allocate() (prepare time only); clear() keeps the
// stored values but makes every reader treat them as silence.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "orblen/dsp/stereo.h"

namespace vask::orblen {

// n steps of a ring of data.size() values that delays by its size: out[i]
// is the value stored at the write position (`fill` while fewer than
// size() values have been stored), then in[i] is stored there and the
// position moves on. in and out may be the same array.
template <typename T>
void ringExchange(std::vector<T>& data, std::size_t& index, std::size_t& filled, const T* in, T* out, int n,
                  const T& fill) {
    const std::size_t size = data.size();
    if (size == 0) {
        for (int i = 0; i < n; ++i) out[i] = fill;
        return;
    }
    std::size_t done = 0;
    const auto total = static_cast<std::size_t>(n);
    while (done < total) {
        // A run up to the end of the storage, all full or all filling.
        std::size_t run = std::min(total - done, size - index);
        if (filled < size) run = std::min(run, size - filled);
        T* slot = data.data() + index;
        if (filled == size) {
            if constexpr (std::is_same_v<T, Stereo>) {
                exchangePairs(in + done, out + done, slot, run);
            } else {
                for (std::size_t i = 0; i < run; ++i) {
                    const T x = in[done + i];
                    out[done + i] = slot[i];
                    slot[i] = x;
                }
            }
        } else {
            for (std::size_t i = 0; i < run; ++i) {
                slot[i] = in[done + i];
                out[done + i] = fill;
            }
            filled += run;
        }
        index += run;
        if (index == size) index = 0;
        done += run;
    }
}

class StereoDelayLine {
public:
    void allocate(std::size_t size) {
        data_.assign(size, Stereo{});
        clear();
    }
    void clear() {
        index_ = 0;
        filled_ = 0;
    }
    bool hasStorage() const { return !data_.empty(); }
    std::size_t size() const { return data_.size(); }
    std::size_t filled() const { return filled_; }

    void write(Stereo pair) {
        if (data_.empty()) return;
        data_[index_] = pair;
        if (++index_ == data_.size()) index_ = 0;
        if (filled_ < data_.size()) ++filled_;
    }

    // n writes of in[0..n), the same as n calls of write().
    void writeBlock(const Stereo* in, int n) {
        const std::size_t size = data_.size();
        if (size == 0) return;
        std::size_t done = 0;
        const auto total = static_cast<std::size_t>(n);
        while (done < total) {
            const std::size_t run = std::min(total - done, size - index_);
            std::copy_n(in + done, run, data_.begin() + static_cast<std::ptrdiff_t>(index_));
            index_ += run;
            if (index_ == size) index_ = 0;
            filled_ = std::min(size, filled_ + run);
            done += run;
        }
    }

    // A delay of exactly size() samples over a block: out[i] is the pair
    // size() writes before in[i] (silence while the line fills), the same
    // as n times {out = ago(size()); write(in)}. in and out may be the same.
    void delayBlock(const Stereo* in, Stereo* out, int n) { ringExchange(data_, index_, filled_, in, out, n, Stereo{}); }

    // n writes that store again what each position holds (a full line whose
    // pairs are all the same): only the write index moves.
    void advance(int n) {
        if (!data_.empty()) index_ = (index_ + static_cast<std::size_t>(n)) % data_.size();
    }

    // The pair written n writes ago (n = 1 is the newest); silence when
    // n is 0 or beyond the filled count.
    Stereo ago(std::size_t n) const {
        if (n == 0 || n > filled_ || n > data_.size()) return {};
        std::size_t pos = index_ >= n ? index_ - n : index_ + data_.size() - n;
        return data_[pos];
    }

    // Fractional read: the delay is clamped to 1 .. size - 1; positions past
    // the filled count are silence.
    Stereo read(double delay) const {
        if (data_.size() < 2) return {};
        const double top = static_cast<double>(data_.size() - 1);
        if (!(delay >= 1.0)) delay = 1.0;
        if (delay > top) delay = top;
        const double whole = std::floor(delay);
        const auto n = static_cast<std::size_t>(whole);
        const float f = static_cast<float>(delay - whole);
        if (n > filled_) return {};
        const Stereo a = ago(n);
        const Stereo b = ago(n + 1);
        return {a.left + (b.left - a.left) * f, a.right + (b.right - a.right) * f};
    }

private:
    std::vector<Stereo> data_;
    std::size_t index_ = 0;
    std::size_t filled_ = 0;
};

// One float per position, read at its full length (the value about to be
// overwritten); used by the reverb's allpasses and feedback lines.
class MonoDelayLine {
public:
    void allocate(std::size_t size) {
        data_.assign(size, 0.0f);
        clear();
    }
    void clear() {
        index_ = 0;
        filled_ = 0;
    }
    std::size_t size() const { return data_.size(); }
    // The value at the current index, 0 until the line was filled once.
    float oldest() const { return filled_ == data_.size() && !data_.empty() ? data_[index_] : 0.0f; }
    void write(float value) {
        if (data_.empty()) return;
        data_[index_] = value;
        if (++index_ == data_.size()) index_ = 0;
        if (filled_ < data_.size()) ++filled_;
    }

private:
    std::vector<float> data_;
    std::size_t index_ = 0;
    std::size_t filled_ = 0;
};

// Reads a delay line at a requested time. A change of more than 0.05 samples
// crossfades between the old and the new fixed tap over 20 ms; requests made
// during a crossfade wait for it to end.
class DelayTimeReader {
public:
    void setSampleRate(double sampleRate) { step_ = static_cast<float>(1.0 / std::ceil(0.02 * sampleRate)); }
    void reset() {
        initialised_ = false;
        progress_ = 1.0f;
    }
    bool crossfading() const { return progress_ < 1.0f; }
    float targetDelay() const { return toDelay_; }

    Stereo read(const StereoDelayLine& line, Stereo input, float requested) {
        if (!initialised_) {
            fromDelay_ = toDelay_ = requested;
            initialised_ = true;
        } else if (progress_ >= 1.0f && std::abs(requested - toDelay_) > 0.05f) {
            fromDelay_ = toDelay_;
            toDelay_ = requested;
            progress_ = 0.0f;
        }
        const Stereo fresh = tap(line, input, toDelay_);
        if (progress_ >= 1.0f) return fresh;
        const Stereo old = tap(line, input, fromDelay_);
        const float p = progress_;
        const float h = 3.0f * p * p - 2.0f * p * p * p;
        progress_ = std::min(1.0f, progress_ + step_);
        return old + (fresh - old) * h;
    }

private:
    static Stereo tap(const StereoDelayLine& line, Stereo input, float delay) {
        if (delay < 1.0f) return input + (line.ago(1) - input) * delay;
        return line.read(delay);
    }

    float fromDelay_ = 0.0f;
    float toDelay_ = 0.0f;
    float progress_ = 1.0f;
    float step_ = 1.0f / 960.0f;
    bool initialised_ = false;
};

}  // namespace vask::orblen
