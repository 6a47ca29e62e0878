// The EQ page's services through our host, processor and controller
// connected: band add, paste, A/B compare and the 48-step undo list, each
// edit reported to the component handler in gestures; multi-parameter
// writes put back when the host refuses; EQ preset save and load.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "hosting/component_handler.h"
#include "hosting/connection.h"
#include "hosting/host_application.h"
#include "hosting/plugin_instance.h"
#include "tavro/controller/controller.h"
#include "tavro/controller/eq_band_edits.h"
#include "tavro/controller/eq_presets/eq_preset_text.h"
#include "tavro/controller/eq_presets/tests/eq_preset_fixtures.h"
#include "tavro/controller/tests/connected_instance.h"
#include "tavro/processor/processor.h"
#include "testsupport/host_habit_tests.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using vask::hosting::ComponentHandler;
using vask::hosting::IPtr;
using vask::hosting::owned;

namespace {

namespace fs = std::filesystem;

// Widens a zero-based band index (band 0 is the page's "band 1") to the unsigned form
// bandParameterId takes, then narrows its result to a VST3 ParamID.
ParamID bandId(int band, tavro::params::BandSlot slot) {
    return static_cast<ParamID>(tavro::params::bandParameterId(static_cast<std::uint32_t>(band), slot));
}
// The slot indices within one band's parameter block that these tests read or write; band() leaves
// every other slot at its default.
constexpr tavro::params::BandSlot kEnable = 0, kFrequency = 3, kGain = 4, kQ = 5;
// The default normalized value of a parameter, which is what a band returns to once an add, paste
// or refused write is undone.
double fallback(ParamID id) { return tavro::params::defaultNormalized(id); }

// The connected instance as the EQ page sees it, under one host's habits.
struct EqPage {
    // Habits default to an empty set, which the non-parameterized tests use, so that their exact
    // comparisons need no rounding through delivered().
    explicit EqPage(const vask::hosting::HostHabits& habits = {})
        : connected(vask::hosting::Connection::Mode::Direct, habits) {}
    tavro::vst3::testing::ConnectedInstance connected;
    // These references bind to members of `connected`, so `connected` must stay declared above
    // them; member initialization follows declaration order.
    IPtr<ComponentHandler>& handler = connected.handler;
    std::unique_ptr<vask::hosting::PluginInstance>& instance = connected.instance;
    tavro::vst3::Controller* controller = &connected.controller();

    // The controller seen through the editor's interface, which every test here drives instead of
    // calling the controller's VST3 methods.
    tavro::ui::Host& ui() { return *controller; }
    // The processor's state handed back, as a host does after loading it.
    bool reloadState() {
        // componentState can come back empty; the && short-circuits, so nothing is loaded and the
        // call reports false.
        const auto state = instance->componentState();
        return state && instance->loadComponentState(*state) == kResultOk;
    }
    // Reads the value the editor sees; for a selected rack node this is the node's own value,
    // which can differ from the host parameter (see the rack test's last checks).
    double value(ParamID id) { return ui().parameterValue(id); }
    // A value written as this host hands it back.
    double delivered(double v) const { return connected.habits().delivered(v); }
    // One editor gesture moving a parameter through `values`.
    void drag(ParamID id, std::initializer_list<double> values) {
        // Every value between one beginEdit and one endEdit makes a single gesture and a single
        // undo step, as the 50-drag history test relies on.
        ui().beginEdit(id);
        for (double v : values) ui().performEdit(id, v);
        ui().endEdit(id);
    }
    // Example: band(1, {{kFrequency, 0.4}}) gives a record for band index 1 with every slot at its
    // default, the enable forced to 1, then the frequency set to 0.4.
    tavro::ui::EqBandRecord band(int b, std::initializer_list<std::pair<tavro::params::BandSlot, double>> set) {
        tavro::ui::EqBandRecord r;
        r.band = b;
        for (tavro::params::BandSlot s = 0; s < tavro::params::kBandSlotCount; ++s) r.values[s] = fallback(bandId(b, s));
        r.values[kEnable] = 1.0;
        for (const auto& [slot, v] : set) r.values[slot] = v;
        return r;
    }
};

}  // namespace

