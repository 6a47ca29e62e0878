// The parameter table's IDs, host order and conversions against values
// worked out by hand.
#include "lattis/processor/parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include "foundation/denormals.h"

using vask::lattislab::HostParameters;
using vask::lattislab::Parameters;
using vask::lattislab::PhysicalMemo;
using vask::lattislab::parameterIdHash;

TEST(ParameterIds, HashRuleAndFixedIds) {
    // "mode": ((109*31 + 111)*31 + 100)*31 + 101 = 3357091 = 0x003339A3.
    EXPECT_EQ(parameterIdHash("mode"), 0x003339A3u);
    // The host ID of model 0 is the plain hash, because bit 31 of that sum is already clear.
    EXPECT_EQ(HostParameters::ids[0], 0x003339A3u);
    // "recovery" hashes to 0xD05E7F95; bit 31 cleared.
    EXPECT_EQ(HostParameters::ids[4], 0x505E7F95u);
    // Expected bytes of the IDs of models 53 to 58, one row each, in memory order; they are
    // compared with memcmp, not as integers.
    const unsigned char fixed[6][4] = {{0x01, 0x53, 0x4C, 0x56}, {0x02, 0x53, 0x4C, 0x56}, {0x03, 0x53, 0x4C, 0x56},
                                       {0x04, 0x53, 0x4C, 0x56}, {0x73, 0x70, 0x79, 0x62}, {0x50, 0x44, 0x4C, 0x56}};
    for (int i = 0; i < 6; ++i) {
        // Models 53 to 58 are the IDs that do not follow the hash rule.
        const std::uint32_t id = HostParameters::ids[static_cast<std::size_t>(53 + i)];
        EXPECT_EQ(std::memcmp(&id, fixed[i], 4), 0) << "model " << 53 + i;
    }
    // With 59 parameters, 59 distinct values means no two share an ID. The loop then checks that
    // modelIndexOf inverts the table for each one.
    std::set<std::uint32_t> distinct(HostParameters::ids.begin(), HostParameters::ids.end());
    EXPECT_EQ(distinct.size(), 59u);
    for (int i = 0; i < 59; ++i) EXPECT_EQ(HostParameters::modelIndexOf(HostParameters::ids[static_cast<std::size_t>(i)]), i);
    EXPECT_EQ(HostParameters::modelIndexOf(0x56545247u), -1);  // "Time Trigger" is not a model parameter
}

TEST(ParameterIds, HostOrderMovesBypassToHostIndex53) {
    // Each pair is {host index, model index}. Host 53 is bypass (model 57), host 54 is model 53
    // and host 57 is model 56; 59 and -1 lie outside the range and give -1.
    const int expected[][2] = {{0, 0}, {52, 52}, {53, 57}, {54, 53}, {57, 56}, {58, 58}, {59, -1}, {-1, -1}};
    for (auto [host, modelIndex] : expected) EXPECT_EQ(HostParameters::modelIndexOfHostIndex(host), modelIndex) << host;
    EXPECT_EQ(HostParameters::steps[16], 0);  // patternCount shown as continuous
    EXPECT_EQ(Parameters::list[16].steps, 10);
    // These arrays are indexed by model: steps[53] is keyDetector's 2 and units[56] is
    // liveRelease's "ms".
    EXPECT_EQ(HostParameters::steps[53], 2);
    EXPECT_STREQ(HostParameters::units[5], "dBFS");
    EXPECT_STREQ(HostParameters::units[17], "%");
    EXPECT_STREQ(HostParameters::units[19], "");
    EXPECT_STREQ(HostParameters::units[56], "ms");
    EXPECT_STREQ(Parameters::list[53].name, "Key Detector (Peak / ISP / RMS)");
}

// One conversion to check: the input is a normalized value when toPlain is set, else a plain
// value.
struct ConversionCase {
    const char* what;
    int index;
    bool toPlain;  // plain(index, in) when set, else normalized(index, in)
    float in;
    float expected;
};

TEST(ParameterConversions, HandWorkedValues) {
    // Recovery has skew 0.5 over 20 to 480 ms, so normalized = sqrt((plain - 20) / 480) and plain
    // = 20 + 480 * n². patternCount 0.55 gives 2 + 10 * 0.55 = 7.5, which rounds up to 8. Depth
    // 24.04 snaps to the 0.1 grid before it is normalized.
    const ConversionCase cases[] = {
        {"recovery 100 ms -> sqrt(80/480)", 4, false, 100.0f, std::sqrt(80.0f / 480.0f)},
        {"recovery 0.5 -> 20 + 480 * 0.25", 4, true, 0.5f, 140.0f},
        {"recovery 0.75 -> 20 + 480 * 0.5625 = 290", 4, true, 0.75f, 290.0f},
        {"threshold -30 dBFS -> 30/54", 5, false, -30.0f, 30.0f / 54.0f},
        {"syncOffset 0.5 -> 0 %", 9, true, 0.5f, 0.0f},
        {"patternCount 0.55 -> 7.5 snaps up to 8", 16, true, 0.55f, 8.0f},
        {"division 0.4 -> 1.2 snaps to 1", 1, true, 0.4f, 1.0f},
        {"depth below 0 -> min", 3, true, -0.5f, 0.0f},
        {"depth above 1 -> max", 3, true, 1.5f, 36.0f},
        {"threshold below range -> 0", 5, false, -80.0f, 0.0f},
        {"liveRelease above range -> 1", 56, false, 900.0f, 1.0f},
        {"syncHold 7 % -> (7 - 0.2) / 98.3", 7, false, 7.0f, (7.0f - 0.2f) / 98.3f},
        {"depth 24.04 dB snaps to 24.0", 3, false, 24.04f, 24.0f / 36.0f},
    };
    for (const auto& c : cases) {
        const float got = c.toPlain ? Parameters::plain(c.index, c.in) : Parameters::normalized(c.index, c.in);
        // A tolerance of 1e-6 lets the sqrt and division cases match without the exact float.
        EXPECT_NEAR(got, c.expected, 1e-6f) << c.what;
    }
}

