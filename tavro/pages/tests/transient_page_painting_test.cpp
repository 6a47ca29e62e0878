// The Transient and Smooth pages: where the pad point and the applied gain
// land, what the read-outs say (unknown as the em dash, never as zero), the
// pad's marks that need both parameters and show the drag, and the Smooth
// stage's modelled response against the biquad it stands for; frames with
// live telemetry kept as build/tavro/editor-shots/page-transient-*.png and
// page-smooth-*.png.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>

#include "tavro/dsp/stage_settings.h"
#include "tavro/pages/tests/stage_page_fixture.h"
#include "tavro/pages/transient_page_painting.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

namespace sid = dsp::stage_ids;
using testing::hasLine;
using testing::linesWith;
using testing::StagePageFixture;
using testing::logNumber;
using testing::stagePageTextAt;

void transientPainterIdle(const Canvas& c, const DynamicsPageContext& x) { paintTransientPage(c, x, false); }
void transientPainterDragging(const Canvas& c, const DynamicsPageContext& x) { paintTransientPage(c, x, true); }

struct TransientFixture : StagePageFixture {
    TransientFixture() {
        host.setPlain(sid::kTransientEnable, 1);
        host.setPlain(sid::kSmoothEnable, 1);
    }
};

TEST(TavroTransientPage, PadPointAndAppliedGainReadout) {
    const RectF p = layout::transientGraph;
    const PointF centre = transientPadPoint(p, 0.5, 0.5);
    EXPECT_FLOAT_EQ(centre.x, p.x + p.width / 2);
    EXPECT_FLOAT_EQ(centre.y, p.y + p.height / 2);
    const PointF corner = transientPadPoint(p, 1, 0);  // full attack, no body: top left
    EXPECT_FLOAT_EQ(corner.x, p.x);
    EXPECT_FLOAT_EQ(corner.y, p.y);

    TransientFixture f;
    struct Case {
        double bypass, enable;
        float gain;
        const char16_t* text;
        Argb colour;
        float barEnd;
        const char16_t* message;
    };
    const Case cases[] = {
        {0, 1, 3.2f, u"+3.2 dB", palette::accentTransient, 553 + 357 * 3.2f / 12, u""},
        {0, 1, -15, u"-15.0 dB", palette::accentGlue, 196, u""},  // clamped one unit inside the scale
        {0, 1, 20, u"+20.0 dB", palette::accentTransient, 910, u""},
        {0, 1, 0, u"0.0 dB", palette::text, 553, u""},
        {0, 1, NAN, u"\u2014", palette::text, 553, u"No measurement"},
        {0, 0, 3.2f, u"\u2014", palette::accentTransient, 553, u"Stage off"},
        {1, 0, 3.2f, u"\u2014", palette::accentTransient, 553, u"Chain bypassed"},
    };
    for (const Case& c : cases) {
        f.host.setPlain(params::ids::kChainBypass, c.bypass);
        f.host.setPlain(sid::kTransientEnable, c.enable);
        f.telemetry.transientGainDb = c.gain;
        const TransientReadout r = transientReadout(f.page());
        SCOPED_TRACE(std::string(r.valueText.begin(), r.valueText.end()));
        EXPECT_EQ(r.valueText, std::u16string(c.text));
        EXPECT_EQ(r.valid, std::u16string_view(c.message).empty());
        EXPECT_EQ(r.message, std::u16string_view(c.message));
        EXPECT_NEAR(r.barEnd, c.barEnd, 1e-3);
        if (r.valid) {
            EXPECT_EQ(r.colour, c.colour);
        }
    }
    // Without an enable parameter the stage is never "off".
    f.host.keepOnly({sid::kTransientAttack, sid::kTransientSustain});
    f.telemetry.transientGainDb = -1;
    EXPECT_TRUE(transientReadout(f.page()).valid);
}

