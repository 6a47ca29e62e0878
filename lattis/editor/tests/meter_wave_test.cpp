// The KICK and SYNC curve views' waves drawn again where their bins changed,
// and SYNC's waves under factory presets' curves: the first row of each of
// those tables (meter_tables.h), each a code path the sanitizers watch; the
// other rows (sizes, themes, wave choices, presets) are in
// meter_rows_test.cpp, a slow program of the Release tree.
#include "lattis/editor/tests/meter_tables.h"

namespace {

TEST_F(MeterAnimation, TheKickWaveDrawnAgainWhereItsBinsChangedEqualsAWholeFrameAtEverySize) {
    start();
    kickWaveDrawnAgainWhereItsBinsChanged(*this, {1120});
}

TEST_F(MeterAnimation, TheKickWaveDrawnAgainWhereItsBinsChangedEqualsAWholeFrameOverTheBackdrop) {
    start(vask::appearance::presetRecipe(2));
    kickWaveDrawnAgainWhereItsBinsChanged(*this, {1120});
}

TEST_F(MeterAnimation, TheSyncWavesDrawnAgainWhereTheirBinsChangedEqualAWholeFrameAtEverySize) {
    start();
    syncWaveDrawnAgainWhereItsBinsChanged(*this, {1120}, 5, false);
}

TEST_F(MeterAnimation, TheSyncWavesDrawnAgainWhereTheirBinsChangedEqualAWholeFrameUnderTheSettingsPanel) {
    start();
    syncWaveDrawnAgainWhereItsBinsChanged(*this, {1120}, 5, true);
}

TEST_F(MeterAnimation, TheSyncWavesUnderFactoryPresetsCurvesEqualAWholeFrame) { factoryPresetsTable({0}); }

}  // namespace
