/*
 * Holds events for a processor in a vector with a fixed capacity, plus two knobs. countOverride_
 * makes getEventCount report a chosen number, and failIndex_ makes one getEvent index fail. clear
 * resets both along with the events.
 */
#include "hosting/event_list.h"

namespace vask::hosting {

using namespace Steinberg;

// Reserving the capacity up front means addEvent never reallocates while under the cap.
EventList::EventList(std::size_t capacity) : capacity_(capacity) { events_.reserve(capacity); }

int32 PLUGIN_API EventList::getEventCount() {
    // The override is reported as is and may exceed the stored events; getEvent then answers
    // kInvalidArgument for the extra indices.
    if (countOverride_) return *countOverride_;
    return static_cast<int32>(events_.size());
}

tresult PLUGIN_API EventList::getEvent(int32 index, Vst::Event& e) {
    // Checked before the range test, so the forced failure also hits an index that holds an event.
    if (failIndex_ && *failIndex_ == index) return kResultFalse;
    if (index < 0 || index >= static_cast<int32>(events_.size())) return kInvalidArgument;
    e = events_[static_cast<size_t>(index)];
    return kResultOk;
}

tresult PLUGIN_API EventList::addEvent(Vst::Event& e) {
    // At capacity the event is refused rather than growing the list; addNoteOn and addNoteOff turn
    // that into false.
    if (events_.size() >= capacity_) return kResultFalse;
    events_.push_back(e);
    return kResultOk;
}

bool EventList::addNoteOn(int32 sampleOffset, int16 channel, int16 pitch, float velocity, int32 noteId,
                          int32 busIndex) {
    // Zero-initialising first leaves ppqPosition, flags and the note's tuning and length at zero.
    Vst::Event e{};
    e.busIndex = busIndex;
    e.sampleOffset = sampleOffset;
    e.type = Vst::Event::kNoteOnEvent;
    e.noteOn.channel = channel;
    e.noteOn.pitch = pitch;
    e.noteOn.velocity = velocity;
    e.noteOn.noteId = noteId;
    return addEvent(e) == kResultOk;
}

bool EventList::addNoteOff(int32 sampleOffset, int16 channel, int16 pitch, float velocity, int32 noteId,
                           int32 busIndex) {
    Vst::Event e{};
    e.busIndex = busIndex;
    e.sampleOffset = sampleOffset;
    e.type = Vst::Event::kNoteOffEvent;
    e.noteOff.channel = channel;
    e.noteOff.pitch = pitch;
    e.noteOff.velocity = velocity;
    e.noteOff.noteId = noteId;
    return addEvent(e) == kResultOk;
}

void EventList::clear() {
    events_.clear();
    countOverride_.reset();
    failIndex_.reset();
}

}  // namespace vask::hosting
