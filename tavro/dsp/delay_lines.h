#pragma once
// Fixed-capacity delay lines of the linear-phase EQ: a push returns what was
// pushed `length` calls earlier, a zero record while fewer have been pushed,
// and the record itself when the length is 0. Sized at construction,
// nothing allocates.
#include <algorithm>
#include <cstddef>

#include "tavro/dsp/frames.h"

namespace tavro::dsp {

// The length and position shared by the delay lines.
template <std::size_t Capacity>
class DelayLinePosition {
public:
    void setLength(std::size_t length) noexcept {
        length_ = length < Capacity ? length : Capacity;
        clear();
    }
    void clear() noexcept {
        write_ = 0;
        fill_ = 0;
    }
    std::size_t length() const noexcept { return length_; }

protected:
    // The slot of this push; full is whether it holds a record `length` old.
    std::size_t slot(bool& full) noexcept {
        full = fill_ >= length_;
        if (!full) ++fill_;
        return write_;
    }
    void advance(std::size_t n) noexcept {
        write_ += n;
        if (write_ == length_) write_ = 0;
    }

    std::size_t length_ = 0;
    std::size_t write_ = 0;
    std::size_t fill_ = 0;
};

// Records of any type (the key frames).
template <typename Record, std::size_t Capacity>
class RecordDelayLine : public DelayLinePosition<Capacity> {
public:
    Record push(const Record& in) noexcept {
        if (this->length_ == 0) return in;
        bool full = false;
        const std::size_t at = this->slot(full);
        const Record out = full ? buffer_[at] : Record{};
        buffer_[at] = in;
        this->advance(1);
        return out;
    }

private:
    Record buffer_[Capacity];
};

// Stereo frames, stored as two planar channels so a run of frames moves
// with block copies.
template <std::size_t Capacity>
class StereoDelayLine : public DelayLinePosition<Capacity> {
public:
    StereoFrame push(StereoFrame in) noexcept {
        if (this->length_ == 0) return in;
        bool full = false;
        const std::size_t at = this->slot(full);
        const StereoFrame out = full ? StereoFrame{left_[at], right_[at]} : StereoFrame{};
        left_[at] = in.left;
        right_[at] = in.right;
        this->advance(1);
        return out;
    }

    // n pushes at once from planar channels; outLeft/outRight may be null
    // (results dropped), else they receive what push would return.
    void pushRun(const double* left, const double* right, double* outLeft, double* outRight, std::size_t n) noexcept {
        if (this->length_ == 0 || this->fill_ < this->length_) {  // empty or still filling: one by one
            for (std::size_t i = 0; i < n; ++i) {
                const StereoFrame r = push({left[i], right[i]});
                if (outLeft != nullptr) {
                    outLeft[i] = r.left;
                    outRight[i] = r.right;
                }
            }
            return;
        }
        std::size_t done = 0;
        while (done < n) {
            const std::size_t at = this->write_;
            const std::size_t run = std::min(n - done, this->length_ - at);
            if (outLeft != nullptr) {
                std::copy(left_ + at, left_ + at + run, outLeft + done);
                std::copy(right_ + at, right_ + at + run, outRight + done);
            }
            std::copy(left + done, left + done + run, left_ + at);
            std::copy(right + done, right + done + run, right_ + at);
            this->advance(run);
            done += run;
        }
    }

private:
    double left_[Capacity];
    double right_[Capacity];
};

}  // namespace tavro::dsp
