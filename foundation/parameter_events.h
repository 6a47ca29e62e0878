#pragma once
// Fixed-capacity list of timed parameter changes, filled on the audio thread
// from the host's parameter queues and sorted once per block so a consumer
// meets the changes in time order and, at one sample position, in the order
// they were read from the host. Plain value type; no allocation, no locks.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace vask::core {

struct ParameterEvent {
    std::int32_t sampleOffset;  // position within the block
    std::int32_t index;         // model index
    std::uint64_t arrival;      // list count when added: unique, increasing in read order
    float value;                // cleaned normalized value 0..1
};

// Only events[0, count) are ever read. The array is left unwritten on
// construction: a list lives on the audio thread's stack for one block,
// and clearing a thousand events there every block costs more than the
// block's own parameter work.
template <std::size_t N>
struct ParameterEvents {
    static constexpr std::size_t capacity = N;

    std::array<ParameterEvent, N> events;
    std::uint64_t count = 0;

    // Orders the valid events by sample offset, then arrival. Arrival numbers
    // are unique within a list, so the order is total and the result fixed.
    void sort() noexcept {
        if (count == 0) return;
        std::sort(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(count),
                  [](const ParameterEvent& a, const ParameterEvent& b) {
                      if (a.sampleOffset != b.sampleOffset) return a.sampleOffset < b.sampleOffset;
                      return a.arrival < b.arrival;
                  });
    }
};

// Appends one event with the next arrival number; false (list unchanged)
// when the list is full.
template <std::size_t N>
bool appendEvent(ParameterEvents<N>& list, std::int32_t sampleOffset, std::int32_t index, float value) noexcept {
    if (list.count >= N) return false;
    list.events[static_cast<std::size_t>(list.count)] = ParameterEvent{sampleOffset, index, list.count, value};
    ++list.count;
    return true;
}

}  // namespace vask::core
