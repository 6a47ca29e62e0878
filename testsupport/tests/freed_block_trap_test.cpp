#include "testsupport/freed_block_trap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// Read through a volatile pointer so the compiler keeps the read.
char readAt(const char* p) { return *static_cast<const volatile char*>(p); }

TEST(FreedBlockTrap, LargeBlocksWorkWhileAliveAndStopTheProgramWhenReadAfterDelete) {
    vask::testing::ScopedFreedBlockTrap trap;
    constexpr std::size_t kBytes = vask::testing::ScopedFreedBlockTrap::kTrappedBytes + 123;
    auto block = std::make_unique<char[]>(kBytes);
    std::memset(block.get(), 7, kBytes);
    EXPECT_EQ(readAt(block.get() + kBytes - 1), 7);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % 4096, 0u) << "a block of its own pages";
    const char* freed = block.get();
    block.reset();
    EXPECT_DEATH(readAt(freed + 100), "");
}

TEST(FreedBlockTrap, SmallBlocksAndBlocksWithoutATrapAreOrdinary) {
    auto before = std::make_unique<char[]>(vask::testing::ScopedFreedBlockTrap::kTrappedBytes * 2);
    {
        vask::testing::ScopedFreedBlockTrap trap;
        auto small = std::make_unique<char[]>(100);
        small[99] = 1;
        EXPECT_EQ(readAt(&small[99]), 1);
    }
    // Allocated without a trap, freed with none: the heap's own.
    before.reset();
    auto after = std::make_unique<char[]>(vask::testing::ScopedFreedBlockTrap::kTrappedBytes * 2);
    after[0] = 3;
    EXPECT_EQ(readAt(after.get()), 3);
}

}  // namespace
