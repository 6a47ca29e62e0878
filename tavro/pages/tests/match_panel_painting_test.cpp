// The match panel and the grab targets: what they draw (box and text, the
// proposal markers inside the graph's x range, targets inside the graph)
// through the drawing calls; frames of a match in progress, of its proposals
// and of a grab kept as PNGs in build/tavro/editor-shots (match-*.png).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/image_codec.h"
#include "platform/raster_canvas.h"
#include "platform/recording_canvas.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/match_panel_painting.h"
#include "tavro/pages/tests/control_fixture.h"
#include "tavro/pages/tests/eq_model_fixture.h"
#include "testsupport/test_paths.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
using testing::EqFixture;
using testing::hasLine;

// Both painters write into one recorder, panel first and grab targets after, so a single log holds
// every call of the frame for hasLine to search.
std::vector<std::string> recordPanel(EqFixture& f, const AnalyzerState& a) {
    vp::RecordingCanvas rec;
    paintMatchPanel(Canvas{&rec, layout::pageScaleY, nullptr}, f.model(), a);
    paintGrabTargets(Canvas{&rec, layout::pageScaleY, nullptr}, f.model(), a, 0);
    return rec.log();
}

TEST(TavroMatchPanel, ShowsThePassOrResultAndMarksProposalsInsideTheView) {
    EqFixture f;
    f.context.page = PageKind::Eq;
    AnalyzerState a;
    EXPECT_TRUE(recordPanel(f, a).empty());  // nothing to say, nothing to mark
    // A pass in progress needs both its phase and its frame count; the expected text shows the
    // count against 16 frames.
    a.matchState.phase = kMatchProgramPass;
    a.matchState.framesAccumulated = 9;
    auto log = recordPanel(f, a);
    EXPECT_TRUE(hasLine(log, {"drawText \"Listening to program pass   9 / 16\""}));
    // The state is reset so the pass phase does not carry over into the proposal case.
    a.matchState = MatchState{};
    a.matchState.result = kMatchProposalsReady;
    a.matchState.proposals[0] = {80, 3};
    a.matchState.proposals[1] = {5500, -20};  // beyond the +-display range: clamped 7 units inside
    a.matchState.proposalCount = 2;
    log = recordPanel(f, a);
    EXPECT_TRUE(hasLine(log, {"drawText \"2 proposed bells"}));
    const RectF g = layout::eqGraph;
    // The clamped proposal's marker sits 7 units above the graph's bottom edge; the number is
    // formatted with %g so it matches how the log writes it.
    char bottom[48];
    std::snprintf(bottom, sizeof bottom, "%g", g.y + g.height - 7);
    EXPECT_TRUE(hasLine(log, {"drawLine", bottom, "#929CC1D9"}));
    // Zoomed to 1-4 kHz: neither proposal lies in the view.
    f.state.viewStart = std::log(1000.0 / 20) / std::log(1000.0);
    // Start and span are fractions of a 20 Hz to 20 kHz log axis: log(50)/log(1000) puts 1 kHz at
    // the left edge, and 2·log 2/log 1000 covers two octaves, up to 4 kHz, so 80 Hz and 5500 Hz
    // both fall outside the view.
    f.state.viewSpan = 2.0 * std::log(2.0) / std::log(1000.0);
    EXPECT_FALSE(hasLine(recordPanel(f, a), {"#929CC1D9"}));
}

// ---- frames ----------------------------------------------------------------------------------

constexpr float kMatchShotScale = 1.5f;

