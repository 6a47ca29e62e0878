#pragma once
// IParameterChanges / IParamValueQueue as a host fills them for one block:
// one queue per parameter, each a list of (sample offset, normalized value)
// points. Storage is reserved up front so a host's audio loop can refill
// them without allocating; clear() keeps the capacity.
//
// The objects are owned by their C++ owner (usually a ProcessDataBuilder):
// addRef/release do not count. Queue pointers handed to the plug-in stay
// valid until the next clear().
//
// Besides the well-formed API (addPoint keeps points ordered by offset, one
// queue per ParamID), tests can build malformed input on purpose:
// appendRaw adds a point as is, addQueueRaw adds a second queue for the same
// ID, and the counts/point reads can be overridden or made to fail.
#include <deque>
#include <optional>
#include <vector>

#include "hosting/com.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace vask::hosting {

// The SDK interfaces have no virtual destructor; objects are deleted by
// their own release(), never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class ParamValueQueue : public Steinberg::Vst::IParamValueQueue {
public:
    struct Point {
        Steinberg::int32 offset;
        Steinberg::Vst::ParamValue value;
    };

    explicit ParamValueQueue(Steinberg::Vst::ParamID id = 0, std::size_t reserve = 16);
    virtual ~ParamValueQueue() = default;

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id_; }
    Steinberg::int32 PLUGIN_API getPointCount() override;
    tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                Steinberg::Vst::ParamValue& value) override;
    // Inserts in offset order; a point at an offset already present replaces
    // that point's value (index = its position).
    tresult PLUGIN_API addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                Steinberg::int32& index) override;

    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        return queryInterfaces<Steinberg::Vst::IParamValueQueue>(this, iid, obj);
    }
    VASK_HOSTING_NOT_COUNTED

    // Appends without ordering or merging (for malformed-input tests).
    void appendRaw(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value);
    void reset(Steinberg::Vst::ParamID id);
    const std::vector<Point>& points() const { return points_; }
    // Every value rounded through float, as a float host delivers it.
    void roundValuesToFloat();

    // Fault injection: report this point count instead of the real one;
    // make getPoint fail (kResultFalse) at one index.
    void overridePointCount(std::optional<Steinberg::int32> count) { countOverride_ = count; }
    void failGetPointAt(std::optional<Steinberg::int32> index) { failIndex_ = index; }

private:
    Steinberg::Vst::ParamID id_;
    std::vector<Point> points_;
    std::optional<Steinberg::int32> countOverride_;
    std::optional<Steinberg::int32> failIndex_;
};

class ParameterChanges : public Steinberg::Vst::IParameterChanges {
public:
    explicit ParameterChanges(std::size_t reserveQueues = 64, std::size_t reservePoints = 16);
    virtual ~ParameterChanges() = default;
    ParameterChanges(const ParameterChanges&) = delete;
    ParameterChanges& operator=(const ParameterChanges&) = delete;

    Steinberg::int32 PLUGIN_API getParameterCount() override;
    // Null for an index out of range (or a slot made null for a test).
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
    // Returns the existing queue of `id` or a new one (index = its position).
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                  Steinberg::int32& index) override;

    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        return queryInterfaces<Steinberg::Vst::IParameterChanges>(this, iid, obj);
    }
    VASK_HOSTING_NOT_COUNTED

    // Host-side convenience: one point for `id` at `offset`.
    bool addPoint(Steinberg::Vst::ParamID id, Steinberg::int32 offset, Steinberg::Vst::ParamValue value);
    // The queue of `id`, or null.
    ParamValueQueue* find(Steinberg::Vst::ParamID id);
    ParamValueQueue* queue(Steinberg::int32 index);
    // Always adds a new queue, even for an ID already present.
    ParamValueQueue* addQueueRaw(Steinberg::Vst::ParamID id);
    // Empties the list; queue storage is kept for reuse.
    void clear();
    // Every point's value rounded through float (a float host's delivery).
    void roundValuesToFloat();
    Steinberg::int32 size() const { return used_; }
    // The last value of each queue, in queue order (what a simple reader of
    // output changes looks at).
    std::optional<Steinberg::Vst::ParamValue> lastValue(Steinberg::Vst::ParamID id);

    // Fault injection: report this count instead of the real one; hand out
    // null for one index.
    void overrideCount(std::optional<Steinberg::int32> count) { countOverride_ = count; }
    void nullQueueAt(std::optional<Steinberg::int32> index) { nullIndex_ = index; }

private:
    std::deque<ParamValueQueue> queues_;  // [0, used_) are in use; addresses stay put
    Steinberg::int32 used_ = 0;
    std::size_t reservePoints_;
    std::optional<Steinberg::int32> countOverride_;
    std::optional<Steinberg::int32> nullIndex_;
};

#pragma GCC diagnostic pop

}  // namespace vask::hosting
