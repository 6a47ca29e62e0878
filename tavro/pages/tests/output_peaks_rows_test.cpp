// The Peaks view's kept bar pictures at 1.5x and 2x frames (1x is in
// output_page_painting_test.cpp, fast and under the sanitizers too): a
// slow program of the Release tree, for each scale's frames cost seconds.
#include "tavro/pages/tests/output_fixture.h"

namespace tavro::ui {
namespace {

TEST(TavroOutputPeaksOtherRows, KeptBarPicturesGiveThePixelsDrawnInPlace) { keptBarPicturesAtScales({1.5f, 2.0f}); }

}  // namespace
}  // namespace tavro::ui
