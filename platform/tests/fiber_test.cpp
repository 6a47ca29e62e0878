// Fibers: a job suspends and resumes where it stopped, with its stack
// intact; fibers nest; a finished fiber takes the next job; an exception
// ends the job without leaving the fiber.
#include "platform/fiber.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vask::platform {
namespace {

TEST(Fiber, SuspendsAndResumesWithItsStackIntact) {
    auto fiber = Fiber::create();
    ASSERT_TRUE(fiber);
    std::vector<std::string> log;
    EXPECT_EQ(Fiber::current(), nullptr);
    const bool finished = fiber->start([&] {
        std::string local = "kept";  // lives on the fiber's stack across the suspension
        log.push_back("before");
        EXPECT_EQ(Fiber::current(), fiber.get());
        Fiber::suspend();
        log.push_back("after " + local);
    });
    EXPECT_FALSE(finished);
    EXPECT_TRUE(fiber->suspended());
    EXPECT_EQ(Fiber::current(), nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"before"}));
    EXPECT_TRUE(fiber->resume());
    EXPECT_TRUE(fiber->idle());
    EXPECT_EQ(log, (std::vector<std::string>{"before", "after kept"}));

    // The same fiber takes the next job; a thrown exception ends it.
    EXPECT_TRUE(fiber->start([&] { log.push_back("second"); }));
    EXPECT_TRUE(fiber->start([] { throw std::runtime_error("handler failed"); }));
    EXPECT_TRUE(fiber->idle());
    EXPECT_EQ(log.back(), "second");
}

TEST(Fiber, AFiberResumedFromAnotherComesBackToIt) {
    auto outer = Fiber::create();
    auto inner = Fiber::create();
    ASSERT_TRUE(outer && inner);
    std::vector<int> order;
    inner->start([&] {
        order.push_back(1);
        Fiber::suspend();
        order.push_back(3);
        EXPECT_EQ(Fiber::current(), inner.get());
    });
    outer->start([&] {
        order.push_back(2);
        EXPECT_TRUE(inner->resume());  // back here when inner finishes
        EXPECT_EQ(Fiber::current(), outer.get());
        order.push_back(4);
        Fiber::suspend();
        order.push_back(5);
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(outer->resume());
    EXPECT_EQ(order.back(), 5);
    EXPECT_TRUE(inner->idle());
}

// Deep recursion and large frames on the fiber's stack (a handler that
// paints synchronously goes through Cairo and Pango).
int deep(int n) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(n);
    return n == 0 ? frame[0] : deep(n - 1) + 1;
}

TEST(Fiber, HoldsADeepStack) {
    auto fiber = Fiber::create(1024 * 1024);
    ASSERT_TRUE(fiber);
    int result = -1;
    EXPECT_TRUE(fiber->start([&] { result = deep(150); }));
    EXPECT_EQ(result, 150);
}

}  // namespace
}  // namespace vask::platform