// Paints the graph at 1.5 times the page scale with a plain background, grid lines at 100 Hz, 1
// kHz and 10 kHz and the 0 dB line, then each trace, the match panel and the grab targets, and
// saves the frame as match-<name>.png.
void shootGraph(const std::string& name, EqFixture& f, const AnalyzerState& a,
                const std::vector<std::pair<std::function<double(double)>, Argb>>& traces) {
    const RectF g = layout::eqGraph;
    vp::Image image = vp::Image::create(static_cast<int>(g.width * layout::pageScaleX * kMatchShotScale),
                                        static_cast<int>(g.height * layout::pageScaleY * kMatchShotScale));
    ASSERT_TRUE(image.valid());
    vp::RasterCanvas raster(image);
    raster.setAntialias(true);
    // Translating after scaling gives the offset in page units, so the graph's corner lands on the
    // image's corner.
    raster.scale(kMatchShotScale * layout::pageScaleX, kMatchShotScale * layout::pageScaleY);
    raster.translate(-g.x, -g.y);
    const Canvas c{&raster, layout::pageScaleY, nullptr};
    const EqPageModel eq = f.model();
    c.fillGradientRoundRect(g, 0, palette::graphTop, palette::graphBottom, palette::none, 0);
    for (double hz : {100.0, 1000.0, 10000.0}) {
        const float x = static_cast<float>(eq.xForFrequency(hz));
        c.drawLine({x, g.y}, {x, g.y + g.height}, palette::gridLine, 1);
    }
    const float zero = static_cast<float>(eq.yForGain(0));
    c.drawLine({g.x, zero}, {g.x + g.width, zero}, palette::gridLineMajor, 1);
    for (const auto& [level, colour] : traces) {
        PointF last{};
        for (int i = 0; i <= 200; ++i) {
            // Each step is log-spaced from 20 Hz to 20 kHz: i = 100 gives 20·1000^0.5, about 632
            // Hz.
            const double hz = 20.0 * std::pow(1000.0, i / 200.0);
            const PointF p = spectrumPointToView(eq, 0, {hz, level(hz)});
            // The first point only seeds the previous point, so each trace is drawn as 200
            // segments.
            if (i > 0) c.drawLine(last, p, colour, 1.5f);
            last = p;
        }
    }
    paintMatchPanel(c, eq, a);
    paintGrabTargets(c, eq, a, 0);
    raster.flush();
    const std::filesystem::path folder = vask::testing::buildPath("tavro/editor-shots");
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(vp::savePng(image.view(), (folder / ("match-" + name + ".png")).string())) << name;
}

TEST(TavroMatchShots, PassInProgressProposalsAndGrab) {
    EqFixture f;
    f.context.page = PageKind::Eq;
    // The program falls 3 dB per octave through -30 at 1 kHz; the target tilts 1.5 dB per octave
    // up from it, so at 2 kHz the program is at -33 and the target at -31.5.
    const auto program = [](double hz) { return -30.0 - 3.0 * std::log2(hz / 1000.0); };
    const auto target = [&](double hz) { return program(hz) + 1.5 * std::log2(hz / 1000.0); };
    AnalyzerState a;
    a.matchState.targetCaptured = true;
    a.matchState.phase = kMatchProgramPass;
    a.matchState.framesAccumulated = 9;
    shootGraph("in-progress", f, a, {{target, palette::signalKey}, {program, palette::signalOut}});

    // The same pass completed: bells proposed against the captured target.
    const double w = 48000.0 / 2048.0;
    auto spectrum = [&](const std::function<double(double)>& level) {
        std::array<float, kSnapshotSpectrumBins> v{};
        // Bin 0 is read at one bin width rather than at 0 Hz, where log2 in the level functions
        // would give minus infinity.
        for (std::size_t k = 0; k < v.size(); ++k) v[k] = static_cast<float>(level(std::max<double>(1, k) * w));
        return v;
    };
    AnalyzerState done;
    // The pass bands come from the program spectrum and must be set before analyze compares them
    // with the target's bands.
    done.matchState.passBands = MatchState::bandEnergies(spectrum(program), 48000);
    done.matchState.analyze(MatchState::bandEnergies(spectrum(target), 48000));
    ASSERT_EQ(done.matchState.result, kMatchProposalsReady);
    shootGraph("proposals", f, done, {{target, palette::signalKey}, {program, palette::signalOut}});

    AnalyzerState grab;
    grab.grabCandidates = {{120, -24}, {850, -30}, {3400, -41}};
    // A 20 dB bump over -45 dB, centred on 120 Hz and narrowing in octaves, under three grab
    // candidates.
    shootGraph("grab", f, grab, {{[](double hz) { return -45.0 + 20 * std::exp(-std::pow(std::log2(hz / 120), 2) * 8); },
                                  palette::signalOut}});
}

}  // namespace
}  // namespace tavro::ui
