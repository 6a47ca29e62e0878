#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/one_job_worker.h"
#include "platform/user_folders.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace vask::platform {
namespace {

TEST(UserFolders, FollowXdgRulesAndGiveNoFolderForRelativeValues) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/data/me", "/home/me", "/data/me"},
        {nullptr, "/home/me", "/home/me/.local/share"},
        {"", "/home/me/", "/home/me/.local/share"},
        {"relative/data", "/home/me", ""},
        {nullptr, "relative", ""},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(userDataFolderFrom(c.xdg, c.home), c.expected) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
    EXPECT_EQ(joinPath("", "x"), "");
    EXPECT_EQ(joinPath("/a", "b"), "/a/b");
}

TEST(ManualClock, MovesOnlyWhenAdvanced) {
    ManualClock clock;
    const auto start = clock.tickMs();
    EXPECT_EQ(clock.tickMs(), start);
    clock.advanceMs(33);
    EXPECT_EQ(clock.tickMs(), start + 33);
    EXPECT_EQ(clock.steadyNs(), static_cast<std::int64_t>(start + 33) * 1000000);
    EXPECT_GT(SystemClock::instance().steadyNs(), 0);
}

TEST(Clipboard, RegisteredFormatsAreSharedByNameAndSetReplacesAll) {
    const auto a = clipboard::registerFormat("Vask Audio Test Bands");
    EXPECT_EQ(clipboard::registerFormat("Vask Audio Test Bands"), a);
    EXPECT_GE(a, 0xC000u);
    const auto b = clipboard::registerFormat("Another");
    EXPECT_NE(a, b);
    EXPECT_EQ(clipboard::registerFormat(""), 0u);

    const std::uint8_t block[] = {1, 2, 3};
    ASSERT_TRUE(clipboard::set(a, block));
    EXPECT_TRUE(clipboard::has(a));
    EXPECT_EQ(clipboard::get(a).value(), std::vector<std::uint8_t>({1, 2, 3}));
    ASSERT_TRUE(clipboard::add(b, block));
    EXPECT_TRUE(clipboard::has(a));
    ASSERT_TRUE(clipboard::set(b, block));
    EXPECT_FALSE(clipboard::has(a));
    EXPECT_FALSE(clipboard::set(0, block));
    std::vector<std::uint8_t> huge(clipboard::kMaxBytes + 1);
    EXPECT_FALSE(clipboard::set(a, huge));
    EXPECT_TRUE(clipboard::has(b));  // a refused set leaves the contents alone
    clipboard::clear();
    EXPECT_FALSE(clipboard::get(b).has_value());
}

TEST(OneJobWorker, RefusesASecondJobWhileOneRunsAndSurvivesThrowingJobs) {
    OneJobWorker worker;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> ran{0};
    ASSERT_TRUE(worker.trySubmit([&] {
        gate.wait();
        ++ran;
    }));
    EXPECT_TRUE(worker.busy());
    EXPECT_FALSE(worker.trySubmit([&] { ran += 100; }));
    release.set_value();
    worker.waitIdle();
    EXPECT_EQ(ran.load(), 1);
    ASSERT_TRUE(worker.trySubmit([] { throw std::runtime_error("job failed"); }));
    worker.waitIdle();
    ASSERT_TRUE(worker.trySubmit([&] { ++ran; }));
    worker.waitIdle();
    EXPECT_EQ(ran.load(), 2);
    EXPECT_FALSE(worker.trySubmit(nullptr));
}

TEST(OneJobWorker, DestructionWaitsForTheRunningJob) {
    std::atomic<bool> finished{false};
    {
        OneJobWorker worker;
        ASSERT_TRUE(worker.trySubmit([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        }));
    }
    EXPECT_TRUE(finished.load());
}

}  // namespace
}  // namespace vask::platform
