// The EQ band tools over real TAVRO controllers (processor and controller
// connected through our host): smart placement and sketch correction write
// whole bands as one undoable group, Ctrl+A/C/V/Z/Y at the model level, copy
// and paste between two instances in one process through the process-wide
// clipboard, and malformed clipboard blocks refused whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/clipboard.h"
#include "tavro/controller/tests/connected_instance.h"
#include "tavro/pages/eq_band_clipboard.h"
#include "tavro/pages/eq_band_tools.h"
#include "tavro/pages/tests/eq_model_fixture.h"
#include "testsupport/host_habit_tests.h"

using namespace tavro::ui;
using namespace tavro::ui::testing;
namespace params = tavro::params;
namespace clipboard = vask::platform::clipboard;
using HandlerKind = vask::hosting::ComponentHandler::Kind;

namespace {

constexpr RectF kGraphRect = layout::eqGraph;
constexpr std::uint32_t kEnableSlot = 0, kShapeSlot = 1, kRouteSlot = 2, kFrequencySlot = 3, kGainSlot = 4,
                        kQSlot = 5, kSlopeSlot = 11;
constexpr std::size_t kSlots = params::kBandSlotCount;

// One editor's EQ page over a connected TAVRO instance, under one host's habits.
struct EqEditor {
    tavro::vst3::testing::ConnectedInstance connected;
    TelemetrySnapshot telemetry;
    ControlState context;
    EqPageState state;
    CountingEffects effects;

    explicit EqEditor(const vask::hosting::HostHabits& habits = {})
        : connected(vask::hosting::Connection::Mode::Direct, habits) {
        telemetry.rate = 48000.0;
        telemetry.channels = 2;
    }
    Host& host() { return connected.host(); }
    EqPageModel model() { return EqPageModel(host(), telemetry, context, state, effects); }
    double value(std::uint32_t id) { return host().parameterValue(id); }
    // A value written as this host hands it back.
    double delivered(double v) const { return connected.habits().delivered(v); }
    std::array<double, kSlots> band(std::int32_t b) {
        std::array<double, kSlots> out{};
        for (std::uint32_t s = 0; s < kSlots; ++s) out[s] = value(eqBandParam(b, s));
        return out;
    }
    bool bandAtDefaults(std::int32_t b) {
        for (std::uint32_t s = 0; s < kSlots; ++s)
            if (value(eqBandParam(b, s)) != delivered(params::defaultNormalized(eqBandParam(b, s)))) return false;
        return true;
    }
    void setParameter(std::uint32_t id, double normalized) {
        host().beginEdit(id);
        host().performEdit(id, normalized);
        host().endEdit(id);
    }
    std::size_t groups() const { return connected.calls(HandlerKind::StartGroupEdit); }
    bool key(char k, bool ctrl = true, bool shift = false) { return model().handleShortcut(k, ctrl, shift, false); }
};

PointF pointAt(EqPageModel& m, double hz, double db) {
    return {static_cast<float>(m.xForFrequency(hz)), static_cast<float>(m.yForGain(db))};
}

EqBandRecord recordWith(std::int32_t band, const EqBandSpec& spec,
                        std::initializer_list<std::pair<std::uint32_t, double>> plain = {}) {
    EqBandRecord r = makeEqBandRecord(band, spec);
    for (const auto& [slot, v] : plain) r.values[slot] = params::toNormalized(eqBandParam(band, slot), v);
    return r;
}

// A clipboard block of plain values, then any byte surgery a case needs.
std::vector<std::uint8_t> blockOf(std::initializer_list<std::array<double, kSlots>> bands) {
    return encodeEqBandClipboardBlock(std::vector<std::array<double, kSlots>>(bands));
}
std::array<double, kSlots> plainBand(double hz, double db, double q = 1.0) {
    std::array<double, kSlots> v{};
    for (std::uint32_t s = 0; s < kSlots; ++s) v[s] = params::spec(eqBandParam(0, s)).defaultValue;
    v[kEnableSlot] = 1.0;
    v[kFrequencySlot] = hz;
    v[kGainSlot] = db;
    v[kQSlot] = q;
    return v;
}
void expectBandNear(const std::array<double, kSlots>& got, const std::array<double, kSlots>& want, const char* what) {
    for (std::size_t s = 0; s < kSlots; ++s) EXPECT_NEAR(got[s], want[s], 1e-12) << what << " slot " << s;
}
void putU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); }
void putF64(std::vector<std::uint8_t>& b, std::size_t at, double v) { std::memcpy(&b[at], &v, 8); }

}  // namespace