// Undo, free bands and put-backs as each host drives them: a float host
// hands every written value back rounded through float.
class EditorEqServicesHosts : public ::testing::TestWithParam<vask::hosting::HostHabits> {};
VASK_HOST_HABIT_TESTS(EditorEqServicesHosts);

// Steps share one page and run in order, each expecting the values, undo and redo availability
// left by the steps before it.
TEST_P(EditorEqServicesHosts, HistoryUndoesAndRedoesAcrossBandAddPasteAndCompareSwitches) {
    EqPage page(GetParam());
    ASSERT_TRUE(page.instance);
    auto& ui = page.ui();
    // Defaults read before any edit, for the undo steps to compare against.
    const double dF = fallback(bandId(0, kFrequency)), dG = fallback(bandId(0, kGain)), dQ = fallback(bandId(0, kQ));
    struct Step {
        const char* what;
        std::function<bool()> act;
        std::vector<std::pair<ParamID, double>> expect;
        bool canUndo;
        bool canRedo;
    };
    const std::vector<Step> steps = {
        {"add band 1", [&] { return ui.addEqBand(0, 0.3, 0.7); },
         {{bandId(0, kEnable), 1}, {bandId(0, kFrequency), 0.3}, {bandId(0, kGain), 0.7}}, true, false},
        {"paste bands 2 and 3",
         [&] {
             // Bands 1 and 2 go in one applyEqBands call with a count of 2, so they form a single
             // history step.
             const tavro::ui::EqBandRecord r[] = {page.band(1, {{kFrequency, 0.4}}), page.band(2, {{kGain, 0.2}})};
             return ui.applyEqBands(r, 2);
         },
         {{bandId(1, kEnable), 1}, {bandId(1, kFrequency), 0.4}, {bandId(2, kEnable), 1}, {bandId(2, kGain), 0.2}},
         true, false},
        {"drag band 1's gain", [&] { page.drag(bandId(0, kGain), {0.75, 0.8}); return true; },
         {{bandId(0, kGain), 0.8}}, true, false},
        {"switch to B (empty: nothing changes)", [&] { return ui.selectEqCompareSlot(1); },
         {{bandId(0, kGain), 0.8}}, true, false},
        {"edit band 1's Q in B", [&] { page.drag(bandId(0, kQ), {0.6}); return true; }, {{bandId(0, kQ), 0.6}}, true,
         false},
        {"back to A: the Q edit no longer matches", [&] { return ui.selectEqCompareSlot(0); },
         {{bandId(0, kQ), dQ}, {bandId(0, kGain), 0.8}}, false, false},
        {"to B again: it does", [&] { return ui.selectEqCompareSlot(1); }, {{bandId(0, kQ), 0.6}}, true, false},
        {"undo the Q edit", [&] { return ui.stepEqHistory(false); }, {{bandId(0, kQ), dQ}}, true, true},
        {"undo the gain drag", [&] { return ui.stepEqHistory(false); }, {{bandId(0, kGain), 0.7}}, true, true},
        {"undo the paste: both bands switch off before their settings move",
         [&] {
             // Only the handler calls made by this undo are inspected, so the earlier calls are
             // skipped by index.
             const std::size_t from = page.handler->calls().size();
             const bool undone = ui.stepEqHistory(false);
             std::vector<ParamID> performed;
             for (std::size_t i = from; i < page.handler->calls().size(); ++i)
                 if (page.handler->calls()[i].kind == ComponentHandler::Kind::PerformEdit)
                     performed.push_back(page.handler->calls()[i].id);
             // Four performEdits are expected: both enables first, at positions 0 and 1, then band
             // 1's frequency and band 2's gain.
             return undone && performed.size() == 4 && performed[0] == bandId(1, kEnable) &&
                    performed[1] == bandId(2, kEnable);
         },
         {{bandId(1, kEnable), 0}, {bandId(1, kFrequency), dF}, {bandId(2, kEnable), 0}, {bandId(2, kGain), dG}},
         true, true},
        {"undo the add", [&] { return ui.stepEqHistory(false); },
         {{bandId(0, kEnable), 0}, {bandId(0, kFrequency), dF}, {bandId(0, kGain), dG}}, false, true},
        {"band 1 is free again", [&] { return ui.isEqBandFree(0); }, {}, false, true},
        {"nothing more to undo", [&] { return !ui.stepEqHistory(false); }, {}, false, true},
        {"redo the add", [&] { return ui.stepEqHistory(true); },
         {{bandId(0, kEnable), 1}, {bandId(0, kFrequency), 0.3}, {bandId(0, kGain), 0.7}}, true, true},
        {"redo the paste", [&] { return ui.stepEqHistory(true); },
         {{bandId(1, kEnable), 1}, {bandId(1, kFrequency), 0.4}, {bandId(2, kGain), 0.2}}, true, true},
        {"a new edit drops the redo steps", [&] { page.drag(bandId(0, kFrequency), {0.5}); return true; },
         {{bandId(0, kFrequency), 0.5}}, true, false},
        {"its undo", [&] { return ui.stepEqHistory(false); }, {{bandId(0, kFrequency), 0.3}}, true, true},
    };
    // A step's act must return true; a step that expects a refusal negates the call itself, as
    // "nothing more to undo" does.
    for (const Step& s : steps) {
        EXPECT_TRUE(s.act()) << s.what;
        // Exact equality holds because the expected value goes through the same host rounding the
        // written value took.
        for (const auto& [id, v] : s.expect) EXPECT_EQ(page.value(id), page.delivered(v)) << s.what << ", id " << id;
        EXPECT_EQ(ui.canStepEqHistory(false), s.canUndo) << s.what;
        EXPECT_EQ(ui.canStepEqHistory(true), s.canRedo) << s.what;
    }
    // Every write reached the host inside a gesture.
    EXPECT_TRUE(page.handler->protocolErrors().empty());
    // Band 2's enable is written by the paste, its undo and its redo, which makes three writes,
    // more than two.
    EXPECT_GT(page.handler->count(ComponentHandler::Kind::PerformEdit, bandId(1, kEnable)), 2u);
    EXPECT_GT(page.handler->count(ComponentHandler::Kind::StartGroupEdit), 0u);
}

