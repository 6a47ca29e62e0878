// The entry gate: owner rules for UI-side calls, host calls from any thread,
// nested calls and overlapping calls from a second thread refused.
#include "foundation/entry_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

using vask::foundation::EntryGate;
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

TEST(EntryGate, NestedCallsAreRefusedAtOnce) {
    EntryGate gate;
    gate.claimOwner();
    for (Admission outer : {Admission::Owner, Admission::Host}) {
        EntryGate::Pass pass(gate, outer);
        ASSERT_TRUE(pass.admitted());
        for (Admission inner : {Admission::Owner, Admission::Claim, Admission::Read, Admission::Host}) {
            const auto before = std::chrono::steady_clock::now();
            EXPECT_FALSE(enterAndLeave(gate, inner));
            // A nested host call does not wait for itself.
            EXPECT_LT(std::chrono::steady_clock::now() - before, EntryGate::hostWait);
        }
    }
    EXPECT_TRUE(enterAndLeave(gate, Admission::Owner));
}

TEST(EntryGate, HostCallWaitsBrieflyForAnotherThread) {
    EntryGate gate;
    gate.claimOwner();
    // The owner holds the gate until the host thread has started its call,
    // then leaves: the host call goes in after it. (A few tries, in case a
    // loaded machine keeps the owner away for longer than the wait.)
    bool admitted = false;
    for (int attempt = 0; attempt < 5 && !admitted; ++attempt) {
        std::optional<EntryGate::Pass> pass;
        pass.emplace(gate, Admission::Owner);
        ASSERT_TRUE(pass->admitted());
        std::atomic<bool> calling{false};
        std::thread host([&] {
            calling = true;
            admitted = enterAndLeave(gate, Admission::Host);
        });
        while (!calling) std::this_thread::yield();
        pass.reset();
        host.join();
    }
    EXPECT_TRUE(admitted);
}

TEST(EntryGate, OverlappingCallsFromAnotherThreadAreRefused) {
    EntryGate gate;
    gate.claimOwner();
    EntryGate::Pass pass(gate, Admission::Host);
    ASSERT_TRUE(pass.admitted());
    // Held for longer than the host wait: every admission is refused and
    // nothing overlaps.
    EXPECT_FALSE(fromOtherThread(gate, Admission::Host));
    EXPECT_FALSE(fromOtherThread(gate, Admission::Read));
}
