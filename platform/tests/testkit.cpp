#include "platform/tests/testkit.h"

#include "platform/image_codec.h"
#include "testsupport/test_paths.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace vask::platform::testing {

IRect boundsWhere(const Image& image, const std::function<bool(std::uint32_t)>& drawn) {
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!drawn(image.pixel(x, y))) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

IRect inkBounds(const Image& image, std::uint8_t minAlpha) {
    return boundsWhere(image, [minAlpha](std::uint32_t p) { return (p >> 24) >= minAlpha; });
}

bool near(Argb a, Argb b, int tolerance) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int ca = static_cast<int>((a >> shift) & 0xFF), cb = static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(ca - cb) > tolerance) return false;
    }
    return true;
}

IRect boundsDifferingFrom(const Image& image, Argb background, int tolerance) {
    return boundsWhere(image, [background, tolerance](std::uint32_t p) { return !near(unpremultiply(p), background, tolerance); });
}

long countWhere(const Image& image, const std::function<bool(std::uint32_t)>& drawn) {
    long n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (drawn(image.pixel(x, y))) ++n;
    return n;
}

Argb colourAt(const Image& image, int x, int y) { return unpremultiply(image.pixel(x, y)); }

std::string testName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

std::string artifactFolder() {
    return vask::testing::buildPath("platform-test-images").string();
}

KeepImageOnFailure::~KeepImageOnFailure() {
    if (!::testing::Test::HasFailure() || !image_.valid()) return;
    std::error_code ec;
    std::filesystem::create_directories(artifactFolder(), ec);
    const std::string path = artifactFolder() + "/" + name_ + ".png";
    if (savePng(image_.view(), path)) std::fprintf(stderr, "image kept: %s\n", path.c_str());
}

}  // namespace vask::platform::testing
