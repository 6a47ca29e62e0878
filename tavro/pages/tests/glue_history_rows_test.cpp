// The Glue history's kept pixels against a layer drawn afresh at 1.5x frames
// (1x is in dynamics_page_painting_test.cpp, fast and under the sanitizers
// too): a slow program of the Release tree, for each scale makes hundreds of
// layers.
#include "tavro/pages/tests/dynamics_fixture.h"

namespace tavro::ui {
namespace {

TEST(TavroGluePageOtherRows, KeptHistoryPixelsMovedOnEqualTheHistoryDrawnAfresh) { keptHistoryAtScales({1.5f}); }

}  // namespace
}  // namespace tavro::ui
