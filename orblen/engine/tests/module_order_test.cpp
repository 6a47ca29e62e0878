/*
 * Checks how a module order, a permutation of the module indices 0 to 11, is ranked, written as
 * text and edited through one 64-bit word. The word holds a sounding rank, a queued rank, an armed
 * flag, a queue-mode flag and a busy bit. encodeOrder and decodeOrder map an order to a
 * lexicographic rank, and orderToText and textToOrder are checked by going through that rank.
 * ModuleOrder's editor calls (moveModule, arm, cancel and applyArmedOnReset) change the queued
 * rank and the flags, and each returns false while an OrderBusyGuard holds the busy bit. A guard
 * either commits a new word or, when it leaves scope, puts back the word it found with busy
 * cleared.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "orblen/engine/module_order.h"

namespace vask::orblen {
namespace {

// Copies the listed indices from the front; positions not listed keep the 0 of the
// value-initialised array.
ModuleOrderArray orderOf(std::initializer_list<int> v) {
    ModuleOrderArray o{};
    std::copy(v.begin(), v.end(), o.begin());
    return o;
}

// Returns 0 too when encoding fails, so the EXPECT inside is what reports a bad order.
std::uint32_t rankOf(const ModuleOrderArray& o) {
    std::uint32_t r = 0;
    EXPECT_TRUE(encodeOrder(o, r));
    return r;
}

TEST(OrderRank, KnownAnswersAndRoundTrip) {
    struct Case {
        ModuleOrderArray order;
        std::uint32_t rank;
    };
    // The rank weights each position by the factorial of the positions after it, times how many
    // unused indices are smaller: swapping the first two gives 1 × 11! = 39916800, moving 10 to
    // the front gives 10 × 11!, swapping the last two gives 1, and the fully reversed order gives
    // 12! − 1 = 479001599.
    const Case cases[] = {
        {orderOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), 0},
        {orderOf({11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}), 479001599},
        {orderOf({1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), 39916800},
        {orderOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 10}), 1},
        {orderOf({10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11}), 10 * 39916800u},
    };
    for (const auto& c : cases) {
        // Seeded non-zero so the check shows that encodeOrder writes the rank rather than leaving
        // r as it was.
        std::uint32_t r = 12345;
        ASSERT_TRUE(encodeOrder(c.order, r));
        EXPECT_EQ(r, c.rank);
        ModuleOrderArray back{};
        ASSERT_TRUE(decodeOrder(c.rank, back));
        EXPECT_EQ(back, c.order);
    }
    ModuleOrderArray out{};
    // 12! is one past the last rank, so decoding it fails.
    EXPECT_FALSE(decodeOrder(479001600, out));
    std::uint32_t r = 0;
    // A repeated index and an index of 12 are both refused.
    EXPECT_FALSE(encodeOrder(orderOf({0, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), r));
    EXPECT_FALSE(encodeOrder(orderOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12}), r));
}

TEST(OrderText, ReadsKnownIdentifiersAndFillsTheRest) {
    // Rank 0 is the identity order, so this lists the names of module indices 0 to 11 in turn.
    EXPECT_EQ(orderToText(0), "reverb,delay,width,pan,volume,filter,mod,drive,crush,noise,time,compressor");
    // An out-of-range rank prints as the identity.
    EXPECT_EQ(orderToText(479001600), orderToText(0));
    struct Case {
        const char* text;
        ModuleOrderArray order;
    };
    // Names are taken in the order given, and empty items, repeats and unknown names are skipped.
    // The modules not named follow in index order. Matching is exact: "Reverb" and " delay" are
    // not recognised, so only compressor moves to the front.
    const Case cases[] = {
        {"time,,reverb,,time,,unknown", orderOf({10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11})},
        {"time,reverb,time,unknown", orderOf({10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11})},
        {"", orderOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})},
        {"Reverb, delay,compressor", orderOf({11, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
        {"compressor,time,noise,crush,drive,mod,filter,volume,pan,width,delay,reverb",
         orderOf({11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0})},
    };
    for (const auto& c : cases) EXPECT_EQ(textToOrder(c.text), c.order) << c.text;
    // Text round trip for every order near both ends.
    for (std::uint32_t r : {0u, 1u, 5040u, 39916800u, 479001599u}) EXPECT_EQ(rankOf(textToOrder(orderToText(r))), r);
}

// One move and its expected outcome: changes is what moveModule should return, and queued is the
// queued order expected afterwards.
struct MoveCase {
    const char* name;
    bool queueMode;
    int module, direction;
    bool changes;
    ModuleOrderArray queued;
};

TEST(ModuleOrder, MovesInImmediateAndQueueMode) {
    // A move past either end, a zero direction or a module outside 0 to 11 changes nothing. A step
    // larger than the room left clamps at the end, so module 2 with −5 lands first.
    const MoveCase cases[] = {
        {"first earlier", false, 0, -1, false, orderOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})},
        {"last later", false, 11, +1, false, orderOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})},
        {"no direction", false, 3, 0, false, orderOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})},
        {"absent module", false, 12, 1, false, orderOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})},
        {"time earlier", false, 10, -1, true, orderOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 9, 11})},
        {"reverb later", true, 0, +1, true, orderOf({1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})},
        {"big step clamps", true, 2, -5, true, orderOf({2, 0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11})},
    };
    for (const auto& c : cases) {
        ModuleOrder o;
        // Both ranks start at the identity, unarmed, in the case's mode.
        o.word().store(OrderWord::make(0, 0, false, c.queueMode).bits);
        const std::uint64_t before = o.word().load();
        EXPECT_EQ(o.moveModule(c.module, c.direction), c.changes) << c.name;
        EXPECT_FALSE(o.busyFlag()) << c.name;
        EXPECT_EQ(o.queuedOrder(), c.queued) << c.name;
        const OrderWord w = o.load();
        // A move that changes nothing must leave the whole word as it was, flags included.
        if (!c.changes) {
            EXPECT_EQ(w.bits, before) << c.name;
        }
        // Immediate mode sounds at once; queue mode keeps the sounding order.
        EXPECT_EQ(w.sounding(), c.queueMode ? 0u : w.queued()) << c.name;
        // A move never leaves the word armed.
        EXPECT_FALSE(w.armed());
    }
}

TEST(ModuleOrder, QueueArmApplyAndCancel) {
    ModuleOrder o;
    o.word().store(OrderWord::make(0, 0, false, true).bits);
    // A step of −10 clamps, so time (index 10) goes first, in the queued order only.
    ASSERT_TRUE(o.moveModule(10, -10));  // time first, queued
    const std::uint32_t timeFirst = o.load().queued();
    EXPECT_EQ(o.load().sounding(), 0u);
    EXPECT_FALSE(o.applyArmedOnReset());  // not armed yet
    ASSERT_TRUE(o.arm());
    EXPECT_TRUE(o.load().armed());
    // A further move clears the arming; arm again.
    ASSERT_TRUE(o.moveModule(0, 1));
    EXPECT_FALSE(o.load().armed());
    // Moving reverb back undoes the one-step move just made, so the order armed and applied here
    // is time-first again.
    ASSERT_TRUE(o.moveModule(0, -1));
    ASSERT_TRUE(o.arm());
    // Applying copies queued into sounding, clears the arming and keeps queue mode.
    ASSERT_TRUE(o.applyArmedOnReset());
    OrderWord w = o.load();
    EXPECT_EQ(w.sounding(), timeFirst);
    EXPECT_EQ(w.queued(), timeFirst);
    EXPECT_FALSE(w.armed());
    EXPECT_TRUE(w.queueMode());
    // Cancel returns a queued order to nothing queued.
    ASSERT_TRUE(o.moveModule(11, -1));
    ASSERT_TRUE(o.arm());
    // Cancel sets queued back to sounding and drops the arming.
    ASSERT_TRUE(o.cancel());
    w = o.load();
    EXPECT_EQ(w.queued(), w.sounding());
    EXPECT_FALSE(w.armed());
    // In immediate mode arm has nothing to arm.
    o.word().store(OrderWord::make(7, 7, false, false).bits);
    // arm still reports success in immediate mode but leaves the armed flag clear.
    ASSERT_TRUE(o.arm());
    EXPECT_FALSE(o.load().armed());
}

TEST(ModuleOrder, EditorOperationsGiveUpWhileBusy) {
    ModuleOrder o;
    o.word().store(OrderWord::make(5, 9, true, true).bits);
    {
        // The guard sets the busy bit. While it is held, each editor call below returns false and
        // the stored word stays exactly as held.
        OrderBusyGuard guard(o);
        ASSERT_TRUE(guard.owner());
        const std::uint64_t held = o.word().load();
        EXPECT_FALSE(o.arm());
        EXPECT_TRUE(o.busyFlag());
        EXPECT_FALSE(o.cancel());
        EXPECT_FALSE(o.moveModule(3, 1));
        EXPECT_TRUE(o.busyFlag());
        EXPECT_FALSE(o.applyArmedOnReset());
        EXPECT_EQ(o.word().load(), held);
        // A second guard on a held word does not become owner, and its commit is refused.
        OrderBusyGuard second(o);
        EXPECT_FALSE(second.owner());
        EXPECT_FALSE(second.commit(OrderWord::make(1, 1, false, false)));
    }
    // The guard that did not commit restores the word (busy cleared).
    EXPECT_EQ(o.word().load(), OrderWord::make(5, 9, true, true).bits);
    // With the guard gone the busy bit is clear, so editor calls work again.
    EXPECT_TRUE(o.arm());
    EXPECT_FALSE(o.busyFlag());
}

TEST(ModuleOrder, InvalidRanksFallBackToIdentityKeepingTheMode) {
    for (const bool queueMode : {false, true}) {
        ModuleOrder o;
        o.word().store(OrderWord::make(479001600, 3, false, queueMode).bits);
        // A sounding rank of 12! is out of range. arm resets both ranks to the identity, unarmed,
        // and keeps the queue-mode flag.
        EXPECT_TRUE(o.arm());
        EXPECT_EQ(o.word().load(), OrderWord::make(0, 0, false, queueMode).bits);
        o.word().store(OrderWord::make(2, 500000000, false, queueMode).bits);
        // With only the queued rank invalid, cancel keeps the valid sounding rank 2.
        EXPECT_TRUE(o.cancel());
        EXPECT_EQ(o.load().sounding(), 2u);
        o.word().store(OrderWord::make(479001600, 479001600, false, queueMode).bits);
        // With both ranks invalid, a move still succeeds and leaves both ranks valid.
        EXPECT_TRUE(o.moveModule(1, -1));
        EXPECT_TRUE(o.load().ranksValid());
    }
}

TEST(OrderBusyGuard, CommitNormalisesAndRefusesBadWords) {
    ModuleOrder o;
    {
        OrderBusyGuard g(o);
        // A word with the busy bit set, with bit 62 set or with an out-of-range rank is refused. A
        // refusal keeps the guard as owner, so it can commit again.
        EXPECT_FALSE(g.commit(OrderWord{OrderWord::make(1, 2, false, true).bits | order_bits::kBusy}));
        EXPECT_FALSE(g.commit(OrderWord{OrderWord::make(1, 2, false, true).bits | (std::uint64_t{1} << 62)}));
        EXPECT_FALSE(g.commit(OrderWord::make(479001600, 0, false, false)));
        EXPECT_TRUE(o.load().busy());
        // Immediate mode: queued follows sounding, armed cleared.
        EXPECT_TRUE(g.commit(OrderWord::make(4, 9, true, false)));
        // A successful commit gives up ownership, so this second commit is refused, and the stored
        // word stays the normalised make(4, 4, false, false).
        EXPECT_FALSE(g.commit(OrderWord::make(5, 5, false, false)));  // no longer the owner
    }
    EXPECT_EQ(o.word().load(), OrderWord::make(4, 4, false, false).bits);
    {
        OrderBusyGuard g(o);
        // In queue mode a differing queued rank and the armed flag are kept as given.
        EXPECT_TRUE(g.commit(OrderWord::make(4, 9, true, true)));
    }
    EXPECT_EQ(o.word().load(), OrderWord::make(4, 9, true, true).bits);
    {
        OrderBusyGuard g(o);
        EXPECT_TRUE(g.commit(OrderWord::make(4, 4, true, true)));  // nothing queued: not armed
    }
    EXPECT_FALSE(o.load().armed());
}

TEST(OrderBusyGuard, HostCallsWaitForAShortHolder) {
    ModuleOrder o;
    std::atomic<bool> held{false};
    // The spin on held makes the holder take the guard first. It keeps the guard 30 ms and commits
    // sounding 8, and the waiting guard, given a limit of 1000, becomes owner after that commit
    // and sees it as previous().
    std::thread holder([&] {
        OrderBusyGuard g(o);
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        g.commit(OrderWord::make(8, 8, false, false));
    });
    while (!held) std::this_thread::yield();
    OrderBusyGuard waiting(o, 1000);
    EXPECT_TRUE(waiting.owner());
    EXPECT_EQ(waiting.previous().sounding(), 8u);
    holder.join();
    // A holder that never lets go: the wait ends at its limit.
    OrderBusyGuard impatient(o, 5);
    // waiting is still in scope and owns the word, so a guard limited to 5 runs out its wait
    // without becoming owner.
    EXPECT_FALSE(impatient.owner());
}

}  // namespace
}  // namespace vask::orblen