TEST(TavroTransientPage, PadMarksFollowTheParametersAndTheDrag) {
    TransientFixture f;
    const RectF p = layout::transientGraph;
    const float cx = p.x + p.width / 2, cy = p.y + p.height / 2;
    // Both at the centre: the handle on the centre dot, no shaded rectangle, zero-length lines.
    f.host.values[sid::kTransientAttack] = 0.5;
    f.host.values[sid::kTransientSustain] = 0.5;
    auto log = f.record(transientPainterIdle);
    EXPECT_FALSE(hasLine(log, {"#139BE2DB"}));
    const std::string x = logNumber(cx), y = logNumber(cy);
    EXPECT_TRUE(hasLine(log, {"drawLine " + x + " " + y + " " + x + " " + y, "#9A9BE2DB"}));
    EXPECT_TRUE(hasLine(log, {"fillEllipse " + logNumber(cx - 11.6), "#259BE2DB"}));
    EXPECT_TRUE(hasLine(log, {"drawEllipse " + logNumber(cx - 7.6), "#FF9BE2DB"}));

    // Attack 0.75, Sustain 0.25: the point up and left, the rectangle between it and the centre.
    f.host.values[sid::kTransientAttack] = 0.75;
    f.host.values[sid::kTransientSustain] = 0.25;
    const PointF v = transientPadPoint(p, 0.75, 0.25);
    log = f.record(transientPainterIdle);
    EXPECT_TRUE(hasLine(log, {"fillRect " + logNumber(v.x) + " " + logNumber(v.y) + " " +
                                  logNumber(cx - v.x) + " " + logNumber(cy - v.y),
                              "#139BE2DB"}));
    EXPECT_TRUE(hasLine(log, {"drawLine " + logNumber(p.x) + " " + logNumber(v.y) + " " +
                                  logNumber(v.x) + " " + logNumber(v.y),
                              "#2C9BE2DB"}));
    EXPECT_TRUE(hasLine(log, {"drawLine " + logNumber(v.x) + " " + logNumber(p.y + p.height) + " " +
                                  logNumber(v.x) + " " + logNumber(cy),
                              "#2C9BE2DB"}));
    // Dragging: the larger, stronger halo and the ring in the text colour.
    log = f.record(transientPainterDragging);
    EXPECT_TRUE(hasLine(log, {"fillEllipse " + logNumber(v.x - 15), "#419BE2DB"}));
    EXPECT_TRUE(hasLine(log, {"drawEllipse " + logNumber(v.x - 7.6), "#FFF1F0ED"}));
    EXPECT_FALSE(hasLine(log, {"#259BE2DB"}));

    // Either parameter not applicable: grid, labels and centre dot only.
    f.host.missing.insert(sid::kTransientSustain);
    log = f.record(transientPainterIdle);
    EXPECT_FALSE(hasLine(log, {"#9A9BE2DB"}));
    EXPECT_FALSE(hasLine(log, {"#259BE2DB"}));
    EXPECT_TRUE(hasLine(log, {"drawEllipse", "#7AA5D7D7"}));
    EXPECT_EQ(linesWith(log, {"drawText \"\u221212\""}).size(), 3u);  // pad left, pad bottom, strip
    EXPECT_EQ(linesWith(log, {"drawText \"+12\""}).size(), 3u);
}

TEST(TavroTransientPage, TheStripDrawsTheBarOnlyForALiveGain) {
    TransientFixture f;
    f.telemetry.transientGainDb = -6;
    auto log = f.record(transientPainterIdle);
    EXPECT_TRUE(hasLine(log, {"drawLine 553 476 " + logNumber(553 - 178.5) + " 476", "#2BFFAD7F", "width=6"}));
    EXPECT_TRUE(hasLine(log, {"drawLine 553 476 " + logNumber(553 - 178.5) + " 476", "#FFFFAD7F", "width=2.2"}));
    EXPECT_TRUE(hasLine(log, {"drawText \"-6.0 dB\" " + stagePageTextAt(935, 464), "#FFFFAD7F"}));
    EXPECT_FALSE(hasLine(log, {"No measurement"}));
    // A blank frame: the dash in the secondary colour, the message, no bar.
    f.telemetry = TelemetrySnapshot{};
    log = f.record(transientPainterIdle);
    EXPECT_TRUE(hasLine(log, {"drawText \"\u2014\" " + stagePageTextAt(935, 464), "#FFC1C0BC"}));
    EXPECT_TRUE(hasLine(log, {"drawText \"No measurement\""}));
    EXPECT_FALSE(hasLine(log, {"drawLine 553 476"}));
}

// ---- Smooth ------------------------------------------------------------------------------------

