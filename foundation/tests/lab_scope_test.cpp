// The scope ring: decimation, numbering, newest-first copies, spans merged
// for history, non-finite hygiene, resets and a concurrent reader.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "foundation/lab_scope.h"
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

TEST(LabScope, CopySpanMergesForHistory) {
    auto scope = std::make_unique<LabScope>();
    scope->setDecimationForRate(48000.0);
    ScopeSnapshot s;
    pushFrames(*scope, 48 * 100);
    ASSERT_TRUE(scope->copySpan(s, 48000.0, 2000));
    EXPECT_EQ(s.count, 100u);  // only 100 points exist
    pushFrames(*scope, 48 * 2900);
    ASSERT_TRUE(scope->copySpan(s, 48000.0, 500));
    ASSERT_EQ(s.count, 500u);
    EXPECT_EQ(s.points[499].point, 3000u);
    EXPECT_EQ(s.points[0].point, 2501u);
    ASSERT_TRUE(scope->copySpan(s, 48000.0, 2000));
    ASSERT_EQ(s.count, 512u);
    EXPECT_EQ(s.points[511].point, 3000u);
    EXPECT_EQ(s.points[511].frames, 3000u * 48u);
    for (std::uint32_t i = 1; i < s.count; ++i) {
        const auto step = s.points[i].point - s.points[i - 1].point;
        EXPECT_TRUE(step == 3 || step == 4) << i;  // 2000 points into 512 groups
    }
    // Merging keeps the widest range of the group.
    scope->reset();
    scope->setDecimationForRate(48000.0);
    pushFrames(*scope, 48 * 1999, 0.1f);
    pushFrames(*scope, 48, 0.9f);
    ASSERT_TRUE(scope->copySpan(s, 48000.0, 2000));
    EXPECT_EQ(s.points[511].keyMax, 0.9f);
    EXPECT_EQ(s.points[511].keyMin, -0.9f);
    EXPECT_EQ(s.points[510].keyMax, 0.1f);

    EXPECT_FALSE(scope->copySpan(s, 48000.0, 750));
    EXPECT_FALSE(scope->copySpan(s, 4000.0, 500));
    EXPECT_FALSE(scope->copySpan(s, std::nan(""), 500));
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

}  // namespace