TEST(EqSmartPlacement, ShapeAndGainFollowThePoint) {
    struct Case {
        double hz, db;
        std::int32_t range;
        std::int32_t shape;
        double gain;
    };
    const Case cases[] = {
        {50, 1, 12, kEqShapeLowCut, 0},      {50, 3, 12, kEqShapeLowShelf, 3},    {15000, -1.5, 12, kEqShapeHighCut, 0},
        {1000, 0, 12, kEqShapeBell, 0},      {3000, 5, 12, kEqShapeBell, 5},      {8000, -4, 12, kEqShapeHighShelf, -4},
        {150, -2.5, 6, kEqShapeLowShelf, -2.5}, {1000, 30, 30, kEqShapeBell, 24},  // a +-30 dB display tops out at +24
    };
    EqFixture f;
    for (const Case& c : cases) {
        f.state.displayRange = c.range;
        auto m = f.model();
        const EqBandSpec spec = m.smartBandAt(pointAt(m, c.hz, c.db));
        EXPECT_EQ(spec.shape, c.shape) << c.hz << " Hz " << c.db << " dB";
        EXPECT_NEAR(spec.gain, c.gain, 1e-3) << c.hz << " Hz " << c.db << " dB";
        EXPECT_NEAR(spec.frequency, c.hz, c.hz * 1e-5);
        EXPECT_EQ(spec.q, 0.70710678);
    }
}

// Placing, undoing and redoing whole bands as each host drives them: a float
// host hands every value back rounded through float, defaults included.
class EqBandToolsHosts : public ::testing::TestWithParam<vask::hosting::HostHabits> {};
VASK_HOST_HABIT_TESTS(EqBandToolsHosts);

