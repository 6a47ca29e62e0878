#pragma once
// The constant rectangles of the 1120 x 680 design surface and the two
// rectangle functions painters and hit tests share. Rectangles are
// {x, y, width, height} in design units; header, bottom bar and overlays are
// in window space, page controls in page space (pageSpace), which the frame
// stretches into the page area.
#include <cstdint>

#include "tavro/editor/control.h"

namespace tavro::ui::layout {

constexpr RectF grown(RectF r, float left, float up, float right, float down) noexcept {
    return {r.x - left, r.y - up, r.width + left + right, r.height + up + down};
}

// ---- Frame and header (window space) -------------------------------------------
inline constexpr RectF header{1, 1, 1118, 60};
inline constexpr RectF pageArea{1, 62, 1118, 573};
// Its y and height are page space's; its x and width frame the Clip page.
inline constexpr RectF pageContent{20, 96, 1080, 412};
inline constexpr RectF pageSpace{pageArea.x, pageContent.y, pageArea.width, pageContent.height};
inline constexpr RectF bottomBar{1, 635, 1118, 44};
inline constexpr RectF resizeGrip{1081, 635, 38, 44};
inline constexpr RectF outputMeter{pageArea.x + pageArea.width - 76, pageArea.y, 76, pageArea.height};
inline constexpr RectF rackTab{294, 1, 93, 60};
inline constexpr RectF advancedTab{387, 1, 98, 60};
inline constexpr RectF outputTab{485, 1, 77, 60};
inline constexpr RectF utilityTab{562, 1, 72, 60};
inline constexpr RectF eqPhaseButton{634, 1, 220, 60};
inline constexpr RectF statusReadout{854, 1, 123, 60};
inline constexpr RectF chainBypassButton{977, 1, 142, 60};
inline constexpr RectF rackStrip{1, 537, 1118, 98};
inline constexpr RectF rackScrollLeft{5, 548, 31, 76};
inline constexpr RectF rackScrollRight{1084, 548, 31, 76};
inline constexpr RectF advancedRow{1, 497, 1118, 138};

// Page space onto the page area left of the output meter: x' = 1 + (x - 1) * pageScaleX,
// y' = 62 + (y - 96) * pageScaleY.
inline constexpr float pageScaleX = (1118.0f - 76.0f) / 1118.0f;
inline constexpr float pageScaleY = 573.0f / 412.0f;
// One octave as a fraction of the 20 Hz .. 20 kHz logarithmic axis (ln 2 / ln 1000).
inline constexpr double octaveSpan = 0.10034333188799373;

// ---- De-Hum and Noise Reduction (page space) -------------------------------------
inline constexpr RectF deHumInputSpectrum{74, 142, 978, 103};
inline constexpr RectF deHumNotchGraph{74, 290, 978, 133};  // x axis 0..720 Hz
inline constexpr RectF deHumHarmonicStrip{deHumInputSpectrum.x, 248, deHumInputSpectrum.width, 39};
inline constexpr RectF deHumHarmonicsKnob{74, 448, 212, 45};
inline constexpr RectF deHum50HzButton{304, 448, 85, 45};
inline constexpr RectF deHum60HzButton{389, 448, 85, 45};
inline constexpr RectF deHumDepthKnob{837, 448, 215, 45};
inline constexpr RectF noiseProfileGraph{65, 137, 991, 197};
inline constexpr RectF noiseLearnButton{65, 442, 181, 42};
inline constexpr RectF noiseCancelButton{254, 442, 90, 42};
inline constexpr RectF noiseAmountKnob{424, 370, 272, 124};

// ---- EQ (page space) ---------------------------------------------------------------
inline constexpr RectF eqGraph{pageSpace.x, 120, pageSpace.width, 350};
inline constexpr RectF pianoRuler{eqGraph.x + 2, eqGraph.y + eqGraph.height + 3, eqGraph.width - 4, 16};
inline constexpr RectF eqAxisStrip{pageSpace.x, 478, pageSpace.width, 19};
inline constexpr RectF resetZoomButton{13, 490, 133, 18};
inline constexpr RectF keyTraceButton{674, 97, 112, 22};
inline constexpr RectF inputTraceButton{789, 97, 117, 22};
inline constexpr RectF outputTraceButton{906, 97, 146, 22};

// ---- Dynamics pages (page space) ---------------------------------------------------
inline constexpr RectF gateGraph{67, 181, 986, 193};            // level axis -104..0 dB
inline constexpr RectF gateThresholdLane{55, 163, 1010, 33};    // "Open" handle
inline constexpr RectF gateHysteresisLane{55, 365, 1010, 26};   // "Close" handle
inline constexpr RectF trackCompGraph{67, 157, 818, 210};       // threshold axis -72..+12 dB
inline constexpr RectF deEsserGraph{67, 166, 986, 203};         // 1 kHz..20 kHz, logarithmic
inline constexpr RectF deEsserFrequencyLane{67, 151, 986, 218};
inline constexpr RectF glueGraph{67, 157, 986, 210};
inline constexpr RectF smoothGraph{87, 149, 946, 226};
inline constexpr RectF smoothThresholdKnob{154, 402, 282, 99};
inline constexpr RectF smoothMaxCutKnob{684, 402, 282, 99};
inline constexpr RectF transientGraph{151, 161, 875, 238};      // x Sustain, y Attack
inline constexpr RectF transientAttackKnob{18, 232, 109, 53};
inline constexpr RectF transientSustainKnob{505, 420, 167, 32};
inline constexpr RectF multibandBelowLane{72, 349, 517, 41};
inline constexpr RectF multibandAboveLane{72, 418, 517, 41};
inline constexpr RectF clipGraph{213, 138, 694, 257};           // +12 (top) .. -84 dB (bottom)
inline constexpr RectF clipDriveKnob{23, 186, 151, 160};
inline constexpr RectF clipOutputTrimKnob{946, 186, 151, 160};

// ---- Output and Utility (page space) -----------------------------------------------
inline constexpr RectF loudnessMeterButton{30, 439, 111, 42};
inline constexpr RectF loudnessResetButton{146, 439, 111, 42};
inline constexpr RectF limiterButton{39, 105, 149, 34};
inline constexpr RectF peakMeterButton{430, 105, 176, 34};
inline constexpr RectF ceilingBar{47, 249, 716, 49};
inline constexpr RectF ceilingBarHit = grown(ceilingBar, 10, 7, 10, 0);
inline constexpr RectF ceilingKnob{39, 157, 244, 57};
inline constexpr RectF limiterReleaseKnob{39, 417, 267, 44};
inline constexpr RectF ditherRow{586, 417, 490, 44};
inline constexpr RectF compareToggle{36, 108, 155, 40};
inline constexpr RectF gainMatchToggle{202, 108, 139, 40};
inline constexpr RectF bSourceButton{835, 108, 247, 40};
inline constexpr RectF listenATile{36, 180, 523, 202};
inline constexpr RectF listenBTile{561, 180, 523, 202};
inline constexpr RectF listenATileWav{36, 180, 365, 83};
inline constexpr RectF listenBTileWav{403, 180, 681, 83};
inline constexpr RectF playButton{36, 439, 132, 41};
inline constexpr RectF loopButton{173, 439, 112, 41};
inline constexpr RectF positionBox{301, 439, 123, 41};
inline constexpr RectF referenceProgressBar{48, 351, 1024, 8};
inline constexpr RectF referenceWaveform{referenceProgressBar.x, 286, referenceProgressBar.width, 136};
inline constexpr RectF widthKnob{27, 126, 124, 146};
inline constexpr RectF balanceKnob{156, 126, 124, 146};
inline constexpr RectF bassMonoButton{31, 319, 246, 39};
inline constexpr RectF bassMonoFrequencyKnob{31, 370, 246, 38};
inline constexpr RectF auditionRow{185, 444, 905, 44};

}  // namespace tavro::ui::layout

namespace tavro::ui {

// Where a control is drawn and hit, in window space: page-space bounds
// through the page transform; overlay controls, while an overlay is open,
// compressed horizontally like the page; others unchanged.
RectF controlDisplayRect(const Control& control, bool overlayOpen) noexcept;

// The control's value box, in the control's own space (page or window).
RectF controlValueRect(const Control& control) noexcept;

// The knobs of the rows under the dynamics graphs and the two Smooth knobs,
// which take the wide body and focus ring.
bool hasWideValueBox(std::uint32_t parameterId) noexcept;

}  // namespace tavro::ui
