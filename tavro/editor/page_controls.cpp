// The control list of the page with no overlay open: header, bottom bar,
// the shown page's controls, then the floating band inspector's.
#include <algorithm>

#include "tavro/editor/control_model.h"
#include "tavro/editor/layout.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace {

// Same as overlayControl, plus a style value. Every other field keeps Control's defaults.
Control pageControl(RectF bounds, ControlKind kind, std::u16string_view label, std::uint32_t parameter = 0,
                    std::int32_t argument = 0, std::uint32_t style = 0) {
    Control c;
    c.bounds = bounds;
    c.kind = kind;
    c.label = label;
    c.parameterId = parameter;
    c.argument = argument;
    c.style = style;
    return c;
}

// A bottom-bar control spanning x0..x1.
RectF barSpan(float x0, float x1) {
    // Spans the bottom bar's full height. x1 must not be less than x0, or the width is negative.
    return {x0, layout::bottomBar.y, x1 - x0, layout::bottomBar.height};
}

// Inclusive id range checked for the Utility tab. The tab appears if any id in 944..953 exists.
constexpr std::uint32_t kUtilityFirst = 944, kUtilityLast = 953;

}  // namespace

// Shared by the Compare page and the advanced row, so both place their WAV controls from the same
// answer.
bool ControlModel::bSourceIsWav() const {
    // The requested source while a monitoring change is on its way, else the one in effect.
    return state_.monitoringChangePending ? state_.requestedMonitoring.bSource == 1 : telemetry_.playback.monitor[2];
}

// Builds the no-overlay list in a fixed order: header, bottom bar, page body, then the inspector's
// controls. Only the body and inspector controls are flagged pageSpace. The reserve of 64 only
// sets capacity.
std::vector<Control> ControlModel::layoutPageControls() const {
    std::vector<Control> out;
    out.reserve(64);
    using K = ControlKind;

    // Header.
    out.push_back(pageControl(layout::rackTab, K::openRackPanel, u"Rack"));
    out.push_back(pageControl(layout::advancedTab, K::openAdvancedPanel, u"Advanced"));
    out.push_back(pageControl(layout::outputTab, K::selectPage, u"Output", 0, static_cast<std::int32_t>(PageKind::Output)));
    bool utility = false;
    // Stops at the first existing id in the range.
    for (std::uint32_t id = kUtilityFirst; id <= kUtilityLast && !utility; ++id) utility = exists(id);
    if (utility)
        out.push_back(
            pageControl(layout::utilityTab, K::selectPage, u"Utility", 0, static_cast<std::int32_t>(PageKind::Utility)));
    out.push_back(pageControl(layout::chainBypassButton, K::chainBypass, u"Chain bypass", params::ids::kChainBypass));
    if (exists(params::ids::kEqPhase))
        out.push_back(pageControl(layout::eqPhaseButton, K::eqPhaseMenu, u"EQ phase ▾", params::ids::kEqPhase));
    // The grip exists only when the editor can be resized. When it does, the bottom bar ends at
    // its x instead of the bar's right edge.
    if (state_.canResize) out.push_back(pageControl(layout::resizeGrip, K::sizeMenu, u"Resize"));

    appendBottomBar(out, state_.canResize ? layout::resizeGrip.x : layout::bottomBar.right());

    // Index where page-space controls begin. Everything before it stays out of pageSpace.
    const std::size_t firstPageControl = out.size();
    appendPageBody(out);
    // Inspector controls come from state as prepared elsewhere and are appended unchanged after
    // the body.
    out.insert(out.end(), state_.inspectorControls.begin(), state_.inspectorControls.end());
    for (std::size_t i = firstPageControl; i < out.size(); ++i) out[i].pageSpace = true;
    return out;
}