// |H| in dB of the digital peaking cut the model stands for: the analog
// prototype (s^2 + sqrt(a) s / Q + 1) / (s^2 + s / Q + 1) through the
// bilinear transform prewarped at 2250 Hz, evaluated on the unit circle.
double smoothBiquadDb(double fs, double cutDb, double hz) {
    const double amp = std::pow(10.0, cutDb / 20.0);  // the square root of the model's a
    const double k = std::tan(std::numbers::pi * 2250 / fs);
    const double q = 4;
    const double norm = 1 + k / q + k * k;
    const double b0 = (1 + amp * k / q + k * k) / norm, b1 = 2 * (k * k - 1) / norm,
                 b2 = (1 - amp * k / q + k * k) / norm;
    const double a1 = 2 * (k * k - 1) / norm, a2 = (1 - k / q + k * k) / norm;
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / fs);
    const std::complex<double> h = (b0 + b1 * z1 + b2 * z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1);
    return 20 * std::log10(std::abs(h));
}

TEST(TavroSmoothPage, AxesAndTheModelledResponseOfTheCut) {
    const RectF s = layout::smoothGraph;
    EXPECT_NEAR(smoothFrequencyX(s, 450), s.x, 1e-3);
    EXPECT_NEAR(smoothFrequencyX(s, 2250), s.x + s.width / 2, 1e-3);
    EXPECT_NEAR(smoothFrequencyX(s, 11250), s.x + s.width, 1e-3);
    struct Level { double db; float y; };
    for (const Level l : {Level{0, s.y}, {-3, s.y + s.height / 2}, {-6, s.y + s.height}, {-9, s.y + s.height},
                          {2, s.y}, {NAN, s.y}})
        EXPECT_NEAR(smoothLevelY(s, l.db), l.y, 1e-3) << l.db;

    std::array<PointF, kSmoothResponsePoints> points{};
    for (const double fs : {44100.0, 48000.0, 96000.0})
        for (const double cut : {-0.5, -2.0, -4.5}) {
            SCOPED_TRACE(std::to_string(fs) + " Hz, " + std::to_string(cut) + " dB");
            smoothModelledResponse(s, fs, cut, points);
            for (std::size_t i = 0; i < kSmoothResponsePoints; ++i) {
                const double t = static_cast<double>(i) / 144;
                const double hz = 450 * std::pow(25.0, t);
                EXPECT_NEAR(points[i].x, s.x + t * s.width, 1e-3);
                EXPECT_NEAR(points[i].y, smoothLevelY(s, smoothBiquadDb(fs, cut, hz)), 2e-3) << hz;
            }
            // The dip reaches the cut at 2250 Hz (the middle point) and is shallow at the ends.
            EXPECT_NEAR(points[72].y, smoothLevelY(s, cut), 1e-3);
            EXPECT_LT(points[0].y - s.y, s.height * 0.05f);
            EXPECT_LT(points[144].y - s.y, s.height * 0.05f);
        }
    // A cut below -6 dB has a flat bottom on the -6 dB line.
    smoothModelledResponse(s, 44100, -12, points);
    EXPECT_FLOAT_EQ(points[72].y, s.y + s.height);
    EXPECT_FLOAT_EQ(points[71].y, s.y + s.height);
}

