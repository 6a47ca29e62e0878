// The scope ring: decimation, numbering, newest-first copies, spans merged
// for history, non-finite hygiene, resets and a concurrent reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/lab_scope.h"
#include "foundation/scope_wire.h"
#include "testsupport/allocation_counter.h"

namespace {

using namespace vask::foundation;

void pushFrames(LabScope& scope, int frames, float value = 0.5f) {
    for (int i = 0; i < frames; ++i) scope.push(value, -value, value, value, -value, value, -value, 0.5f);
}

TEST(LabScope, DecimationPublishesOnePointPerMillisecond) {
    auto scope = std::make_unique<LabScope>();
    EXPECT_EQ(scope->decimation(), 48);
    ScopeSnapshot s;
    pushFrames(*scope, 47);
    ASSERT_TRUE(scope->copy(s));
    EXPECT_EQ(s.count, 0u);
    EXPECT_EQ(s.version, 1u);
    pushFrames(*scope, 1);
    ASSERT_TRUE(scope->copy(s));
    ASSERT_EQ(s.count, 1u);
    EXPECT_EQ(s.points[0].point, 1u);
    EXPECT_EQ(s.points[0].frames, 48u);

    struct Rate {
        double rate;
        int decimation;
    };
    for (const Rate r : {Rate{44100.0, 44}, Rate{96000.0, 96}, Rate{8000.0, 8}, Rate{100.0, 1}, Rate{std::nan(""), 1}}) {
        scope->setDecimationForRate(r.rate);
        EXPECT_EQ(scope->decimation(), r.decimation) << r.rate;
    }
}

TEST(LabScope, PointsMergeRangesAndCleanNonFinite) {
    auto scope = std::make_unique<LabScope>();
    scope->setDecimationForRate(3000.0);  // 3 frames a point
    const float nan = std::numeric_limits<float>::quiet_NaN();
    scope->push(0.2f, -0.1f, 0.3f, 0.5f, 0.4f, 0.25f, 0.2f, 0.9f);
    scope->push(nan, 0.7f, 0.1f, -0.6f, INFINITY, 0.1f, 0.3f, 0.4f);
    scope->push(0.0f, 0.0f, nan, 0.0f, 0.0f, -0.2f, 0.0f, nan);
    ScopeSnapshot s;
    ASSERT_TRUE(scope->copy(s));
    ASSERT_EQ(s.count, 1u);
    const ScopePoint want{-0.1f, 0.7f, 0.3f, -0.6f, 0.5f, -0.2f, 0.3f, 0.0f, 0.9f, 1, 3};
    EXPECT_EQ(s.points[0], want);
}

TEST(LabScope, CopyReturnsTheNewest512NumberedConsecutively) {
    auto scope = std::make_unique<LabScope>();
    scope->setDecimationForRate(1000.0);  // one frame a point
    pushFrames(*scope, 5000);
    ScopeSnapshot s;
    ASSERT_TRUE(scope->copy(s));
    ASSERT_EQ(s.count, 512u);
    EXPECT_EQ(s.points[0].point, 4489u);
    EXPECT_EQ(s.points[511].point, 5000u);
    for (std::uint32_t i = 1; i < s.count; ++i) EXPECT_EQ(s.points[i].point, s.points[i - 1].point + 1);
}

// Point i (from 0) of the span tests: values that change with every point,
// pushed with one frame a point.
float spanLevel(std::uint64_t i) { return static_cast<float>((i * 7919u) % 1000u) / 1000.0f; }
void pushSpanPoints(LabScope& scope, std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t i = from; i < to; ++i) {
        const float v = spanLevel(i);
        scope.push(v, -v, v, 0.5f * v, -v, v, -0.7f * v, 1.0f - v);
    }
}
ScopePoint spanPoint(std::uint64_t i) {
    const float v = spanLevel(i);
    return {-v, v, v, -v, 0.5f * v, -0.7f * v, v, 1.0f - v, 1.0f - v, i + 1, i + 1};
}