// Lays out the bottom bar in fixed x spans. r is the usable right edge, and the last control of
// some pages stretches to it. Stage pages (index below kStagePageCount) open with the stage's
// enable toggle at 1..145.
void ControlModel::appendBottomBar(std::vector<Control>& out, float r) const {
    using K = ControlKind;
    const std::int32_t page = static_cast<std::int32_t>(state_.page);
    if (page >= 0 && page < kStagePageCount)
        out.push_back(pageControl(barSpan(1, 145), K::toggleParameter, kPageTitles[static_cast<std::size_t>(page)],
                                  kStageEnableIds[static_cast<std::size_t>(page)]));
    switch (state_.page) {
        case PageKind::Eq: {
            const bool slots = host_.eqCompareSlot() >= 0;
            const bool session = host_.isSessionBrowserAvailable();
            // Without compare slots, Bands widens to 324 and EQ trim starts there. With slots, A
            // and B take 289..409.
            out.push_back(pageControl(barSpan(145, slots ? 289 : 324), K::bandsMenu, u"Bands ▾"));
            if (slots) {
                out.push_back(pageControl(barSpan(289, 349), K::selectEqCompareSlot, u"EQ A", 0, 0));
                out.push_back(pageControl(barSpan(349, 409), K::selectEqCompareSlot, u"EQ B", 0, 1));
            }
            if (exists(params::ids::kEqTrim))
                out.push_back(pageControl(barSpan(slots ? 409 : 324, 555), K::knob, u"EQ trim", params::ids::kEqTrim));
            out.push_back(pageControl(barSpan(555, 720), K::analyzerMenu, u"Analyzer ▾"));
            // The range menu ends at 935 unless the session button takes 849..935.
            out.push_back(pageControl(barSpan(720, session ? 849 : 935), K::displayRangeMenu, u"Full range ▾"));
            if (session) out.push_back(pageControl(barSpan(849, 935), K::openSessionBrowser, u"Session"));
            out.push_back(pageControl(barSpan(935, r), K::addBand, u"Add band"));
            break;
        }
        case PageKind::NoiseReduction:
            out.push_back(pageControl(barSpan(145, 276), K::toggleGuide, u"Guide"));
            break;
        case PageKind::Multiband:
            out.push_back(pageControl(barSpan(735, 943), K::knob, u"Amount", 865));
            out.push_back(pageControl(barSpan(943, r), K::loadOttPreset, u"Load OTT"));
            break;
        case PageKind::Clip:
            out.push_back(pageControl(barSpan(145, 275), K::choiceButton, u"Hard", 915, 0));
            out.push_back(pageControl(barSpan(275, 405), K::choiceButton, u"Rounded", 915, 1));
            if (exists(params::ids::kClipQuality))
                out.push_back(pageControl(barSpan(851, r), K::clipQualityMenu, u"Quality", params::ids::kClipQuality));
            break;
        case PageKind::Gate:
            out.push_back(pageControl(barSpan(145, 270), K::choiceButton, u"Gate", 817, 0));
            out.push_back(pageControl(barSpan(270, 395), K::choiceButton, u"Expand", 817, 1));
            break;
        case PageKind::TrackComp:
            out.push_back(pageControl(barSpan(145, 295), K::choiceButton, u"Internal key", 808, 0));
            out.push_back(pageControl(barSpan(295, 445), K::choiceButton, u"External key", 808, 1));
            break;
        case PageKind::DeEsser:
            out.push_back(pageControl(barSpan(145, 270), K::choiceButton, u"Wide", 833, 0));
            out.push_back(pageControl(barSpan(270, 395), K::choiceButton, u"Split", 833, 1));
            break;
        case PageKind::Output: {
            const bool loudness = exists(params::ids::kOutputLoudnessEnable);
            const bool limiter = hasOutputLimiter();
            // Peaks and Compare are always present, and Loudness and Finish depend on
            // availability, giving two to four tabs.
            const int n = (loudness ? 1 : 0) + 2 + (limiter ? 1 : 0);
            // The tabs give up a quarter of the grip's width each when it is there.
            const float w = state_.canResize ? 119.0f - 38.0f * 0.25f : 119.0f;
            // The tabs are right-aligned so the last ends at r. Four tabs without a grip start at
            // r-476, and with a grip each is 109.5 wide.
            float x = r - static_cast<float>(n) * w;
            auto tab = [&](std::u16string_view label, std::int32_t view) {
                out.push_back(pageControl(barSpan(x, x + w), K::selectMeterView, label, 0, view));
                x += w;
            };
            tab(u"Peaks", kMeterPeaks);
            if (loudness) tab(u"Loudness", kMeterLoudness);
            if (limiter) tab(u"Finish", kMeterFinish);
            tab(u"Compare", kMeterCompare);
            break;
        }
        default: break;
    }
}

