// The lock-free hand-off templates: seqlock mailbox, the value set a
// reader claims whole, parameter-event list and the compact parameter block.
#include "foundation/byte_io.h"
#include "foundation/lab_state.h"
#include "foundation/parameter_events.h"
#include "foundation/published_value_set.h"
#include "foundation/snapshot_mailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace vask::core {

// Holds a publish open (sequence odd) so a read overlaps it in every attempt.
template <class Mailbox>
struct MailboxProbe {
    static std::uint64_t begin(Mailbox& m) { return m.beginPublish(); }
    static void end(Mailbox& m, std::uint64_t s) { m.endPublish(s); }
};

// Holds a reader's claim open, looks into the slots, and takes a reader's
// and the writer's steps one at a time.
template <class Set>
struct PublishedValueSetProbe {
    static int claim(const Set& set) { return set.claimFrom(set.newest_.load()); }
    static void letGo(const Set& set) { set.claimed_.store(-1); }
    static auto valueIn(const Set& set, int slot, std::size_t i) { return set.slots_[static_cast<std::size_t>(slot)].values[i].load(); }
    // Reader: which slot is the newest; the claim of a slot seen so; the
    // copy of a claimed slot.
    static int newest(const Set& set) { return set.newest_.load(); }
    static int claimFrom(const Set& set, int seen) { return set.claimFrom(seen); }
    static void copy(const Set& set, int slot, typename Set::Values& values, std::uint64_t& revision, std::uint64_t& generation) {
        set.copySlot(slot, values, revision, generation);
    }
    // Writer: the slot it fills next, one value stored there, the whole set
    // stored and made the newest.
    static int freeSlot(const Set& set) { return set.freeSlot(); }
    template <class V>
    static void storeValue(Set& set, int slot, std::size_t i, V v) { set.slots_[static_cast<std::size_t>(slot)].values[i].store(v); }
    static void finish(Set& set, int slot, const typename Set::Values& values, std::uint64_t revision, std::uint64_t generation) {
        Set::fill(set.slots_[static_cast<std::size_t>(slot)], values, revision, generation);
        set.newest_.store(slot);
    }
};

}  // namespace vask::core

using namespace vask::core;

TEST(SnapshotMailbox, UnpublishedReadGivesInitialValuesWithZeroStamps) {
    SnapshotMailbox<3> m(std::array<float, 3>{0.25f, 0.5f, 1.0f});
    StateSnapshot<3> s;
    s.revision = 7;
    ASSERT_TRUE(m.read(s));
    EXPECT_EQ(s.values, (std::array<float, 3>{0.25f, 0.5f, 1.0f}));
    EXPECT_EQ(s.revision, 0u);
    EXPECT_EQ(s.generation, 0u);
}

TEST(SnapshotMailbox, ReadDuringAPublishFailsAndLeavesOutputUntouched) {
    SnapshotMailbox<2> m;
    using Probe = MailboxProbe<SnapshotMailbox<2>>;
    const auto s = Probe::begin(m);
    StateSnapshot<2> out{{9.0f, 9.0f}, 11, 12};
    EXPECT_FALSE(m.read(out));
    EXPECT_EQ(out.values[0], 9.0f);
    EXPECT_EQ(out.revision, 11u);
    EXPECT_EQ(out.generation, 12u);
    Probe::end(m, s);
    m.publish({{0.5f, -0.0f}, 3, 4});
    ASSERT_TRUE(m.read(out));
    EXPECT_EQ(out.values[0], 0.5f);
    EXPECT_TRUE(std::signbit(out.values[1]));
    EXPECT_EQ(out.revision, 3u);
    EXPECT_EQ(out.generation, 4u);
}