// The span worked out plainly from its rule: the last n points (n from the
// span, the rate's points a millisecond and what is published), in
// m = min(n, 512) bins, bin j merging points from floor(j n / m) to
// floor((j + 1) n / m) of them, with its last point's number and frames.
std::vector<ScopePoint> spanByItsRule(std::uint64_t p, double rate, std::uint32_t spanMs) {
    const double d = std::max(1.0, std::floor(rate * 0.001 + 0.5));
    const std::uint64_t n =
        std::min(p, static_cast<std::uint64_t>(std::ceil(spanMs * rate / (d * 1000.0))));
    const std::uint64_t m = std::min<std::uint64_t>(n, 512);
    std::vector<ScopePoint> bins;
    for (std::uint64_t j = 0; j < m; ++j) {
        const std::uint64_t from = p - n + j * n / m, to = p - n + (j + 1) * n / m;
        ScopePoint bin = spanPoint(from);
        for (std::uint64_t i = from + 1; i < to; ++i) {
            const ScopePoint q = spanPoint(i);
            bin.keyMin = std::min(bin.keyMin, q.keyMin);
            bin.keyMax = std::max(bin.keyMax, q.keyMax);
            bin.keyLevel = std::max(bin.keyLevel, q.keyLevel);
            bin.inputMin = std::min(bin.inputMin, q.inputMin);
            bin.inputMax = std::max(bin.inputMax, q.inputMax);
            bin.outputMin = std::min(bin.outputMin, q.outputMin);
            bin.outputMax = std::max(bin.outputMax, q.outputMax);
            bin.gainMin = std::min(bin.gainMin, q.gainMin);
            bin.gainMax = std::max(bin.gainMax, q.gainMax);
            bin.point = q.point;
            bin.frames = q.frames;
        }
        bins.push_back(bin);
    }
    return bins;
}

void expectSpan(const ScopeSnapshot& s, const std::vector<ScopePoint>& want) {
    ASSERT_EQ(s.count, want.size());
    EXPECT_EQ(s.version, 1u);
    for (std::uint32_t j = 0; j < s.count; ++j) ASSERT_EQ(s.points[j], want[j]) << "bin " << j;
    for (std::uint32_t j = s.count; j < ScopeSnapshot::kMaxPoints; ++j) ASSERT_EQ(s.points[j], ScopePoint{}) << j;
}

