// The De-Hum and Noise Reduction pages: where notches, spectrum bins and
// profile points land, which runs become curves and which dots, the learn
// status table row by row, the applied reduction and its meter, through the
// drawing calls; frames of both pages kept as PNGs in
// build/tavro/editor-shots (page-de-hum-*.png, page-noise-*.png).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "platform/image_codec.h"
#include "platform/raster_canvas.h"
#include "platform/recording_canvas.h"
#include "platform/tests/testkit.h"
#include "tavro/editor/layout.h"
#include "tavro/pages/restoration_page_painting.h"
#include "tavro/pages/still_base.h"
#include "tavro/pages/tests/control_fixture.h"
#include "tavro/pages/tests/page_area_shot.h"
#include "tavro/processor/params/parameter_model.h"
#include "testsupport/test_paths.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;
using testing::hasLine;
using testing::linesWith;
using testing::logColour;
using testing::logNumber;
using testing::PaintFixture;

constexpr std::uint32_t kHumEnable = 960, kHumLine = 961, kHumHarmonics = 962, kHumDepth = 963;
constexpr std::uint32_t kNoiseEnable = 976;
constexpr Argb kIdleNotch = 0xFF978FA6;

struct RestorationFixture : PaintFixture {
    RestorationFixture() {
        telemetry.valid = true;
        telemetry.rate = 48000;
        telemetry.spectrumFftSize = 2048;
        telemetry.pre.fill(kUnavailable);
        host.setPlain(kHumEnable, 1);
    }
    RestorationPageContext page() {
        RestorationPageContext c = pageContextOver<RestorationPageContext>();
        c.noiseCommand = command;
        c.noiseCommandPending = commandPending;
        c.noiseCommandDeclined = declined;
        c.showNoiseGuide = guide;
        c.restartNeeded = restart;
        return c;
    }
    std::vector<std::string> record(void (*painter)(const Canvas&, const RestorationPageContext&)) {
        return testing::recordPagePainter(painter, page());
    }
    // The noise stage on and applied, a profile saved, nothing pending.
    void profileSaved() {
        host.setPlain(kNoiseEnable, 1);
        telemetry.noiseOption.effective = 1;
        telemetry.noise.profileState = 2;
        for (std::size_t i = 0; i < 48; ++i) telemetry.noise.profileDb[i] = -6.0f - 30.0f * static_cast<float>(i) / 47;
    }
    std::int32_t command = -1;
    bool commandPending = false, declined = false, guide = false, restart = false;
};

// The log text of drawText in a page-space box (the page canvas undoes the stretch on y).
std::string textAt(const std::string& text, RectF r) {
    const float ys = layout::pageScaleY;
    return "drawText \"" + text + "\" " + logNumber(r.x) + " " + logNumber(r.y * ys) + " " + logNumber(r.width) + " " + logNumber(r.height * ys);
}

// Point count of the first logged path line of `op` ("drawPath", "fillPath") in `colour`.
std::size_t pathPoints(const std::vector<std::string>& log, const std::string& op, const std::string& colour) {
    const auto lines = linesWith(log, {op + " ", colour});
    if (lines.empty()) return 0;
    return std::stoul(lines.front().substr(op.size() + 1));
}

// ---- De-Hum ------------------------------------------------------------------------------------

