#pragma once
// Makes reads of freed large blocks stop the program at once.
//
// A plug-in that reads an object after it was freed (an editor timer
// reading its released processor) usually reads stale or reused memory and
// goes on. While a ScopedFreedBlockTrap is alive (on any thread), every
// operator new of at least kTrappedBytes bytes is served from pages of its
// own, and operator delete of such a block makes its pages inaccessible
// instead of handing them back: the next read of the freed block ends the
// program with SIGSEGV, which a test reports as a crash. The pages stay
// reserved (their memory is given back) until the program ends, so no later
// allocation can take their addresses.
//
// The global operator new and delete of programs that link vask_testsupport
// (allocation_counter.cpp) serve and free trapped blocks.
#include <cstddef>

namespace vask::testing {

class ScopedFreedBlockTrap {
public:
    static constexpr std::size_t kTrappedBytes = 64 * 1024;

    ScopedFreedBlockTrap();
    ~ScopedFreedBlockTrap();
    ScopedFreedBlockTrap(const ScopedFreedBlockTrap&) = delete;
    ScopedFreedBlockTrap& operator=(const ScopedFreedBlockTrap&) = delete;
};

namespace freedblocktrap {
// A block of its own pages when a trap is alive and the block is large
// enough (and the trap's table has room), else null.
void* allocate(std::size_t size, std::size_t alignment) noexcept;
// True when `p` was a trapped block: its pages are now inaccessible.
bool release(void* p) noexcept;
}  // namespace freedblocktrap

}  // namespace vask::testing