// One writer thread publishes snapshots whose values and stamps all derive
// from one counter; a reader thread must never see a mix of two publishes.
TEST(SnapshotMailbox, ReaderNeverSeesATornSnapshotUnderARealWriter) {
    constexpr std::size_t N = 59;
    SnapshotMailbox<N> m;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> published{0};
    std::thread writer([&] {
        StateSnapshot<N> s;
        for (std::uint64_t k = 1; !stop.load(std::memory_order_relaxed); ++k) {
            for (std::size_t i = 0; i < N; ++i) s.values[i] = static_cast<float>(k % 100000) + static_cast<float>(i) * 0.0f;
            s.revision = k;
            s.generation = k * 3;
            m.publish(s);
            published.store(k, std::memory_order_relaxed);
        }
    });
    std::uint64_t successes = 0, failures = 0, lastRevision = 0, torn = 0, backwards = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < deadline || successes < 1000) {
        StateSnapshot<N> s;
        if (!m.read(s)) {
            ++failures;
            continue;
        }
        ++successes;
        bool consistent = s.generation == s.revision * 3 &&
                          s.values[0] == static_cast<float>(s.revision % 100000);
        for (std::size_t i = 1; i < N; ++i) consistent = consistent && s.values[i] == s.values[0];
        if (!consistent) ++torn;
        if (s.revision < lastRevision) ++backwards;
        lastRevision = s.revision;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(backwards, 0u);
    EXPECT_GT(successes, 0u);
    EXPECT_GT(published.load(), 0u);
    StateSnapshot<N> last;
    ASSERT_TRUE(m.read(last));  // no writer: always succeeds
    EXPECT_EQ(last.revision, published.load());
}

TEST(PublishedValueSet, UnpublishedReadGivesInitialValuesWithZeroStamps) {
    PublishedValueSet<float, 3> set(std::array<float, 3>{0.25f, 0.5f, 1.0f});
    const StateSnapshot<3> s = set.read();
    EXPECT_EQ(s.values, (std::array<float, 3>{0.25f, 0.5f, 1.0f}));
    EXPECT_EQ(s.revision, 0u);
    EXPECT_EQ(s.generation, 0u);
}

// A reader that holds its claim while the writer publishes again and again:
// the claimed slot keeps what it held, the writer goes on in the other two,
// and the next read gives the newest set.
TEST(PublishedValueSet, TheWriterKeepsOffAClaimedSlot) {
    using Set = PublishedValueSet<double, 2>;
    using Probe = PublishedValueSetProbe<Set>;
    Set set(std::array<double, 2>{0.0, 0.0});
    set.publish({1.0, -1.0}, 1, 10);
    const int claimed = Probe::claim(set);
    for (int k = 2; k <= 50; ++k) {
        set.publish({static_cast<double>(k), -static_cast<double>(k)}, static_cast<std::uint64_t>(k), 10u * static_cast<std::uint64_t>(k));
        ASSERT_EQ(Probe::valueIn(set, claimed, 0), 1.0) << "publish " << k;
    }
    Probe::letGo(set);
    std::array<double, 2> values{};
    std::uint64_t revision = 0, generation = 0;
    set.read(values, revision, generation);
    EXPECT_EQ(values, (std::array<double, 2>{50.0, -50.0}));
    EXPECT_EQ(revision, 50u);
    EXPECT_EQ(generation, 500u);
}

// A reader sees which slot is the newest; before its claim shows, the
// writer publishes once and begins the next set in that very slot. The
// reader's claim must be checked again and moved to the newest slot: held
// while the writer ends that publish and makes another, the claimed slot
// stays untouched and the read is one whole set. (Taken step by step, so
// the interleaving comes every time.)
TEST(PublishedValueSet, AClaimOnASlotTheWriterMovedOnFromIsCheckedAgain) {
    using Set = PublishedValueSet<double, 4>;
    using Probe = PublishedValueSetProbe<Set>;
    Set set(Set::Values{});
    set.publish({1.0, 1.0, 1.0, 1.0}, 1, 10);
    const int seen = Probe::newest(set);
    set.publish({2.0, 2.0, 2.0, 2.0}, 2, 20);
    const int target = Probe::freeSlot(set);
    ASSERT_EQ(target, seen) << "the writer's next set goes into the slot the reader saw";
    Probe::storeValue(set, target, 0, 3.0);
    Probe::storeValue(set, target, 1, 3.0);  // the writer is half way through

    const int claimed = Probe::claimFrom(set, seen);
    Set::Values values{};
    std::uint64_t revision = 0, generation = 0;
    Probe::copy(set, claimed, values, revision, generation);
    EXPECT_EQ(values, (Set::Values{2.0, 2.0, 2.0, 2.0})) << "the read is not one whole set";
    EXPECT_EQ(revision, 2u);
    EXPECT_EQ(generation, 20u);

    Probe::finish(set, target, {3.0, 3.0, 3.0, 3.0}, 3, 30);
    set.publish({4.0, 4.0, 4.0, 4.0}, 4, 40);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(Probe::valueIn(set, claimed, i), 2.0) << "the claimed slot was written, value " << i;
    Probe::letGo(set);
    set.read(values, revision, generation);
    EXPECT_EQ(values, (Set::Values{4.0, 4.0, 4.0, 4.0}));
    EXPECT_EQ(revision, 4u);
}