// The span's points as its rule gives them, by cases: the newest points
// single or merged, what exists when fewer are published than the span
// holds (none, 100, 512, 513), and spans across the ring's end (slot 4095
// to slot 0) or after the ring went round several times.
TEST(LabScope, CopySpanGivesTheSpansPoints) {
    struct Case {
        const char* name;
        std::uint64_t published;
        double rate;
        std::uint32_t spanMs;
        std::uint32_t count;        // bins
        std::uint64_t spanPoints;   // points the span holds
        std::uint64_t firstPoint;   // number of the first bin's last point
    };
    const Case cases[] = {
        {"an empty ring", 0, 48000.0, 2000, 0, 0, 0},
        {"500 ms of 5000 points: single points", 5000, 48000.0, 500, 500, 500, 4501},
        {"1000 ms of 5000 points: bins of 1 or 2", 5000, 48000.0, 1000, 512, 1000, 4001},
        {"2000 ms of 5000 points: bins of 3 or 4", 5000, 48000.0, 2000, 512, 2000, 3003},
        {"2000 ms with only 100 points: those 100", 100, 48000.0, 2000, 100, 100, 1},
        {"2000 ms with 512 points: single points", 512, 48000.0, 2000, 512, 512, 1},
        {"2000 ms with 513 points: one bin of 2", 513, 48000.0, 2000, 512, 513, 1},
        {"a span longer than the points published (1500)", 1500, 48000.0, 2000, 512, 1500, 2},
        {"a span across the ring's end", 4096 + 700, 48000.0, 2000, 512, 2000, 2799},
        {"the ring gone round three times", 3 * 4096 + 5, 48000.0, 2000, 512, 2000, 3 * 4096 + 5 - 2000 + 3},
        {"44.1 kHz: 2005 points in 2 s", 5000, 44100.0, 2000, 512, 2005, 5000 - 2005 + 3},
        {"8 kHz, 500 ms", 900, 8000.0, 500, 500, 500, 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto scope = std::make_unique<LabScope>();
        scope->setDecimationForRate(1000.0);  // one frame a point
        pushSpanPoints(*scope, 0, c.published);
        auto s = std::make_unique<ScopeSnapshot>();
        ASSERT_TRUE(scope->copySpan(*s, c.rate, c.spanMs));
        ASSERT_EQ(s->count, c.count);
        if (c.count > 0) {
            EXPECT_EQ(s->points[c.count - 1].point, c.published) << "the newest bin ends at the newest point";
            EXPECT_EQ(s->points[0].point, c.firstPoint) << "the first bin starts at the span's first point";
            // Bins of floor or ceil of n / m points.
            const std::uint64_t least = c.spanPoints / c.count;
            for (std::uint32_t j = 1; j < s->count; ++j) {
                const std::uint64_t points = s->points[j].point - s->points[j - 1].point;
                ASSERT_TRUE(points == least || points == least + (c.spanPoints % c.count != 0)) << j;
            }
        }
        expectSpan(*s, spanByItsRule(c.published, c.rate, c.spanMs));
    }
    // Merging keeps the widest range of a bin; a rate or span out of range
    // is refused.
    auto scope = std::make_unique<LabScope>();
    ScopeSnapshot s;
    pushFrames(*scope, 48 * 2001, 0.1f);
    pushFrames(*scope, 48, 0.9f);
    ASSERT_TRUE(scope->copySpan(s, 48000.0, 2000));
    ASSERT_EQ(s.count, 512u);
    EXPECT_EQ(s.points[511].keyMax, 0.9f);
    EXPECT_EQ(s.points[511].keyMin, -0.9f);
    EXPECT_EQ(s.points[510].keyMax, 0.1f);
    EXPECT_FALSE(scope->copySpan(s, 48000.0, 750));
    EXPECT_FALSE(scope->copySpan(s, 4000.0, 500));
    EXPECT_FALSE(scope->copySpan(s, std::nan(""), 500));
}

// While points arrive, every answer (read afresh, reusing the answer
// before, over a kept record, and as a wire along a buffer) is the span's
// rule, at several rates and spans.
TEST(LabScope, CopySpanFollowsItsRuleWhileTheHistoryMovesOn) {
    struct Case {
        double rate;
        std::uint32_t spanMs;
    };
    for (const Case c : {Case{48000.0, 2000}, Case{48000.0, 1000}, Case{48000.0, 500}, Case{44100.0, 2000},
                         Case{96000.0, 1000}, Case{22050.0, 500}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.spanMs << " ms");
        auto scope = std::make_unique<LabScope>();
        scope->setDecimationForRate(1000.0);
        auto earlier = std::make_unique<ScopeSnapshot>();
        auto reused = std::make_unique<ScopeSnapshot>();
        auto kept = std::make_unique<ScopeSnapshot>();
        std::vector<std::uint8_t> buffer(LabScope::wireBufferFloor(0) + 2 * ScopeWire::kMaxBytes);
        auto encoded = std::make_unique<std::array<std::uint8_t, ScopeWire::kMaxBytes>>();
        LabScope::WireMark mark;
        std::uint64_t p = 0;
        for (int step = 0; step < 90; ++step) {
            // 37 points a step, and once the 125 that bring 2000 ms bins of
            // 48 kHz back into line with the answer before.
            const std::uint64_t more = step == 60 ? 125 : step == 70 ? 3000 : 37;
            pushSpanPoints(*scope, p, p + more);
            p += more;
            SCOPED_TRACE(step);
            const std::vector<ScopePoint> want = spanByItsRule(p, c.rate, c.spanMs);
            auto fresh = std::make_unique<ScopeSnapshot>();
            ASSERT_TRUE(scope->copySpan(*fresh, c.rate, c.spanMs));
            expectSpan(*fresh, want);
            ASSERT_TRUE(scope->copySpan(*reused, c.rate, c.spanMs, *earlier, scope->resetSequence()));
            expectSpan(*reused, want);
            *earlier = *reused;
            ASSERT_TRUE(scope->copySpanOver(*kept, c.rate, c.spanMs, nullptr, 0));
            expectSpan(*kept, want);
            const std::size_t n = ScopeWire::encode(*fresh, static_cast<float>(c.rate), *encoded);
            const std::span<std::uint8_t> wire = scope->copySpanWire(c.rate, c.spanMs, buffer, 0, mark);
            ASSERT_EQ(wire.size(), n);
            EXPECT_TRUE(std::equal(wire.begin(), wire.end(), encoded->begin()));
        }
    }
}

// Taking the whole bins of the answer before gives the answer read afresh:
// while points arrive, across a reset (numbers start again with other
// values) and a change of span (bins of another size).
TEST(LabScope, CopySpanReusingTheAnswerBeforeEqualsOneReadAfresh) {
    auto scope = std::make_unique<LabScope>();
    scope->setDecimationForRate(48000.0);
    float level = 0.1f;
    const auto pushMs = [&](int ms) {
        for (int k = 0; k < 48 * ms; ++k) {
            level = level > 0.9f ? 0.05f : level * 1.013f;
            scope->push(level, -level, level, level * 0.5f, -level, level, -level * 0.7f, 1.0f - level);
        }
    };
    const auto same = [](const ScopePoint& a, const ScopePoint& b) {
        return a.point == b.point && a.frames == b.frames && a.keyMin == b.keyMin && a.keyMax == b.keyMax &&
               a.keyLevel == b.keyLevel && a.inputMin == b.inputMin && a.inputMax == b.inputMax &&
               a.outputMin == b.outputMin && a.outputMax == b.outputMax && a.gainMin == b.gainMin && a.gainMax == b.gainMax;
    };
    ScopeSnapshot earlier;
    std::uint64_t earlierReset = 0;
    bool haveEarlier = false;
    std::uint32_t span = 2000;
    for (int step = 0; step < 70; ++step) {
        if (step == 20) {
            scope->reset();
            scope->setDecimationForRate(48000.0);
            level = 0.33f;
        }
        if (step == 40) span = 1000;
        if (step >= 50) span = step % 2 == 0 ? 2000 : 1000;  // bins of 4 and 2 points in turn
        // After the reset as many points as before it: the same numbers again.
        pushMs(step == 0 ? 2500 : step == 20 ? 3160 : 33);
        const std::uint64_t reset = scope->resetSequence();
        ScopeSnapshot fresh, reused;
        ASSERT_TRUE(scope->copySpan(fresh, 48000.0, span));
        ASSERT_TRUE(haveEarlier ? scope->copySpan(reused, 48000.0, span, earlier, earlierReset)
                                : scope->copySpan(reused, 48000.0, span));
        ASSERT_EQ(reused.count, fresh.count) << step;
        for (std::uint32_t i = 0; i < fresh.count; ++i) ASSERT_TRUE(same(reused.points[i], fresh.points[i])) << step << " " << i;
        earlier = reused;
        earlierReset = reset;
        haveEarlier = true;
    }
}

TEST(LabScope, ResetStartsNumberingAgain) {
    auto scope = std::make_unique<LabScope>();
    pushFrames(*scope, 480);
    scope->reset();
    ScopeSnapshot s;
    ASSERT_TRUE(scope->copy(s));
    EXPECT_EQ(s.count, 0u);
    pushFrames(*scope, 48);
    ASSERT_TRUE(scope->copy(s));
    EXPECT_EQ(s.points[0].point, 1u);
    EXPECT_EQ(s.points[0].frames, 48u);
}

TEST(LabScope, ConcurrentCopiesSeeWholePointsOnly) {
    auto scope = std::make_unique<LabScope>();
    scope->setDecimationForRate(1000.0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        float v = 0.0f;
        while (!stop.load()) {
            // Every value of a point is derived from its number.
            v += 1.0f;
            scope->push(v, v, v, v, v, v, v, 0.5f);
        }
    });
    int good = 0;
    for (int n = 0; n < 3000; ++n) {
        ScopeSnapshot s;
        if (!scope->copy(s)) continue;
        ++good;
        for (std::uint32_t i = 0; i < s.count; ++i) {
            const auto& p = s.points[i];
            // A torn slot would mix the values of two points.
            ASSERT_EQ(p.keyMin, p.keyMax);
            ASSERT_EQ(p.keyMax, p.outputMax);
            if (p.point < (1u << 24)) {
                ASSERT_EQ(p.keyMin, static_cast<float>(p.point));
            }
            if (i > 0) {
                ASSERT_EQ(p.point, s.points[i - 1].point + 1);
            }
        }
    }
    stop = true;
    writer.join();
    EXPECT_GT(good, 0);
}

