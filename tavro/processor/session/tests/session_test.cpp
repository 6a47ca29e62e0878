// The session registry and the live signal: keys, entries and aliases;
// capture only while someone reads; stale and old blocks never analysed;
// known third-octave levels; comparisons; and several instances on their
// own threads joining, capturing, reading each other and leaving.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "tavro/processor/session/session_registry.h"
#include "testsupport/allocation_counter.h"

namespace tavro::native {
namespace {

using vask::platform::ManualClock;

// Feeds one 4,096-sample block of a tone into a signal (captured when armed).
bool feedBlock(SessionSignal& signal, double hz, double amplitude, int channels = 2, double rate = 48000.0) {
    if (!signal.beginBlock(rate, channels, static_cast<int>(kSessionBlock))) return false;
    for (std::size_t n = 0; n < kSessionBlock; ++n) {
        const double x = amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / rate);
        signal.storeFrame(x, x);
    }
    return true;
}

TEST(SessionRegistry, KeysCountUpAndAreNeverReused) {
    SessionRegistry registry;
    auto a = std::make_shared<SessionSignal>();
    auto b = std::make_shared<SessionSignal>();
    EXPECT_EQ(registry.add(a), 1u);
    EXPECT_EQ(registry.add(b), 2u);
    registry.remove(1);
    EXPECT_EQ(registry.add(a), 3u);
    const auto list = registry.listInstances(2);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].key, 2u);
    EXPECT_EQ(list[1].key, 3u);
    EXPECT_TRUE(registry.listInstances(1).empty());  // a key without entry sees nothing
}

TEST(SessionRegistry, NamesColoursAndAliases) {
    SessionRegistry registry;
    const std::uint64_t key = registry.add(std::make_shared<SessionSignal>());
    registry.setChannelContext(key, u"Drums", 0x00FF8800);
    EXPECT_FALSE(registry.setAlias(key, std::u16string(81, u'x')));
    EXPECT_TRUE(registry.setAlias(key, std::u16string(80, u'y')));
    EXPECT_FALSE(registry.setAlias(key + 1, u"nobody"));
    const auto list = registry.listInstances(key);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, u"Drums");
    EXPECT_EQ(list[0].colour, 0x00FF8800);
    EXPECT_EQ(list[0].alias, std::u16string(80, u'y'));
}

TEST(SessionSignal, CapturesOnlyHalfASecondAfterEachRead) {
    SessionSignal signal;
    EXPECT_FALSE(signal.beginBlock(48000.0, 2, 512));  // nobody reads
    signal.readLevels();
    int captured = 0;
    while (signal.beginBlock(48000.0, 2, 512)) ++captured;
    EXPECT_EQ(captured, 47);  // 24,000 samples in blocks of 512
    signal.readLevels();
    EXPECT_TRUE(signal.beginBlock(48000.0, 2, 512));
    // Another rate restarts the capture as never read: the last read re-arms it at once.
    EXPECT_TRUE(signal.beginBlock(44100.0, 2, 512));
    signal.close();
    EXPECT_TRUE(signal.beginBlock(44100.0, 2, 512));
}

TEST(SessionSignal, FreshBlocksAreAnalysedOldOnesAreNot) {
    ManualClock clock;
    SessionSignal signal(clock);
    EXPECT_FALSE(signal.readLevels().valid);
    ASSERT_TRUE(feedBlock(signal, 1000.0, 1.0));
    clock.advanceMs(100);
    SessionLevels levels = signal.readLevels();
    ASSERT_TRUE(levels.valid);
    // A full-scale sine's mean power, in the band around 1 kHz (centre 1016 Hz).
    EXPECT_NEAR(levels.level[14], 10.0 * std::log10(0.5), 0.01);
    EXPECT_LT(levels.level[20], -60.0f);
    // Served from the cache while it is fresh; gone after 350 ms.
    clock.advanceMs(200);
    EXPECT_TRUE(signal.readLevels().valid);
    clock.advanceMs(100);
    EXPECT_FALSE(signal.readLevels().valid);
    // After a pause the block found is too old; the next one is analysed.
    ASSERT_TRUE(feedBlock(signal, 500.0, 0.5));
    clock.advanceMs(400);
    EXPECT_FALSE(signal.readLevels().valid);
    ASSERT_TRUE(feedBlock(signal, 500.0, 0.5));
    levels = signal.readLevels();
    ASSERT_TRUE(levels.valid);
    EXPECT_NEAR(levels.level[11], 20.0 * std::log10(0.5) + 10.0 * std::log10(0.5), 0.02);  // 508 Hz band
}

TEST(SessionSignal, BandsWithoutBinsAndAboveNyquistReadNaN) {
    SessionLevelAnalyzer analyzer;
    std::vector<float> x(kSessionBlock, 0.25f);
    const SessionLevels high = analyzer.analyze(x.data(), nullptr, 1, 384000.0);
    EXPECT_TRUE(high.valid);
    EXPECT_TRUE(std::isnan(high.level[0]));  // 40 Hz at 93.75 Hz per bin
    const SessionLevels low = analyzer.analyze(x.data(), nullptr, 1, 32000.0);
    EXPECT_TRUE(std::isnan(low.level[27]));  // 20.5 kHz above 16 kHz
    EXPECT_FALSE(analyzer.analyze(x.data(), nullptr, 3, 48000.0).valid);
    EXPECT_FALSE(analyzer.analyze(x.data(), nullptr, 1, 0.0).valid);
}

TEST(SessionSignal, AClosedSignalsBlocksAreStale) {
    SessionSignal signal;
    signal.readLevels();
    ASSERT_TRUE(feedBlock(signal, 1000.0, 1.0));
    signal.close();
    EXPECT_FALSE(signal.readLevels().valid);
}

