#pragma once
// Sample storage for long tracks that is not zeroed when it grows: a
// reference track of a few hundred megabytes is filled a piece at a time by
// its decoder or converter, so the memory is touched only where it is
// written, between the stop checks, and never all at once up front.
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace tavro::vst3 {

template <typename T>
struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() noexcept = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    // Default-initialisation: a double is left as it is.
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// resize() leaves new samples unset; the owner writes every one of them.
using SampleVector = std::vector<double, UninitializedAllocator<double>>;

}  // namespace tavro::vst3