TEST(LabScope, PushNeverAllocates) {
    auto scope = std::make_unique<LabScope>();
    vask::testing::ScopedAllocationCounter counter;
    pushFrames(*scope, 48 * 5000);
    EXPECT_EQ(counter.count(), 0u);
}

// The processor reads every answer into one record kept for it: whatever
// that record held before (a full scope, a longer or shorter span, points
// from before a reset), it ends up equal to the same copy into a new one.
TEST(LabScope, CopiesOverAKeptRecordEqualCopiesIntoANewOne) {
    auto scope = std::make_unique<LabScope>();
    auto kept = std::make_unique<ScopeSnapshot>();
    auto fresh = std::make_unique<ScopeSnapshot>();
    const auto expectFresh = [&](const char* what) {
        EXPECT_EQ(kept->count, fresh->count) << what;
        EXPECT_TRUE(*kept == *fresh) << what;
    };
    for (int i = 0; i < 2500; ++i) pushFrames(*scope, 48, 0.001f * static_cast<float>(i % 700));

    ASSERT_TRUE(scope->copyOver(*kept));
    *fresh = ScopeSnapshot{};
    ASSERT_TRUE(scope->copy(*fresh));
    ASSERT_EQ(fresh->count, 512u);
    expectFresh("the scope");

    for (const std::uint32_t span : {500u, 2000u, 1000u, 500u}) {
        ASSERT_TRUE(scope->copySpanOver(*kept, 48000.0, span, nullptr, 0));
        *fresh = ScopeSnapshot{};
        ASSERT_TRUE(scope->copySpan(*fresh, 48000.0, span));
        expectFresh("a span");
    }

    scope->reset();
    pushFrames(*scope, 48 * 20, 0.25f);
    ASSERT_TRUE(scope->copyOver(*kept));
    *fresh = ScopeSnapshot{};
    ASSERT_TRUE(scope->copy(*fresh));
    ASSERT_EQ(fresh->count, 20u);
    expectFresh("the scope after a reset");
    ASSERT_TRUE(scope->copySpanOver(*kept, 48000.0, 2000, nullptr, 0));
    *fresh = ScopeSnapshot{};
    ASSERT_TRUE(scope->copySpan(*fresh, 48000.0, 2000));
    expectFresh("a span after a reset");
}

