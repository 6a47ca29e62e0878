// The EQ edit step and history on their own: what one step records, when it
// closes, the 48-entry bound, which entry an undo or redo takes, and the
// order in which a step's band switches are applied.
#include <gtest/gtest.h>

#include "tavro/controller/eq_band_edits.h"
#include "tavro/controller/eq_edit_history.h"

using namespace tavro;
using tavro::vst3::EqEditHistory;
using tavro::vst3::EqEditStep;
using tavro::vst3::EqValueChange;

namespace {

// Two node ids. A step belongs to one node at a time, and history looks up undo and redo
// candidates per node, so a second node is needed to show they stay separate.
constexpr std::int32_t kHomeEq = 3;
constexpr std::int32_t kExtraEq = 12;

std::uint64_t denseOf(params::ParameterId id) { return static_cast<std::uint64_t>(params::indexOf(id)); }
std::uint64_t bandSlot(int band, params::BandSlot slot) { return vst3::bandDense(band, slot); }

// Wraps one change in a list so that each history push below records exactly one value move.
std::vector<EqValueChange> oneChange(std::uint64_t dense, double before, double after) {
    return {EqValueChange{dense, before, after}};
}

}  // namespace

// Records that chain together (0.5 to 0.55, then 0.55 to 0.6) merge into one change that keeps the
// first before and the last after. Closing gives nothing while a gesture is open. Once closed, the
// step has no owner (0) and a higher generation, so anyone holding the old generation can tell
// that the step moved on.
TEST(EqEditStep, AGainDragClosesIntoOneChangeFromTheFirstBeforeToTheLastAfter) {
    EqEditStep step;
    const auto gain = bandSlot(0, vst3::kSlotGain);
    const std::uint64_t generation = step.generation();
    ASSERT_TRUE(step.beginGesture(kHomeEq, gain));
    step.record(gain, 0.5, 0.55);
    step.record(gain, 0.55, 0.6);
    EXPECT_FALSE(step.close());  // the gesture is still in progress
    EXPECT_TRUE(step.endGesture(gain));
    const auto closed = step.close();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->node, kHomeEq);
    ASSERT_EQ(closed->changes.size(), 1u);
    EXPECT_EQ(closed->changes[0].before, 0.5);
    EXPECT_EQ(closed->changes[0].after, 0.6);
    EXPECT_EQ(step.owner(), 0);
    EXPECT_GT(step.generation(), generation);
}

// Two gestures from one node can overlap, and a different node is turned away until the step
// closes. The step closes only after every gesture has ended, and the closed changes come out
// sorted by dense index whatever order they were recorded in.
TEST(EqEditStep, OverlappingGesturesAndGroupsCloseOnceTheLastEnds) {
    EqEditStep step;
    const auto gain = bandSlot(1, vst3::kSlotGain);
    const auto freq = bandSlot(1, vst3::kSlotFrequency);
    ASSERT_TRUE(step.beginGesture(kHomeEq, gain));
    ASSERT_TRUE(step.beginGesture(kHomeEq, freq));
    EXPECT_FALSE(step.beginGesture(kExtraEq, freq));  // another node waits for the step to close
    step.record(gain, 0.5, 0.7);
    step.record(freq, 0.3, 0.4);
    step.endGesture(gain);
    EXPECT_FALSE(step.close());
    step.endGesture(freq);
    const auto closed = step.close();
    ASSERT_TRUE(closed);
    ASSERT_EQ(closed->changes.size(), 2u);
    EXPECT_LT(closed->changes[0].dense, closed->changes[1].dense);  // dense order

    // A group ended while a gesture is open leaves the step open.
    ASSERT_TRUE(step.openGroup(kHomeEq));
    // Only one group can be open at a time, even for the node that already owns the step.
    EXPECT_FALSE(step.openGroup(kHomeEq));
    ASSERT_TRUE(step.beginGesture(kHomeEq, gain));
    step.record(gain, 0.7, 0.2);
    step.closeGroup();
    EXPECT_FALSE(step.close());
    step.endGesture(gain);
    ASSERT_TRUE(step.close());
    // No group opens while a gesture is in progress.
    ASSERT_TRUE(step.beginGesture(kHomeEq, gain));
    // The gesture opened just above is still running, so the group request is refused.
    EXPECT_FALSE(step.openGroup(kHomeEq));
}