// Places the threshold knob beside the clip operating point. It goes right with an 18 gap unless
// that overruns the graph, in which case it goes left. It goes above with a 13 gap unless that
// rises past the graph's top, in which case it goes 15 below. For example, px 1000 with a right
// edge of 1080 gives 1142 > 1080, so x is 858.
RectF ControlModel::clipThresholdKnobRect() const {
    constexpr float kWidth = 124, kHeight = 43, kGapX = 18, kAbove = 13, kBelow = 15;
    const float px = state_.clipOperatingPoint.x, py = state_.clipOperatingPoint.y;
    const float x = px + kGapX + kWidth <= layout::clipGraph.right() ? px + kGapX : px - kGapX - kWidth;
    const float y = py - kHeight - kAbove >= layout::clipGraph.y ? py - kHeight - kAbove : py + kBelow;
    return {x, y, kWidth, kHeight};
}

// Adds controls for the stored meter view, not the effective one. Loudness or Finish add nothing
// when their feature is absent, and Peaks adds nothing. Compare controls reflect a requested
// monitoring change while one is pending, otherwise the reported playback state.
void ControlModel::appendOutputPage(std::vector<Control>& out) const {
    using K = ControlKind;
    const std::int32_t view = state_.meterView;
    if (view == kMeterFinish && !hasOutputLimiter()) return;
    if (view == kMeterLoudness && !exists(params::ids::kOutputLoudnessEnable)) return;
    if (view == kMeterLoudness) {
        out.push_back(pageControl(layout::loudnessMeterButton, K::toggleParameter, u"Meter", 928));
        out.push_back(pageControl(layout::loudnessResetButton, K::resetLoudness, u"Reset"));
    } else if (view == kMeterFinish) {
        if (exists(929)) out.push_back(pageControl(layout::limiterButton, K::toggleParameter, u"Limiter", 929));
        if (exists(928)) out.push_back(pageControl(layout::peakMeterButton, K::toggleParameter, u"Peak meter", 928));
        if (exists(930)) out.push_back(pageControl(layout::ceilingKnob, K::knob, u"Ceiling", 930, 0, 2));
        if (exists(931)) out.push_back(pageControl(layout::limiterReleaseKnob, K::knob, u"Release", 931, 0, 1));
        if (exists(params::ids::kExportDither)) {
            const std::u16string_view labels[] = {u"Off", u"16-bit", u"24-bit"};
            // Three equal columns across the dither row, with arguments 0..2 as the choice.
            const float w = layout::ditherRow.width / 3.0f;
            for (int i = 0; i < 3; ++i)
                out.push_back(pageControl({layout::ditherRow.x + w * static_cast<float>(i), layout::ditherRow.y, w,
                                           layout::ditherRow.height},
                                          K::choiceButton, labels[i], params::ids::kExportDither, i));
        }
    } else if (view == kMeterCompare) {
        const auto& playback = telemetry_.playback;
        const bool pending = state_.monitoringChangePending;
        const MonitorSettings& requested = state_.requestedMonitoring;
        const bool wav = bSourceIsWav();
        const bool compareOn = pending ? requested.comparison != 0 : playback.monitor[0];
        const bool gainMatch = pending ? requested.fourthSwitch != 0 : playback.monitor[3];
        // The monitoringToggle argument picks the switch: 0 compare, 3 gain match, 1 listen to A,
        // 2 listen to B.
        out.push_back(pageControl(layout::compareToggle, K::monitoringToggle, compareOn ? u"Compare on" : u"Compare off",
                                  0, 0));
        out.push_back(pageControl(layout::gainMatchToggle, K::monitoringToggle,
                                  gainMatch ? u"Gain Match" : u"Gain Match off", 0, 3));
        out.push_back(pageControl(layout::bSourceButton, K::bSourceMenu, wav ? u"B source · WAV ▾" : u"B source · Raw ▾"));
        // The listen tiles move to their WAV positions when the B source is a WAV, making room for
        // the transport below.
        out.push_back(pageControl(wav ? layout::listenATileWav : layout::listenATile, K::monitoringToggle,
                                  u"Listen to A", 0, 1, 2));
        out.push_back(pageControl(wav ? layout::listenBTileWav : layout::listenBTile, K::monitoringToggle,
                                  u"Listen to B", 0, 2, 2));
        // The transport and waveform are only for the WAV source. With the raw source the advanced
        // row carries its loop and position.
        if (!wav) return;
        if (referenceLoaded()) {
            const bool playing = playback.flags[1];
            out.push_back(pageControl(layout::playButton, K::transport, playing ? u"Pause" : u"Play", 0,
                                      playing ? kTransportPause : kTransportPlay));
        } else {
            // Loading shows while a load request is outstanding or referenceStatus is 1.
            const bool loading = state_.wavLoadOutstanding || playback.referenceStatus == 1;
            out.push_back(pageControl(layout::playButton, K::loadWav, loading ? u"Loading WAV" : u"Load WAV"));
        }
        const bool looping = playback.flags[2];
        out.push_back(pageControl(layout::loopButton, K::transport, looping ? u"Loop on" : u"Loop off", 0,
                                  looping ? kTransportLoopOff : kTransportLoopOn));
        out.push_back(pageControl(layout::positionBox, K::positionSeconds, u"Position (seconds)", 0, 0, 2));
        out.push_back(pageControl(layout::referenceWaveform, K::referencePosition, u"Reference position"));
    }
}