// The newest points written straight in wire form are the bytes of the
// copy's wire, for an empty ring, a part-filled one, a full one whose
// values vary point by point, and one just reset; nothing past the wire's
// end is written, and a rate the wire refuses gives 0.
TEST(LabScope, CopyWireIsTheWireOfTheCopy) {
    auto scope = std::make_unique<LabScope>();
    auto copied = std::make_unique<ScopeSnapshot>();
    auto direct = std::make_unique<std::array<std::uint8_t, ScopeWire::kMaxBytes>>();
    auto encoded = std::make_unique<std::array<std::uint8_t, ScopeWire::kMaxBytes>>();
    const auto expectSameWire = [&](std::uint32_t points, float rate, const char* what) {
        direct->fill(0xA5);
        encoded->fill(0xA5);
        ASSERT_TRUE(scope->copy(*copied)) << what;
        ASSERT_EQ(copied->count, points) << what;
        const std::size_t n = ScopeWire::encode(*copied, rate, *encoded);
        ASSERT_EQ(n, ScopeWire::kHeaderBytes + ScopeWire::kPointBytes * points) << what;
        EXPECT_EQ(scope->copyWire(rate, *direct), n) << what;
        EXPECT_TRUE(*direct == *encoded) << what;  // the wire and the untouched bytes after it
    };
    expectSameWire(0, 48000.0f, "an empty ring");
    for (int i = 0; i < 100; ++i) {
        const float v = 0.003f * static_cast<float>(i);
        for (int f = 0; f < 48; ++f) scope->push(v, -v, v * 0.5f, -v, v, v * 0.25f, v * 0.75f, 1.0f - v);
    }
    expectSameWire(100, 44100.0f, "100 points");
    for (int i = 0; i < 5000; ++i) pushFrames(*scope, 48, 0.0001f * static_cast<float>(i % 977));
    expectSameWire(512, 384000.0f, "a full ring");
    for (const float rate : {7999.0f, 384001.0f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity()})
        EXPECT_EQ(scope->copyWire(rate, *direct), 0u) << rate;
    scope->reset();
    pushFrames(*scope, 48 * 3, 0.125f);
    expectSameWire(3, 8000.0f, "after a reset");
}