// The second record's before (0.8) does not match the first record's after (0.6). The closed
// change starts from 0.8, the value the edit actually found, not from the earlier 0.5.
TEST(EqEditStep, AValueMovedByAnotherWriterBetweenTwoEditsStartsFromWhatTheEditFound) {
    EqEditStep step;
    const auto trim = denseOf(params::ids::kEqTrim);
    ASSERT_TRUE(step.beginGesture(kHomeEq, trim));
    step.record(trim, 0.5, 0.6);
    step.record(trim, 0.8, 0.9);  // automation had set 0.8 meanwhile
    step.endGesture(trim);
    const auto closed = step.close();
    ASSERT_TRUE(closed);
    ASSERT_EQ(closed->changes.size(), 1u);
    EXPECT_EQ(closed->changes[0].before, 0.8);
    EXPECT_EQ(closed->changes[0].after, 0.9);

    // Back where it started: nothing to record.
    ASSERT_TRUE(step.beginGesture(kHomeEq, trim));
    // The value goes 0.9 to 0.4 and back to 0.9. The net change is nothing, so the step still
    // closes but with an empty change list rather than no step at all.
    step.record(trim, 0.9, 0.4);
    step.record(trim, 0.4, 0.9);
    step.endGesture(trim);
    EXPECT_TRUE(step.close()->changes.empty());
}

// Pushing 49 entries against a limit of 48 drops the oldest one, serial 1 with before 0.00. The
// front is then serial 2 with before 0.01.
TEST(EqEditHistory, KeepsTheNewest48AndANewEditDropsOnlyItsNodesRedo) {
    EqEditHistory history;
    const auto trim = denseOf(params::ids::kEqTrim);
    std::uint64_t serial = 0;
    for (int i = 0; i < 49; ++i) history.push(++serial, kHomeEq, oneChange(trim, i / 100.0, (i + 1) / 100.0));
    ASSERT_EQ(history.entries().size(), 48u);
    EXPECT_EQ(history.entries().front().changes[0].before, 0.01);  // the first entry went
    EXPECT_EQ(history.entries().front().serial, 2u);

    history.clear();
    history.push(++serial, kHomeEq, oneChange(trim, 0.1, 0.2));
    history.push(++serial, kExtraEq, oneChange(trim, 0.3, 0.4));
    history.push(++serial, kHomeEq, oneChange(trim, 0.2, 0.25));
    struct Case {
        std::int32_t node;
        bool redo;
        // A NaN here means the lookup must return no candidate (nullptr).
        double expectedBefore;  // of the candidate; NaN: none
    };
    const auto none = std::numeric_limits<double>::quiet_NaN();
    const auto check = [&](const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            const auto* e = history.candidate(c.node, c.redo);
            if (std::isnan(c.expectedBefore)) {
                EXPECT_EQ(e, nullptr) << c.node << " redo " << c.redo;
            } else {
                ASSERT_NE(e, nullptr) << c.node << " redo " << c.redo;
                EXPECT_EQ(e->changes[0].before, c.expectedBefore);
            }
        }
    };
    // Home's undo candidate is its newest entry (before 0.2), skipping the extra node's entry
    // pushed in between. Node 7 never pushed anything, so it has no candidate.
    check({{kHomeEq, false, 0.2}, {kHomeEq, true, none}, {kExtraEq, false, 0.3}, {7, false, none}});
    ASSERT_TRUE(history.markUndone(history.candidate(kHomeEq, false)->serial, true));
    // Each call takes home's current undo candidate, so two calls undo both home entries, newest
    // first. After that, home's redo candidate is the older entry (before 0.1).
    ASSERT_TRUE(history.markUndone(history.candidate(kHomeEq, false)->serial, true));
    ASSERT_TRUE(history.markUndone(history.candidate(kExtraEq, false)->serial, true));
    check({{kHomeEq, false, none}, {kHomeEq, true, 0.1}, {kExtraEq, true, 0.3}});
    // A new home entry drops home's undone entries. The extra node's undone entry survives.
    history.push(++serial, kHomeEq, oneChange(trim, 0.1, 0.15));  // the home EQ's redo goes, the extra node's stays
    check({{kHomeEq, false, 0.1}, {kHomeEq, true, none}, {kExtraEq, true, 0.3}});
    history.removeNode(kExtraEq);
    check({{kExtraEq, true, none}});
}