TEST(TavroSmoothPage, ViewAndDrawingFollowRateStageAndCut) {
    TransientFixture f;
    f.host.setPlain(sid::kSmoothMaxReduction, 4);
    struct Case {
        double bypass, enable, rate;
        float cut;
        const char16_t* message;  // empty: the live curve is drawn
        bool dashed;              // the maximum-cut curve is drawn
    };
    const Case cases[] = {
        {0, 1, 44100, -2, u"", true},
        {0, 1, 32000, 0, u"", true},
        {0, 1, 44100, 0.5f, u"No measurement", true},  // a positive cut is no cut
        {0, 1, 44100, NAN, u"No measurement", true},
        {0, 1, 22050, -2, u"Unsupported sample rate", false},
        {0, 1, 0, -2, u"Waiting for sample rate", false},
        {0, 0, 44100, -2, u"Stage off", true},
        {1, 0, 0, -2, u"Chain bypassed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.cut));
        f.host.setPlain(params::ids::kChainBypass, c.bypass);
        f.host.setPlain(sid::kSmoothEnable, c.enable);
        f.telemetry.rate = c.rate;
        f.telemetry.scalars[5] = c.cut;
        const SmoothView v = smoothView(f.page());
        EXPECT_EQ(v.message, std::u16string_view(c.message));
        EXPECT_EQ(v.valid, v.message.empty());
        EXPECT_NEAR(v.maxCutDb, -4, 1e-9);
        const auto log = f.record(paintSmoothPage);
        EXPECT_EQ(linesWith(log, {"drawPolyline 145 points", "dashed", "#8FA2E2C2"}).size(), c.dashed ? 1u : 0u);
        EXPECT_EQ(hasLine(log, {"drawText \"Max cut\""}), c.dashed);
        EXPECT_EQ(linesWith(log, {"fillPath 147 points", "gradient"}).size(), v.valid ? 1u : 0u);
        EXPECT_EQ(linesWith(log, {"drawPolyline 145 points", "#FFA2E2C2 width=2.3"}).size(), v.valid ? 1u : 0u);
        if (v.valid) {
            EXPECT_TRUE(hasLine(log, {"drawText \"" + std::string(c.cut == 0 ? "0.0" : "-2.0") + " dB\"", "#FFA2E2C2"}));
        } else {
            const std::u16string m(c.message);
            EXPECT_TRUE(hasLine(log, {"drawText \"" + std::string(m.begin(), m.end()) + "\""}));
        }
    }
    // Without Smooth Max Reduction there is no dashed curve.
    f.host.setPlain(params::ids::kChainBypass, 0);
    f.host.setPlain(sid::kSmoothEnable, 1);
    f.telemetry.rate = 48000;
    f.host.missing.insert(sid::kSmoothMaxReduction);
    EXPECT_FALSE(hasLine(f.record(paintSmoothPage), {"dashed"}));
}

TEST(TavroSmoothPage, TheCutMarkerSitsOnTheCurveAndItsLabelStaysInside) {
    TransientFixture f;
    const RectF s = layout::smoothGraph;
    const float xc = s.x + s.width / 2;
    struct Case { float cut; float labelY; };
    // The label anchor follows the cut but stays 40 units under the top and 32 above the bottom.
    for (const Case c : {Case{-3, s.y + s.height / 2}, {-0.2f, s.y + 40}, {-6, s.y + s.height - 32}}) {
        f.telemetry.scalars[5] = c.cut;
        const auto log = f.record(paintSmoothPage);
        const float yc = smoothLevelY(s, c.cut);
        EXPECT_TRUE(hasLine(log, {"drawLine " + logNumber(xc + 8) + " " + logNumber(yc) + " " +
                                      logNumber(xc + 74) + " " + logNumber(c.labelY),
                                  "#609FE5BB"}))
            << c.cut;
        EXPECT_TRUE(hasLine(log, {"drawText \"Cut command\" " + stagePageTextAt(xc + 82, c.labelY - 33)}));
    }
}

TEST(TavroStagePageShots, TransientAndSmoothWithLiveTelemetry) {
    TransientFixture f;
    f.host.values[sid::kTransientAttack] = 0.72;
    f.host.values[sid::kTransientSustain] = 0.36;
    f.telemetry.transientGainDb = 3.2f;
    f.shoot("transient-live", PageKind::Transient, transientPainterIdle);
    f.telemetry.transientGainDb = -7.5f;
    f.gesture = sid::kTransientAttack;
    f.shoot("transient-dragging-cut", PageKind::Transient, transientPainterDragging);
    f.gesture = 0;
    f.host.setPlain(sid::kTransientEnable, 0);
    f.shoot("transient-stage-off", PageKind::Transient, transientPainterIdle);

    f.host.setPlain(sid::kSmoothMaxReduction, 4.5);
    f.telemetry.rate = 44100;
    f.telemetry.scalars[5] = -2;
    f.shoot("smooth-live", PageKind::Smooth, paintSmoothPage);
    f.telemetry.rate = 22050;
    f.shoot("smooth-unsupported-rate", PageKind::Smooth, paintSmoothPage);
    f.telemetry = TelemetrySnapshot{};
    f.shoot("smooth-waiting", PageKind::Smooth, paintSmoothPage);
}

}  // namespace
}  // namespace tavro::ui
