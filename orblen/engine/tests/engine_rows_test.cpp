// The rows of the engine's and the modulation clock's tables
// (engine_tables.h, modulation_tables.h) that the
// fast program leaves out: each row builds fresh engines, whose delay lines
// take a fraction of a second each under the sanitizers; this slow program
// runs them in the Release tree.
#include "orblen/engine/tests/engine_tables.h"
#include "orblen/engine/tests/modulation_tables.h"

namespace vask::orblen {
namespace {

TEST(EngineOtherRows, LatencyFollowsTheSampleRate) { latencyRows({{96000.0, 2560}, {192000.0, 5120}}); }

TEST(EngineOtherRows, OutputDoesNotDependOnTheBlockSize) { blockSizeRows({true}); }

TEST(EngineOtherRows, TailLengthKnownAnswers) { tailLengthRows(4, 13); }

TEST(ModulationClockOtherRows, HostSyncCurveValuesPerStepAndCycle) { hostSyncRows(4, 16); }

TEST(ModulationClockOtherRows, CycleMsFollowsTempoAndCycle) { cycleMsRows(3, 10); }

TEST(ModulationClockOtherRows, TickGridPositionsAreContinuousPlay) { tickGridRows({{false, 441}, {true, 512}, {true, 441}}); }

}  // namespace
}  // namespace vask::orblen