TEST(TavroDeHumPage, NotchPlacesCountDepthAndColour) {
    // The axis spans 0..720 Hz over the notch graph: 12 x 60 Hz is its right edge, 12 x 50 Hz sits at 600 Hz.
    EXPECT_FLOAT_EQ(deHumFrequencyX(720), 1052);
    EXPECT_FLOAT_EQ(deHumFrequencyX(600), 74 + 978.0f * 600 / 720);
    EXPECT_FLOAT_EQ(deHumFrequencyX(0), 74);

    struct Case {
        const char* what;
        double line, harmonics, depthDb, enable, bypass;
        double lineHz;
        std::int32_t count;
        Argb colour;
    };
    const Case cases[] = {
        {"defaults, on", 1, 6, 30, 1, 0, 60, 6, palette::accentDeHum},
        {"50 Hz line, 12 notches", 0, 12, 60, 1, 0, 50, 12, palette::accentDeHum},
        {"one notch, 0 dB deep: idle colour although on", 1, 1, 0, 1, 0, 60, 1, kIdleNotch},
        {"stage off", 1, 6, 30, 0, 0, 60, 6, kIdleNotch},
        {"chain bypassed", 1, 6, 30, 1, 1, 60, 6, kIdleNotch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RestorationFixture f;
        f.host.setPlain(kHumLine, c.line);
        f.host.setPlain(kHumHarmonics, c.harmonics);
        f.host.setPlain(kHumDepth, c.depthDb);
        f.host.setPlain(kHumEnable, c.enable);
        f.host.setPlain(params::ids::kChainBypass, c.bypass);
        const DeHumView v = deHumView(f.page());
        EXPECT_TRUE(v.available);
        EXPECT_EQ(v.lineHz, c.lineHz);
        EXPECT_EQ(v.count, c.count);
        EXPECT_NEAR(v.depthY, 290 + c.depthDb / 60 * 133, 1e-4);
        EXPECT_EQ(v.notchColour, c.colour);
    }
}

TEST(TavroDeHumPage, NotchesHandlesAndScaleThroughTheDrawingCalls) {
    RestorationFixture f;
    f.host.setPlain(kHumLine, 1);
    f.host.setPlain(kHumHarmonics, 12);
    f.host.setPlain(kHumDepth, 30);
    const float depthY = 290 + 133.0f / 2;
    auto log = f.record(paintDeHumPage);
    // Twelve notch lines in the accent: the first 2.2 wide, the twelfth on the right edge at 720 Hz.
    EXPECT_EQ(linesWith(log, {"drawLine", "#FFC1B9F9", "width=1.5"}).size(), 11u);
    EXPECT_TRUE(hasLine(log, {"drawLine " + logNumber(74 + 81.5) + " 290 " + logNumber(74 + 81.5) + " " + logNumber(depthY), "#FFC1B9F9",
                              "width=2.2"}));
    EXPECT_TRUE(hasLine(log, {"drawLine 1052 290 1052 " + logNumber(depthY), "#FFC1B9F9", "width=1.5"}));
    // Handles: the first disc 6.1 wide (its vertical radius undoes the page stretch), the others 4.5.
    EXPECT_TRUE(hasLine(log, {"fillEllipse " + logNumber(74 + 81.5 - 6.1) + " " + logNumber(depthY - 6.1f / layout::pageScaleY),
                              "#FF1B1820"}));
    EXPECT_EQ(linesWith(log, {"fillEllipse", "#FF1B1820"}).size(), 12u);
    EXPECT_EQ(linesWith(log, {"fillEllipse", "#FFC1B9F9"}).size(), 12u);  // the centre dots
    // Notch boxes fade from alpha 0x06 to 0x2C down to the depth.
    EXPECT_EQ(linesWith(log, {"06C1B9F9 ->", "2CC1B9F9"}).size(), 12u);
    // The depth scale with the minus sign, and the level grid with ASCII hyphens.
    for (const char* label : {"\"0 dB\"", "\"\u221215\"", "\"\u221260\"", "\"-24\"", "\"-96\""})
        EXPECT_TRUE(hasLine(log, {std::string("drawText ") + label})) << label;
    EXPECT_TRUE(hasLine(log, {"drawText \"Configured notches \u00B7 dB\"", "#FFC1B9F9"}));
    EXPECT_TRUE(hasLine(log, {"drawText \"Drag a notch to set shared depth\""}));

    // Depth 0: no boxes, handles on the top edge, the idle colour; 50 Hz: the sixth at 300 Hz.
    f.host.setPlain(kHumDepth, 0);
    f.host.setPlain(kHumLine, 0);
    f.host.setPlain(kHumHarmonics, 6);
    log = f.record(paintDeHumPage);
    EXPECT_FALSE(hasLine(log, {"->", "2C978FA6"}));
    EXPECT_EQ(linesWith(log, {"fillEllipse", "#FF978FA6"}).size(), 6u);
    const std::string x6 = logNumber(deHumFrequencyX(300));
    EXPECT_TRUE(hasLine(log, {"drawLine " + x6 + " 290 " + x6 + " 290", "#FF978FA6"}));
    EXPECT_FALSE(hasLine(log, {"#FFC1B9F9"}));

    // Depth not applicable (stage off makes it inapplicable only when the rules say so): no notch marks at all.
    f.host.missing = {kHumDepth};
    log = f.record(paintDeHumPage);
    EXPECT_FALSE(hasLine(log, {"fillEllipse", "#FF1B1820"}));
}

TEST(TavroDeHumPage, MissingLineOrHarmonicsLeaveOnlyTheNotice) {
    for (std::uint32_t id : {kHumLine, kHumHarmonics}) {
        RestorationFixture f;
        f.host.missing = {id};
        const auto log = f.record(paintDeHumPage);
        // The background and the notice, nothing else.
        EXPECT_TRUE(hasLine(log, {textAt("Harmonic settings unavailable", {60, 273, 1000, 45})})) << id;
        EXPECT_EQ(linesWith(log, {"drawText"}).size(), 1u) << id;
        EXPECT_FALSE(hasLine(log, {"drawLine"})) << id;
        EXPECT_FALSE(hasLine(log, {"Ellipse"})) << id;
        EXPECT_FALSE(deHumView(f.page()).available);
    }
}

TEST(TavroDeHumPage, InputSpectrumBinsRunsAndWaitingText) {
    const RectF r = layout::deHumInputSpectrum;
    struct Case {
        const char* what;
        double rate;
        std::uint64_t fft;
        bool valid;
        std::size_t firstFinite, lastFinite;  // finite bins (all -30 dB), others NaN
        std::size_t nanBin;                   // one more NaN bin in between (0: none)
        std::size_t strokePoints;             // Bézier points of the stroke path (0: none)
        std::size_t dots;
        bool waiting;
    };
    const Case cases[] = {
        // 44.1 kHz, 2048 points: bins 1..34 (732 Hz, beyond the clip) make one run.
        {"44.1 kHz", 44100, 2048, true, 1, 1024, 0, 3 * 34 - 2, 0, false},
        // 48 kHz, 1024 points (46.9 Hz): bins 1..16; a hole at bin 8 splits 7 + 8 points.
        {"hole", 48000, 1024, true, 1, 1024, 8, 3 * 7 - 2 + 3 * 8 - 2, 0, false},
        // A lone finite bin is a dot.
        {"lone bin", 48000, 2048, true, 10, 10, 0, 0, 1, false},
        // Finite bins only above 720 Hz: the first of them is drawn beyond the clip, the text shows.
        {"only above 720 Hz", 48000, 2048, true, 31, 1024, 0, 0, 1, true},
        {"no frame", 48000, 2048, false, 1, 1024, 0, 0, 0, true},
        // No bin width: the grid only, no text.
        {"no rate", 0, 2048, true, 1, 1024, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RestorationFixture f;
        f.telemetry.rate = c.rate;
        f.telemetry.spectrumFftSize = c.fft;
        f.telemetry.valid = c.valid;
        for (std::size_t l = c.firstFinite; l <= c.lastFinite; ++l) f.telemetry.pre[l] = -30;
        if (c.nanBin) f.telemetry.pre[c.nanBin] = kUnavailable;
        vp::RecordingCanvas rec;
        paintDeHumInputSpectrum(Canvas{&rec, layout::pageScaleY, nullptr}, f.page(), 60);
        const auto log = rec.log();
        EXPECT_EQ(pathPoints(log, "drawPath", "#FF9CC1D9"), c.strokePoints);
        EXPECT_EQ(linesWith(log, {"fillEllipse", "#FF9CC1D9"}).size(), c.dots);
        EXPECT_EQ(hasLine(log, {"drawText \"Waiting for input\""}), c.waiting);
        if (c.strokePoints) {
            // Glow under the line; the fill closes each run on the bottom edge.
            EXPECT_TRUE(hasLine(log, {"drawPath", "#2392C3E7 width=6"}));
            EXPECT_TRUE(hasLine(log, {"fillPath", "#3292C3E7 -> " + logNumber(r.x) + "," + logNumber(r.y + r.height)}));
            EXPECT_TRUE(hasLine(log, {"clipRect 74 142 978 103"}));
        }
    }
    // Levels clamp to 0..-96 dB; the first point is bin 1.
    RestorationFixture f;
    f.telemetry.rate = 44100;
    f.telemetry.pre[1] = 12;
    f.telemetry.pre[2] = -200;
    vp::RecordingCanvas rec;
    paintDeHumInputSpectrum(Canvas{&rec, layout::pageScaleY, nullptr}, f.page(), 50);
    const auto line = linesWith(rec.log(), {"drawPath", "#FF9CC1D9"});
    ASSERT_EQ(line.size(), 1u);
    EXPECT_NE(line[0].find("4 points " + logNumber(44100.0 / 2048 / 720 * 978 + 74) + ",142 "), std::string::npos);
    EXPECT_NE(line[0].find(" " + logNumber(2 * 44100.0 / 2048 / 720 * 978 + 74) + ",245 "), std::string::npos);
}

// ---- Noise Reduction ---------------------------------------------------------------------------

TEST(TavroNoisePage, StatusTitleDetailAndColourRowByRow) {
    struct Case {
        const char* what;
        void (*set)(RestorationFixture&);
        const char16_t* title;
        const char16_t* detail;
        Argb colour;
    };
    const Case cases[] = {
        {"restart needed", [](auto& f) { f.profileSaved(); f.telemetry.noiseOption.pending = true; f.restart = true; },
         u"Host restart needed", u"Reopen the project to apply the latency change", palette::accentGlue},
        {"enable pending", [](auto& f) { f.profileSaved(); f.telemetry.noiseOption.effective = 0; },
         u"Enable pending", u"Waiting for the host to apply latency", palette::accent},
        {"disable pending", [](auto& f) { f.profileSaved(); f.host.setPlain(kNoiseEnable, 0); },
         u"Disable pending", u"Waiting for the host to apply latency", palette::accent},
        {"bypassed", [](auto& f) { f.profileSaved(); f.host.setPlain(params::ids::kChainBypass, 1); },
         u"Chain bypassed", u"", palette::text},
        {"starting", [](auto& f) { f.profileSaved(); f.telemetry.noise.actionPending = true; f.commandPending = true; f.command = 0; },
         u"Starting capture", u"", palette::accent},
        {"saving", [](auto& f) { f.profileSaved(); f.telemetry.noise.actionPending = true; f.commandPending = true; f.command = 1; },
         u"Saving profile", u"", palette::accent},
        {"canceling", [](auto& f) { f.profileSaved(); f.telemetry.noise.actionPending = true; f.commandPending = true; f.command = 2; },
         u"Canceling capture", u"", palette::accent},
        {"clearing", [](auto& f) { f.profileSaved(); f.telemetry.noise.actionPending = true; f.commandPending = true; f.command = 3; },
         u"Clearing profile", u"", palette::accent},
        {"unknown command", [](auto& f) { f.profileSaved(); f.telemetry.noise.actionPending = true; f.commandPending = true; f.command = 7; },
         u"Waiting for host", u"", palette::accent},
        {"another editor's command", [](auto& f) { f.profileSaved(); f.telemetry.noise.actionPending = true; },
         u"Waiting for host", u"", palette::accent},
        {"declined", [](auto& f) { f.profileSaved(); f.declined = true; },
         u"Capture command declined", u"Check playback and try again", palette::accentGlue},
        {"too short, retake", [](auto& f) { f.profileSaved(); f.telemetry.noise.captureInsufficient = true; },
         u"Capture too short or silent", u"Retake with a longer noise-only passage", palette::accentGlue},
        {"too short, first", [](auto& f) { f.profileSaved(); f.telemetry.noise.profileState = 0; f.telemetry.noise.captureInsufficient = true; },
         u"Capture too short or silent", u"Learn a longer noise-only passage", palette::accentGlue},
        {"capturing", [](auto& f) { f.profileSaved(); f.telemetry.noise.profileState = 1; },
         u"Capturing noise", u"Keep playing noise only", palette::accentNoise},
        {"ready", [](auto& f) { f.profileSaved(); f.telemetry.noise.profileState = 1; f.telemetry.noise.captureReady = true; },
         u"Ready to finish", u"", palette::accentNoise},
        {"retake needed", [](auto& f) { f.profileSaved(); f.telemetry.noise.profileState = 3; },
         u"Profile needs a retake", u"Use the original rate and layout, or retake", palette::accentGlue},
        {"stage state unknown", [](auto& f) { f.profileSaved(); f.telemetry.noiseOption.effective = -1; },
         u"Waiting for host", u"", palette::accent},
        {"profile state unknown", [](auto& f) { f.profileSaved(); f.telemetry.noise.profileState = -1; },
         u"Waiting for host", u"", palette::accent},
        {"off with a profile", [](auto& f) { f.profileSaved(); f.host.setPlain(kNoiseEnable, 0); f.telemetry.noiseOption.effective = 0; },
         u"Turn on Noise", u"Your profile is saved", palette::text},
        {"off without one", [](auto& f) { f.telemetry.noise.profileState = 0; f.telemetry.noiseOption.effective = 0; },
         u"Turn on Noise", u"Then play noise only", palette::text},
        {"on without one", [](auto& f) { f.profileSaved(); f.telemetry.noise.profileState = 0; },
         u"No noise profile", u"Play noise only", palette::text},
        {"saved", [](auto& f) { f.profileSaved(); }, u"Profile saved", u"", palette::accentNoise},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RestorationFixture f;
        c.set(f);
        const NoiseStatusView v = noiseStatusView(f.page());
        EXPECT_EQ(v.title, std::u16string_view(c.title));
        EXPECT_EQ(v.detail, std::u16string_view(c.detail));
        EXPECT_EQ(v.colour, c.colour);
        // The page shows the title in that colour, and a dot muted for the plain text colour.
        const auto log = f.record(paintNoiseReductionPage);
        std::string title;
        for (const char16_t* p = c.title; *p; ++p) title += static_cast<char>(*p);
        const std::string colour = logColour(c.colour);
        EXPECT_TRUE(hasLine(log, {textAt(title, {80, 375, 312, 32}), colour}));
        EXPECT_TRUE(hasLine(log, {"fillEllipse", c.colour == palette::text ? "#FF989999" : colour}));
    }
}

TEST(TavroNoisePage, AppliedReductionMeterAndLatency) {
    struct Case {
        const char* what;
        void (*set)(RestorationFixture&);
        const char* value;
        double barEnd;  // x of the bar's end; 0: no bar
        bool latency;
    };
    const Case cases[] = {
        {"12.3 dB", [](auto&) {}, "12.3 dB", 757 + 12.3 / 48 * 296, true},
        {"60 dB stops at the right end", [](auto& f) { f.telemetry.noise.appliedReductionDb = 60; }, "60.0 dB", 1053, true},
        {"enable switched on, still off in the processor",
         [](auto& f) { f.telemetry.noiseOption.effective = 0; }, "\u2014", 0, false},
        {"bypassed", [](auto& f) { f.host.setPlain(params::ids::kChainBypass, 1); }, "\u2014", 0, false},
        {"profile needs a retake", [](auto& f) { f.telemetry.noise.profileState = 3; }, "\u2014", 0, true},
        {"no value", [](auto& f) { f.telemetry.noise.appliedReductionDb = kUnavailable; }, "\u2014", 0, true},
        {"a negative value", [](auto& f) { f.telemetry.noise.appliedReductionDb = -1; }, "\u2014", 0, true},
        {"no latency", [](auto& f) { f.telemetry.noiseOption.latency = 0; }, "12.3 dB", 757 + 12.3 / 48 * 296, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RestorationFixture f;
        f.profileSaved();
        f.telemetry.noise.appliedReductionDb = 12.3f;
        f.telemetry.noiseOption.latency = 1536;
        c.set(f);
        const auto log = f.record(paintNoiseReductionPage);
        EXPECT_TRUE(hasLine(log, {textAt(c.value, {754, 402, 147, 40})}));
        const auto bars = linesWith(log, {"drawLine", "#FFA6DBC4 width=2"});
        if (c.barEnd == 0) {
            EXPECT_TRUE(bars.empty());
        } else {
            ASSERT_EQ(bars.size(), 1u);
            EXPECT_EQ(bars[0].rfind("drawLine " + logNumber(c.barEnd) + " 458 757 458", 0), 0u) << bars[0];
            EXPECT_TRUE(hasLine(log, {"drawLine " + logNumber(c.barEnd) + " 458 757 458", "#279EE4CD width=6"}));
        }
        EXPECT_EQ(hasLine(log, {textAt("1536 samples latency", {901, 378, 155, 23})}), c.latency);
    }
    // The meter's scale: nine ticks, five labels under the major ones.
    RestorationFixture f;
    const auto log = f.record(paintNoiseReductionPage);
    EXPECT_EQ(linesWith(log, {"drawLine", " 459 ", " 465 "}).size(), 5u);
    EXPECT_EQ(linesWith(log, {"drawLine", " 459 ", " 462 "}).size(), 4u);
    for (const char* label : {"0", "12", "24", "36", "48"})
        EXPECT_TRUE(hasLine(log, {std::string("drawText \"") + label + "\" ", " 36 " + logNumber(18 * layout::pageScaleY)})) << label;
    EXPECT_FLOAT_EQ(noiseMeterX(-3), 757);
    EXPECT_FLOAT_EQ(noiseMeterX(24), 905);
}

TEST(TavroNoisePage, ProfileRunsDotsColourAndNotes) {
    const RectF p = layout::noiseProfileGraph;
    EXPECT_FLOAT_EQ(noiseProfileX(noiseProfileHz(0)), p.x);
    EXPECT_NEAR(noiseProfileX(noiseProfileHz(47)), p.x + p.width, 1e-3);
    EXPECT_FLOAT_EQ(noiseProfileY(0), p.y);
    EXPECT_FLOAT_EQ(noiseProfileY(-60), p.y + p.height);

    RestorationFixture s;
    s.profileSaved();
    // NaN at 10 and 12: runs 0..9 and 13..47, and point 11 alone as a dot.
    s.telemetry.noise.profileDb[10] = kUnavailable;
    s.telemetry.noise.profileDb[12] = kUnavailable;
    auto log = s.record(paintNoiseProfile);
    EXPECT_EQ(pathPoints(log, "drawPath", "#FFA6DBC4"), (3u * 10 - 2) + (3u * 35 - 2));
    EXPECT_EQ(pathPoints(log, "fillPath", "#4DA6DBC4"), 3u * 10 + 3u * 35);
    const auto dots = linesWith(log, {"fillEllipse", "#FFA6DBC4"});
    ASSERT_EQ(dots.size(), 1u);
    EXPECT_EQ(dots[0].rfind("fillEllipse " + logNumber(noiseProfileX(noiseProfileHz(11)) - 2.1f), 0), 0u) << dots[0];
    EXPECT_TRUE(hasLine(log, {"drawPath", "#22A6DBC4 width=7"}));
    EXPECT_TRUE(hasLine(log, {"clipRect 65 137 991 197"}));
    // Frequency labels: the axis ends with their unit.
    for (const char* label : {"\"20 Hz\"", "\"50\"", "\"1k\"", "\"10k\"", "\"20 kHz\""})
        EXPECT_TRUE(hasLine(log, {std::string("drawText ") + label, " 66 " + logNumber(20 * layout::pageScaleY)})) << label;
    EXPECT_FALSE(hasLine(log, {"Previous profile"}));

    struct Case {
        const char* what;
        void (*set)(RestorationFixture&);
        Argb curve;    // 0: no curve
        const char* note;  // corner note, or null
    };
    const Case cases[] = {
        {"saved and applied", [](auto&) {}, palette::accentNoise, nullptr},
        {"capturing over the previous profile", [](auto& f) { f.telemetry.noise.profileState = 1; }, 0xFF7FA599,
         "Previous profile"},
        {"learn just sent", [](auto& f) { f.telemetry.noise.profileState = 0; f.telemetry.noise.actionPending = true;
                                          f.commandPending = true; f.command = 0; }, 0xFF7FA599, "Previous profile"},
        {"no profile: values ignored", [](auto& f) { f.telemetry.noise.profileState = 0; }, 0, nullptr},
        {"retake needed", [](auto& f) { f.telemetry.noise.profileState = 3; }, 0xFF7FA599, nullptr},
        {"stage off", [](auto& f) { f.telemetry.noiseOption.effective = 0; f.host.setPlain(kNoiseEnable, 0); }, 0xFF7FA599,
         nullptr},
        {"bypassed", [](auto& f) { f.host.setPlain(params::ids::kChainBypass, 1); }, 0xFF7FA599, nullptr},
        {"saved without values", [](auto& f) { f.telemetry.noise.profileDb.fill(kUnavailable); }, 0, "Spectrum unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RestorationFixture g;
        g.profileSaved();
        c.set(g);
        log = g.record(paintNoiseProfile);
        const auto strokes = linesWith(log, {"drawPath", "width=2.2"});
        if (c.curve == 0) {
            EXPECT_TRUE(strokes.empty());
        } else {
            ASSERT_EQ(strokes.size(), 1u);
            const std::string colour = logColour(c.curve);
            EXPECT_NE(strokes[0].find(colour), std::string::npos) << strokes[0];
        }
        EXPECT_EQ(hasLine(log, {"drawText", " 775 " + logNumber(101 * layout::pageScaleY) + " 281 "}), c.note != nullptr);
        if (c.note) {
            EXPECT_TRUE(hasLine(log, {textAt(c.note, {775, 101, 281, 28})}));
        }
    }
}

TEST(TavroNoisePage, GuideShowsUnlessTheAdvancedRowIsOpen) {
    RestorationFixture f;
    const std::string guide = textAt("Play noise only  \u2192  Learn or Retake  \u2192  Finish", {429, 101, 381, 28});
    EXPECT_FALSE(hasLine(f.record(paintNoiseProfile), {guide}));
    f.guide = true;
    EXPECT_TRUE(hasLine(f.record(paintNoiseProfile), {guide, "#FFA6DBC4"}));
    f.state.overlay = OverlayMode::Rack;
    EXPECT_TRUE(hasLine(f.record(paintNoiseProfile), {guide}));
    f.state.overlay = OverlayMode::Advanced;
    EXPECT_FALSE(hasLine(f.record(paintNoiseProfile), {guide}));
}

// ---- frames ------------------------------------------------------------------------------------

// The page area as paintAll draws it: page space stretched into the frame, the
// page's controls over the painter.
void shootRestorationPage(const std::string& name, RestorationFixture& f, PageKind kind,
                          void (*painter)(const Canvas&, const RestorationPageContext&)) {
    f.state.page = kind;
    f.context.noiseGuideShown = f.guide;
    testing::shootPageArea("page-" + name, f, [&](const Canvas& page) { painter(page, f.page()); });
}

// The De-Hum page at a window scale as the editor draws it, with or
// without the kept still pixels under the spectrum.
vp::Image deHumFrame(RestorationFixture& f, StillBase* base, float scale) {
    return testing::pageFrameAtScale(scale, [&](const Canvas& page) {
        if (base) paintDeHumPageOverBase(page, f.page(), *base);
        else paintDeHumPage(page, f.page());
    });
}

// The spectrum over its kept still pixels: the same page as drawn whole
// (nothing missing around or under the spectrum; the pixels along the kept
// box's edges may round a level apart), the still pixels drawn once while
// spectra come and go and again for the other mains frequency.
TEST(TavroDeHumPage, TheSpectrumOverItsKeptStillPixelsIsThePageDrawnWhole) {
    for (const float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        RestorationFixture f;
        f.host.setPlain(kHumLine, 0);
        f.host.setPlain(kHumHarmonics, 8);
        StillBase base;
        for (int i = 0; i < 4; ++i) {
            if (i == 2) f.host.setPlain(kHumLine, 1);  // 60 Hz: other harmonic lines
            for (std::size_t l = 1; l < 40; ++l)
                f.telemetry.pre[l] = static_cast<float>(-60 + 20 * std::sin(0.5 * static_cast<double>(l) + i));
            const vp::Image kept = deHumFrame(f, &base, scale);
            const vp::Image whole = deHumFrame(f, nullptr, scale);
            long apart = 0, lastLevels = 0;
            for (int y = 0; y < whole.height(); ++y)
                for (int x = 0; x < whole.width(); ++x) {
                    if (kept.pixel(x, y) == whole.pixel(x, y)) continue;
                    if (vp::testing::near(kept.pixel(x, y), whole.pixel(x, y), 2)) ++lastLevels;
                    else ++apart;
                }
            EXPECT_EQ(apart, 0) << i;
            EXPECT_LT(lastLevels, 2 * (base.box.width + base.box.height)) << i;  // along the box's edges at most
            EXPECT_EQ(base.builds, i < 2 ? 1 : 2) << i;
        }
    }
}

TEST(TavroRestorationShots, DeHumAndNoiseWithLiveTelemetry) {
    RestorationFixture hum;
    hum.host.setPlain(kHumLine, 0);
    hum.host.setPlain(kHumHarmonics, 8);
    hum.host.setPlain(kHumDepth, 42);
    // A 50 Hz hum with falling harmonics over a -84 dB floor, 48 kHz / 2048 points.
    for (std::size_t l = 1; l < 40; ++l) {
        const double f = static_cast<double>(l) * 48000 / 2048;
        double level = -84 + 4 * std::sin(static_cast<double>(l));
        for (int k = 1; k <= 8; ++k)
            level = std::max(level, -12.0 - 6 * k - 40 * std::abs(f - 50.0 * k) / 23.4);
        hum.telemetry.pre[l] = static_cast<float>(level);
    }
    shootRestorationPage("de-hum-50hz", hum, PageKind::DeHum, paintDeHumPage);
    hum.host.setPlain(kHumLine, 1);
    hum.host.setPlain(kHumHarmonics, 12);
    hum.host.setPlain(kHumDepth, 0);
    shootRestorationPage("de-hum-60hz-depth0", hum, PageKind::DeHum, paintDeHumPage);

    RestorationFixture noise;
    noise.profileSaved();
    for (std::size_t i = 0; i < 48; ++i)
        noise.telemetry.noise.profileDb[i] = static_cast<float>(-4 - 0.6 * static_cast<double>(i) - 8 * std::sin(i * 0.4));
    noise.telemetry.noise.profileDb[20] = kUnavailable;
    noise.telemetry.noise.appliedReductionDb = 14.6f;
    noise.telemetry.noiseOption.latency = 1536;
    shootRestorationPage("noise-saved", noise, PageKind::NoiseReduction, paintNoiseReductionPage);
    noise.telemetry.noise.profileState = 1;
    noise.guide = true;
    shootRestorationPage("noise-capturing", noise, PageKind::NoiseReduction, paintNoiseReductionPage);
}

}  // namespace
}  // namespace tavro::ui
