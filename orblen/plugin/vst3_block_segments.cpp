/*
 * Cuts a host block at its parameter points and passes each piece to the framework as a block of
 * its own. process first gathers all points via collectPoints and all events via collectEvents,
 * each sorted by offset, and then walks both tables in step. For each piece it fills changes_ with
 * one point per queue and points pieceEvents_ at the piece's slice of events_. It also re-aims the
 * bus copies at the piece's first sample with aimBuses and moves a copy of the process context
 * with moveContext. Every piece reuses the same member storage, so each piece overwrites what the
 * previous one saw.
 */
#include "orblen/plugin/vst3_block_segments.h"

#include <algorithm>
#include <cmath>

namespace orblen::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

// A piece queue holds a single point at the piece's first sample; any index other than 0 is
// refused.
tresult PLUGIN_API BlockSegments::PieceQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& v) {
    if (index != 0) return kResultFalse;
    sampleOffset = 0;
    v = value;
    return kResultOk;
}

// Piece objects answer no interface query; their addRef and release return a fixed 1, as they live
// as members of BlockSegments.
tresult PLUGIN_API BlockSegments::PieceQueue::queryInterface(const TUID, void** obj) {
    if (obj) *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API BlockSegments::PieceChanges::queryInterface(const TUID, void** obj) {
    if (obj) *obj = nullptr;
    return kNoInterface;
}

// Stored offsets are block offsets; subtracting the piece's start gives piece offsets: an event at
// block sample 300 in a piece starting at 256 reads 44.
tresult PLUGIN_API BlockSegments::PieceEvents::getEvent(int32 index, Event& e) {
    if (index < 0 || index >= count) return kResultFalse;
    e = first[index].event;
    e.sampleOffset -= start;
    return kResultOk;
}

tresult PLUGIN_API BlockSegments::PieceEvents::queryInterface(const TUID, void** obj) {
    if (obj) *obj = nullptr;
    return kNoInterface;
}

BlockSegments::BlockSegments() = default;

bool BlockSegments::collectPoints(ProcessData& data) noexcept {
    pointCount_ = 0;
    IParameterChanges* changes = data.inputParameterChanges;
    const int32 queues = changes ? changes->getParameterCount() : 0;
    for (int32 q = 0; q < queues; ++q) {
        IParamValueQueue* queue = changes->getParameterData(q);
        if (!queue) continue;
        const ParamID id = queue->getParameterId();
        const int32 count = queue->getPointCount();
        for (int32 i = 0; i < count; ++i) {
            int32 offset = 0;
            ParamValue value = 0;
            // A point the host fails to deliver is skipped without ending the scan.
            if (queue->getPoint(i, offset, value) != kResultOk) continue;
            // An overflow fails the whole collection, so process sends the block whole rather than
            // dropping points.
            if (pointCount_ == kMaxPoints) return false;
            // Offsets are clamped into the block, so a point at -5 lands on 0 and one past the end
            // lands on the last sample; queue and index are kept for the sort's tie-breaks.
            points_[static_cast<std::size_t>(pointCount_++)] = {std::clamp(offset, 0, data.numSamples - 1), q, i, id, value};
        }
    }
    // Sorting by offset, then queue, then index puts one queue's points at one offset side by side
    // in host order, which process needs to find each queue's last point.
    std::sort(points_.begin(), points_.begin() + pointCount_, [](const Point& a, const Point& b) {
        if (a.offset != b.offset) return a.offset < b.offset;
        if (a.queue != b.queue) return a.queue < b.queue;
        return a.index < b.index;
    });
    return true;
}

bool BlockSegments::collectEvents(ProcessData& data) noexcept {
    eventCount_ = 0;
    IEventList* list = data.inputEvents;
    const int32 count = list ? list->getEventCount() : 0;
    // The event count is checked against the table before anything is read.
    if (count > kMaxEvents) return false;
    for (int32 i = 0; i < count; ++i) {
        HeldEvent& held = events_[static_cast<std::size_t>(eventCount_)];
        // The event is read straight into the next free slot; a failed read leaves eventCount_
        // unchanged, so the slot is reused.
        if (list->getEvent(i, held.event) != kResultOk) continue;
        held.event.sampleOffset = std::clamp(held.event.sampleOffset, 0, data.numSamples - 1);
        // std::sort is not stable, so the host's index is kept as a tie-break that holds events at
        // one offset in host order.
        held.order = i;
        ++eventCount_;
    }
    std::sort(events_.begin(), events_.begin() + eventCount_, [](const HeldEvent& a, const HeldEvent& b) {
        if (a.event.sampleOffset != b.event.sampleOffset) return a.event.sampleOffset < b.event.sampleOffset;
        return a.order < b.order;
    });
    return true;
}

bool BlockSegments::aimBuses(const ProcessData& data, int32 start) noexcept {
    const bool wide = data.symbolicSampleSize == kSample64;
    const std::size_t bytes = wide ? sizeof(double) : sizeof(float);
    auto aim = [&](const AudioBusBuffers* host, int32 buses, std::array<AudioBusBuffers, kMaxBuses>& piece,
                   std::array<std::array<void*, kMaxChannels>, kMaxBuses>& channels) {
        // Too many buses, or channels below, fail the whole call, and process then sends the block
        // whole.
        if (buses > kMaxBuses) return false;
        for (int32 b = 0; b < buses; ++b) {
            const AudioBusBuffers& bus = host[b];
            if (bus.numChannels > kMaxChannels) return false;
            AudioBusBuffers& mine = piece[static_cast<std::size_t>(b)];
            mine = bus;
            void** from = wide ? reinterpret_cast<void**>(bus.channelBuffers64) : reinterpret_cast<void**>(bus.channelBuffers32);
            auto& to = channels[static_cast<std::size_t>(b)];
            // Each channel pointer moves by start samples in bytes: start 256 with floats moves it
            // 1024 bytes. Null pointers stay null.
            for (int32 c = 0; c < bus.numChannels; ++c)
                to[static_cast<std::size_t>(c)] =
                    from && from[c] ? static_cast<char*>(from[c]) + bytes * static_cast<std::size_t>(start) : nullptr;
            // The copied bus points into member tables, so its channel arrays stay valid while
            // this object lives; a bus without an array keeps none.
            if (wide)
                mine.channelBuffers64 = from ? reinterpret_cast<Sample64**>(to.data()) : nullptr;
            else
                mine.channelBuffers32 = from ? reinterpret_cast<Sample32**>(to.data()) : nullptr;
        }
        return true;
    };
    return aim(data.inputs, data.numInputs, inputs_, inputChannels_) &&
           aim(data.outputs, data.numOutputs, outputs_, outputChannels_);
}

// The host's context for the block's first sample, moved on to a piece
// that starts `samples` later.
void BlockSegments::moveContext(ProcessContext& context, int32 samples) noexcept {
    context.projectTimeSamples += samples;
    if (context.state & ProcessContext::kContTimeValid) context.continousTimeSamples += samples;
    // Musical time moves only with valid position and tempo, in quarter notes = samples / rate ×
    // tempo / 60: 24000 samples at 48 kHz and 120 BPM add 1.
    if ((context.state & ProcessContext::kProjectTimeMusicValid) && (context.state & ProcessContext::kTempoValid) &&
        context.sampleRate > 0.0 && std::isfinite(context.tempo)) {
        context.projectTimeMusic += static_cast<double>(samples) / context.sampleRate * context.tempo / 60.0;
        if ((context.state & ProcessContext::kBarPositionValid) && (context.state & ProcessContext::kTimeSigValid) &&
            context.timeSigNumerator > 0 && context.timeSigDenominator > 0) {
            // A bar is 4 × numerator / denominator quarter notes (6/8 gives 3). The bar line steps
            // forward in whole bars until it lies within one bar of the new position.
            const double bar = 4.0 * context.timeSigNumerator / context.timeSigDenominator;
            while (context.projectTimeMusic - context.barPositionMusic >= bar) context.barPositionMusic += bar;
        }
    }
}

tresult BlockSegments::process(ProcessData& data, IAudioProcessor& framework) noexcept {
    // Set first, so every early return reports the block as one piece.
    lastPieces_ = 1;
    // The block goes whole with fewer than 2 samples, no points, all points at sample 0, or more
    // points, events, buses or channels than the tables hold. Thanks to short-circuiting, events
    // and buses are gathered only when a cut is coming.
    if (data.numSamples < 2 || !data.inputParameterChanges || !collectPoints(data) || pointCount_ == 0 ||
        points_[static_cast<std::size_t>(pointCount_ - 1)].offset == 0 || !collectEvents(data) || !aimBuses(data, 0))
        return framework.process(data);

    tresult result = kResultOk;
    int32 p = 0;  // the first point of the piece
    int32 e = 0;  // its first event
    int32 start = 0;
    int32 pieces = 0;
    while (start < data.numSamples) {
        // The piece runs to the next point's offset (or the block's end).
        int32 nextPoint = p;
        while (nextPoint < pointCount_ && points_[static_cast<std::size_t>(nextPoint)].offset == start) ++nextPoint;
        const int32 end = nextPoint < pointCount_ ? points_[static_cast<std::size_t>(nextPoint)].offset : data.numSamples;

        // Its points: the last point of each queue at its start.
        changes_.count = 0;
        for (int32 i = p; i < nextPoint; ++i) {
            const Point& point = points_[static_cast<std::size_t>(i)];
            // After the sort, a queue's last point at this offset is the one whose successor is
            // past the piece's start or belongs to another queue.
            const bool lastOfQueue =
                i + 1 == nextPoint || points_[static_cast<std::size_t>(i + 1)].queue != point.queue;
            if (!lastOfQueue) continue;
            PieceQueue& queue = changes_.queues[static_cast<std::size_t>(changes_.count++)];
            queue.id = point.id;
            queue.value = point.value;
        }
        int32 nextEvent = e;
        while (nextEvent < eventCount_ && events_[static_cast<std::size_t>(nextEvent)].event.sampleOffset < end) ++nextEvent;
        pieceEvents_.first = events_.data() + e;
        pieceEvents_.count = nextEvent - e;
        pieceEvents_.start = start;

        // Sizes were checked by the start-0 call, so this call only moves the pointers.
        aimBuses(data, start);
        const bool last = end == data.numSamples;
        ProcessData piece = data;
        piece.numSamples = end - start;
        // A zero count keeps the host's own pointer instead of the member table.
        piece.inputs = data.numInputs > 0 ? inputs_.data() : data.inputs;
        piece.outputs = data.numOutputs > 0 ? outputs_.data() : data.outputs;
        piece.inputParameterChanges = &changes_;
        // A piece shows an event list only when the host sent one.
        piece.inputEvents = data.inputEvents ? &pieceEvents_ : nullptr;
        piece.outputParameterChanges = last ? data.outputParameterChanges : nullptr;
        piece.outputEvents = last ? data.outputEvents : nullptr;
        if (data.processContext) {
            // The context is copied fresh from the host's each time and moved by the full start,
            // so movements never add up across pieces.
            context_ = *data.processContext;
            moveContext(context_, start);
            piece.processContext = &context_;
        }
        result = framework.process(piece);
        ++pieces;
        // A refusal stops the cut; its result is returned, and the refused piece counts in
        // lastPieces_.
        if (result != kResultOk) break;
        p = nextPoint;
        e = nextEvent;
        start = end;
    }
    lastPieces_ = pieces;
    return result;
}

}  // namespace orblen::vst3