TEST(ParameterConversions, CleanLandsOnTheGrid) {
    // Division spans 0 to 3: 0.4 * 3 = 1.2 rounds to step 1, which normalizes back to 1/3.
    EXPECT_NEAR(Parameters::clean(1, 0.4f), 1.0f / 3.0f, 1e-7f);
    EXPECT_NEAR(Parameters::clean(0, 0.49f), 0.0f, 0.0f);
    EXPECT_NEAR(Parameters::clean(0, 0.5f), 1.0f, 0.0f);  // halfway goes up
    // For every row and five sample inputs, clean stays within [0, 1] and gives its own output
    // back, so applying it twice changes nothing.
    for (int i = 0; i < Parameters::count; ++i) {
        for (float n : {0.0f, 0.1234f, 0.5f, 0.987f, 1.0f}) {
            const float c = Parameters::clean(i, n);
            ASSERT_TRUE(c >= 0.0f && c <= 1.0f) << i;
            EXPECT_EQ(Parameters::clean(i, c), c) << "clean is stable, row " << i << " at " << n;
        }
    }
}

TEST(ParameterConversions, Defaults) {
    // The defaults are normalized: division 1 of 3 gives 1/3, shape 1 of 2 gives 0.5, depth 24 of
    // 36 gives 24/36, and liveDepth 100 of 100 gives 1.
    const auto d = Parameters::defaults();
    EXPECT_EQ(d[0], 0.0f);
    EXPECT_NEAR(d[1], 1.0f / 3.0f, 1e-7f);
    EXPECT_EQ(d[2], 0.5f);
    EXPECT_NEAR(d[3], 24.0f / 36.0f, 1e-7f);
    EXPECT_NEAR(d[4], std::sqrt(80.0f / 480.0f), 1e-6f);
    EXPECT_EQ(d[58], 1.0f);
    // Mapping the normalized defaults back through physical must land within 1e-4 of each row's
    // plain default.
    const auto plainDefaults = Parameters::physical(d);
    for (int i = 0; i < Parameters::count; ++i)
        EXPECT_NEAR(plainDefaults[static_cast<std::size_t>(i)], Parameters::list[static_cast<std::size_t>(i)].defaultValue, 1e-4f) << i;
}

// The memo gives Parameters::physical of whatever it is handed, to the bit:
// the same values again, one value moved by one step of float, every value
// changed, a NaN, and the same values under flush-to-zero.
TEST(ParameterConversions, PhysicalMemoFollowsEveryChange) {
    PhysicalMemo memo;
    // A fixed seed, so the random rounds are the same on every run.
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    auto values = Parameters::defaults();
    const auto check = [&](const char* what) {
        const auto expected = Parameters::physical(values);
        // The comparison is by memcmp, so the memo must match bit for bit, NaN payloads and signed
        // zeros included.
        ASSERT_EQ(std::memcmp(memo.physical(values).data(), expected.data(), sizeof(expected)), 0) << what;
    };
    check("defaults");
    check("the same again");
    for (int i = 0; i < Parameters::count; ++i) {
        auto& v = values[static_cast<std::size_t>(i)];
        const float before = v;
        // A value below 0.5 is set to the float just above 0.37, and any other moves one float
        // step toward zero, so each change can be as small as one unit in the last place.
        v = before < 0.5f ? std::nextafter(0.37f, 1.0f) : std::nextafter(before, 0.0f);
        check("one value moved");
        v = before;
        check("and back");
    }
    // Twenty rounds with every value new, each checked twice, so the call after an identical
    // repeat must also give the same result.
    for (int round = 0; round < 20; ++round) {
        for (float& v : values) v = dist(rng);
        check("all new");
        check("all new, again");
    }
    // Recovery is the skewed row, where a NaN passes through the square root.
    values[4] = std::nanf("");
    check("a NaN");
    check("the NaN again");
    values[4] = 1e-40f;
    check("a denormal");
    {
        // Inside this scope the memo must agree with physical computed under the same
        // flush-to-zero mode.
        vask::core::ScopedFlushDenormals flush;
        check("the denormal under flush-to-zero");
    }
    check("the denormal after");
}
