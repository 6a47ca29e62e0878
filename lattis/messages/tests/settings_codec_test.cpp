// The 976-byte settings form: its layout, the round trip (bit patterns
// kept), and every refusal of the reader, which leaves its output alone.
#include "lattis/messages/settings_codec.h"

#include "foundation/byte_io.h"
#include "lattis/processor/private/settings.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using lattis_envelope_test::kSettingsSize;
using lattis_envelope_test::parseSettings;
using lattis_envelope_test::settingsBytes;
using lattis_private::Settings;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Offsets of the layout.
constexpr std::size_t kSyncDepth = 4;
constexpr std::size_t kSyncCurve = 16;
constexpr std::size_t kKickDepth = 484;
constexpr std::size_t kKickCurve = 496;
constexpr std::size_t kLiveDepth = 964;
constexpr std::size_t kCurve = 156;

float f32At(const Bytes& b, std::size_t at) { return vask::core::loadF32(b.data() + at); }

Settings withCurves() {
    Settings s;
    s.mode = lattis_private::kSyncBands;
    s.sync.curve[1] = {true, lattis_private::defaultBandCurve()};
    s.sync.curve[1].values[lattis_private::curveCut(2)] = 12.5f;
    s.kick.curve[2] = {true, lattis_private::defaultBandCurve()};
    s.sync.depth = {0.0f, 36.0f, 7.25f};
    s.liveDepth = {100.0f, 0.0f, 33.3f};
    return s;
}

}  // namespace

TEST(SettingsBytes, DefaultLayout) {
    const Bytes b = settingsBytes(Settings{});
    ASSERT_EQ(b.size(), kSettingsSize);
    EXPECT_EQ(vask::core::loadU32(b.data()), 0u);
    const Bytes depths = {0x00, 0x00, 0xC0, 0x40, 0x00, 0x00, 0x40, 0x41, 0x00, 0x00, 0x90, 0x41};
    EXPECT_EQ(Bytes(b.begin() + kSyncDepth, b.begin() + kSyncDepth + 12), depths);
    EXPECT_EQ(Bytes(b.begin() + kKickDepth, b.begin() + kKickDepth + 12), depths);
    const Bytes live = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x48, 0x42, 0x00, 0x00, 0xC8, 0x42};
    EXPECT_EQ(Bytes(b.begin() + kLiveDepth, b.end()), live);
    for (std::size_t i = kSyncCurve; i < kKickDepth; ++i) ASSERT_EQ(b[i], 0) << i;
    for (std::size_t i = kKickCurve; i < kLiveDepth; ++i) ASSERT_EQ(b[i], 0) << i;

    Settings out;
    out.mode = 3;
    ASSERT_TRUE(parseSettings(b, out));
    EXPECT_TRUE(out == Settings{});
}

TEST(SettingsBytes, CurvesRoundTripBitForBit) {
    const Settings s = withCurves();
    const Bytes b = settingsBytes(s);
    EXPECT_EQ(vask::core::loadU32(b.data()), 1u);
    // sync band 1 present, its values at 4 + the curve record.
    const std::size_t band1 = kSyncCurve + kCurve;
    EXPECT_EQ(vask::core::loadU32(b.data() + band1), 1u);
    EXPECT_EQ(f32At(b, band1 + 4 + 4 * lattis_private::curveCut(2)), 12.5f);
    EXPECT_EQ(vask::core::loadU32(b.data() + kSyncCurve), 0u);
    EXPECT_EQ(vask::core::loadU32(b.data() + kKickCurve + 2 * kCurve), 1u);

    Settings out;
    ASSERT_TRUE(parseSettings(b, out));
    EXPECT_TRUE(out == s);
    EXPECT_EQ(settingsBytes(out), b);

    // An absent curve's leftover values never reach the bytes.
    Settings leftover = s;
    leftover.sync.curve[0].values.fill(42.0f);
    EXPECT_EQ(settingsBytes(leftover), b);
    EXPECT_TRUE(lattis_envelope_test::sameBytes(leftover, s));
    Settings negativeZero = s;
    negativeZero.sync.depth[0] = -0.0f;
    EXPECT_FALSE(lattis_envelope_test::sameBytes(negativeZero, s));
}

