// The rows of the meters' tables of frames drawn in parts (meter_tables.h)
// that the fast programs leave out: every other window size, the dark and
// backdrop themes, the other wave choices and factory presets. Each row
// compares the back buffer with a whole frame after every frame, seconds a
// row; this slow program runs them in the Release tree, the fast programs
// run each table's first row (also under the sanitizers).
#include "lattis/editor/tests/meter_tables.h"

namespace {

struct MeterAnimationOtherRows : MeterAnimation {};

TEST_F(MeterAnimationOtherRows, MovingWavesDrawnOverTheirKeptBaseEqualAWholeFrameAtEverySize) {
    movingWavesTable({1680, 840, 1301});
}

TEST_F(MeterAnimationOtherRows, TheHistoryMovedWithItsBinsEqualsAWholeFrameAtEverySize) { historyMovedTable({1680, 1301}); }

TEST_F(MeterAnimationOtherRows, MeterReadingsOverTheKeptCellEqualAWholeFrameAtEverySize) { meterReadingsTable({1680, 1301}); }

TEST_F(MeterAnimationOtherRows, PlotLabelsKeepTheirPixelsOnlyWhereThePlotUnderThemStayed) { plotLabelsTable({1680}); }

TEST_F(MeterAnimationOtherRows, TheKickWaveDrawnAgainWhereItsBinsChangedEqualsAWholeFrameAtEverySize) {
    start();
    kickWaveDrawnAgainWhereItsBinsChanged(*this, {1680, 1301, 840});
}

TEST_F(MeterAnimationOtherRows, TheKickWaveDrawnAgainWhereItsBinsChangedEqualsAWholeFrameInTheDarkTheme) {
    start(vask::appearance::presetRecipe(1));
    kickWaveDrawnAgainWhereItsBinsChanged(*this, {1120, 1680});
}

TEST_F(MeterAnimationOtherRows, TheKickWaveDrawnAgainWhereItsBinsChangedEqualsAWholeFrameOverTheBackdrop) {
    start(vask::appearance::presetRecipe(2));
    kickWaveDrawnAgainWhereItsBinsChanged(*this, {1680});
}

TEST_F(MeterAnimationOtherRows, TheSyncWavesDrawnAgainWhereTheirBinsChangedEqualAWholeFrameAtEverySize) {
    start();
    syncWaveDrawnAgainWhereItsBinsChanged(*this, {1680, 1301, 840}, 5, false);
    syncWaveDrawnAgainWhereItsBinsChanged(*this, {1120}, 3, false);
    syncWaveDrawnAgainWhereItsBinsChanged(*this, {1120}, 6, false);
}

TEST_F(MeterAnimationOtherRows, TheSyncWavesDrawnAgainWhereTheirBinsChangedEqualAWholeFrameUnderTheSettingsPanel) {
    start();
    syncWaveDrawnAgainWhereItsBinsChanged(*this, {1301}, 5, true);
}

TEST_F(MeterAnimationOtherRows, TheSyncWavesDrawnAgainWhereTheirBinsChangedEqualAWholeFrameInTheOtherThemes) {
    start(vask::appearance::presetRecipe(1));
    syncWaveDrawnAgainWhereItsBinsChanged(*this, {1120}, 5, false);
    TearDown();
    view = nullptr;
    start(vask::appearance::presetRecipe(2));
    syncWaveDrawnAgainWhereItsBinsChanged(*this, {1680}, 5, false);
}

TEST_F(MeterAnimationOtherRows, TheSyncWavesUnderFactoryPresetsCurvesEqualAWholeFrame) { factoryPresetsTable({1, 2, 3}); }

}  // namespace