// A writer publishing back to back (an offline bounce) and two readers:
// every read returns one whole set, never older than the one before.
TEST(PublishedValueSet, EveryReadUnderABackToBackWriterIsWholeAndNeverOlder) {
    constexpr std::size_t N = 59;
    PublishedValueSet<float, N> set(std::array<float, N>{});
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> published{0};
    std::thread writer([&] {
        StateSnapshot<N> s;
        for (std::uint64_t k = 1; !stop.load(std::memory_order_relaxed); ++k) {
            for (std::size_t i = 0; i < N; ++i) s.values[i] = static_cast<float>(k % 100000);
            s.revision = k;
            s.generation = k * 3;
            set.publish(s);
            published.store(k, std::memory_order_relaxed);
        }
    });
    struct Tally {
        std::uint64_t reads = 0, torn = 0, backwards = 0, newer = 0;
    };
    std::vector<Tally> tallies(2);
    std::vector<std::thread> readers;
    for (Tally& t : tallies)
        readers.emplace_back([&set, &t] {
            std::uint64_t last = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            while (std::chrono::steady_clock::now() < deadline || t.reads < 1000) {
                const StateSnapshot<N> s = set.read();
                ++t.reads;
                bool whole = s.generation == s.revision * 3 && s.values[0] == static_cast<float>(s.revision % 100000);
                for (std::size_t i = 1; i < N; ++i) whole = whole && s.values[i] == s.values[0];
                if (!whole) ++t.torn;
                if (s.revision < last) ++t.backwards;
                if (s.revision > last) ++t.newer;
                last = s.revision;
            }
        });
    for (std::thread& r : readers) r.join();
    stop = true;
    writer.join();
    for (const Tally& t : tallies) {
        EXPECT_EQ(t.torn, 0u);
        EXPECT_EQ(t.backwards, 0u);
        EXPECT_GT(t.newer, 1u) << "the readers saw the writer's sets come";
    }
    EXPECT_GT(published.load(), 0u);
}

TEST(ParameterEvents, SortsByOffsetThenArrival) {
    ParameterEvents<8> list;
    appendEvent(list, 5, 10, 0.1f);
    appendEvent(list, 0, 11, 0.2f);
    appendEvent(list, 5, 12, 0.3f);
    appendEvent(list, 0, 13, 0.4f);
    list.sort();
    ASSERT_EQ(list.count, 4u);
    const std::uint64_t expected[4] = {1, 3, 0, 2};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list.events[i].arrival, expected[i]) << i;
    EXPECT_EQ(list.events[0].index, 11);
    EXPECT_EQ(list.events[3].value, 0.3f);
}

TEST(ParameterEvents, EmptyAndSingleListsAreUnchangedAndAFullListRefuses) {
    ParameterEvents<2> list;
    list.events[0] = {7, 1, 99, 0.5f};  // beyond count: must stay as it is
    list.events[1] = {3, 1, 98, 0.5f};
    list.sort();
    EXPECT_EQ(list.events[0].arrival, 99u);
    list.count = 1;
    list.sort();
    EXPECT_EQ(list.events[0].arrival, 99u);
    EXPECT_EQ(list.events[1].arrival, 98u);

    ParameterEvents<2> full;
    EXPECT_TRUE(appendEvent(full, 0, 0, 0.0f));
    EXPECT_TRUE(appendEvent(full, 0, 0, 0.0f));
    EXPECT_FALSE(appendEvent(full, 0, 0, 0.0f));
    EXPECT_EQ(full.count, 2u);
}

