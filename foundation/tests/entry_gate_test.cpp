// The entry gate: owner rules for UI-side calls, host calls from any thread
// taking turns in the order they came, nested calls refused at once, the
// owner's own calls refused while another call is inside or waiting.
#include "foundation/entry_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vask::foundation {

// The calls inside the gate or waiting for it.
struct EntryGateProbe {
    static std::uint32_t callsInOrWaiting(const EntryGate& gate) {
        return gate.nextTicket_.load() - gate.nowServing_.load();
    }
};

}  // namespace vask::foundation

using vask::foundation::EntryGate;
using vask::foundation::EntryGateProbe;
using Admission = EntryGate::Admission;

namespace {

bool enterAndLeave(EntryGate& gate, Admission admission) {
    EntryGate::Pass pass(gate, admission);
    return pass.admitted();
}

bool fromOtherThread(EntryGate& gate, Admission admission) {
    bool admitted = false;
    std::thread([&] { admitted = enterAndLeave(gate, admission); }).join();
    return admitted;
}

// Waits (30 s at most) until `count` calls are inside the gate or waiting.
bool waitForCalls(const EntryGate& gate, std::uint32_t count) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (EntryGateProbe::callsInOrWaiting(gate) < count)
        if (std::chrono::steady_clock::now() > giveUp) return false;
        else std::this_thread::yield();
    return true;
}

}  // namespace

TEST(EntryGate, OwnerRulesAndHostCallsFromAnyThread) {
    EntryGate gate;
    EXPECT_FALSE(enterAndLeave(gate, Admission::Owner));  // no owner yet
    EXPECT_TRUE(enterAndLeave(gate, Admission::Read));    // records nothing
    EXPECT_FALSE(enterAndLeave(gate, Admission::Owner));
    gate.claimOwner();
    EXPECT_TRUE(enterAndLeave(gate, Admission::Owner));
    for (Admission uiSide : {Admission::Owner, Admission::Claim, Admission::Read}) {
        EXPECT_FALSE(fromOtherThread(gate, uiSide)) << static_cast<int>(uiSide);
    }
    EXPECT_TRUE(fromOtherThread(gate, Admission::Host));
    // A host call from another thread leaves the owner as it was.
    EXPECT_TRUE(enterAndLeave(gate, Admission::Owner));
    EXPECT_FALSE(fromOtherThread(gate, Admission::Owner));
    EXPECT_EQ(EntryGateProbe::callsInOrWaiting(gate), 0u);  // refusals leave the gate free
}

TEST(EntryGate, FirstClaimOrHostCallRecordsTheOwner) {
    for (Admission first : {Admission::Claim, Admission::Host}) {
        EntryGate gate;
        EXPECT_TRUE(fromOtherThread(gate, first));
        EXPECT_FALSE(enterAndLeave(gate, Admission::Owner)) << static_cast<int>(first);
        EXPECT_FALSE(enterAndLeave(gate, Admission::Claim));
        EXPECT_TRUE(enterAndLeave(gate, Admission::Host));
        gate.claimOwner();  // an owner is recorded already: nothing changes
        EXPECT_FALSE(enterAndLeave(gate, Admission::Owner));
    }
}

// A nested call would wait for itself: it is refused at once (a wait here
// would never end).
TEST(EntryGate, NestedCallsAreRefusedAtOnce) {
    EntryGate gate;
    gate.claimOwner();
    for (Admission outer : {Admission::Owner, Admission::Host}) {
        EntryGate::Pass pass(gate, outer);
        ASSERT_TRUE(pass.admitted());
        for (Admission inner : {Admission::Owner, Admission::Claim, Admission::Read, Admission::Host})
            EXPECT_FALSE(enterAndLeave(gate, inner)) << static_cast<int>(inner);
    }
    EXPECT_TRUE(enterAndLeave(gate, Admission::Owner));
}

// While a call is inside, a host call from another thread waits until it
// leaves, however long that takes, and then goes in; the owner's own calls
// (and a read) from other threads give up at once.
TEST(EntryGate, AHostCallWaitsForItsTurnAndOtherCallsGiveUp) {
    EntryGate gate;
    gate.claimOwner();
    std::optional<EntryGate::Pass> pass;
    pass.emplace(gate, Admission::Owner);
    ASSERT_TRUE(pass->admitted());
    EXPECT_FALSE(fromOtherThread(gate, Admission::Read));
    std::atomic<bool> admitted{false};
    std::thread host([&] { admitted = enterAndLeave(gate, Admission::Host); });
    ASSERT_TRUE(waitForCalls(gate, 2)) << "the host call never came";
    EXPECT_FALSE(admitted.load());  // waiting, not refused
    pass.reset();
    host.join();
    EXPECT_TRUE(admitted.load());
    EXPECT_TRUE(enterAndLeave(gate, Admission::Owner));
}

// Host calls go in in the order they came: a thread that leaves and comes
// straight back waits behind the host call that was waiting.
TEST(EntryGate, HostCallsTakeTurnsInTheOrderTheyCame) {
    EntryGate gate;
    gate.claimOwner();
    std::mutex logLock;
    std::vector<std::string> log;
    auto note = [&](const char* what) {
        std::lock_guard lock(logLock);
        log.push_back(what);
    };
    std::optional<EntryGate::Pass> first;
    first.emplace(gate, Admission::Host);
    ASSERT_TRUE(first->admitted());
    std::thread waiting([&] {
        EntryGate::Pass pass(gate, Admission::Host);
        if (pass.admitted()) note("waiting host call");
    });
    ASSERT_TRUE(waitForCalls(gate, 2)) << "the second host call never came";
    first.reset();
    {
        EntryGate::Pass again(gate, Admission::Host);
        ASSERT_TRUE(again.admitted());
        note("the thread that left, back at once");
    }
    waiting.join();
    EXPECT_EQ(log, (std::vector<std::string>{"waiting host call", "the thread that left, back at once"}));
    EXPECT_EQ(EntryGateProbe::callsInOrWaiting(gate), 0u);
}

// Many host threads entering back to back: never two inside at once, and
// every call gets its turn.
TEST(EntryGate, HostCallsFromManyThreadsNeverOverlapAndAllGetIn) {
    EntryGate gate;
    gate.claimOwner();
    constexpr int kThreads = 4, kCalls = 2000;
    std::atomic<int> inside{0}, overlaps{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int c = 0; c < kCalls; ++c) {
                EntryGate::Pass pass(gate, Admission::Host);
                if (!pass.admitted()) {
                    ++refused;
                    continue;
                }
                if (inside.fetch_add(1) != 0) ++overlaps;
                inside.fetch_sub(1);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(EntryGateProbe::callsInOrWaiting(gate), 0u);
}
