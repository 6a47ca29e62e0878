// The rows of the modulation clock's tables (modulation_tables.h) that the
// fast program leaves out: each row builds fresh engines, whose delay lines
// take a fraction of a second each under the sanitizers; this slow program
// runs them in the Release tree.
#include "orblen/engine/tests/modulation_tables.h"

namespace vask::orblen {
namespace {

TEST(ModulationClockOtherRows, HostSyncCurveValuesPerStepAndCycle) { hostSyncRows(4, 16); }

TEST(ModulationClockOtherRows, CycleMsFollowsTempoAndCycle) { cycleMsRows(3, 10); }

TEST(ModulationClockOtherRows, TickGridPositionsAreContinuousPlay) { tickGridRows({{false, 441}, {true, 512}, {true, 441}}); }

}  // namespace
}  // namespace vask::orblen