TEST_P(EqBandToolsHosts, ADragPlacesOneWholeBandAndUndoRedoRestoresIt) {
    EqEditor e(GetParam());
    ASSERT_TRUE(e.connected.instance);
    // G toggles the tool.
    EXPECT_TRUE(e.key('G', false));
    EXPECT_EQ(e.state.eqToolMode, kEqToolSmartPlacement);
    EXPECT_TRUE(e.key('G', false));
    EXPECT_EQ(e.state.eqToolMode, kEqToolNone);
    EXPECT_TRUE(e.key('G', false));

    auto m = e.model();
    const PointF press = pointAt(m, 1000.0, 6.0);
    const PointF release{press.x + 4.0f, press.y};
    const EqBandRecord want = makeEqBandRecord(0, m.smartBandAt(release));
    ASSERT_TRUE(m.beginToolGesture(press));
    EXPECT_TRUE(e.state.toolDragActive);
    m.updateToolStroke(release);
    const std::size_t groupsBefore = e.groups();
    m.finishEqToolGesture(true);

    EXPECT_EQ(e.groups(), groupsBefore + 1);  // one applyEqBands, one group
    for (std::uint32_t s = 0; s < kSlots; ++s)
        EXPECT_NEAR(e.value(eqBandParam(0, s)), e.delivered(want.values[s]), 1e-12) << s;
    EXPECT_EQ(params::toPlain(eqBandParam(0, kShapeSlot), e.value(eqBandParam(0, kShapeSlot))), kEqShapeBell);
    EXPECT_NEAR(params::toPlain(eqBandParam(0, kGainSlot), e.value(eqBandParam(0, kGainSlot))), 6.0, 1e-3);
    EXPECT_EQ(e.state.selectedBand, 0);
    EXPECT_EQ(e.state.bandSelection, 1u);
    EXPECT_TRUE(e.state.inspectorShown);
    EXPECT_FALSE(e.state.toolDragActive);
    EXPECT_EQ(e.state.eqToolMode, kEqToolSmartPlacement);  // stays on
    EXPECT_EQ(e.effects.releases, 1);
    EXPECT_EQ(e.effects.ticks, 1);

    // A second placement goes to the next free band; a press released where it began adds nothing.
    ASSERT_TRUE(m.beginToolGesture(pointAt(m, 200.0, -3.0)));
    m.finishEqToolGesture(true);
    EXPECT_TRUE(e.bandAtDefaults(1));
    ASSERT_TRUE(m.beginToolGesture(pointAt(m, 100.0, -3.0)));
    m.updateToolStroke(pointAt(m, 110.0, -3.0));
    m.finishEqToolGesture(true);
    EXPECT_EQ(params::toPlain(eqBandParam(1, kShapeSlot), e.value(eqBandParam(1, kShapeSlot))), kEqShapeLowShelf);

    // Ctrl+Z undoes one whole band per step; Ctrl+Shift+Z and Ctrl+Y redo.
    EXPECT_TRUE(e.key('Z'));
    EXPECT_TRUE(e.bandAtDefaults(1));
    EXPECT_FALSE(e.bandAtDefaults(0));
    EXPECT_EQ(e.state.selectedBand, -1);  // band 1 was the selection and is gone
    EXPECT_TRUE(e.key('Z'));
    EXPECT_TRUE(e.bandAtDefaults(0));
    EXPECT_TRUE(e.key('Z', true, true));
    for (std::uint32_t s = 0; s < kSlots; ++s)
        EXPECT_NEAR(e.value(eqBandParam(0, s)), e.delivered(want.values[s]), 1e-12) << s;
    EXPECT_TRUE(e.key('Y'));
    EXPECT_FALSE(e.bandAtDefaults(1));
    EXPECT_FALSE(e.model().undoRedoEqEdit(true));  // nothing left to redo
    // Ctrl+A selects the two active bands.
    EXPECT_TRUE(e.key('A'));
    EXPECT_EQ(e.state.bandSelection, 3u);
    // Escape-style cancel: a drag finished without commit writes nothing.
    ASSERT_TRUE(m.beginToolGesture(pointAt(m, 3000.0, 3.0)));
    m.updateToolStroke(pointAt(m, 3500.0, 3.0));
    m.finishEqToolGesture(false);
    EXPECT_TRUE(e.bandAtDefaults(2));
    // Switching the tool ends a running drag without applying it, cancels a spectrum grab and the hover.
    const int grabCancels = e.effects.grabCancels, releases = e.effects.releases;
    ASSERT_TRUE(m.beginToolGesture(pointAt(m, 3000.0, 3.0)));
    m.updateToolStroke(pointAt(m, 3500.0, 3.0));
    EXPECT_TRUE(e.key('K', false));
    EXPECT_EQ(e.state.eqToolMode, kEqToolSketch);
    EXPECT_FALSE(e.state.toolDragActive || e.state.toolPointSet);
    EXPECT_EQ(e.effects.releases, releases + 1);
    EXPECT_EQ(e.effects.grabCancels, grabCancels + 1);
    EXPECT_TRUE(e.bandAtDefaults(2));
    // While the window closes a write changes nothing in the editor.
    e.effects.isClosing = true;
    const auto selection = e.state.bandSelection;
    const EqBandRecord late = makeEqBandRecord(5, {700.0, 2.0, 1.0, kEqShapeBell});
    EXPECT_FALSE(e.model().applyEqBands(std::span(&late, 1)));
    EXPECT_EQ(e.state.bandSelection, selection);
}

