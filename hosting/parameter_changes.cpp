/*
 * Implements the per-block parameter change lists a host hands to a plug-in. ParameterChanges
 * keeps a deque of ParamValueQueue slots, and only the first used_ of them are live. Each queue
 * keeps its points in a vector sorted by sample offset. The plug-in reads through
 * getParameterCount/getParameterData and getPointCount/getPoint, while the host writes through
 * addParameterData and addPoint, or through the raw helpers that skip the one-queue-per-ID and
 * ordering rules. clear() resets only the live slots and rewinds used_, so later adds reuse the
 * same queues and their reserved point storage.
 */
#include "hosting/parameter_changes.h"

#include <algorithm>

namespace vask::hosting {

using namespace Steinberg;
using Vst::ParamID;
using Vst::ParamValue;

ParamValueQueue::ParamValueQueue(ParamID id, std::size_t reserve) : id_(id) { points_.reserve(reserve); }

int32 PLUGIN_API ParamValueQueue::getPointCount() {
    // An injected count is returned as is, even if it is negative or larger than the stored
    // points; getPoint still checks the index against the real size.
    if (countOverride_) return *countOverride_;
    return static_cast<int32>(points_.size());
}

tresult PLUGIN_API ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
    // The injected failure is checked before the range check, so it can fail an index that really
    // holds a point.
    if (failIndex_ && *failIndex_ == index) return kResultFalse;
    if (index < 0 || index >= static_cast<int32>(points_.size())) return kInvalidArgument;
    sampleOffset = points_[static_cast<size_t>(index)].offset;
    value = points_[static_cast<size_t>(index)].value;
    return kResultOk;
}

tresult PLUGIN_API ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
    // Binary search for the first point whose offset is not below sampleOffset, which relies on
    // points_ being sorted. Example: with offsets {0, 32, 64}, a point at 40 lands at position 2,
    // giving {0, 32, 40, 64} and index 2.
    auto it = std::lower_bound(points_.begin(), points_.end(), sampleOffset,
                               [](const Point& p, int32 offset) { return p.offset < offset; });
    if (it != points_.end() && it->offset == sampleOffset) {
        it->value = value;
    } else {
        try {
            // A failed allocation past the reserve is reported as kOutOfMemory instead of throwing
            // into the plug-in's call.
            it = points_.insert(it, Point{sampleOffset, value});
        } catch (...) {
            return kOutOfMemory;
        }
    }
    index = static_cast<int32>(it - points_.begin());
    return kResultOk;
}

// The point goes at the end whatever its offset, so duplicate or descending offsets can follow.
void ParamValueQueue::appendRaw(int32 sampleOffset, ParamValue value) { points_.push_back({sampleOffset, value}); }

void ParamValueQueue::reset(ParamID id) {
    id_ = id;
    points_.clear();
    countOverride_.reset();
    failIndex_.reset();
}

ParameterChanges::ParameterChanges(std::size_t reserveQueues, std::size_t reservePoints)
    : reservePoints_(reservePoints) {
    // Slots are built up front so that addQueueRaw normally reuses one instead of allocating.
    for (std::size_t i = 0; i < reserveQueues; ++i) queues_.emplace_back(0, reservePoints);
}

int32 PLUGIN_API ParameterChanges::getParameterCount() {
    if (countOverride_) return *countOverride_;
    return used_;
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index) {
    // Checked before the range check, so an index that holds a queue can still be made to return
    // null.
    if (nullIndex_ && *nullIndex_ == index) return nullptr;
    if (index < 0 || index >= used_) return nullptr;
    return &queues_[static_cast<size_t>(index)];
}

ParamValueQueue* ParameterChanges::addQueueRaw(ParamID id) {
    try {
        if (static_cast<std::size_t>(used_) == queues_.size()) {
            // A deque keeps the queues already handed out where they are.
            queues_.emplace_back(id, reservePoints_);
        }
    } catch (...) {
        return nullptr;
    }
    ParamValueQueue& q = queues_[static_cast<size_t>(used_)];
    // A reused slot still holds the points and overrides of its earlier use until this reset,
    // which keeps the point capacity.
    q.reset(id);
    ++used_;
    return &q;
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID& id, int32& index) {
    // Linear search over the live queues; the first queue with the ID wins, so a second queue
    // added by addQueueRaw is never returned here.
    for (int32 i = 0; i < used_; ++i) {
        if (queues_[static_cast<size_t>(i)].getParameterId() == id) {
            index = i;
            return &queues_[static_cast<size_t>(i)];
        }
    }
    ParamValueQueue* q = addQueueRaw(id);
    if (!q) return nullptr;
    // addQueueRaw has just incremented used_, so the new queue sits at used_ - 1.
    index = used_ - 1;
    return q;
}

bool ParameterChanges::addPoint(ParamID id, int32 offset, ParamValue value) {
    int32 index = 0;
    auto* q = addParameterData(id, index);
    if (!q) return false;
    int32 pointIndex = 0;
    return q->addPoint(offset, value, pointIndex) == kResultOk;
}

ParamValueQueue* ParameterChanges::find(ParamID id) {
    for (int32 i = 0; i < used_; ++i)
        if (queues_[static_cast<size_t>(i)].getParameterId() == id) return &queues_[static_cast<size_t>(i)];
    return nullptr;
}

ParamValueQueue* ParameterChanges::queue(int32 index) {
    if (index < 0 || index >= used_) return nullptr;
    return &queues_[static_cast<size_t>(index)];
}

void ParameterChanges::clear() {
    for (int32 i = 0; i < used_; ++i) queues_[static_cast<size_t>(i)].reset(0);
    used_ = 0;
    countOverride_.reset();
    nullIndex_.reset();
}

std::optional<ParamValue> ParameterChanges::lastValue(ParamID id) {
    std::optional<ParamValue> result;
    for (int32 i = 0; i < used_; ++i) {
        auto& q = queues_[static_cast<size_t>(i)];
        // Later queues overwrite the result, so with duplicate queues the last non-empty one
        // decides. Example: two queues for ID 7 ending in 0.2 and then 0.9 give 0.9.
        if (q.getParameterId() == id && !q.points().empty()) result = q.points().back().value;
    }
    return result;
}

void ParamValueQueue::roundValuesToFloat() {
    for (Point& p : points_) p.value = static_cast<double>(static_cast<float>(p.value));
}

void ParameterChanges::roundValuesToFloat() {
    for (Steinberg::int32 i = 0; i < used_; ++i) queues_[static_cast<std::size_t>(i)].roundValuesToFloat();
}

}  // namespace vask::hosting
