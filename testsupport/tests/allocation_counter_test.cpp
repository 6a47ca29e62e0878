#include "testsupport/allocation_counter.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

TEST(AllocationCounter, CountsOnlyTheArmedThreadInsideTheScope) {
    auto before = std::make_unique<int>(1);
    vask::testing::ScopedAllocationCounter counter;
    EXPECT_EQ(counter.count(), 0u);
    std::thread other([] { std::vector<int> v(100); (void)v; });
    other.join();  // the thread object itself allocates its state on this thread
    std::size_t afterThread = counter.count();
    std::vector<int> local(10);
    EXPECT_EQ(counter.count(), afterThread + 1);
}

TEST(AllocationCounter, LargestAllocationOfTheScopeAndItsInnerScopes) {
    vask::testing::ScopedAllocationCounter outer;
    EXPECT_EQ(outer.largest(), 0u);
    auto small = std::make_unique<char[]>(100);
    EXPECT_EQ(outer.largest(), 100u);
    {
        vask::testing::ScopedAllocationCounter inner;
        EXPECT_EQ(inner.largest(), 0u);
        auto big = std::make_unique<char[]>(5000);
        EXPECT_EQ(inner.largest(), 5000u);
    }
    EXPECT_EQ(outer.largest(), 5000u);
}