// Appends the controls for the current page's body. Several controls appear only when their
// parameter exists, so the list length varies with the parameter set.
void ControlModel::appendPageBody(std::vector<Control>& out) const {
    using K = ControlKind;
    switch (state_.page) {
        case PageKind::Eq:
            out.push_back(pageControl(layout::keyTraceButton, K::toggleSpectrumTrace, u"Key", 0, 2));
            out.push_back(pageControl(layout::inputTraceButton, K::toggleSpectrumTrace,
                                      state_.tracesShowEq ? u"EQ In" : u"Input", 0, 0));
            out.push_back(pageControl(layout::outputTraceButton, K::toggleSpectrumTrace,
                                      state_.tracesShowEq ? u"EQ Out" : u"Delivered", 0, 1));
            if (state_.frequencyViewZoomed)
                out.push_back(pageControl(layout::resetZoomButton, K::resetZoom, u"Reset zoom"));
            break;
        case PageKind::Clip:
            if (exists(913)) out.push_back(pageControl(layout::clipDriveKnob, K::knob, u"Drive", 913, 0, 4));
            if (exists(914)) out.push_back(pageControl(clipThresholdKnobRect(), K::knob, u"Threshold", 914, 0, 5));
            if (exists(919)) out.push_back(pageControl(layout::clipOutputTrimKnob, K::knob, u"Output trim", 919, 0, 4));
            break;
        case PageKind::Output: appendOutputPage(out); break;
        case PageKind::NoiseReduction: {
            const auto& noise = telemetry_.noise;
            const std::int32_t n = noiseCaptureState();
            std::u16string_view label = u"Learn";
            // Priority order: a pending action, then capturing (Finish once ready), then an
            // existing profile state or a replace request, otherwise Learn.
            if (noise.actionPending)
                label = u"Waiting…";
            else if (n == 1)
                label = noise.captureReady ? u"Finish" : u"Capturing…";
            else if (n == 2 || n == 3 || state_.noiseLearnReplacesProfile)
                label = u"Retake";
            // Argument 1 while capturing and 0 otherwise. Cancel uses 2 and the advanced row's
            // Clear profile uses 3, all under noiseLearn.
            out.push_back(pageControl(layout::noiseLearnButton, K::noiseLearn, label, 0, n == 1 ? 1 : 0));
            // Cancel is always emitted so the indices stay stable, but it gets bounds only while
            // capturing.
            out.push_back(pageControl(n == 1 ? layout::noiseCancelButton : RectF{}, K::noiseLearn, u"Cancel", 0, 2));
            out.push_back(pageControl(layout::noiseAmountKnob, K::knob, u"Amount", 977));
            break;
        }
        case PageKind::DeHum: {
            if (exists(962)) out.push_back(pageControl(layout::deHumHarmonicsKnob, K::knob, u"Harmonics", 962, 0, 1));
            if (exists(961)) {
                out.push_back(pageControl(layout::deHum50HzButton, K::choiceButton, u"50 Hz", 961, 0));
                out.push_back(pageControl(layout::deHum60HzButton, K::choiceButton, u"60 Hz", 961, 1));
            }
            if (exists(963)) out.push_back(pageControl(layout::deHumDepthKnob, K::knob, u"Depth", 963, 0, 1));
            if (exists(961) && exists(962)) {
                // One marker per harmonic of the line, centred on it over the notch graph's 0..720 Hz axis
                // and cut at the display's right edge (720 Hz, the twelfth harmonic of 60 Hz, lies on it).
                const float line = on(961) ? 60.0f : 50.0f;
                // Pixels per harmonic step. For a 720-wide graph this is 60 at 60 Hz and 50 at 50
                // Hz.
                const float spacing = line * layout::deHumNotchGraph.width / 720.0f;
                const RectF& strip = layout::deHumHarmonicStrip;
                for (int k = 1; k <= 12; ++k) {
                    // Marker k is centred on strip.x + k*spacing and is spacing-5 wide. At 50 Hz
                    // with spacing 50, the twelfth marker spans +577.5..+622.5.
                    const float left = static_cast<float>(k) * spacing + strip.x - (spacing - 5) / 2;
                    const float right = std::min(left + spacing - 5, strip.x + strip.width);
                    out.push_back(pageControl({left, strip.y, right - left, strip.height}, K::setHarmonics, u"Harmonic",
                                              962, k));
                }
            }
            break;
        }
        case PageKind::Utility: {
            out.push_back(pageControl(layout::widthKnob, K::knob, u"Width", 950, 0, 2));
            out.push_back(pageControl(layout::balanceKnob, K::knob, u"Balance", 945, 0, 2));
            out.push_back(pageControl(layout::bassMonoButton, K::toggleParameter, u"Bass Mono", 951));
            out.push_back(pageControl(layout::bassMonoFrequencyKnob, K::knob, u"Frequency", 952, 0, 1));
            struct Toggle {
                std::u16string_view label;
                std::uint32_t id;
                float x;
            };
            const Toggle toggles[] = {
                {u"Invert left", 946, 321}, {u"Invert right", 947, 514}, {u"Swap L/R", 948, 707}, {u"Mono fold", 949, 900}};
            // Four 188-wide toggles at x steps of 193 on one row, each bound to its own parameter.
            for (const auto& t : toggles) out.push_back(pageControl({t.x, 372, 188, 37}, K::toggleParameter, t.label, t.id));
            const std::u16string_view auditions[] = {u"Stereo", u"Left", u"Right", u"Mid", u"Side"};
            const float w = layout::auditionRow.width / 5.0f;
            // Five equal columns across the audition row set parameter 953 to 0..4.
            for (int i = 0; i < 5; ++i)
                out.push_back(pageControl({layout::auditionRow.x + w * static_cast<float>(i), layout::auditionRow.y, w,
                                           layout::auditionRow.height},
                                          K::choiceButton, auditions[i], 953, i));
            break;
        }
        case PageKind::Glue:
            out.push_back(pageControl({67, 419, 245, 74}, K::knob, u"Threshold", 769, 0, 6));
            out.push_back(pageControl({440, 419, 245, 74}, K::knob, u"Ratio", 770, 0, 6));
            out.push_back(pageControl({829, 419, 245, 74}, K::knob, u"Blend", 773, 0, 6));
            break;
        case PageKind::Smooth:
            out.push_back(pageControl(layout::smoothThresholdKnob, K::knob, u"Threshold", 785));
            out.push_back(pageControl(layout::smoothMaxCutKnob, K::knob, u"Max cut", 786));
            break;
        case PageKind::Gate:
            out.push_back(pageControl({67, 431, 195, 48}, K::knob, u"Open", 818, 0, 1));
            out.push_back(pageControl({276, 431, 195, 48}, K::knob, u"Close", 824, 0, 1));
            out.push_back(pageControl({896, 419, 200, 74}, K::knob, u"Range", 820, 0, 6));
            break;
        case PageKind::TrackComp:
            out.push_back(pageControl({67, 419, 226, 74}, K::knob, u"Threshold", 801, 0, 6));
            out.push_back(pageControl({323, 419, 216, 74}, K::knob, u"Ratio", 802, 0, 6));
            out.push_back(pageControl({578, 419, 216, 74}, K::knob, u"Mix", 807, 0, 6));
            out.push_back(pageControl({841, 419, 229, 74}, K::knob, u"Makeup", 806, 0, 6));
            break;
        case PageKind::DeEsser:
            out.push_back(pageControl({67, 419, 245, 74}, K::knob, u"Cutoff", 834, 0, 6));
            out.push_back(pageControl({440, 419, 245, 74}, K::knob, u"Threshold", 835, 0, 6));
            out.push_back(pageControl({829, 419, 245, 74}, K::knob, u"Range", 837, 0, 6));
            break;
        case PageKind::Transient:
            out.push_back(pageControl(layout::transientAttackKnob, K::knob, u"Attack", 849));
            out.push_back(pageControl(layout::transientSustainKnob, K::knob, u"Sustain", 850));
            break;
        case PageKind::Multiband: {
            const std::u16string_view tiles[] = {u"Low", u"Mid", u"High"};
            // Three 333-wide band tiles at x steps of 349. The argument is the band index.
            for (int k = 0; k < 3; ++k)
                out.push_back(pageControl({42.0f + 349.0f * static_cast<float>(k), 168, 333, 115}, K::selectMultibandBand,
                                          tiles[k], 0, k));
            const std::int32_t band = state_.selectedMultibandBand;
            const bool valid = band >= 0 && band <= 2;
            for (std::uint32_t side = 0; side < 2; ++side) {
                const float y = side == 0 ? 301.0f : 404.0f;
                // Each band owns eight ids from 880, and the above side starts three ids after the
                // below side. Band 1, above, threshold is 880+8+3+1 = 892.
                const std::uint32_t base = valid ? 880 + 8 * static_cast<std::uint32_t>(band) + 3 * side : 0;
                // With no valid band selected, the controls keep their place but bind
                // kNoControlParameter.
                auto id = [&](std::uint32_t offset) { return valid ? base + offset : kNoControlParameter; };
                out.push_back(pageControl({622, y, 140, 92}, K::multibandModeMenu,
                                          side == 0 ? u"Below mode" : u"Above mode", id(0)));
                out.push_back(pageControl({769, y, 151, 92}, K::knob, u"Threshold", id(1)));
                out.push_back(pageControl({927, y, 147, 92}, K::knob, u"Ratio", id(2)));
            }
            break;
        }
    }
}

}  // namespace tavro::ui