TEST(EqSketchCorrection, FitsBellsToTheDrawnCurve) {
    // Column i of the full view sits at 20 * 1000^(i / 63) Hz; 35..37 surround 1 kHz.
    auto columnHz = [](int i) { return 20.0 * std::pow(1000.0, i / 63.0); };
    struct Case {
        const char* what;
        std::vector<int> drawn;
        float db;
        double gainScale;  // normalized EQ Gain Scale
        double rate;
        int wantBands;     // -1: at least one
        double wantGain;
    };
    const Case cases[] = {
        {"two columns do nothing", {35, 36}, -6.0f, 0.5, 48000, 0, 0},
        {"three columns of -6 dB: a bell of -6 dB", {35, 36, 37}, -6.0f, 0.5, 48000, -1, -6.0},
        {"at 50 % gain scale the gain doubles", {35, 36, 37}, -6.0f, 0.25, 48000, -1, -12.0},
        {"and is clamped to 24 dB", {35, 36, 37}, -9.0f, 0.125, 48000, -1, -24.0},
        {"gain scale 0 does nothing", {35, 36, 37}, -6.0f, 0.0, 48000, 0, 0},
        {"columns above half the rate do not count", {55, 56, 57}, 6.0f, 0.5, 8000, 0, 0},
    };
    for (const Case& c : cases) {
        EqEditor e;
        ASSERT_TRUE(e.connected.instance);
        e.telemetry.rate = c.rate;
        e.setParameter(params::ids::kEqGainScale, c.gainScale);
        e.state.eqToolMode = kEqToolSketch;
        std::array<float, kEqSketchColumns> columns;
        columns.fill(std::numeric_limits<float>::quiet_NaN());
        for (int i : c.drawn) columns[static_cast<std::size_t>(i)] = c.db;
        const std::size_t groupsBefore = e.groups();
        e.model().applySketch(columns);
        int written = 0;
        for (int b = 0; b < 24; ++b) written += e.bandAtDefaults(b) ? 0 : 1;
        if (c.wantBands == 0) {
            EXPECT_EQ(written, 0) << c.what;
            EXPECT_EQ(e.state.eqToolMode, kEqToolSketch) << c.what;
            continue;
        }
        EXPECT_GE(written, 1) << c.what;
        EXPECT_LE(written, 6) << c.what;
        EXPECT_EQ(e.groups(), groupsBefore + 1) << c.what;  // all fitted bands in one write
        EXPECT_EQ(e.state.eqToolMode, kEqToolNone) << c.what;  // one-shot
        // The first band: a bell at the lowest of the equal peaks with the drawn gain over the scale.
        auto plain = [&](std::uint32_t slot) { return params::toPlain(eqBandParam(0, slot), e.value(eqBandParam(0, slot))); };
        EXPECT_EQ(plain(kShapeSlot), kEqShapeBell) << c.what;
        EXPECT_NEAR(plain(kFrequencySlot), columnHz(c.drawn.front()), 1e-6) << c.what;
        EXPECT_NEAR(plain(kGainSlot), c.wantGain, 1e-9) << c.what;
        // Its Q scores best among the candidates (the weighted error reduction over the 64 columns).
        std::array<double, 64> hz{};
        for (int i = 0; i < 64; ++i) hz[static_cast<std::size_t>(i)] = columnHz(i);
        double bestScore = 0.12, bestQ = 0;
        for (double q : {0.5, 0.70710678, 1.0, 1.4, 2.0, 3.0, 4.0, 6.0, 8.0}) {
            std::array<float, 64> r{};
            ASSERT_TRUE(previewBandResponse({columnHz(c.drawn.front()), c.wantGain, q, kEqShapeBell}, c.rate, hz,
                                            c.gainScale, r));
            double score = 0;
            for (int i = 0; i < 64; ++i) {
                const double t = std::isnan(columns[static_cast<std::size_t>(i)]) ? 0.0 : c.db;
                const double w = std::isnan(columns[static_cast<std::size_t>(i)]) ? 0.2 : 1.0;
                score += w * r[static_cast<std::size_t>(i)] * (2 * t - r[static_cast<std::size_t>(i)]);
            }
            if (score > bestScore) bestScore = score, bestQ = q;
        }
        EXPECT_NEAR(plain(kQSlot), bestQ, 1e-9) << c.what;
        // One Ctrl+Z removes every fitted band.
        EXPECT_TRUE(e.key('Z'));
        for (int b = 0; b < 24; ++b) EXPECT_TRUE(e.bandAtDefaults(b)) << c.what << " band " << b;
    }
}

