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
    void expire(std::int64_t oldest) noexcept {
        while (count_ > 0 && entries_[front_].index < oldest) {
            front_ = (front_ + 1) & (Capacity - 1);
            --count_;
        }
    }

    // Adds a value; entries not larger than it can never be the maximum again.
    void push(std::int64_t index, double value) noexcept {
        while (count_ > 0 && entries_[(front_ + count_ - 1) & (Capacity - 1)].value <= value) --count_;
        entries_[(front_ + count_) & (Capacity - 1)] = {index, value};
        ++count_;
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