// The newest points and a span's bins written along a buffer (the points
// and whole bins two answers share left where they are, not read again) are
// the bytes of the copy's wire: while the ring moves on by a few points or
// by more than a wire, past the buffer's end, across a reset that brings the
// same numbers back, a change of span (another grid) and of rate, after a
// refused rate, from an empty and a part-filled ring; the front bytes are
// left free.
TEST(LabScope, WiresAlongABufferAreTheWiresOfTheCopies) {
    auto scope = std::make_unique<LabScope>();
    scope->setDecimationForRate(48000.0);
    auto copied = std::make_unique<ScopeSnapshot>();
    constexpr std::size_t front = 72;
    std::vector<std::uint8_t> scopeBuffer(front + 3 * ScopeWire::kMaxBytes, 0xA5);
    std::vector<std::uint8_t> historyBuffer(front + 3 * ScopeWire::kMaxBytes, 0xA5);
    auto encoded = std::make_unique<std::array<std::uint8_t, ScopeWire::kMaxBytes>>();
    LabScope::WireMark scopeMark, historyMark;
    float level = 0.1f;
    const auto pushMs = [&](int ms) {
        for (int k = 0; k < 48 * ms; ++k) {
            level = level > 0.9f ? 0.05f : level * 1.013f;
            scope->push(level, -level, level, level * 0.5f, -level, level, -level * 0.7f, 1.0f - level);
        }
    };
    std::size_t moves = 0;  // answers that started further along than the one before
    std::size_t backs = 0;  // and those that went back to the buffer's start with points kept
    const auto sameWire = [&](std::span<std::uint8_t> wire, const std::vector<std::uint8_t>& buffer, std::size_t n,
                              std::size_t before) {
        EXPECT_EQ(wire.size(), n);
        if (wire.size() != n) return;
        EXPECT_TRUE(std::equal(wire.begin(), wire.end(), encoded->begin()));
        const std::size_t at = static_cast<std::size_t>(wire.data() - buffer.data());
        EXPECT_GE(at, front);
        if (at > before) ++moves;
        if (at == front && before > front) ++backs;
    };
    std::uint32_t span = 2000;
    float rate = 48000.0f;
    for (int step = 0; step < 90; ++step) {
        if (step == 25) {
            scope->reset();
            scope->setDecimationForRate(48000.0);
            level = 0.33f;
        }
        if (step == 40) span = 1000;
        if (step >= 50 && step < 60) span = step % 2 == 0 ? 2000 : 500;
        if (step == 60) rate = 44100.0f;
        // After the reset a few points more than before it: the numbers of
        // the answers before come again with other values.
        const int ms = step == 0 ? 0 : step == 1 ? 300 : step == 10 ? 2600 : step == 25 ? 3631 : step == 30 ? 700 : 33;
        pushMs(ms);
        SCOPED_TRACE(step);

        ASSERT_TRUE(scope->copy(*copied));
        std::size_t n = ScopeWire::encode(*copied, rate, *encoded);
        ASSERT_NE(n, 0u);
        const std::size_t scopeAt = scopeMark.at;
        sameWire(scope->copyWireOver(rate, scopeBuffer, front, scopeMark), scopeBuffer, n, scopeAt);

        if (step == 70) {
            // A refused rate leaves nothing to take again; the next one is whole.
            EXPECT_TRUE(scope->copySpanWire(7999.0, span, historyBuffer, front, historyMark).empty());
            EXPECT_EQ(historyMark.count, 0u);
            EXPECT_TRUE(scope->copyWireOver(std::numeric_limits<float>::quiet_NaN(), scopeBuffer, front, scopeMark).empty());
            EXPECT_EQ(scopeMark.count, 0u);
            EXPECT_TRUE(scope->copySpanWire(48000.0, 750, historyBuffer, front, historyMark).empty());
        }
        ASSERT_TRUE(scope->copySpan(*copied, rate, span));
        n = ScopeWire::encode(*copied, rate, *encoded);
        ASSERT_NE(n, 0u);
        const std::size_t historyAt = historyMark.at;
        sameWire(scope->copySpanWire(rate, span, historyBuffer, front, historyMark), historyBuffer, n, historyAt);
    }
    EXPECT_GT(moves, 60u);
    EXPECT_GE(backs, 2u);

    // A wire of single points is no span's bins of two points, though its
    // numbers fall on that grid.
    pushMs(40);
    scopeMark = {};
    ASSERT_FALSE(scope->copyWireOver(48000.0f, scopeBuffer, front, scopeMark).empty());
    pushMs(600);
    ASSERT_TRUE(scope->copySpan(*copied, 48000.0, 1000));
    const std::size_t h = ScopeWire::encode(*copied, 48000.0f, *encoded);
    sameWire(scope->copySpanWire(48000.0, 1000, scopeBuffer, front, scopeMark), scopeBuffer, h, 0);

    // A buffer shorter than the front and a whole wire is refused.
    std::vector<std::uint8_t> small(front + ScopeWire::kMaxBytes - 1);
    LabScope::WireMark smallMark;
    EXPECT_TRUE(scope->copyWireOver(48000.0f, small, front, smallMark).empty());
}