// Fifty drags set the trim to 0.01 through 0.50 in steps of 0.01; only the newest 48 are kept, so
// undoing all of them restores the value after the second drag, 0.02.
TEST(EditorEqServices, HistoryKeepsTheNewest48Steps) {
    EqPage page;
    ASSERT_TRUE(page.instance);
    const ParamID trim = tavro::params::ids::kEqTrim;
    for (int i = 1; i <= 50; ++i) page.drag(trim, {i / 100.0});
    int undone = 0;
    while (page.ui().stepEqHistory(false)) ++undone;
    EXPECT_EQ(undone, 48);
    EXPECT_EQ(page.value(trim), 0.02);  // the first two steps were dropped
}

// A paste that the host refuses partway is rolled back, and a roll-back that is refused as well
// leaves the band flagged until a state load.
TEST_P(EditorEqServicesHosts, RefusedWritesArePutBackAndAFailedPutBackUnsettlesTheBand) {
    EqPage page(GetParam());
    ASSERT_TRUE(page.instance);
    auto& ui = page.ui();
    // The host refuses band 4's gain: the paste stops and takes back band 3's values.
    page.handler->script = [](const ComponentHandler::Call& c) {
        // Only performEdit on band index 3's gain is refused; every other call, begin and end
        // edits included, succeeds.
        return c.kind == ComponentHandler::Kind::PerformEdit && c.id == bandId(3, kGain) ? kResultFalse : kResultOk;
    };
    const tavro::ui::EqBandRecord r[] = {page.band(2, {{kFrequency, 0.4}}), page.band(3, {{kGain, 0.9}})};
    // Band 2's frequency was already written when the refusal came, so it is put back to its
    // default; the failed paste leaves no undo step and band 2 free.
    EXPECT_FALSE(ui.applyEqBands(r, 2));
    EXPECT_EQ(page.value(bandId(2, kFrequency)), page.delivered(fallback(bandId(2, kFrequency))));
    EXPECT_EQ(page.value(bandId(3, kGain)), page.delivered(fallback(bandId(3, kGain))));
    EXPECT_FALSE(ui.canStepEqHistory(false));
    EXPECT_TRUE(ui.isEqBandFree(2));
    EXPECT_TRUE(page.handler->protocolErrors().empty());

    // The put-back is refused too: band 3 stays unsettled until a state is loaded.
    page.handler->script = [](const ComponentHandler::Call& c) {
        // Band 2's frequency now accepts only 0.4, so the paste's own write goes through while the
        // put-back to the default is refused.
        if (c.kind != ComponentHandler::Kind::PerformEdit) return kResultOk;
        if (c.id == bandId(3, kGain)) return kResultFalse;
        if (c.id == bandId(2, kFrequency) && c.value != 0.4) return kResultFalse;
        return kResultOk;
    };
    EXPECT_FALSE(ui.applyEqBands(r, 2));
    EXPECT_EQ(page.value(bandId(2, kFrequency)), page.delivered(0.4));
    EXPECT_FALSE(ui.isEqBandFree(2));
    EXPECT_TRUE(page.controller->bandUnsettledForTest(2));
    page.handler->script = nullptr;
    // The script is cleared first so the load is not refused; the load clears the unsettled flag.
    ASSERT_TRUE(page.reloadState());
    EXPECT_FALSE(page.controller->bandUnsettledForTest(2));

    // Refusals that write nothing.
    EXPECT_FALSE(ui.addEqBand(24, 0.5, 0.5));
    EXPECT_FALSE(ui.addEqBand(5, 1.5, 0.5));
    const tavro::ui::EqBandRecord twice[] = {page.band(6, {}), page.band(6, {})};
    EXPECT_FALSE(ui.applyEqBands(twice, 2));
    EXPECT_FALSE(ui.selectEqCompareSlot(2));
    EXPECT_EQ(ui.eqCompareSlot(), 0);
}