TEST(SessionSignal, CaptureNeverAllocates) {
    SessionSignal signal;
    signal.readLevels();
    vask::testing::ScopedAllocationCounter counter;
    for (int b = 0; b < 40; ++b)
        if (signal.beginBlock(48000.0, 2, 256))
            for (int n = 0; n < 256; ++n) signal.storeFrame(std::nan(""), 1e20);
    EXPECT_EQ(counter.count(), 0u);
}

TEST(SessionMembership, JoinLeaveAndJoinAgain) {
    SessionMembership first;
    SessionMembership second;
    first.join();
    second.join();
    const std::uint64_t a = first.key();
    const std::uint64_t b = second.key();
    ASSERT_NE(a, 0u);
    EXPECT_EQ(b, a + 1);
    first.join();  // already registered: nothing changes
    EXPECT_EQ(first.key(), a);
    EXPECT_EQ(sessionRegistry().listInstances(b).size() >= 2, true);

    SessionSignal* signal = first.signal();
    const std::uint64_t closed = signal->closeCount();
    first.leave();
    EXPECT_EQ(first.key(), 0u);
    EXPECT_EQ(signal->closeCount(), closed + 1);
    EXPECT_EQ(sessionRegistry().signalOf(a), nullptr);
    for (const SessionInstance& i : sessionRegistry().listInstances(b)) EXPECT_NE(i.key, a);
    first.join();
    EXPECT_GT(first.key(), b);
    EXPECT_EQ(first.signal(), signal);  // the same signal, registered anew
}

TEST(SessionRegistry, ComparisonsNeedTwoFreshInstances) {
    ManualClock clock;
    SessionRegistry registry;
    auto a = std::make_shared<SessionSignal>(clock);
    auto b = std::make_shared<SessionSignal>(clock);
    const std::uint64_t ka = registry.add(a);
    const std::uint64_t kb = registry.add(b);
    EXPECT_FALSE(registry.compare(ka, ka).own.valid);
    EXPECT_FALSE(registry.compare(ka, 0).own.valid);
    registry.compare(ka, kb);  // the reads arm both captures
    ASSERT_TRUE(feedBlock(*a, 1000.0, 0.5));
    clock.advanceMs(100);
    ASSERT_TRUE(feedBlock(*b, 1000.0, 0.5));
    SessionComparison c = registry.compare(ka, kb);
    ASSERT_TRUE(c.own.valid && c.other.valid && c.overlap.valid);
    EXPECT_NEAR(c.overlap.value[14], 1.0f, 1e-6);  // the same tone at the same level
    EXPECT_EQ(c.overlap.value[25], 0.0f);

    // Newest blocks 200 ms apart: levels, but no overlap.
    ASSERT_TRUE(feedBlock(*a, 1000.0, 0.5));
    clock.advanceMs(200);
    ASSERT_TRUE(feedBlock(*b, 1000.0, 0.5));
    c = registry.compare(ka, kb);
    EXPECT_TRUE(c.own.valid && c.other.valid);
    EXPECT_FALSE(c.overlap.valid);

    // An instance that left reports nothing, even while its signal lives on.
    registry.remove(kb);
    b->close();
    EXPECT_FALSE(registry.compare(ka, kb).other.valid);
}

// Instances on their own threads: each joins, runs an audio thread that
// captures its tone, reads every other instance, and leaves; the registry
// stays consistent throughout (run under the sanitizers too).
TEST(SessionRegistry, InstancesOnSeveralThreads) {
    constexpr int kInstances = 6;
    std::atomic<int> joined{0};
    std::atomic<int> comparisons{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    std::vector<std::uint64_t> keys(kInstances);
    for (int i = 0; i < kInstances; ++i) {
        threads.emplace_back([&, i] {
            SessionMembership membership;
            membership.join();
            keys[i] = membership.key();
            ++joined;
            std::atomic<bool> stop{false};
            std::thread audio([&] {
                std::uint64_t n = 0;
                while (!stop.load()) {
                    SessionSignal* signal = membership.signal();
                    if (signal->beginBlock(48000.0, 2, 256))
                        for (int s = 0; s < 256; ++s, ++n)
                            signal->storeFrame(0.5 * std::sin(0.05 * (i + 1) * static_cast<double>(n)), 0.0);
                    std::this_thread::yield();
                }
            });
            while (joined.load() < kInstances) std::this_thread::yield();
            // Read the others until each of them was seen with levels, for at most 10 s.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            int seen = 0;
            while (seen < kInstances - 1 && std::chrono::steady_clock::now() < deadline) {
                seen = 0;
                const auto list = sessionRegistry().listInstances(membership.key());
                for (const SessionInstance& other : list) {
                    if (other.key == membership.key()) continue;
                    const SessionComparison c = sessionRegistry().compare(membership.key(), other.key);
                    if (c.own.valid && c.other.valid) ++seen;
                }
                sessionRegistry().setAlias(membership.key(), u"instance");
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            comparisons += seen;
            // Everybody keeps capturing until everybody has seen everybody.
            ++finished;
            while (finished.load() < kInstances) std::this_thread::yield();
            stop = true;
            audio.join();
            membership.leave();
        });
    }
    for (auto& t : threads) t.join();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());  // all different
    EXPECT_NE(keys.front(), 0u);
    for (std::uint64_t k : keys) EXPECT_EQ(sessionRegistry().signalOf(k), nullptr);
    EXPECT_EQ(comparisons.load(), kInstances * (kInstances - 1));
}

}  // namespace
}  // namespace tavro::native
