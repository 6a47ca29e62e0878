// The tick over a real controller (processor and controller connected
// through our host): the tick reads the parameters again only when the
// controller's parameter revision moved, so every way a value changes (the
// host, a state load, a band taken or freed) must still reach the EQ graph,
// the page and its band availability at the next tick, and nothing repaints
// while nothing changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/headless_window_system.h"
#include "tavro/controller/editor_window_services.h"
#include "tavro/controller/tests/connected_instance.h"
#include "tavro/editor/editor_window.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

namespace vp = vask::platform;

constexpr std::uint32_t kAllBands = (1u << params::kBandCount) - 1;

std::uint32_t bandSlot(std::uint32_t band, std::uint32_t slot) {
    return static_cast<std::uint32_t>(params::bandParameterId(band, slot));
}
constexpr std::uint32_t kSlotEnable = 0;
constexpr std::uint32_t kSlotGain = 4;

class TavroEditorOverController : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(instance.instance);
        // Every stage on, so that every stage page can be shown.
        for (const std::uint32_t enable : kStageEnableIds) hostSets(enable, 1.0);
        window = editorWindowServices()->createEditorWindow(system, vp::HeadlessWindowSystem::kHostWindow,
                                                            {1120, 680}, &instance.host(), u"0.5.0", ViewCallbacks{});
        ASSERT_TRUE(window);
        editor = EditorWindow::of(*window);
        ASSERT_NE(editor, nullptr);
        system.advance(200);
    }
    void TearDown() override {
        if (window && window->alive()) window->destroy();
    }
    // A value the host hands the controller (automation, a preset of its own).
    void hostSets(std::uint32_t id, double normalized) {
        ASSERT_EQ(instance.controller().setParamNormalized(id, normalized), Steinberg::kResultOk) << id;
    }
    double defaultOf(std::uint32_t id) const { return params::defaultNormalized(id); }
    int paintsDuring(std::uint64_t ms) {
        const std::uint64_t before = editor->framesPainted();
        system.advance(ms);
        return static_cast<int>(editor->framesPainted() - before);
    }
    void show(PageKind page) {
        editor->showStage(page, false);
        ASSERT_EQ(editor->page(), page);
        system.advance(200);
    }

    tavro::vst3::testing::ConnectedInstance instance;
    vp::HeadlessWindowSystem system;
    std::unique_ptr<vp::Window> window;
    EditorWindow* editor = nullptr;
};

// Each host change shows once, on the page that reads it, however many
// quiet ticks went before; the quiet ticks paint nothing.
TEST_F(TavroEditorOverController, HostChangesRepaintOnceWhereTheyShowAndQuietTicksNever) {
    const struct {
        const char* name;
        PageKind page;
        std::uint32_t id;
        double value;
    } cases[] = {
        {"EQ band gain", PageKind::Eq, bandSlot(0, kSlotGain), 0.8},
        {"EQ band gain back", PageKind::Eq, bandSlot(0, kSlotGain), 0.5},
        {"Gate threshold", PageKind::Gate, 816, 0.25},
        {"Multiband mid band threshold", PageKind::Multiband, 889, 0.3},
        {"Glue threshold on the Gate page", PageKind::Gate, 769, 0.6},
    };
    for (const auto& c : cases) {
        if (editor->page() != c.page) {
            ASSERT_NO_FATAL_FAILURE(show(c.page));
        }
        EXPECT_EQ(paintsDuring(500), 0) << c.name;
        ASSERT_NO_FATAL_FAILURE(hostSets(c.id, c.value));
        EXPECT_EQ(paintsDuring(40), 1) << c.name;
        EXPECT_EQ(paintsDuring(500), 0) << c.name;
    }
}

// A Multiband value that the host moves while another page shows, and back
// after the Multiband page came up again: the way back repaints too (the
// page's own values are read on its first tick, with nothing else changed).
TEST_F(TavroEditorOverController, AValueMovedWhileItsPageWasHiddenShowsItsWayBack) {
    constexpr std::uint32_t kMidBelowThreshold = 889;
    ASSERT_NO_FATAL_FAILURE(show(PageKind::Multiband));
    ASSERT_NO_FATAL_FAILURE(hostSets(kMidBelowThreshold, 0.2));
    EXPECT_EQ(paintsDuring(40), 1);
    const double original = instance.host().parameterValue(kMidBelowThreshold);
    ASSERT_NO_FATAL_FAILURE(show(PageKind::Eq));
    ASSERT_NO_FATAL_FAILURE(hostSets(kMidBelowThreshold, 0.3));
    system.advance(200);
    ASSERT_NO_FATAL_FAILURE(show(PageKind::Multiband));
    EXPECT_EQ(paintsDuring(500), 0);
    ASSERT_NO_FATAL_FAILURE(hostSets(kMidBelowThreshold, original));
    EXPECT_EQ(paintsDuring(40), 1);
}

// A band's response parameter changed by the host marks the EQ curve for
// refresh at the next tick, also after many ticks with nothing changed.
TEST_F(TavroEditorOverController, AHostBandChangeReachesTheEqGraph) {
    ASSERT_EQ(editor->page(), PageKind::Eq);
    for (const double gain : {0.75, 0.25, 0.5}) {
        editor->refreshEqResponse();
        system.advance(300);
        const bool dirtyBefore = editor->eqResponseDirty();
        editor->refreshEqResponse();
        ASSERT_NO_FATAL_FAILURE(hostSets(bandSlot(2, kSlotGain), gain));
        system.manualClock().advanceMs(40);
        editor->onTick();
        EXPECT_TRUE(editor->eqResponseDirty()) << gain << " (dirty before the edit: " << dirtyBefore << ")";
    }
}

