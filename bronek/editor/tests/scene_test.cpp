// Meter readouts, the widget snapshot and typed values.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "bronek/editor/radial.h"
#include "bronek/editor/scene.h"
#include "bronek/editor/typed_value.h"
#include "bronek/parameters/host_parameters.h"
#include "testsupport/decimal_comma_locale.h"

namespace {

using namespace vask::bronek060;
using namespace vask::bronek060::editor;

std::string narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

TEST(MeterReadout, Levels) {
    struct Case {
        float amplitude;
        std::u16string text;
        float fraction;
        bool available, hot;
    };
    const Case cases[] = {
        {1.0f, u"0.0 dBFS", 1.0f, true, true},
        {0.5f, u"-6.0 dBFS", static_cast<float>((20 * std::log10(0.5) + 60) / 60), true, false},
        {2.0f, u"6.0 dBFS", 1.0f, true, true},
        {0.0005f, u"< -60 dBFS", 0.0f, true, false},
        {1e5f, u"Over", 1.0f, true, true},
        {0.0f, u"\u2212\u221E dBFS", 0.0f, true, false},
        {-0.1f, u"\u2014", 0.0f, false, false},
        {NAN, u"\u2014", 0.0f, false, false},
        {INFINITY, u"\u2014", 0.0f, false, false},
    };
    for (const Case& c : cases) {
        const radial::Value v = radial::level(c.amplitude);
        EXPECT_EQ(v.text, c.text) << c.amplitude << " gave " << narrow(v.text);
        EXPECT_NEAR(v.fraction, c.fraction, 1e-6) << c.amplitude;
        EXPECT_EQ(v.available, c.available) << c.amplitude;
        EXPECT_EQ(v.hot, c.hot) << c.amplitude;
    }
    EXPECT_EQ(radial::number(-12.5, 1, u" dBFS"), u"-12.5 dBFS");
    EXPECT_EQ(radial::number(1e40, 0, u" Hz").size(), 31u);
}

// A host that sets a locale with a decimal comma still sees "-12.5 dBFS".
TEST(MeterReadout, TextsIgnoreTheHostsLocale) {
    vask::testing::ScopedDecimalCommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma installed";
    const std::u16string level = radial::level(0.75f).text;
    const std::u16string cutoff = radial::model({1, 1, 3.25f, 1250, 1}, true, radial::kLive).values[2].text;
    locale.restore();
    EXPECT_EQ(level, u"-2.5 dBFS");
    EXPECT_EQ(cutoff, u"1.25 kHz");
}

TEST(MeterReadout, GainReductionAndCutoff) {
    auto telemetry = [](float gr, float cutoff) {
        return radial::model({0.5f, 0.25f, gr, cutoff, 0.1f}, true, radial::kLive);
    };
    struct Gr {
        float g;
        std::u16string text;
        float fraction;
        bool available;
    };
    for (const Gr& c : {Gr{0.04f, u"0.0 dB", 0, true}, Gr{0, u"0.0 dB", 0, true}, Gr{3.2f, u"-3.2 dB", 3.2f / 12, true},
                        Gr{6, u"-6.0 dB", 0.5f, true}, Gr{18, u"-18.0 dB", 1, true}, Gr{99.9f, u"-99.9 dB", 1, true},
                        Gr{120, u"\u2014", 0, false}, Gr{-1, u"\u2014", 0, false}, Gr{NAN, u"\u2014", 0, false}}) {
        const radial::Value v = telemetry(c.g, 0).values[1];
        EXPECT_EQ(v.text, c.text) << c.g << " gave " << narrow(v.text);
        EXPECT_FLOAT_EQ(v.fraction, c.fraction) << c.g;
        EXPECT_EQ(v.available, c.available) << c.g;
    }
    struct Cut {
        float f;
        std::u16string text;
        float fraction;
        bool available, engaged;
    };
    for (const Cut& c : {Cut{0, u"Full range", 0, true, false}, Cut{440, u"440 Hz", static_cast<float>(std::log10(440.0 / 32) / std::log10(125.0)), true, true},
                         Cut{999.7f, u"1000 Hz", static_cast<float>(std::log10(999.7 / 32) / std::log10(125.0)), true, true},
                         Cut{1000, u"1.00 kHz", static_cast<float>(std::log10(1000.0 / 32) / std::log10(125.0)), true, true},
                         Cut{1250, u"1.25 kHz", static_cast<float>(std::log10(1250.0 / 32) / std::log10(125.0)), true, true},
                         Cut{20, u"20 Hz", 0, true, true}, Cut{16000, u"16.00 kHz", 1, true, true},
                         Cut{100000, u"\u2014", 0, false, false}, Cut{-5, u"\u2014", 0, false, false}}) {
        const radial::Value v = telemetry(0, c.f).values[2];
        EXPECT_EQ(v.text, c.text) << c.f << " gave " << narrow(v.text);
        EXPECT_NEAR(v.fraction, c.fraction, 1e-6) << c.f;
        EXPECT_EQ(v.available, c.available) << c.f;
        EXPECT_EQ(v.engaged, c.engaged) << c.f;
    }
    const radial::Telemetry t = telemetry(3, 440);
    EXPECT_EQ(t.values[0].text, u"-6.0 dBFS");   // input
    EXPECT_EQ(t.values[3].text, u"-12.0 dBFS");  // output
    EXPECT_EQ(t.ambience.text, u"-20.0 dBFS");
}

TEST(MeterReadout, StatusDecidesWhatIsShown) {
    const radial::Readings r{1, 1, 3, 440, 1};
    for (const auto& [valid, status] : {std::pair{false, radial::kLive}, std::pair{true, radial::kUnavailable}}) {
        const radial::Telemetry t = radial::model(r, valid, status);
        EXPECT_EQ(t.status, radial::kUnavailable);
        for (const radial::Value& v : t.values) {
            EXPECT_EQ(v.text, u"\u2014");
            EXPECT_FALSE(v.available || v.hot || v.engaged);
            EXPECT_EQ(v.fraction, 0);
        }
        EXPECT_EQ(t.ambience.text, u"\u2014");
    }
    const radial::Telemetry held = radial::model(r, true, radial::kHeld);
    EXPECT_EQ(held.status, radial::kHeld);
    EXPECT_EQ(held.values[0].text, u"0.0 dBFS");
    EXPECT_TRUE(held.values[2].engaged);
}

PaintState stateWith(std::initializer_list<std::pair<int, float>> values) {
    PaintState s = PaintState::initial();
    for (const auto& [row, v] : values) s.values[static_cast<std::size_t>(row)] = v;
    return s;
}

const scene::Widget& widget(const scene::Snapshot& s, Control c) { return s.widgets[static_cast<std::size_t>(faceIndex(c))]; }

int activeFace(const scene::Snapshot& s) {
    int active = -1;
    for (Control c : profileControls)
        if (widget(s, c).active) {
            EXPECT_EQ(active, -1) << "two faces active";
            active = profileIndexOf(c);
        }
    return active;
}

TEST(Scene, LiftModeAndSections) {
    // Ascend wins over Bloom and the profile.
    scene::Snapshot s = scene::model(stateWith({{kLiftAscend, 0.7f}, {kLiftBloom, 1}, {kLiftProfile, 0}}), 720, 460);
    EXPECT_EQ(activeFace(s), 4);
    EXPECT_TRUE(s.ascend);
    EXPECT_EQ(s.sections[1].subtitleText, u"Reverb bloom & rising layer");
    EXPECT_EQ(s.sections[0].titleText, u"MASS");
    EXPECT_EQ(s.sections[0].subtitleText, u"Compress and add grit");
    // The defaults: Bloom on with profile Classic shows Bloom.
    s = scene::model(PaintState::initial(), 720, 460);
    EXPECT_EQ(activeFace(s), 5);
    EXPECT_FALSE(s.ascend);
    EXPECT_EQ(s.sections[1].subtitleText, u"Sweep and add space");
    struct Case {
        float profile, bloom;
        int face;
    };
    for (const Case& c : {Case{0.5f, 0, 2}, Case{0.16f, 0, 0}, Case{0.17f, 0, 1}, Case{1, 0, 3}, Case{1, 1, 3}, Case{1.0f / 3, 1, 1},
                          Case{0.16f, 1, 5}}) {
        EXPECT_EQ(activeFace(scene::model(stateWith({{kLiftProfile, c.profile}, {kLiftBloom, c.bloom}}), 720, 460)), c.face)
            << c.profile << " " << c.bloom;
    }
    EXPECT_EQ(scene::liftMode(0.5f, 0, 0), 2);
    EXPECT_EQ(scene::liftMode(7, 0, 0), 3);
    EXPECT_EQ(scene::liftMode(-1, 0, 1), 5);
}

TEST(Scene, StatusLine) {
    PaintState s = PaintState::initial();
    s.metersValid = true;
    s.meterStatus = radial::kLive;
    scene::Snapshot snap = scene::model(s, 720, 460);
    EXPECT_EQ(snap.statusLine, u"Meters: Live");
    EXPECT_EQ(snap.statusColour, 0xFFC8B9CEu);
    s.alwaysShowMeterStatus = false;
    EXPECT_TRUE(scene::model(s, 720, 460).statusLine.empty());
    s.meterStatus = radial::kHeld;
    snap = scene::model(s, 720, 460);
    EXPECT_EQ(snap.statusLine, u"Meters: Held");
    EXPECT_EQ(snap.statusColour, 0xFFFFBD87u);
    s.metersValid = false;
    snap = scene::model(s, 720, 460);
    EXPECT_EQ(snap.statusLine, u"Meters: Unavailable");
    EXPECT_EQ(snap.statusColour, 0xFFC8B9CEu);
}

TEST(Scene, WidgetsLabelsAndCleaning) {
    PaintState s = stateWith({{kMass, 0.5f}, {kMassDrive, 0.75f}, {kMassTone, NAN}, {kLift, 0.12345f}, {kPowerMode, 1},
                              {kMassVoicing, 1}, {kLiftContrast, INFINITY}});
    s.focused = Control::liftDial;
    const scene::Snapshot snap = scene::model(s, 720, 460);
    for (std::size_t i = 0; i < faceControls.size(); ++i) EXPECT_EQ(snap.widgets[i].control, faceControls[i]);
    EXPECT_EQ(widget(snap, Control::massDial).label, u"50%");
    EXPECT_EQ(widget(snap, Control::driveDial).label, u"+9.0 dB");
    EXPECT_EQ(widget(snap, Control::toneDial).label, u"Center");  // NaN: the default
    EXPECT_EQ(widget(snap, Control::toneDial).value, 0.5f);
    EXPECT_EQ(widget(snap, Control::liftDial).value, HostParameters::clean(kLift, 0.12345f));
    EXPECT_EQ(widget(snap, Control::liftDial).label, u"12.3%");
    EXPECT_TRUE(widget(snap, Control::liftDial).focused);
    EXPECT_FALSE(widget(snap, Control::massDial).focused);
    EXPECT_EQ(widget(snap, Control::liftDial).colour, 0xFFC9B8F7u);
    EXPECT_EQ(widget(snap, Control::massDial).colour, 0xFFFFA18Bu);
    EXPECT_TRUE(widget(snap, Control::powerRocker).active);
    EXPECT_EQ(widget(snap, Control::powerRocker).label, u"POWER");
    EXPECT_FALSE(widget(snap, Control::contrastRocker).active);  // infinity: the default
    EXPECT_TRUE(widget(snap, Control::focusVoicing).active);
    EXPECT_FALSE(widget(snap, Control::tiltVoicing).active);
    EXPECT_EQ(widget(snap, Control::surgeFace).label, u"Surge");
    EXPECT_EQ(widget(snap, Control::surgeFace).colour, 0xFFF2B099u);
    EXPECT_EQ(widget(snap, Control::surgeFace).value, 0.0f);
    EXPECT_EQ(widget(snap, Control::massDial).rect.x, 89.0f);
    EXPECT_EQ(widget(snap, Control::massDial).field.width, 86.0f);
    // An invalid size still builds a snapshot, with nothing placed.
    const scene::Snapshot bad = scene::model(s, 900, 576);
    EXPECT_EQ(widget(bad, Control::massDial).rect.width, 0.0f);
    EXPECT_EQ(scene::wide("\xE9"), std::u16string(1, u'\u00E9'));
}

TEST(TypedValue, ParsesSnapsAndRefuses) {
    struct Case {
        int row;
        std::u16string text;
        bool ok;
        float normalized;
    };
    const Case cases[] = {
        {kMassDrive, u"12", true, HostParameters::clean(3, 30.0f / 36.0f)},
        {kMassDrive, u"12.34", true, HostParameters::clean(3, (12.3f + 18.0f) / 36.0f)},
        {kMassDrive, u"40", true, 1.0f},
        {kMassDrive, u"-40 dB", true, 0.0f},
        {kMassDrive, u" +3.5 dB ", true, HostParameters::clean(3, 21.5f / 36.0f)},
        {kMass, u"50", true, 0.5f},
        {kMass, u"50%", true, 0.5f},
        {kMass, u"-5", true, 0.0f},
        {kMass, u"12.34%", true, HostParameters::clean(0, 0.123f)},
        {kMassTone, u"Center", true, 0.5f},
        {kMassTone, u"-50", true, 0.25f},
        {kLift, u"100", true, 1.0f},
        {kMass, u"", false, 0},
        {kMass, u"abc", false, 0},
        {kMass, u"5\u00e9", false, 0},
        {kMass, u"1e39", true, 1.0f},
        {kMass, u"1e41", false, 0},
        {kMassDrive, u"inf", false, 0},
        {kMassDrive, u"+-3", false, 0},
        {kLiftProfile, u"Air", false, 0},
        {-1, u"1", false, 0},
    };
    for (const Case& c : cases) {
        float out = -7;
        EXPECT_EQ(parseTypedValue(c.row, c.text, out), c.ok) << c.row << " " << narrow(c.text);
        if (c.ok) {
            EXPECT_FLOAT_EQ(out, c.normalized) << c.row << " " << narrow(c.text);
        } else {
            EXPECT_EQ(out, -7) << "unchanged on refusal";
        }
    }
}

}  // namespace
