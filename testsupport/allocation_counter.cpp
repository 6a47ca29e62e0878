#include "testsupport/allocation_counter.h"
#include "testsupport/freed_block_trap.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace {
thread_local bool armed = false;
thread_local std::size_t allocations = 0;
thread_local std::size_t largestAllocation = 0;  // since the innermost counter began

void* allocate(std::size_t size, std::size_t alignment) {
    if (armed) {
        ++allocations;
        if (size > largestAllocation) largestAllocation = size;
    }
    if (size == 0) size = 1;
    if (void* trapped = vask::testing::freedblocktrap::allocate(size, alignment)) return trapped;
    void* p = nullptr;
    if (alignment > alignof(std::max_align_t)) {
        if (posix_memalign(&p, alignment, size) != 0) p = nullptr;
    } else {
        p = std::malloc(size);
    }
    return p;
}
void release(void* p) noexcept {
    if (!vask::testing::freedblocktrap::release(p)) std::free(p);
}
}  // namespace

namespace vask::testing {

ScopedAllocationCounter::ScopedAllocationCounter()
    : start_(allocations), outerLargest_(std::exchange(largestAllocation, 0)), wasArmed_(armed) {
    armed = true;
}
ScopedAllocationCounter::~ScopedAllocationCounter() {
    armed = wasArmed_;
    largestAllocation = std::max(largestAllocation, outerLargest_);
}
std::size_t ScopedAllocationCounter::count() const { return allocations - start_; }
std::size_t ScopedAllocationCounter::largest() const { return largestAllocation; }
std::size_t threadAllocationCount() { return allocations; }

}  // namespace vask::testing

void* operator new(std::size_t size) {
    if (void* p = allocate(size, 0)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = allocate(size, 0)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) {
    if (void* p = allocate(size, static_cast<std::size_t>(a))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) {
    if (void* p = allocate(size, static_cast<std::size_t>(a))) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
