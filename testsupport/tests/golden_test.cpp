#include "testsupport/golden.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>

namespace vask::testing {
namespace {

GoldenRender ramp(std::size_t frames, int channels = 2) {
    GoldenRender r;
    r.channels.assign(static_cast<std::size_t>(channels), std::vector<float>(frames));
    for (std::size_t c = 0; c < r.channels.size(); ++c)
        for (std::size_t i = 0; i < frames; ++i) r.channels[c][i] = 0.001f * static_cast<float>(i) - 0.5f * static_cast<float>(c);
    return r;
}

TEST(GoldenFixture, EncodesAndDecodesEveryField) {
    GoldenFixture f = decimate(ramp(10), 3);
    f.sampleRate = 44100.0;
    ASSERT_EQ(f.channels[0].size(), 4u);  // frames 0, 3, 6, 9
    EXPECT_FLOAT_EQ(f.channels[1][3], 0.009f - 0.5f);
    const auto bytes = encodeGolden(f);
    EXPECT_EQ(bytes.size(), 24u + 2 * 4 * 4);
    GoldenFixture back;
    std::string error;
    ASSERT_TRUE(decodeGolden(bytes, back, error)) << error;
    EXPECT_EQ(back.channels, f.channels);
    EXPECT_EQ(back.stride, 3u);
    EXPECT_EQ(back.sampleRate, 44100.0);
}

TEST(GoldenFixture, RefusesMalformedBytesAndKeepsTheTarget) {
    const auto good = encodeGolden(decimate(ramp(8), 1));
    auto badMagic = good;
    badMagic[0] = 'X';
    auto cut = good;
    cut.pop_back();
    auto zeroStride = good;
    zeroStride[12] = 0;
    auto hugeCount = good;
    hugeCount[11] = 0x7F;
    for (const auto& bytes : {badMagic, cut, zeroStride, hugeCount, std::vector<unsigned char>{}}) {
        GoldenFixture target;
        target.stride = 7;
        std::string error;
        EXPECT_FALSE(decodeGolden(bytes, target, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(target.stride, 7u);
    }
}

TEST(GoldenFixture, ComparisonNamesTheFirstDifferenceAndTheLargestError) {
    const GoldenFixture stored = decimate(ramp(100), 2);
    GoldenFixture fresh = stored;
    fresh.channels[1][10] += 1e-6f;  // inside the tolerance
    fresh.channels[1][20] += 0.01f;  // frame 40
    fresh.channels[0][30] -= 0.2f;   // frame 60, the largest
    const GoldenDifference d = compareGolden(stored, fresh, GoldenOptions{});
    EXPECT_EQ(d.mismatches, 2u);
    EXPECT_EQ(d.firstFrame, 40u);
    EXPECT_EQ(d.firstChannel, 1u);
    EXPECT_EQ(d.maxFrame, 60u);
    EXPECT_NEAR(d.maxError, 0.2, 1e-6);
    EXPECT_NE(d.summary().find("first at frame 40"), std::string::npos) << d.summary();

    GoldenOptions relative;
    relative.relative = 5.0;
    EXPECT_EQ(compareGolden(stored, fresh, relative).mismatches, 0u);
    fresh.channels[0][0] = std::nanf("");
    EXPECT_EQ(compareGolden(stored, fresh, relative).mismatches, 1u);
    fresh.channels.pop_back();
    EXPECT_TRUE(compareGolden(stored, fresh, relative).shapeDiffers);
}

// Points the source and build folders at a scratch folder for one test.
class GoldenFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() / ("vask-golden-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        for (const char* v : {"VASK_SOURCE_DIR", "VASK_BUILD_DIR", "VASK_REGENERATE_GOLDEN"})
            if (const char* old = std::getenv(v)) saved_.emplace_back(v, old);
        ::setenv("VASK_SOURCE_DIR", root_.c_str(), 1);
        ::setenv("VASK_BUILD_DIR", root_.c_str(), 1);
        ::unsetenv("VASK_REGENERATE_GOLDEN");
    }
    void TearDown() override {
        for (const char* v : {"VASK_SOURCE_DIR", "VASK_BUILD_DIR", "VASK_REGENERATE_GOLDEN"}) ::unsetenv(v);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
        std::filesystem::remove_all(root_);
    }
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(GoldenFiles, MissingFixtureFailsUntilRegeneratedThenMatches) {
    const GoldenRender render = ramp(400);
    const auto missing = matchesGolden("lib/tests/data/x.golden", render);
    EXPECT_FALSE(missing);
    EXPECT_NE(std::string(missing.message()).find("VASK_REGENERATE_GOLDEN=1"), std::string::npos);

    ::setenv("VASK_REGENERATE_GOLDEN", "other-name", 1);  // a filter that does not name this fixture
    EXPECT_FALSE(matchesGolden("lib/tests/data/x.golden", render));
    ::setenv("VASK_REGENERATE_GOLDEN", "x.golden", 1);
    const auto written = matchesGolden("lib/tests/data/x.golden", render, {.stride = 4});
    EXPECT_FALSE(written);  // fails on purpose, so a test runner shows it
    EXPECT_NE(std::string(written.message()).find("[golden] regenerated lib/tests/data/x.golden: new fixture"),
              std::string::npos)
        << written.message();
    EXPECT_EQ(std::filesystem::file_size(root_ / "lib/tests/data/x.golden"), 24u + 2 * 100 * 4);
    ::unsetenv("VASK_REGENERATE_GOLDEN");
    EXPECT_TRUE(matchesGolden("lib/tests/data/x.golden", render, {.stride = 4}));
}

// Regenerating rewrites only what departs beyond the tolerance, and says so
// in the failure message; a render within the tolerance leaves the file's
// bytes as they were.
TEST_F(GoldenFiles, RegeneratingRewritesOnlyFixturesBeyondTheTolerance) {
    const std::string fixture = "lib/tests/data/z.golden";
    const auto file = root_ / fixture;
    GoldenRender render = ramp(400);
    ::setenv("VASK_REGENERATE_GOLDEN", "1", 1);
    EXPECT_FALSE(matchesGolden(fixture, render));  // new: written
    auto bytesOf = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    };
    const std::vector<char> first = bytesOf();

    GoldenRender close = render;
    close.channels[0][10] += 1e-5f;  // within the default 2e-5
    const auto kept = matchesGolden(fixture, close);
    EXPECT_TRUE(kept) << kept.message();
    EXPECT_EQ(bytesOf(), first);

    GoldenRender far = render;
    far.channels[1][20] += 0.01f;
    const auto rewritten = matchesGolden(fixture, far);
    ASSERT_FALSE(rewritten);
    const std::string message = rewritten.message();
    EXPECT_NE(message.find("[golden] regenerated " + fixture + ": 1 samples differ; first at frame 20 channel 1"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("run again without VASK_REGENERATE_GOLDEN"), std::string::npos) << message;
    EXPECT_NE(bytesOf(), first);
    ::unsetenv("VASK_REGENERATE_GOLDEN");
    EXPECT_TRUE(matchesGolden(fixture, far));
}

TEST_F(GoldenFiles, MismatchReportsWhereAndWritesTheReviewPicture) {
    GoldenRender render = ramp(400);
    ::setenv("VASK_REGENERATE_GOLDEN", "1", 1);
    ASSERT_FALSE(matchesGolden("lib/tests/data/y.golden", render));  // written, and said so
    ::unsetenv("VASK_REGENERATE_GOLDEN");
    ASSERT_TRUE(matchesGolden("lib/tests/data/y.golden", render));
    render.channels[0][123] += 0.01f;
    const auto result = matchesGolden("lib/tests/data/y.golden", render);
    ASSERT_FALSE(result);
    const std::string message = result.message();
    EXPECT_NE(message.find("first at frame 123"), std::string::npos) << message;
    EXPECT_NE(message.find("max error 0.01"), std::string::npos) << message;
    EXPECT_TRUE(std::filesystem::exists(root_ / "golden-diff/lib_tests_data_y.png")) << message;
    EXPECT_TRUE(std::filesystem::exists(root_ / "golden-diff/lib_tests_data_y-diff.wav"));
    // A stride that differs from the stored one is a different shape.
    EXPECT_FALSE(matchesGolden("lib/tests/data/y.golden", ramp(400), {.stride = 2}));
}

}  // namespace
}  // namespace vask::testing
