#pragma once
// The host's parameter changes and event lists of one `process` call
// behind guards: a host object whose method throws answers as a failed
// call instead (no count, no queue, no point, an event or point not
// added), so a C++ exception from a host's list never passes through the
// plug-in's audio code, which reads these lists from noexcept functions
// and must never let an exception out of `process`. Every reader already
// handles failed calls and missing queues.
//
// Audio thread; allocation-free. One instance per list a processor reads
// or writes, kept as a member and re-aimed at the host's list each block
// with `wrap` (null stays null). A queue handed out stays valid until the
// next `wrap`; queues past `kQueueSlots` are not handed out (readers skip
// a null queue).
#include <array>

#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace vask::foundation {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class GuardedValueQueue final : public Steinberg::Vst::IParamValueQueue {
public:
    void aim(Steinberg::Vst::IParamValueQueue* host) noexcept { host_ = host; }

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override {
        try {
            return host_->getParameterId();
        } catch (...) {
            return Steinberg::Vst::kNoParamId;
        }
    }
    Steinberg::int32 PLUGIN_API getPointCount() override {
        try {
            return host_->getPointCount();
        } catch (...) {
            return 0;
        }
    }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                           Steinberg::Vst::ParamValue& value) override {
        try {
            return host_->getPoint(index, sampleOffset, value);
        } catch (...) {
            return Steinberg::kInternalError;
        }
    }
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                           Steinberg::int32& index) override {
        try {
            return host_->addPoint(sampleOffset, value, index);
        } catch (...) {
            return Steinberg::kInternalError;
        }
    }
    // Lives as long as the processor that owns it; never handed to the host.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
        if (obj) *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    Steinberg::Vst::IParamValueQueue* host_ = nullptr;
};

class GuardedParameterChanges final : public Steinberg::Vst::IParameterChanges {
public:
    static constexpr Steinberg::int32 kQueueSlots = 2048;

    Steinberg::Vst::IParameterChanges* wrap(Steinberg::Vst::IParameterChanges* host) noexcept {
        host_ = host;
        return host ? this : nullptr;
    }

    Steinberg::int32 PLUGIN_API getParameterCount() override {
        try {
            return host_->getParameterCount();
        } catch (...) {
            return 0;
        }
    }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override {
        Steinberg::Vst::IParamValueQueue* queue = nullptr;
        try {
            queue = host_->getParameterData(index);
        } catch (...) {
            return nullptr;
        }
        return slot(index, queue);
    }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                   Steinberg::int32& index) override {
        Steinberg::Vst::IParamValueQueue* queue = nullptr;
        try {
            queue = host_->addParameterData(id, index);
        } catch (...) {
            return nullptr;
        }
        return slot(index, queue);
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
        if (obj) *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    Steinberg::Vst::IParamValueQueue* slot(Steinberg::int32 index, Steinberg::Vst::IParamValueQueue* queue) noexcept {
        if (!queue || index < 0 || index >= kQueueSlots) return nullptr;
        GuardedValueQueue& s = slots_[static_cast<std::size_t>(index)];
        s.aim(queue);
        return &s;
    }

    Steinberg::Vst::IParameterChanges* host_ = nullptr;
    std::array<GuardedValueQueue, kQueueSlots> slots_{};
};

class GuardedEventList final : public Steinberg::Vst::IEventList {
public:
    Steinberg::Vst::IEventList* wrap(Steinberg::Vst::IEventList* host) noexcept {
        host_ = host;
        return host ? this : nullptr;
    }

    Steinberg::int32 PLUGIN_API getEventCount() override {
        try {
            return host_->getEventCount();
        } catch (...) {
            return 0;
        }
    }
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) override {
        try {
            return host_->getEvent(index, e);
        } catch (...) {
            return Steinberg::kInternalError;
        }
    }
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event& e) override {
        try {
            return host_->addEvent(e);
        } catch (...) {
            return Steinberg::kInternalError;
        }
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
        if (obj) *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    Steinberg::Vst::IEventList* host_ = nullptr;
};

// The three lists of a block, re-aimed together.
struct GuardedHostLists {
    GuardedParameterChanges input;
    GuardedParameterChanges output;
    GuardedEventList events;
    GuardedEventList outputEvents;
};

#pragma GCC diagnostic pop

}  // namespace vask::foundation
