#include "testsupport/freed_block_trap.h"

#include <atomic>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace vask::testing {

namespace {

// Live trapped blocks: a fixed open-addressed table of block addresses
// (no allocation inside the allocation operators). A slot holds 0 (never
// used), kGone (a block that was freed) or a live block's address.
constexpr std::size_t kSlots = 1 << 14;
constexpr std::uintptr_t kGone = 1;
std::atomic<std::uintptr_t> slots[kSlots];
std::atomic<std::size_t> liveBlocks{0};
std::atomic<int> traps{0};

// Each block's mapping starts one page before it: the page holds the
// mapping's length.
std::size_t pageSize() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t slotOf(std::uintptr_t address) { return (address / pageSize()) * 2654435761u % kSlots; }

bool remember(std::uintptr_t address) {
    for (std::size_t i = 0, s = slotOf(address); i < kSlots; ++i, s = (s + 1) % kSlots) {
        std::uintptr_t seen = slots[s].load(std::memory_order_relaxed);
        if ((seen == 0 || seen == kGone) && slots[s].compare_exchange_strong(seen, address)) return true;
    }
    return false;
}

bool forget(std::uintptr_t address) {
    for (std::size_t i = 0, s = slotOf(address); i < kSlots; ++i, s = (s + 1) % kSlots) {
        std::uintptr_t seen = slots[s].load(std::memory_order_relaxed);
        if (seen == 0) return false;
        if (seen == address) return slots[s].compare_exchange_strong(seen, kGone);
    }
    return false;
}

}  // namespace

ScopedFreedBlockTrap::ScopedFreedBlockTrap() { traps.fetch_add(1); }
ScopedFreedBlockTrap::~ScopedFreedBlockTrap() { traps.fetch_sub(1); }

namespace freedblocktrap {

void* allocate(std::size_t size, std::size_t alignment) noexcept {
    if (traps.load(std::memory_order_relaxed) == 0 || size < ScopedFreedBlockTrap::kTrappedBytes ||
        alignment > pageSize())
        return nullptr;
    const std::size_t page = pageSize();
    const std::size_t length = page + (size + page - 1) / page * page;
    void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    *static_cast<std::size_t*>(mapping) = length;
    const auto block = reinterpret_cast<std::uintptr_t>(mapping) + page;
    if (!remember(block)) {
        ::munmap(mapping, length);
        return nullptr;
    }
    liveBlocks.fetch_add(1);
    return reinterpret_cast<void*>(block);
}

bool release(void* p) noexcept {
    if (!p || liveBlocks.load(std::memory_order_relaxed) == 0) return false;
    const auto block = reinterpret_cast<std::uintptr_t>(p);
    if (block % pageSize() != 0 || !forget(block)) return false;
    liveBlocks.fetch_sub(1);
    void* mapping = reinterpret_cast<void*>(block - pageSize());
    const std::size_t length = *static_cast<std::size_t*>(mapping);
    // The memory goes back to the system; the addresses stay reserved and
    // unreadable.
    ::madvise(mapping, length, MADV_DONTNEED);
    ::mprotect(mapping, length, PROT_NONE);
    return true;
}

}  // namespace freedblocktrap

}  // namespace vask::testing
