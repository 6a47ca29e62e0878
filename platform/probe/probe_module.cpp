// The probe's module: a stereo pass-through processor and a controller with
// one parameter, "Clicks", which the editor moves on every click so that a
// host-side check can tell that the click arrived. Test-only.
#include "foundation/com_class.h"
#include "foundation/factory.h"
#include "foundation/module_entry.h"
#include "platform/probe/probe_view.h"

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace vask::platform::probe {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Controller class ID that getControllerClassId hands to the host. Descriptor below registers the
// controller class with the same four words, which is how the host pairs this processor with its
// controller.
const TUID kControllerId = INLINE_UID(0x5641534B, 0x43414E56, 0x50524F42, 0x45000002);
// Four-byte tag at the start of every state record. readState rejects any stream whose first four
// bytes differ, and writeState always writes it first.
constexpr char kStateMagic[4] = {'C', 'P', 'R', 'B'};

// Compares two interface IDs by value; queryInterface in both classes uses it to match the IDs it
// answers.
bool sameIid(const TUID a, const TUID b) { return FUnknownPrivate::iidEqual(a, b); }

// ID of the only parameter. process, the controller's parameter methods and reportClicks all use
// it, so they must agree on this one value.
constexpr ParamID kClicksId = 1;
// 4 tag bytes plus 8 bytes of the double gives 12.
constexpr int32 kStateSize = 12;  // "CPRB", then the normalized Clicks value as a little-endian double

// Reads a whole state; false (and nothing written) unless it is exactly one valid record.
bool readState(IBStream* stream, double& value) {
    if (!stream) return false;
    // The buffer is one byte longer than a record. A stream holding trailing data then yields 13
    // bytes and fails the size test below, so only an exact record is accepted.
    unsigned char bytes[kStateSize + 1] = {};
    int32 got = 0;
    // A short stream (say 8 bytes) or a failed read also returns false, with `value` untouched.
    if (stream->read(bytes, kStateSize + 1, &got) != kResultOk || got != kStateSize) return false;
    if (std::memcmp(bytes, kStateMagic, 4) != 0) return false;
    std::uint64_t bits = 0;
    // Bytes 4 to 11 are assembled least significant first, so the decoded bits do not depend on
    // the machine's byte order.
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(bytes[4 + i]) << (8 * i);
    double v;
    // memcpy moves the 64 bits into a double without any conversion of the value.
    std::memcpy(&v, &bits, sizeof v);
    // The negated range test also rejects NaN, because every comparison with NaN is false. A
    // record holding 1.5 fails here too.
    if (!(v >= 0.0 && v <= 1.0)) return false;
    value = v;
    return true;
}

// Mirror of readState: the tag, then the double's bits least significant byte first. True only
// when the stream takes all 12 bytes; a partial write counts as failure.
bool writeState(IBStream* stream, double value) {
    if (!stream) return false;
    unsigned char bytes[kStateSize];
    std::memcpy(bytes, kStateMagic, 4);
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Shifting by 8*i emits the low byte first, matching the decode loop in readState.
    for (int i = 0; i < 8; ++i) bytes[4 + i] = static_cast<unsigned char>(bits >> (8 * i));
    int32 written = 0;
    return stream->write(bytes, kStateSize, &written) == kResultOk && written == kStateSize;
}

}  // namespace

VASK_COM_CLASS_BEGIN
class Processor final : public IComponent, public IAudioProcessor {
public:
    // Starts with one reference (refs_ is 1); the release that brings the count to zero deletes
    // the object.
    Processor() = default;

