/*
 * Tests the host-side parameter change lists and event list that go into a process call. Queues
 * keep their points sorted by sample offset, with one point per offset. Queue pointers stay valid
 * as the list grows, and clear() drops both the data and any injected faults. The event list has a
 * fixed capacity. The Raw, override, fail and null calls build malformed input that the normal add
 * calls never produce, so a plug-in can be tested against it.
 */
#include <gtest/gtest.h>

#include "hosting/event_list.h"
#include "hosting/parameter_changes.h"

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vask::hosting;

TEST(ParameterChanges, QueuesKeepPointsInOffsetOrder) {
    ParameterChanges changes(2, 2);
    int32 index = -1;
    auto* q = changes.addParameterData(7, index);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(index, 0);
    int32 pointIndex = -1;
    q->addPoint(100, 0.5, pointIndex);
    // Offset 10 sorts ahead of 100, so this point takes index 0 and the earlier point moves to
    // index 1.
    q->addPoint(10, 0.1, pointIndex);
    EXPECT_EQ(pointIndex, 0);
    // The returned index is 1 because the offset-10 point sits ahead of it, and the count stays at
    // 2.
    q->addPoint(100, 0.7, pointIndex);  // same offset: replaces
    EXPECT_EQ(pointIndex, 1);
    ASSERT_EQ(q->getPointCount(), 2);
    int32 offset = 0;
    ParamValue value = 0;
    q->getPoint(1, offset, value);
    EXPECT_EQ(offset, 100);
    EXPECT_EQ(value, 0.7);
    EXPECT_EQ(q->getPoint(2, offset, value), kInvalidArgument);

    // The same ID gives the same queue.
    EXPECT_EQ(changes.addParameterData(7, index), q);
    EXPECT_EQ(changes.getParameterCount(), 1);
    // Only index 0 exists; indices out of range on either side give null rather than an error
    // code.
    EXPECT_EQ(changes.getParameterData(1), nullptr);
    EXPECT_EQ(changes.getParameterData(-1), nullptr);
}

// Queue pointers handed out earlier in a block stay valid when the list
// grows past its reserve (a plug-in writing many output changes).
TEST(ParameterChanges, QueueAddressesSurviveGrowth) {
    ParameterChanges changes(1, 1);
    int32 index = 0;
    auto* first = changes.addParameterData(1, index);
    for (ParamID id = 2; id < 200; ++id) changes.addParameterData(id, index);
    int32 point = 0;
    EXPECT_EQ(first->addPoint(3, 0.25, point), kResultOk);
    // The point added through the first pointer, after 198 more queues were added, is what
    // lastValue reads back.
    EXPECT_EQ(changes.lastValue(1), 0.25);
    EXPECT_EQ(changes.getParameterCount(), 199);
    changes.clear();
    EXPECT_EQ(changes.getParameterCount(), 0);
    EXPECT_FALSE(changes.lastValue(1).has_value());
}

TEST(ParameterChanges, MalformedInputOnRequest) {
    ParameterChanges changes;
    // Unlike addParameterData, addQueueRaw makes a second queue for an ID that already has one.
    auto* a = changes.addQueueRaw(5);
    auto* b = changes.addQueueRaw(5);
    EXPECT_NE(a, b);
    a->appendRaw(50, 0.2);
    // appendRaw keeps insertion order and takes a value outside 0..1, so offset 10 stays behind
    // offset 50.
    a->appendRaw(10, 1.5);
    EXPECT_EQ(a->points()[1].offset, 10);
    a->overridePointCount(-1);
    EXPECT_EQ(a->getPointCount(), -1);
    b->appendRaw(0, 0.0);
    b->failGetPointAt(0);
    int32 offset = 0;
    ParamValue value = 0;
    EXPECT_EQ(b->getPoint(0, offset, value), kResultFalse);
    // The reported count no longer matches the queues that exist.
    changes.overrideCount(129);
    EXPECT_EQ(changes.getParameterCount(), 129);
    changes.nullQueueAt(0);
    EXPECT_EQ(changes.getParameterData(0), nullptr);
    changes.clear();  // clears overrides too
    EXPECT_EQ(changes.getParameterCount(), 0);
}

TEST(EventList, NotesCapacityAndFaults) {
    EventList events(2);
    EXPECT_TRUE(events.addNoteOn(5, 0, 36, 0.8f));
    EXPECT_TRUE(events.addNoteOff(9, 0, 36));
    // The list was built with capacity 2, so the third add is refused with false.
    EXPECT_FALSE(events.addNoteOn(10, 0, 36, 1.f));  // full
    ASSERT_EQ(events.getEventCount(), 2);
    Event e{};
    ASSERT_EQ(events.getEvent(0, e), kResultOk);
    EXPECT_EQ(e.type, Event::kNoteOnEvent);
    EXPECT_EQ(e.sampleOffset, 5);
    EXPECT_EQ(e.noteOn.pitch, 36);
    EXPECT_FLOAT_EQ(e.noteOn.velocity, 0.8f);
    // An index out of range gives kInvalidArgument, while failGetEventAt makes a valid index
    // return kResultFalse.
    EXPECT_EQ(events.getEvent(2, e), kInvalidArgument);
    events.failGetEventAt(1);
    EXPECT_EQ(events.getEvent(1, e), kResultFalse);
    events.overrideCount(129);
    EXPECT_EQ(events.getEventCount(), 129);
    events.clear();
    EXPECT_EQ(events.getEventCount(), 0);
}