// A state load puts every value back: the graph, the page and the band
// availability follow at the next tick.
TEST_F(TavroEditorOverController, AStateLoadReachesTheGraphAndThePage) {
    const auto original = instance.instance->componentState();
    ASSERT_TRUE(original);
    for (std::uint32_t b = 0; b < params::kBandCount; ++b) ASSERT_NO_FATAL_FAILURE(hostSets(bandSlot(b, kSlotEnable), 1.0));
    system.advance(300);
    EXPECT_FALSE(editor->state().freeBandExists);
    EXPECT_EQ(editor->state().bandDynamicsUnavailable & kAllBands, 0u);
    EXPECT_EQ(paintsDuring(500), 0);

    editor->refreshEqResponse();
    ASSERT_EQ(instance.instance->loadComponentState(*original), Steinberg::kResultOk);
    system.manualClock().advanceMs(40);
    editor->onTick();
    EXPECT_TRUE(editor->eqResponseDirty());
    EXPECT_TRUE(editor->state().freeBandExists);
    EXPECT_EQ(editor->state().bandDynamicsUnavailable & kAllBands, kAllBands);  // every band off again
    EXPECT_EQ(paintsDuring(40), 1);  // that tick's frame
    EXPECT_EQ(paintsDuring(500), 0);
}

// Bands taken and freed by the host, one at a time: "Add band" and the
// bands' dynamics availability follow each change, with one repaint.
TEST_F(TavroEditorOverController, BandsTakenAndFreedReachThePage) {
    EXPECT_TRUE(editor->state().freeBandExists);
    for (std::uint32_t b = 0; b + 1 < params::kBandCount; ++b) hostSets(bandSlot(b, kSlotEnable), 1.0);
    system.advance(300);
    EXPECT_TRUE(editor->state().freeBandExists);  // the last band is still free
    EXPECT_EQ(editor->state().bandDynamicsUnavailable & kAllBands, 1u << (params::kBandCount - 1));

    const std::uint32_t last = params::kBandCount - 1;
    ASSERT_NO_FATAL_FAILURE(hostSets(bandSlot(last, kSlotEnable), 1.0));
    EXPECT_EQ(paintsDuring(40), 1);
    EXPECT_FALSE(editor->state().freeBandExists);
    EXPECT_EQ(editor->state().bandDynamicsUnavailable & kAllBands, 0u);

    ASSERT_NO_FATAL_FAILURE(hostSets(bandSlot(7, kSlotEnable), defaultOf(bandSlot(7, kSlotEnable))));
    EXPECT_EQ(paintsDuring(40), 1);
    EXPECT_TRUE(editor->state().freeBandExists);
    EXPECT_EQ(editor->state().bandDynamicsUnavailable & kAllBands, 1u << 7);
    EXPECT_EQ(paintsDuring(500), 0);

    // The editor's own "Add band" takes the freed band.
    ASSERT_TRUE(editor->eqPage().addBandAt(500.0, 3.0));
    system.advance(40);
    EXPECT_FALSE(editor->state().freeBandExists);
    EXPECT_EQ(instance.host().parameterValue(bandSlot(7, kSlotEnable)), 1.0);
}

// The controller's revision moves with every source of change and stays
// put while values are only read.
TEST(TavroParameterRevision, MovesWithEveryChangeAndOnlyThen) {
    tavro::vst3::testing::ConnectedInstance instance;
    ASSERT_TRUE(instance.instance);
    Host& host = instance.host();
    auto& controller = instance.controller();
    const auto state = instance.instance->componentState();
    ASSERT_TRUE(state);

    std::uint64_t seen = host.parameterRevision();
    ASSERT_NE(seen, 0u);
    auto moved = [&] {
        const std::uint64_t now = host.parameterRevision();
        const bool m = now != seen;
        seen = now;
        return m;
    };
    (void)host.parameterValue(bandSlot(0, kSlotGain));
    (void)host.isEqBandFree(0);
    EXPECT_FALSE(moved()) << "reads";

    ASSERT_EQ(controller.setParamNormalized(bandSlot(0, kSlotGain), 0.7), Steinberg::kResultOk);
    EXPECT_TRUE(moved()) << "host value";
    host.beginEdit(bandSlot(0, kSlotGain));
    host.performEdit(bandSlot(0, kSlotGain), 0.6);
    host.endEdit(bandSlot(0, kSlotGain));
    EXPECT_TRUE(moved()) << "editor edit";
    ASSERT_TRUE(host.addEqBand(3, 0.4, 0.6));
    EXPECT_TRUE(moved()) << "band added";
    ASSERT_EQ(instance.instance->loadComponentState(*state), Steinberg::kResultOk);
    EXPECT_TRUE(moved()) << "state load";
    const std::int32_t gate = host.addRackStage(params::stageEnableIds[3]);
    ASSERT_GT(gate, 0);
    EXPECT_TRUE(moved()) << "rack stage added";
    ASSERT_TRUE(host.selectRackStage(gate));
    EXPECT_TRUE(moved()) << "rack node selected";
    ASSERT_TRUE(host.setRackStageActive(gate, false));
    EXPECT_TRUE(moved()) << "rack stage switched off";
    ASSERT_TRUE(host.removeRackStage(gate));
    EXPECT_TRUE(moved()) << "rack stage removed";
    ASSERT_EQ(controller.setComponentHandler(nullptr), Steinberg::kResultOk);
    EXPECT_TRUE(moved()) << "component handler gone";
    EXPECT_FALSE(host.isEqBandFree(5));
    EXPECT_FALSE(moved()) << "reads";
}

}  // namespace
}  // namespace tavro::ui