    // Answers IComponent, IPluginBase and FUnknown through the IComponent base, and
    // IAudioProcessor through its own base. Every success adds a reference the caller must
    // release.
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        // IPluginBase and FUnknown go through the IComponent pointer, so identity queries always
        // give the same pointer.
        if (sameIid(iid, IComponent::iid) || sameIid(iid, IPluginBase::iid) || sameIid(iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<IComponent*>(this);
            return kResultOk;
        }
        if (sameIid(iid, IAudioProcessor::iid)) {
            addRef();
            *obj = static_cast<IAudioProcessor*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        // For an unknown ID, *obj is cleared before returning.
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs_; }
    // Returns the count after decrementing; the object is gone once this returns 0.
    uint32 PLUGIN_API release() override {
        const uint32 n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    tresult PLUGIN_API initialize(FUnknown*) override { return kResultOk; }
    tresult PLUGIN_API terminate() override { return kResultOk; }
    // Copies the 16-byte controller ID into the caller's buffer.
    tresult PLUGIN_API getControllerClassId(TUID classId) override {
        if (!classId) return kInvalidArgument;
        std::memcpy(classId, kControllerId, sizeof(TUID));
        return kResultOk;
    }
    tresult PLUGIN_API setIoMode(IoMode) override { return kResultOk; }
    // One audio bus in each direction and no event buses, whatever the direction asked.
    int32 PLUGIN_API getBusCount(MediaType type, BusDirection) override { return type == kAudio ? 1 : 0; }
    // Only audio bus 0 exists. The struct is zeroed first, so every field not set below reads as
    // zero.
    tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override {
        if (type != kAudio || index != 0) return kInvalidArgument;
        std::memset(&bus, 0, sizeof bus);
        bus.mediaType = kAudio;
        bus.direction = dir;
        bus.channelCount = 2;
        const char16_t* name = dir == kInput ? u"Input" : u"Output";
        // Copies up to the terminator or 127 characters. The memset above leaves the remaining
        // slots zero, so "Input" (5 characters) ends terminated.
        for (int i = 0; name[i] && i < 127; ++i) bus.name[i] = name[i];
        bus.busType = kMain;
        bus.flags = BusInfo::kDefaultActive;
        return kResultOk;
    }
    tresult PLUGIN_API getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    // Accepts only audio bus 0 and keeps no activation state.
    tresult PLUGIN_API activateBus(MediaType type, BusDirection, int32 index, TBool) override {
        return type == kAudio && index == 0 ? kResultOk : kInvalidArgument;
    }
    tresult PLUGIN_API setActive(TBool) override { return kResultOk; }
    // Loads Clicks from a record written by getState. A malformed record returns kResultFalse and
    // leaves clicks_ as it was.
    tresult PLUGIN_API setState(IBStream* state) override {
        if (!state) return kInvalidArgument;
        double value = 0;
        if (!readState(state, value)) return kResultFalse;
        // clicks_ is atomic because both this call and process store into it.
        clicks_.store(value);
        return kResultOk;
    }
    // Writes the current Clicks value as one 12-byte record.
    tresult PLUGIN_API getState(IBStream* state) override {
        if (!state) return kInvalidArgument;
        return writeState(state, clicks_.load()) ? kResultOk : kResultFalse;
    }

    // Only one stereo input with one stereo output is accepted. Anything else, including null
    // arrays, returns kResultFalse.
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs, int32 numOuts) override {
        if (numIns != 1 || numOuts != 1 || !inputs || !outputs) return kResultFalse;
        return inputs[0] == SpeakerArr::kStereo && outputs[0] == SpeakerArr::kStereo ? kResultTrue : kResultFalse;
    }
    tresult PLUGIN_API getBusArrangement(BusDirection, int32 index, SpeakerArrangement& arr) override {
        if (index != 0) return kInvalidArgument;
        arr = SpeakerArr::kStereo;
        return kResultOk;
    }
    // 32-bit float processing only; setupProcessing refuses the other sample size the same way.
    tresult PLUGIN_API canProcessSampleSize(int32 size) override { return size == kSample32 ? kResultTrue : kResultFalse; }
    uint32 PLUGIN_API getLatencySamples() override { return 0; }
    tresult PLUGIN_API setupProcessing(ProcessSetup& setup) override {
        return setup.symbolicSampleSize == kSample32 ? kResultOk : kResultFalse;
    }
    tresult PLUGIN_API setProcessing(TBool) override { return kResultOk; }
    // First takes the final Clicks value from the incoming parameter changes, then copies input
    // audio to output channel by channel.
    tresult PLUGIN_API process(ProcessData& data) override {
        if (IParameterChanges* changes = data.inputParameterChanges) {
            for (int32 i = 0, n = changes->getParameterCount(); i < n; ++i) {
                IParamValueQueue* queue = changes->getParameterData(i);
                // Skips other parameters' queues and empty queues.
                if (!queue || queue->getParameterId() != kClicksId || queue->getPointCount() <= 0) continue;
                int32 offset = 0;
                ParamValue value = 0;
                // Only the queue's last point is read: the value at the end of the block. Values
                // outside 0..1 are ignored.
                if (queue->getPoint(queue->getPointCount() - 1, offset, value) == kResultOk && value >= 0 && value <= 1)
                    clicks_.store(value);
            }
        }
        // A call with no samples or no output bus ends here, after the parameter changes have been
        // taken.
        if (data.numSamples <= 0 || data.numOutputs < 1 || !data.outputs) return kResultOk;
        AudioBusBuffers& out = data.outputs[0];
        // The input bus may be absent; in that case every output channel is zeroed below.
        const AudioBusBuffers* in = data.numInputs > 0 && data.inputs ? &data.inputs[0] : nullptr;
        if (!out.channelBuffers32) return kResultOk;
        for (int32 c = 0; c < out.numChannels; ++c) {
            float* dst = out.channelBuffers32[c];
            if (!dst) continue;
            // An output channel beyond the input's channel count gets no source and is silenced.
            const float* src = in && in->channelBuffers32 && c < in->numChannels ? in->channelBuffers32[c] : nullptr;
            if (src) {
                // When the host processes in place, source and destination are the same buffer and
                // nothing is copied. memmove also handles overlapping buffers.
                if (src != dst) std::memmove(dst, src, sizeof(float) * static_cast<std::size_t>(data.numSamples));
            } else {
                std::memset(dst, 0, sizeof(float) * static_cast<std::size_t>(data.numSamples));
            }
        }
        // Silence flags follow the input. With no input, all bits are set, marking every channel
        // silent.
        out.silenceFlags = in ? in->silenceFlags : ~uint64(0);
        return kResultOk;
    }
    uint32 PLUGIN_API getTailSamples() override { return 0; }

private:
    // The destructor is private, so only release can delete.
    ~Processor() = default;
    std::atomic<uint32> refs_{1};
    // Normalized Clicks value; every path that stores into it keeps it within 0..1.
    std::atomic<double> clicks_{0.0};
};

// Edit controller exposing the single Clicks parameter. It holds one reference on the host's
// component handler, and each editor view it creates reports clicks back through reportClicks.
class Controller final : public IEditController {
public:
    Controller() = default;