TEST(EqSketchCorrection, AStrokeFillsTheColumnsBetweenSamples) {
    EqEditor e;
    ASSERT_TRUE(e.connected.instance);
    EXPECT_TRUE(e.key('K', false));
    auto m = e.model();
    auto columnX = [](int i) { return kGraphRect.x + i * kGraphRect.width / 63.0f; };
    ASSERT_TRUE(m.beginToolGesture({columnX(35), static_cast<float>(m.yForGain(-6.0))}));
    m.updateToolStroke({columnX(37), static_cast<float>(m.yForGain(-2.0))});
    const auto& columns = e.state.sketchStroke.columns;
    EXPECT_NEAR(columns[35], -6.0f, 1e-3);
    EXPECT_NEAR(columns[36], -4.0f, 1e-3);
    EXPECT_NEAR(columns[37], -2.0f, 1e-3);
    EXPECT_TRUE(std::isnan(columns[34]) && std::isnan(columns[38]));
    EXPECT_TRUE(e.state.sketchStroke.moved);
    m.finishEqToolGesture(true);
    EXPECT_FALSE(e.bandAtDefaults(0));
    EXPECT_EQ(e.state.eqToolMode, kEqToolNone);
}

TEST(EqBandClipboard, CopyAndPasteBetweenTwoInstances) {
    clipboard::clear();
    EqEditor a, b;
    ASSERT_TRUE(a.connected.instance && b.connected.instance);

    // A: bands 2 and 5 written; band 9 selected but off.
    const EqBandRecord placed[] = {
        recordWith(2, {500.0, 4.0, 2.0, kEqShapeBell}, {{kRouteSlot, 3}}),
        recordWith(5, {8000.0, -3.0, 0.9, kEqShapeHighShelf}, {{kSlopeSlot, 24}}),
    };
    ASSERT_TRUE(a.model().applyEqBands(placed));
    EXPECT_EQ(a.state.bandSelection, (1u << 2) | (1u << 5));
    a.state.bandSelection |= 1u << 9;
    const auto a2 = a.band(2), a5 = a.band(5);
    EXPECT_TRUE(a.key('C'));
    const auto block = clipboard::get(eqBandsClipboardFormat());
    ASSERT_TRUE(block);
    EXPECT_EQ(block->size(), 12u + 184u * 2u);  // the off band is not copied

    // B: band 0 in use, so the pasted bands go to 1 and 2.
    auto mb = b.model();
    ASSERT_TRUE(mb.addBandAt(100.0, -2.0));
    const std::size_t groupsBefore = b.groups();
    EXPECT_TRUE(b.key('V'));
    EXPECT_EQ(b.groups(), groupsBefore + 1);
    const auto b1 = b.band(1), b2 = b.band(2);
    for (std::size_t s = 0; s < kSlots; ++s) {
        EXPECT_NEAR(b1[s], a2[s], 1e-12) << "slot " << s;
        EXPECT_NEAR(b2[s], a5[s], 1e-12) << "slot " << s;
    }
    EXPECT_EQ(b.state.selectedBand, 1);
    EXPECT_EQ(b.state.bandSelection, (1u << 1) | (1u << 2));
    EXPECT_TRUE(b.state.inspectorShown);
    EXPECT_EQ(a.band(2), a2);  // the source is untouched

    // One Ctrl+Z takes both pasted bands away; Ctrl+Y puts both back.
    EXPECT_TRUE(b.key('Z'));
    EXPECT_TRUE(b.bandAtDefaults(1) && b.bandAtDefaults(2));
    EXPECT_FALSE(b.bandAtDefaults(0));
    EXPECT_EQ(b.state.bandSelection, 0u);
    EXPECT_TRUE(b.key('Y'));
    EXPECT_EQ(b.band(1), b1);
    EXPECT_EQ(b.band(2), b2);

    // And back from B into A: B's three bands go to A's free bands 0, 1 and 3.
    EXPECT_TRUE(b.key('A'));
    EXPECT_TRUE(b.key('C'));
    EXPECT_TRUE(a.model().pasteEqBands());
    expectBandNear(a.band(0), b.band(0), "B band 0 in A band 0");
    expectBandNear(a.band(1), b.band(1), "B band 1 in A band 1");
    expectBandNear(a.band(3), b.band(2), "B band 2 in A band 3");

    // A copy without an active selected band leaves the clipboard as it was.
    const auto before = clipboard::get(eqBandsClipboardFormat());
    a.state.bandSelection = 1u << 9;
    EXPECT_FALSE(a.model().copyEqBands());
    EXPECT_EQ(clipboard::get(eqBandsClipboardFormat()), before);
}

