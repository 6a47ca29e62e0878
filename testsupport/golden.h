#pragma once
// Golden renders: a short render of a DSP engine at fixed settings, stored
// as a small binary fixture in the testing library's tests/data folder and
// compared sample by sample on every test run.
//
//   EXPECT_TRUE(vask::testing::matchesGolden("bronek/tests/data/golden/mass.golden", render));
//
// A fixture path is relative to the repository root. Running a test with
// VASK_REGENERATE_GOLDEN=1 rewrites every fixture it compares that is
// missing or that the render departs from beyond the tolerance (any other
// non-empty value except 0 does so only for fixtures whose path contains
// that text); a fixture within the tolerance is left as it is. Each rewrite
// fails the check with a "[golden] regenerated PATH: ..." message, so that
// ctest --output-on-failure shows it; the next run without the switch
// passes. Whenever a stored fixture and the render differ (a failure, or a
// regeneration that changed something), the stored and new renders and
// their difference (magnified when small; the WAV too) are written as WAV
// files and drawn into one PNG under
// $VASK_BUILD_DIR/golden-diff/ (else the build tree's), and the
// message gives the first differing sample and the largest error.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vask::testing {

struct GoldenRender {
    double sampleRate = 48000.0;
    std::vector<std::vector<float>> channels;  // planar, all the same length
};

struct GoldenOptions {
    // A sample matches when |new - stored| <= absolute + relative * |stored|.
    double absolute = 2e-5;
    double relative = 0.0;
    // Keep every stride-th frame (from frame 0) in the fixture, so a few
    // hundred milliseconds fit in a few KB; the comparison covers those frames.
    std::size_t stride = 1;
};

::testing::AssertionResult matchesGolden(const std::string& fixturePath, const GoldenRender& render,
                                         const GoldenOptions& options = {});

// One channel at `sampleRate`.
GoldenRender monoRender(std::vector<float> samples, double sampleRate = 48000.0);

// --- pieces the comparison is made of, exposed for their own tests ---------

// The fixture file: "VGF1", then little-endian u32 channels, u32 frames
// (stored), u32 stride, f64 sample rate, then channels x frames float32,
// planar. Fails on anything malformed.
struct GoldenFixture {
    double sampleRate = 48000.0;
    std::size_t stride = 1;
    std::vector<std::vector<float>> channels;
};
std::vector<unsigned char> encodeGolden(const GoldenFixture& fixture);
bool decodeGolden(const std::vector<unsigned char>& bytes, GoldenFixture& out, std::string& error);

// The frames a fixture keeps of a render.
GoldenFixture decimate(const GoldenRender& render, std::size_t stride);

struct GoldenDifference {
    bool shapeDiffers = false;     // channel or frame counts, stride or rate differ
    std::size_t mismatches = 0;    // samples outside the tolerance
    std::size_t firstChannel = 0;  // first sample outside the tolerance...
    std::size_t firstFrame = 0;    // ...as a frame of the render (stored index x stride)
    double firstStored = 0.0, firstNew = 0.0;
    double maxError = 0.0;  // largest |new - stored| over every sample
    std::size_t maxFrame = 0;
    std::string summary() const;
};
GoldenDifference compareGolden(const GoldenFixture& stored, const GoldenFixture& fresh, const GoldenOptions& options);

}  // namespace vask::testing