// Passing false checks whether undo applies, which needs every value at its after. Passing true
// checks whether redo applies, which needs every value at its before. A single drifted value
// (0.41) or a missing one (nullopt) refuses the whole entry.
TEST(EqEditHistory, AnEntryAppliesOnlyWhileItsValuesAreWhereTheStepLeftThem) {
    vst3::EqHistoryEntry entry{1, kHomeEq, {{10, 0.1, 0.2}, {11, 0.3, 0.4}}, false};
    std::map<std::uint64_t, double> now{{10, 0.2}, {11, 0.4}};
    auto read = [&](std::uint64_t d) -> std::optional<double> {
        auto it = now.find(d);
        return it == now.end() ? std::nullopt : std::optional<double>(it->second);
    };
    EXPECT_TRUE(vst3::historyEntryApplies(entry, false, read));
    EXPECT_FALSE(vst3::historyEntryApplies(entry, true, read));
    now[11] = 0.41;  // moved by automation
    EXPECT_FALSE(vst3::historyEntryApplies(entry, false, read));
    now = {{10, 0.1}, {11, 0.3}};
    EXPECT_TRUE(vst3::historyEntryApplies(entry, true, read));
    now.erase(10);
    EXPECT_FALSE(vst3::historyEntryApplies(entry, true, read));
}

TEST(EqEditHistory, UndoingTwoBandsTurnedOnSwitchesThemOffBeforeMovingTheirSettings) {
    // The enable switches, the band settings and the trim are deliberately given out of order.
    const std::vector<EqValueChange> placed = {
        {bandSlot(2, vst3::kSlotFrequency), 0.5, 0.3}, {bandSlot(5, vst3::kSlotGain), 0.5, 0.8},
        {bandSlot(2, vst3::kSlotEnable), 0.0, 1.0},    {bandSlot(5, vst3::kSlotEnable), 0.0, 1.0},
        {denseOf(params::ids::kEqTrim), 0.5, 0.6}};
    std::vector<std::uint64_t> settings = {denseOf(params::ids::kEqTrim), bandSlot(2, vst3::kSlotFrequency),
                                           bandSlot(5, vst3::kSlotGain)};
    std::sort(settings.begin(), settings.end());
    const std::uint64_t on2 = bandSlot(2, vst3::kSlotEnable);
    const std::uint64_t on5 = bandSlot(5, vst3::kSlotEnable);
    // Expected undo order: switch-offs first in ascending dense order, then the settings
    // ascending. Redo reverses the two groups, settings first and switches last.
    std::vector<std::uint64_t> undoOrder = {std::min(on2, on5), std::max(on2, on5)};
    undoOrder.insert(undoOrder.end(), settings.begin(), settings.end());
    std::vector<std::uint64_t> redoOrder = settings;
    redoOrder.insert(redoOrder.end(), {std::min(on2, on5), std::max(on2, on5)});
    const auto undo = vst3::inBandEnableOrder(placed, false);
    const auto redo = vst3::inBandEnableOrder(placed, true);
    ASSERT_EQ(undo.size(), undoOrder.size());
    for (std::size_t i = 0; i < undo.size(); ++i) {
        EXPECT_EQ(undo[i].dense, undoOrder[i]) << i;
        EXPECT_EQ(redo[i].dense, redoOrder[i]) << i;
    }
}

// Each listed id must be accepted and each in the second list refused. The id is printed on
// failure so a broken case is easy to find.
TEST(EqEditHistory, RecordsTheEqParametersAndNothingElse) {
    for (params::ParameterId id : {17u, 22u, 24u, 25u, 26u, 27u, 256u, 639u, 640u, 736u, 992u, 128u})
        EXPECT_TRUE(vst3::isEqHistoryParameter(id)) << id;
    for (params::ParameterId id : {16u, 20u, 23u, 28u, 800u, 928u, 5000u})
        EXPECT_FALSE(vst3::isEqHistoryParameter(id)) << id;
}