    // Answers IEditController, IPluginBase and FUnknown through one pointer, adding a reference on
    // each success.
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        if (sameIid(iid, IEditController::iid) || sameIid(iid, IPluginBase::iid) || sameIid(iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<IEditController*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs_; }
    // Only the first fall to 0 destroys: the destructor releases the host's
    // handler, and a host that takes and drops a reference on the controller
    // from there brings the count back to 0 on an object already going.
    uint32 PLUGIN_API release() override {
        const uint32 n = --refs_;
        // exchange reads and sets the flag in one atomic step, so only one caller can ever reach
        // delete.
        if (n == 0 && !destructionBegun_.exchange(true)) delete this;
        return n;
    }

    tresult PLUGIN_API initialize(FUnknown*) override { return kResultOk; }
    // Drops the handler so that no host object stays referenced after terminate.
    tresult PLUGIN_API terminate() override {
        setComponentHandler(nullptr);
        return kResultOk;
    }
    // Reads the processor's state record with the same readState, so the editor shows the value
    // the processor restored. On failure clicks_ is unchanged.
    tresult PLUGIN_API setComponentState(IBStream* state) override {
        double value = 0;
        if (!readState(state, value)) return kResultFalse;
        clicks_ = value;
        return kResultOk;
    }
    // The controller keeps no state of its own; Clicks lives in the component state.
    tresult PLUGIN_API setState(IBStream*) override { return kResultOk; }
    tresult PLUGIN_API getState(IBStream*) override { return kResultOk; }
    int32 PLUGIN_API getParameterCount() override { return 1; }
    // Only index 0 exists. After the memset, every field not set below is zero.
    tresult PLUGIN_API getParameterInfo(int32 index, ParameterInfo& info) override {
        if (index != 0) return kInvalidArgument;
        std::memset(&info, 0, sizeof info);
        info.id = kClicksId;
        const char16_t title[] = u"Clicks";
        // "Clicks" goes into both title and shortTitle; its terminator is already there from the
        // memset.
        for (int i = 0; title[i]; ++i) info.title[i] = info.shortTitle[i] = title[i];
        // A step count of 0 marks the parameter as continuous.
        info.stepCount = 0;
        info.defaultNormalizedValue = 0;
        info.flags = ParameterInfo::kCanAutomate;
        return kResultOk;
    }
    tresult PLUGIN_API getParamStringByValue(ParamID id, ParamValue value, String128 text) override {
        if (id != kClicksId || !text) return kInvalidArgument;
        // Shows the plain click count, rounded to nearest. For example, 0.07 becomes 7.000…1 +
        // 0.5, which truncates to 7.
        const std::string s = std::to_string(static_cast<int>(value * kMaxClicks + 0.5));
        std::size_t i = 0;
        // At most 127 characters plus the terminator fit in a String128. The digits are ASCII, so
        // each char maps straight to a char16.
        for (; i < s.size() && i < 127; ++i) text[i] = static_cast<char16_t>(s[i]);
        text[i] = 0;
        return kResultOk;
    }
    // Text entry is not parsed.
    tresult PLUGIN_API getParamValueByString(ParamID, TChar*, ParamValue&) override { return kResultFalse; }
    // Plain value = normalized × 100, so 0.25 maps to 25 and back.
    ParamValue PLUGIN_API normalizedParamToPlain(ParamID, ParamValue v) override { return v * kMaxClicks; }
    ParamValue PLUGIN_API plainParamToNormalized(ParamID, ParamValue v) override { return v / kMaxClicks; }
    // Any other ID reads as 0.
    ParamValue PLUGIN_API getParamNormalized(ParamID id) override { return id == kClicksId ? clicks_ : 0; }
    tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) override {
        // Values outside 0..1, and NaN, are rejected.
        if (id != kClicksId || !(value >= 0 && value <= 1)) return kInvalidArgument;
        clicks_ = value;
        return kResultOk;
    }
    tresult PLUGIN_API setComponentHandler(IComponentHandler* handler) override {
        // Nothing would give a new handler back once destruction has begun.
        if (handler && destructionBegun_) return kResultFalse;
        // The new handler is referenced before the swap, so it is held for as long as handler_
        // points to it.
        if (handler) handler->addRef();
        // The old handler is released after the new one is in place: its
        // release may call back into the controller.
        if (IComponentHandler* old = std::exchange(handler_, handler)) old->release();
        // Passing null releases the current handler and leaves handler_ null.
        return kResultOk;
    }
    // The editor counted a click: one edit gesture on "Clicks".
    void reportClicks(int clicks) {
        // The count is capped at 100 and divided by a double, so 3 clicks give 0.03 and 250 clicks
        // give 1.0.
        const ParamValue value = std::min(clicks, static_cast<int>(kMaxClicks)) / kMaxClicks;
        clicks_ = value;
        // With no handler, before the host sets one or after terminate, the value is only stored
        // locally.
        if (!handler_) return;
        // A local copy with its own reference keeps the handler alive through the three calls,
        // even if setComponentHandler swaps handler_ meanwhile.
        IComponentHandler* handler = handler_;
        handler->addRef();
        // begin, perform, end in this order form one edit gesture, so the host records one change
        // per click.
        handler->beginEdit(kClicksId);
        handler->performEdit(kClicksId, value);
        handler->endEdit(kClicksId);
        handler->release();
    }
    IPlugView* PLUGIN_API createView(FIDString name) override {
        // Only the editor view type is made, and none once destruction has begun.
        if (!name || std::strcmp(name, ViewType::kEditor) != 0 || destructionBegun_) return nullptr;
        try {
            // The reference is taken before allocation; if construction throws, the catch below
            // gives it back.
            addRef();
            // The callback holds a raw `this`. The reference taken above keeps the controller
            // alive as long as the view.
            auto* view = new ProbeView([this](int clicks) { reportClicks(clicks); });
            // The view keeps the controller alive through this reference.
            view->onDestroy = [this] { release(); };
            return view;
        } catch (...) {
            // Balances the addRef taken before the failed construction.
            release();
            return nullptr;
        }
    }

private:
    // Dropping the handler here is what may re-enter release; see the comment on release.
    ~Controller() { setComponentHandler(nullptr); }
    // Click count that maps to 1.0, so each click adds 0.01 to the normalized value.
    static constexpr double kMaxClicks = 100.0;
    std::atomic<uint32> refs_{1};
    // Set by the release that first reaches zero. createView and setComponentHandler refuse new
    // work once it is set.
    std::atomic<bool> destructionBegun_{false};
    // Holds one reference taken in setComponentHandler, or null.
    IComponentHandler* handler_ = nullptr;
    // Normalized Clicks, kept within 0..1 by every store.
    ParamValue clicks_ = 0;
};
VASK_COM_CLASS_END

struct Descriptor {
    static constexpr const char* vendor = "Vaskaudio (test probe)";
    static constexpr const char* url = "";
    static constexpr const char* email = "";
    // Marks the factory's strings as Unicode.
    static constexpr int32 flags = PFactoryInfo::kUnicode;
    // Audio-effect class for Processor; several instances may exist at once.
    static constexpr foundation::ClassDescription processorClass{
        INLINE_UID(0x5641534B, 0x43414E56, 0x50524F42, 0x45000001), kVstAudioEffectClass, "canvas-probe", PClassInfo::kManyInstances,
        kDistributable, "Fx", "Vaskaudio (test probe)", "0.5.0", kVstVersionString};
    // The controller class; its ID must stay equal to kControllerId.
    static constexpr foundation::ClassDescription controllerClass{
        INLINE_UID(0x5641534B, 0x43414E56, 0x50524F42, 0x45000002), kVstComponentControllerClass, "canvas-probe Controller",
        PClassInfo::kManyInstances, 0, "", "Vaskaudio (test probe)", "0.5.0", kVstVersionString};
};

using ModuleFactory = foundation::Factory<Descriptor, Processor, Controller>;

}  // namespace vask::platform::probe

VASK_DEFINE_MODULE_ENTRY_POINTS(vask::platform::probe::ModuleFactory)