// A span's wires read through a mirror of the points read before (each
// poll reads only the points published since) are the bytes of a fresh
// call, with the same mark as the calls along a buffer without one: polls a
// few points apart or none, spans growing (older points read) and
// shrinking, the ring gone round past everything held, resets that bring
// the same numbers back with other values, another rate, a refused span.
// The values hold +0 and -0 ties, which must keep the bits plain min and max
// give.
TEST(LabScope, SpanWireThroughAMirrorIsTheWireReadAfresh) {
    struct Step {
        const char* what;
        bool reset;
        std::uint64_t more;  // points pushed before the poll
        std::uint32_t spanMs;
        double rate = 48000.0;
    };
    const Step steps[] = {
        {"an empty ring", false, 0, 2000},
        {"a first poll, nothing held", false, 3000, 500},
        {"a longer span: older points read", false, 3, 2000},
        {"40 points more", false, 40, 2000},
        {"nothing new", false, 0, 2000},
        {"1 point more", false, 1, 2000},
        {"a shorter span", false, 40, 500},
        {"single points moved on", false, 7, 500},
        {"longer again", false, 37, 1000},
        {"2 s again", false, 40, 2000},
        {"bins back in line with the answer before", false, 125, 2000},
        {"a refused span", false, 40, 750},
        // 3333 points were published before: the numbers held come again.
        {"a reset, then 40 points past the numbers before it", true, 3373, 2000},
        {"after the reset", false, 40, 2000},
        {"the ring gone round past all held", false, 4097 + 300, 2000},
        {"just under a ring later", false, 4095, 1000},
        {"44.1 kHz", false, 40, 2000, 44100.0},
        {"a reset, a few points", true, 10, 2000},
        {"the ring filling again", false, 700, 1000},
    };
    auto scope = std::make_unique<LabScope>();
    scope->setDecimationForRate(1000.0);  // one frame a point
    auto mirror = std::make_unique<LabScope::SpanMirror>();
    std::vector<std::uint8_t> mirrored(LabScope::wireBufferFloor(0) + 2 * ScopeWire::kMaxBytes);
    std::vector<std::uint8_t> plain(mirrored.size()), fresh(LabScope::wireBufferFloor(0));
    LabScope::WireMark mirroredMark, plainMark;
    std::uint64_t pushed = 0;  // every point's values differ from those before a reset
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.reset) scope->reset();
        for (std::uint64_t k = 0; k < step.more; ++k, ++pushed) {
            // Zeros of either sign in turn, among small values of either sign.
            const float z = (pushed / 3) % 2 == 0 ? 0.0f : -0.0f;
            const float v = pushed % 5 == 0 ? 0.001f * static_cast<float>(pushed % 997) : z;
            scope->push(v, pushed % 7 == 0 ? -v : z, -v, z, v, -z, -v, pushed % 4 == 0 ? z : v);
        }
        LabScope::WireMark freshMark;
        const std::span<std::uint8_t> want = scope->copySpanWire(step.rate, step.spanMs, fresh, 0, freshMark);
        const std::span<std::uint8_t> got =
            scope->copySpanWire(step.rate, step.spanMs, mirrored, 0, mirroredMark, *mirror);
        const std::span<std::uint8_t> along = scope->copySpanWire(step.rate, step.spanMs, plain, 0, plainMark);
        ASSERT_EQ(want.empty(), step.spanMs == 750);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
        ASSERT_EQ(along.size(), want.size());
        if (!got.empty()) {
            EXPECT_EQ(got.data() - mirrored.data(), along.data() - plain.data());
        }
        EXPECT_EQ(mirroredMark.reset, plainMark.reset);
        EXPECT_EQ(mirroredMark.start, plainMark.start);
        EXPECT_EQ(mirroredMark.points, plainMark.points);
        EXPECT_EQ(mirroredMark.count, plainMark.count);
        EXPECT_EQ(mirroredMark.at, plainMark.at);
    }
}

}  // namespace
