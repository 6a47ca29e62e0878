#pragma once
// Helpers of the platform tests: where drawn pixels lie (never which exact
// pixels a glyph has), and keeping an image as a PNG when a test fails.
#include "platform/geometry.h"
#include "platform/image.h"

#include <functional>
#include <string>

namespace vask::platform::testing {

// The bounding box of pixels for which `drawn` holds; empty when none.
IRect boundsWhere(const Image& image, const std::function<bool(std::uint32_t premultiplied)>& drawn);
// Pixels whose alpha is at least `minAlpha` (on a transparent start).
IRect inkBounds(const Image& image, std::uint8_t minAlpha = 128);
// Pixels differing from `background` by more than `tolerance` in any channel.
IRect boundsDifferingFrom(const Image& image, Argb background, int tolerance = 40);
// Number of pixels for which `drawn` holds.
long countWhere(const Image& image, const std::function<bool(std::uint32_t)>& drawn);
// The colour of a pixel, unpremultiplied.
Argb colourAt(const Image& image, int x, int y);
// Channels within tolerance.
bool near(Argb a, Argb b, int tolerance);

// Saves the image as "<build>/platform-test-images/<name>.png" when the
// current test has failed by the time this object goes out of scope.
class KeepImageOnFailure {
public:
    KeepImageOnFailure(const Image& image, std::string name) : image_(image), name_(std::move(name)) {}
    ~KeepImageOnFailure();
    KeepImageOnFailure(const KeepImageOnFailure&) = delete;
    KeepImageOnFailure& operator=(const KeepImageOnFailure&) = delete;

private:
    const Image& image_;
    std::string name_;
};

// Where failure images go.
std::string artifactFolder();

// The name of the running test (for image file names).
std::string testName();

}  // namespace vask::platform::testing