// The event list under a real writer and reader: the audio thread fills and
// sorts one list per block and hands a copy through a mailbox-protected
// slot; every block the reader sees must be fully ordered.
TEST(ParameterEvents, SortedBlocksSurviveAThreadHandOff) {
    SnapshotMailbox<16> box;
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        std::uint32_t seed = 12345;
        for (std::uint64_t block = 1; !stop.load(std::memory_order_relaxed); ++block) {
            ParameterEvents<16> list;
            for (int i = 0; i < 16; ++i) {
                seed = seed * 1664525u + 1013904223u;
                appendEvent(list, static_cast<std::int32_t>(seed >> 28), i, 0.0f);
            }
            list.sort();
            StateSnapshot<16> s;
            for (int i = 0; i < 16; ++i)
                s.values[i] = static_cast<float>(list.events[i].sampleOffset * 100 + static_cast<int>(list.events[i].arrival));
            s.revision = block;
            box.publish(s);
        }
    });
    int checked = 0, unordered = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < deadline || checked < 100) {
        StateSnapshot<16> s;
        if (!box.read(s) || s.revision == 0) continue;
        ++checked;
        for (int i = 1; i < 16; ++i)
            if (!(s.values[i - 1] < s.values[i])) ++unordered;
    }
    stop = true;
    producer.join();
    EXPECT_EQ(unordered, 0);
}

using Vll1 = LabState<59, fourCC("VLL1")>;

TEST(LabState, EncodesTheDocumentedBytes) {
    Vll1::Values v;
    v.fill(0.5f);
    Vll1::Bytes out{};
    ASSERT_TRUE(Vll1::encode(v, out));
    EXPECT_EQ(Vll1::size, 244u);
    const std::uint8_t head[8] = {0x56, 0x4C, 0x4C, 0x31, 0x3B, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(out.data(), head, 8), 0);
    for (std::size_t i = 0; i < 59; ++i) {
        const std::uint8_t half[4] = {0x00, 0x00, 0x00, 0x3F};
        EXPECT_EQ(std::memcmp(out.data() + 8 + 4 * i, half, 4), 0) << i;
    }
    Vll1::Values back{};
    ASSERT_TRUE(Vll1::decode(out, back));
    EXPECT_EQ(back, v);
}

TEST(LabState, RefusesInvalidValuesAndLeavesOutputUntouched) {
    const float bad[] = {1.0001f, std::numeric_limits<float>::quiet_NaN(), -0.001f,
                         std::numeric_limits<float>::infinity()};
    for (float b : bad) {
        Vll1::Values v;
        v.fill(0.25f);
        v[30] = b;
        Vll1::Bytes out;
        out.fill(0xEE);
        EXPECT_FALSE(Vll1::encode(v, out)) << b;
        for (auto byte : out) ASSERT_EQ(byte, 0xEE);
    }
    Vll1::Values edges;
    edges.fill(1.0f);
    edges[0] = -0.0f;
    Vll1::Bytes out;
    EXPECT_TRUE(Vll1::encode(edges, out));
}

TEST(LabState, DecodeRefusesWrongSizeMagicCountOrValue) {
    Vll1::Values v;
    v.fill(0.75f);
    Vll1::Bytes good;
    ASSERT_TRUE(Vll1::encode(v, good));
    Vll1::Values out;
    out.fill(0.125f);
    EXPECT_FALSE(Vll1::decode(std::span<const std::uint8_t>(good.data(), 243), out));
    auto wrongMagic = good;
    wrongMagic[3] = '2';
    EXPECT_FALSE(Vll1::decode(wrongMagic, out));
    auto wrongCount = good;
    wrongCount[4] = 58;
    EXPECT_FALSE(Vll1::decode(wrongCount, out));
    auto badValue = good;
    storeF32(badValue.data() + 8 + 4 * 10, 1.5f);
    EXPECT_FALSE(Vll1::decode(badValue, out));
    for (float x : out) EXPECT_EQ(x, 0.125f);
}