TEST(EqBandClipboard, MalformedBlocksAreRefusedWhole) {
    const auto good = blockOf({plainBand(500, 4), plainBand(2000, -3, 3)});
    struct Case {
        const char* what;
        void (*change)(std::vector<std::uint8_t>&);
        bool ok;
    };
    const Case cases[] = {
        {"as written", [](std::vector<std::uint8_t>&) {}, true},
        {"longer than needed", [](std::vector<std::uint8_t>& b) { b.resize(b.size() + 5, 0xAB); }, true},
        {"version 2", [](std::vector<std::uint8_t>& b) { putU32(b, 0, 2); }, false},
        {"no bands", [](std::vector<std::uint8_t>& b) { putU32(b, 4, 0); }, false},
        {"25 bands", [](std::vector<std::uint8_t>& b) { putU32(b, 4, 25); }, false},
        {"10 values per band", [](std::vector<std::uint8_t>& b) { putU32(b, 8, 10); }, false},
        {"24 values per band", [](std::vector<std::uint8_t>& b) { putU32(b, 8, 24); }, false},
        {"one byte short", [](std::vector<std::uint8_t>& b) { b.pop_back(); }, false},
        {"header only", [](std::vector<std::uint8_t>& b) { b.resize(12); }, false},
        {"shorter than a header", [](std::vector<std::uint8_t>& b) { b.resize(11); }, false},
        {"a NaN gain in the second band",
         [](std::vector<std::uint8_t>& b) { putF64(b, 12 + 8 * (23 + 4), std::nan("")); }, false},
        {"an infinite Q", [](std::vector<std::uint8_t>& b) { putF64(b, 12 + 8 * 5, INFINITY); }, false},
        {"30 kHz", [](std::vector<std::uint8_t>& b) { putF64(b, 12 + 8 * 3, 30000.0); }, false},
        {"gain +25 dB", [](std::vector<std::uint8_t>& b) { putF64(b, 12 + 8 * 4, 25.0); }, false},
        {"shape 2.5", [](std::vector<std::uint8_t>& b) { putF64(b, 12 + 8 * 1, 2.5); }, false},
        {"second band off", [](std::vector<std::uint8_t>& b) { putF64(b, 12 + 8 * 23, 0.0); }, false},
    };
    for (const Case& c : cases) {
        auto bytes = good;
        c.change(bytes);
        const EqClipboardBands parsed = parseEqBandClipboardBlock(bytes);
        EXPECT_EQ(parsed.ok, c.ok) << c.what;
        EXPECT_EQ(parsed.count, c.ok ? 2u : 0u) << c.what;
    }

    // 11 values per band: slots 11..22 take their defaults.
    std::vector<std::uint8_t> short11 = {1, 0, 0, 0, 1, 0, 0, 0, 11, 0, 0, 0};
    const auto band = plainBand(700, -5, 2);
    for (int s = 0; s < 11; ++s) {
        short11.resize(short11.size() + 8);
        putF64(short11, short11.size() - 8, band[static_cast<std::size_t>(s)]);
    }
    const EqClipboardBands parsed = parseEqBandClipboardBlock(short11);
    ASSERT_TRUE(parsed.ok);
    EXPECT_NEAR(parsed.values[0][kGainSlot], params::toNormalized(eqBandParam(0, kGainSlot), -5.0), 1e-12);
    for (std::uint32_t s = 11; s < kSlots; ++s)
        EXPECT_EQ(parsed.values[0][s], params::toNormalized(eqBandParam(0, s), params::spec(eqBandParam(0, s)).defaultValue));

    // A malformed block on the clipboard writes nothing; nor does a clipboard without the format.
    EqEditor e;
    ASSERT_TRUE(e.connected.instance);
    auto bad = good;
    putF64(bad, 12 + 8 * (23 + 3), 30000.0);  // the second band's frequency
    ASSERT_TRUE(clipboard::set(eqBandsClipboardFormat(), bad));
    const std::size_t edits = e.connected.calls(HandlerKind::PerformEdit);
    EXPECT_FALSE(e.model().pasteEqBands());
    EXPECT_TRUE(e.key('V'));  // the key is taken; the paste does nothing
    EXPECT_EQ(e.connected.calls(HandlerKind::PerformEdit), edits);
    EXPECT_TRUE(e.bandAtDefaults(0) && e.bandAtDefaults(1));
    EXPECT_FALSE(e.host().canStepEqHistory(false));
    EXPECT_TRUE(eqBandsOnClipboard());  // offered; refused only when read
    const std::uint8_t text[] = {'h', 'i'};
    ASSERT_TRUE(clipboard::set(clipboard::kTextFormat, text));
    EXPECT_FALSE(eqBandsOnClipboard());
    EXPECT_FALSE(e.model().pasteEqBands());
    EXPECT_FALSE(e.state.bandsFullNotice);
}