namespace {

// Each test gets its own temporary folder and a fresh page, and TearDown removes the folder.
class EditorEqPresets : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer, and the folder name
        // is taken only after the call.
        std::string pattern = (fs::temp_directory_path() / "tavro-editor-presets-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        ASSERT_TRUE(page.instance);
    }
    void TearDown() override { fs::remove_all(folder); }
    std::u16string path(const std::string& name) const {
        // Each byte becomes one char16_t, which carries the ASCII temporary paths over unchanged;
        // bytes() and put() narrow them back the same way.
        const std::string p = folder + "/" + name;
        return std::u16string(p.begin(), p.end());
    }
    std::string bytes(const std::u16string& p) const {
        std::ifstream in(std::string(p.begin(), p.end()), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void put(const std::u16string& p, const std::string& text) const {
        std::ofstream(std::string(p.begin(), p.end()), std::ios::binary) << text;
    }

    std::string folder;
    EqPage page;
};

}  // namespace

TEST_F(EditorEqPresets, SaveAndLoadRoundTripAsOneUndoableEdit) {
    auto& ui = page.ui();
    ASSERT_TRUE(ui.addEqBand(0, 0.3, 0.7));
    // The extension is upper case here, and saving is still expected to succeed.
    const std::u16string file = path("Vocal.TAVRO-EQ");  // the extension in any case
    ASSERT_TRUE(ui.saveEqPreset(ui.eqPresetContext(), file));
    tavro::vst3::EqPresetValues saved{};
    // The saved bytes must parse as a preset against the controller's preset ids.
    ASSERT_TRUE(tavro::vst3::parseEqPreset(bytes(file), tavro::vst3::eqPresetIds(), saved));

    page.drag(bandId(0, kGain), {0.1});
    page.drag(bandId(5, kFrequency), {0.9});
    // The preset held band 5's frequency at its default, so loading it also takes back the 0.9
    // drag.
    ASSERT_TRUE(ui.loadEqPreset(ui.eqPresetContext(), file));
    EXPECT_EQ(page.value(bandId(0, kGain)), 0.7);
    EXPECT_EQ(page.value(bandId(5, kFrequency)), fallback(bandId(5, kFrequency)));
    // One undo takes the whole load back.
    ASSERT_TRUE(ui.stepEqHistory(false));
    EXPECT_EQ(page.value(bandId(0, kGain)), 0.1);
    EXPECT_EQ(page.value(bandId(5, kFrequency)), 0.9);
    ASSERT_TRUE(ui.stepEqHistory(true));

    // The same preset again: true, and no new step.
    const std::size_t entries = page.controller->eqHistoryForTest().entries().size();
    ASSERT_TRUE(ui.loadEqPreset(ui.eqPresetContext(), file));
    EXPECT_EQ(page.controller->eqHistoryForTest().entries().size(), entries);

    // A save over a tagged preset keeps its tags.
    const auto tagged = tavro::vst3::retagEqPreset(bytes(file), u"vocal, bright");
    ASSERT_TRUE(tagged.ok);
    put(file, tagged.text);
    page.drag(bandId(0, kGain), {0.2});
    ASSERT_TRUE(ui.saveEqPreset(ui.eqPresetContext(), file));
    EXPECT_EQ(tavro::vst3::parseEqPresetHeader(bytes(file)).tags, u"vocal, bright");
}

TEST_F(EditorEqPresets, StaleContextsBadPathsAndMalformedFilesChangeNothing) {
    auto& ui = page.ui();
    const std::u16string file = path("a.tavro-eq");
    const tavro::ui::EqPresetContext before = ui.eqPresetContext();
    ASSERT_TRUE(ui.saveEqPreset(before, file));
    page.drag(bandId(0, kGain), {0.9});  // an EQ edit recorded since
    // The context was taken before the gain drag, so it is stale: both the load and the save are
    // refused, and no b.tavro-eq is created.
    EXPECT_FALSE(ui.loadEqPreset(before, file));
    EXPECT_FALSE(ui.saveEqPreset(before, path("b.tavro-eq")));
    EXPECT_FALSE(fs::exists(folder + "/b.tavro-eq"));
    EXPECT_EQ(page.value(bandId(0, kGain)), 0.9);
    // A state load makes every context stale.
    const tavro::ui::EqPresetContext current = ui.eqPresetContext();
    // After a state load, a context taken just before it is stale, and the undo list is empty.
    ASSERT_TRUE(page.reloadState());
    EXPECT_FALSE(ui.loadEqPreset(current, file));
    EXPECT_FALSE(ui.canStepEqHistory(false));

    page.drag(bandId(0, kGain), {0.9});
    const auto context = ui.eqPresetContext();
    // Each bad path is refused: no file name before the extension, two wrong extensions, a NUL
    // inside the name (the length 12 keeps it), and a relative path.
    for (const std::u16string& bad : {std::u16string(u".tavro-eq"), path("a.tavro-eqx"), path("a.txt"),
                                      path(std::string("a\0b.tavro-eq", 12)), std::u16string(u"rel/a.tavro-eq")}) {
        EXPECT_FALSE(ui.saveEqPreset(context, bad));
        EXPECT_FALSE(ui.loadEqPreset(context, bad));
    }
    std::u16string unpaired = path("x.tavro-eq");
    // The last 10 code units are "x.tavro-eq", so size minus 11 is the '/' before it, which
    // becomes a lone high surrogate that has no UTF-8 form.
    unpaired[unpaired.size() - 11] = char16_t(0xD800);
    EXPECT_FALSE(ui.saveEqPreset(context, unpaired));

    // History size noted so that the malformed and missing files are shown to add no entries.
    const std::size_t entries = page.controller->eqHistoryForTest().entries().size();
    for (const auto& malformed : tavro::vst3::testing::malformedPresets()) {
        const std::u16string bad = path("bad.tavro-eq");
        put(bad, malformed.text);
        EXPECT_FALSE(ui.loadEqPreset(context, bad)) << malformed.name;
        EXPECT_EQ(page.value(bandId(0, kGain)), 0.9) << malformed.name;
    }
    EXPECT_FALSE(ui.loadEqPreset(context, path("missing.tavro-eq")));
    EXPECT_EQ(page.controller->eqHistoryForTest().entries().size(), entries);
}

TEST(EditorEqServices, ARackEqNodeIsEditedThroughTopologiesWithItsOwnHistoryAndSlots) {
    EqPage page;
    ASSERT_TRUE(page.instance);
    auto& ui = page.ui();
    // The first add may take the home EQ, so the second add's index is the rack EQ node these
    // checks use.
    ASSERT_GT(ui.addRackStage(tavro::params::ids::kEqStage), 0);  // the home EQ, or an extra one
    const std::int32_t eq = ui.addRackStage(tavro::params::ids::kEqStage);
    const std::int32_t gate = ui.addRackStage(tavro::params::stageEnableIds[3]);
    ASSERT_GE(eq, 12);
    ASSERT_GT(gate, 0);
    const double dG = fallback(bandId(0, kGain)), dQ = fallback(bandId(0, kQ));

    ASSERT_TRUE(ui.selectRackStage(gate));
    // With a selection that is no EQ, the compare slot reads -1, slot changes and noise learning
    // are refused, and the preset context names node 0.
    EXPECT_EQ(ui.eqCompareSlot(), -1);  // the selection is no EQ
    EXPECT_FALSE(ui.selectEqCompareSlot(1));
    EXPECT_FALSE(ui.learnNoise(0));     // nor a noise reduction
    EXPECT_EQ(ui.eqPresetContext().node, 0);

    ASSERT_TRUE(ui.selectRackStage(eq));
    // Host edits counted before the node's edits, to show afterwards that none of those edits
    // reached the handler.
    const std::size_t hostEdits = page.handler->count(ComponentHandler::Kind::PerformEdit);
    ASSERT_TRUE(ui.addEqBand(0, 0.3, 0.7));
    EXPECT_EQ(page.value(bandId(0, kEnable)), 1.0);
    EXPECT_EQ(page.value(bandId(0, kGain)), 0.7);
    // The node's A/B slots act as the host EQ's do: the Q edit made in B is undoable only while B
    // is selected.
    ASSERT_TRUE(ui.selectEqCompareSlot(1));
    page.drag(bandId(0, kQ), {0.6});
    ASSERT_TRUE(ui.selectEqCompareSlot(0));
    EXPECT_EQ(page.value(bandId(0, kQ)), dQ);
    EXPECT_FALSE(ui.canStepEqHistory(false));
    ASSERT_TRUE(ui.selectEqCompareSlot(1));
    EXPECT_EQ(page.value(bandId(0, kQ)), 0.6);
    ASSERT_TRUE(ui.stepEqHistory(false));
    EXPECT_EQ(page.value(bandId(0, kQ)), dQ);
    ASSERT_TRUE(ui.stepEqHistory(false));
    EXPECT_EQ(page.value(bandId(0, kEnable)), 0.0);
    EXPECT_EQ(page.value(bandId(0, kGain)), dG);
    ASSERT_TRUE(ui.stepEqHistory(true));
    EXPECT_EQ(page.value(bandId(0, kGain)), 0.7);
    // An extra node's values are no host parameters: nothing reached the host.
    EXPECT_EQ(page.handler->count(ComponentHandler::Kind::PerformEdit), hostEdits);
    // The host parameter for band 0's gain keeps its default, because the node's gain of 0.7 is
    // held apart from it.
    EXPECT_EQ(page.controller->getParamNormalized(bandId(0, kGain)), dG);

    // Removed, the node takes its history and A/B slots along.
    ASSERT_TRUE(ui.removeRackStage(eq));
    for (const auto& entry : page.controller->eqHistoryForTest().entries()) EXPECT_NE(entry.node, eq);
}
