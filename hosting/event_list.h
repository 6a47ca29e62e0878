#pragma once
// IEventList for one block: note and other events in the order the host
// adds them. Capacity is reserved up front; addEvent refuses (kResultFalse)
// once `capacity` events are held, as a host's fixed list would.
// Owned by its C++ owner: addRef/release do not count.
#include <optional>
#include <vector>

#include "hosting/com.h"
#include "pluginterfaces/vst/ivstevents.h"

namespace vask::hosting {

// The SDK interfaces have no virtual destructor; objects are deleted by
// their own release(), never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class EventList : public Steinberg::Vst::IEventList {
public:
    explicit EventList(std::size_t capacity = 1024);
    virtual ~EventList() = default;
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;

    Steinberg::int32 PLUGIN_API getEventCount() override;
    tresult PLUGIN_API getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) override;
    tresult PLUGIN_API addEvent(Steinberg::Vst::Event& e) override;

    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        return queryInterfaces<Steinberg::Vst::IEventList>(this, iid, obj);
    }
    VASK_HOSTING_NOT_COUNTED

    // Host-side helpers. Channel 0..15, velocity 0..1; noteId -1 = none.
    bool addNoteOn(Steinberg::int32 sampleOffset, Steinberg::int16 channel, Steinberg::int16 pitch,
                   float velocity, Steinberg::int32 noteId = -1, Steinberg::int32 busIndex = 0);
    bool addNoteOff(Steinberg::int32 sampleOffset, Steinberg::int16 channel, Steinberg::int16 pitch,
                    float velocity = 0.f, Steinberg::int32 noteId = -1, Steinberg::int32 busIndex = 0);
    void clear();
    const std::vector<Steinberg::Vst::Event>& events() const { return events_; }
    std::size_t capacity() const { return capacity_; }

    // Fault injection: report this count instead of the real one; make
    // getEvent fail (kResultFalse) at one index.
    void overrideCount(std::optional<Steinberg::int32> count) { countOverride_ = count; }
    void failGetEventAt(std::optional<Steinberg::int32> index) { failIndex_ = index; }

private:
    std::vector<Steinberg::Vst::Event> events_;
    std::size_t capacity_;
    std::optional<Steinberg::int32> countOverride_;
    std::optional<Steinberg::int32> failIndex_;
};

#pragma GCC diagnostic pop

}  // namespace vask::hosting
