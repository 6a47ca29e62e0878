#pragma once
// Counts heap allocations made by the calling thread while a guard is alive.
// Linking vask_testsupport replaces the global operator new/delete of the
// test program; code that must stay real-time safe is run inside a
// ScopedAllocationCounter and the test checks count() == 0.
#include <cstddef>

namespace vask::testing {

class ScopedAllocationCounter {
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();
    ScopedAllocationCounter(const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator=(const ScopedAllocationCounter&) = delete;

    // Allocations (operator new of any form) on this thread since construction.
    std::size_t count() const;
    // The largest of them in bytes (0 when there was none).
    std::size_t largest() const;

private:
    std::size_t start_;
    std::size_t outerLargest_;
    bool wasArmed_;
};

// Total allocations of the calling thread while any counter was armed.
std::size_t threadAllocationCount();

}  // namespace vask::testing
