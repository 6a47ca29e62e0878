#pragma once
// Sample-accurate parameter changes through the framework's VST3 wrapper.
//
// JUCE 7.0.5's wrapper applies only the last point of each parameter queue,
// and at the start of the block: an automation step lands up to a block
// early, so a plug-in's output depends on the host's block size. The layer
// (vst3_layer.h) cuts the host's block at the offsets of its parameter
// points and hands the framework one block per piece. A piece carries the
// points at its first sample (the last of each queue's points there), the
// events that fall in it with their offsets moved to it, every audio
// channel from its first sample, and the process context moved on by its
// start (project time in samples and quarter notes, continuous time, the
// last bar line). A value holds from its point to the next point (VST3 draws
// a line between points; ORBLEN smooths every change over 15 ms anyway).
// The host's output lists go with the last piece only.
//
// Audio thread; allocation-free: fixed tables. A block with more points or
// events than they hold, or more buses or channels, goes to the framework
// whole, as the framework would take it.
#include <array>
#include <cstdint>

#include "foundation/com_class.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

namespace orblen::vst3 {

VASK_COM_CLASS_BEGIN

class BlockSegments {
public:
    static constexpr Steinberg::int32 kMaxPoints = 2048;
    static constexpr Steinberg::int32 kMaxEvents = 1024;
    static constexpr Steinberg::int32 kMaxBuses = 4;
    static constexpr Steinberg::int32 kMaxChannels = 2;

    BlockSegments();
    BlockSegments(const BlockSegments&) = delete;
    BlockSegments& operator=(const BlockSegments&) = delete;

    // Runs `data` (its lists already behind guards) through `framework`,
    // cut at its parameter points. The framework's result for the last
    // piece, or for the first piece it did not take.
    Steinberg::tresult process(Steinberg::Vst::ProcessData& data, Steinberg::Vst::IAudioProcessor& framework) noexcept;

    // The pieces of the last block (1 when it went whole).
    Steinberg::int32 lastPieceCount() const noexcept { return lastPieces_; }

private:
    struct Point {
        Steinberg::int32 offset;
        Steinberg::int32 queue;
        Steinberg::int32 index;
        Steinberg::Vst::ParamID id;
        Steinberg::Vst::ParamValue value;
    };
    struct HeldEvent {
        Steinberg::Vst::Event event;
        Steinberg::int32 order;
    };

    // One point of a piece, as a queue of one point at offset 0.
    class PieceQueue final : public Steinberg::Vst::IParamValueQueue {
    public:
        Steinberg::Vst::ParamID id = 0;
        Steinberg::Vst::ParamValue value = 0;
        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return 1; }
        Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                               Steinberg::Vst::ParamValue& v) override;
        Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32, Steinberg::Vst::ParamValue, Steinberg::int32&) override {
            return Steinberg::kResultFalse;
        }
        Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override;
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
    };
    // The points of one piece.
    class PieceChanges final : public Steinberg::Vst::IParameterChanges {
    public:
        std::array<PieceQueue, kMaxPoints> queues;
        Steinberg::int32 count = 0;
        Steinberg::int32 PLUGIN_API getParameterCount() override { return count; }
        Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override {
            return index >= 0 && index < count ? &queues[static_cast<std::size_t>(index)] : nullptr;
        }
        Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID&,
                                                                      Steinberg::int32& index) override {
            index = -1;
            return nullptr;
        }
        Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override;
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
    };
    // The events of one piece, offsets from its start.
    class PieceEvents final : public Steinberg::Vst::IEventList {
    public:
        const HeldEvent* first = nullptr;
        Steinberg::int32 count = 0;
        Steinberg::int32 start = 0;
        Steinberg::int32 PLUGIN_API getEventCount() override { return count; }
        Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) override;
        Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event&) override { return Steinberg::kResultFalse; }
        Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override;
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
    };

    // Reads the host's points (offsets within the block); false when they
    // do not fit the table.
    bool collectPoints(Steinberg::Vst::ProcessData& data) noexcept;
    bool collectEvents(Steinberg::Vst::ProcessData& data) noexcept;
    // The buses of a piece starting at `start`; false for more buses or
    // channels than the tables hold.
    bool aimBuses(const Steinberg::Vst::ProcessData& data, Steinberg::int32 start) noexcept;
    static void moveContext(Steinberg::Vst::ProcessContext& context, Steinberg::int32 samples) noexcept;

    std::array<Point, kMaxPoints> points_{};
    Steinberg::int32 pointCount_ = 0;
    std::array<HeldEvent, kMaxEvents> events_{};
    Steinberg::int32 eventCount_ = 0;
    PieceChanges changes_;
    PieceEvents pieceEvents_;
    std::array<Steinberg::Vst::AudioBusBuffers, kMaxBuses> inputs_{};
    std::array<Steinberg::Vst::AudioBusBuffers, kMaxBuses> outputs_{};
    std::array<std::array<void*, kMaxChannels>, kMaxBuses> inputChannels_{};
    std::array<std::array<void*, kMaxChannels>, kMaxBuses> outputChannels_{};
    Steinberg::Vst::ProcessContext context_{};
    Steinberg::int32 lastPieces_ = 1;
};

VASK_COM_CLASS_END

}  // namespace orblen::vst3