TEST(SettingsBytes, RefusalsLeaveTheOutputAlone) {
    const Bytes good = settingsBytes(withCurves());
    const auto patchU32 = [](std::size_t at, std::uint32_t v) {
        return [=](Bytes& b) { vask::core::storeU32(b.data() + at, v); };
    };
    const auto patchF32 = [](std::size_t at, float v) {
        return [=](Bytes& b) { vask::core::storeF32(b.data() + at, v); };
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::size_t syncBand1 = kSyncCurve + kCurve;
    const std::size_t kickBand2 = kKickCurve + 2 * kCurve;
    struct Case {
        std::string name;
        std::function<void(Bytes&)> change;
    };
    const std::vector<Case> cases = {
        {"975 bytes", [](Bytes& b) { b.pop_back(); }},
        {"977 bytes", [](Bytes& b) { b.push_back(0); }},
        {"empty", [](Bytes& b) { b.clear(); }},
        {"mode 4", patchU32(0, 4)},
        {"mode 0xFFFFFFFF", patchU32(0, 0xFFFFFFFFu)},
        {"sync curve flag 2", patchU32(kSyncCurve, 2)},
        {"kick curve flag 2", patchU32(kKickCurve + kCurve, 2)},
        {"word behind an empty sync curve", patchU32(kSyncCurve + 4 + 4 * 37, 1)},
        {"word behind an empty kick curve", patchU32(kKickCurve + 4, 0x80000000u)},
        {"sync depth 36.5", patchF32(kSyncDepth + 4, 36.5f)},
        {"sync depth NaN", patchF32(kSyncDepth, nan)},
        {"kick depth -0.5", patchF32(kKickDepth + 8, -0.5f)},
        {"kick depth infinite", patchF32(kKickDepth, inf)},
        {"live depth 100.5", patchF32(kLiveDepth, 100.5f)},
        {"live depth -inf", patchF32(kLiveDepth + 8, -inf)},
        {"curve first time not 0", patchF32(syncBand1 + 4 + 4 * lattis_private::curveTime(0), 1.0f)},
        {"curve last time not 100", patchF32(syncBand1 + 4 + 4 * lattis_private::curveTime(9), 99.0f)},
        {"curve not enabled", patchF32(syncBand1 + 4, 0.0f)},
        {"curve count 13", patchF32(syncBand1 + 8, 13.0f)},
        {"curve count not whole", patchF32(syncBand1 + 8, 9.5f)},
        {"curve cut NaN", patchF32(kickBand2 + 4 + 4 * lattis_private::curveCut(3), nan)},
        {"curve times falling", patchF32(syncBand1 + 4 + 4 * lattis_private::curveTime(2), 1.0f)},
        {"curve segment 3", patchF32(syncBand1 + 4 + 4 * lattis_private::curveSegment(1), 3.0f)},
    };
    for (const Case& c : cases) {
        Bytes b = good;
        c.change(b);
        Settings out;
        out.mode = 2;
        out.liveDepth[1] = 77.0f;
        EXPECT_FALSE(parseSettings(b, out)) << c.name;
        EXPECT_EQ(out.mode, 2) << c.name;
        EXPECT_EQ(out.liveDepth[1], 77.0f) << c.name;
    }
    // A kick depth out of range is refused in any mode.
    Settings kickOff;
    kickOff.mode = lattis_private::kSyncBands;
    kickOff.kick.depth[0] = -0.5f;
    EXPECT_FALSE(lattis_envelope_test::valid(kickOff));
    Settings out;
    EXPECT_FALSE(parseSettings(settingsBytes(kickOff), out));
}

TEST(SettingsBytes, LimitsAreInclusive) {
    Settings s;
    s.mode = lattis_private::kLiveBands;
    s.sync.depth = {0.0f, 36.0f, 36.0f};
    s.kick.depth = {36.0f, 0.0f, -0.0f};
    s.liveDepth = {0.0f, 100.0f, -0.0f};
    Settings out;
    ASSERT_TRUE(parseSettings(settingsBytes(s), out));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(out.kick.depth[2]), 0x80000000u);  // -0 kept as written
}