TEST_P(EqBandToolsHosts, PasteNeedsAFreeBandForEveryClipboardBand) {
    EqEditor e(GetParam());
    ASSERT_TRUE(e.connected.instance);
    std::vector<EqBandRecord> used;
    for (int b = 0; b < 22; ++b) used.push_back(makeEqBandRecord(b, {100.0 + 50.0 * b, 1.0, 1.0, kEqShapeBell}));
    ASSERT_TRUE(e.model().applyEqBands(used));
    const auto selection = e.state.bandSelection;

    ASSERT_TRUE(clipboard::set(eqBandsClipboardFormat(),
                               blockOf({plainBand(500, 4), plainBand(900, 2), plainBand(3000, -1)})));
    const std::size_t edits = e.connected.calls(HandlerKind::PerformEdit);
    EXPECT_FALSE(e.model().pasteEqBands());
    EXPECT_TRUE(e.state.bandsFullNotice);
    EXPECT_EQ(e.connected.calls(HandlerKind::PerformEdit), edits);
    EXPECT_TRUE(e.bandAtDefaults(22) && e.bandAtDefaults(23));
    EXPECT_EQ(e.state.bandSelection, selection);

    // Two bands fit; the notice goes with the next selection.
    ASSERT_TRUE(clipboard::set(eqBandsClipboardFormat(), blockOf({plainBand(500, 4), plainBand(900, 2)})));
    EXPECT_TRUE(e.model().pasteEqBands());
    EXPECT_FALSE(e.state.bandsFullNotice);
    EXPECT_EQ(e.state.bandSelection, (1u << 22) | (1u << 23));
    EXPECT_EQ(e.state.selectedBand, 22);

    // Full: adding sets the notice and writes nothing; a tool gesture does not start.
    auto m = e.model();
    m.addBand({1000.0, 0.0, 1.0, kEqShapeBell});
    EXPECT_TRUE(e.state.bandsFullNotice);
    EXPECT_FALSE(m.addBandAt(1000.0, 0.0));
    e.state.bandsFullNotice = false;
    EXPECT_FALSE(m.beginToolGesture(pointAt(m, 1000.0, 0.0)));
    EXPECT_TRUE(e.state.bandsFullNotice);
    EXPECT_FALSE(e.state.toolDragActive);

    // A write the controller refuses (band 3 is in use) leaves the editor as it was.
    const EqPageState saved = e.state;
    const EqBandRecord taken = makeEqBandRecord(3, {1000.0, 0.0, 1.0, kEqShapeBell});
    EXPECT_FALSE(e.model().applyEqBands(std::span(&taken, 1)));
    EXPECT_EQ(e.state.bandSelection, saved.bandSelection);
    EXPECT_EQ(e.state.selectedBand, saved.selectedBand);
}
