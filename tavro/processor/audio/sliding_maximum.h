#pragma once
// The largest value of the last few samples, O(1) amortized per sample: a
// fixed ring of (sample index, value) pairs kept in falling order, the
// oldest in front. Capacity must be a power of two at least as long as the
// window.
#include <cstdint>

namespace tavro::vst3 {

template <int Capacity>
class SlidingMaximum {
    static_assert((Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    void clear() noexcept { front_ = count_ = 0; }

    // Drops every entry older than `oldest`.
    // (front and count in locals: the compiler keeps them in registers
    // instead of storing them on every step)
    void expire(std::int64_t oldest) noexcept {
        int front = front_;
        int count = count_;
        while (count > 0 && entries_[front].index < oldest) {
            front = (front + 1) & (Capacity - 1);
            --count;
        }
        front_ = front;
        count_ = count;
    }

    // Adds a value; entries not larger than it can never be the maximum again.
    void push(std::int64_t index, double value) noexcept {
        int count = count_;
        while (count > 0 && entries_[(front_ + count - 1) & (Capacity - 1)].value <= value) --count;
        entries_[(front_ + count) & (Capacity - 1)] = {index, value};
        count_ = count + 1;
    }

    // 0 when empty.
    double maximum() const noexcept { return count_ > 0 ? entries_[front_].value : 0.0; }

private:
    struct Entry {
        std::int64_t index;
        double value;
    };
    Entry entries_[Capacity] = {};
    int front_ = 0;
    int count_ = 0;
};

}  // namespace tavro::vst3
