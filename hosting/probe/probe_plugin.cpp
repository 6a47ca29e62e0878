/*
 * Implements the probe plug-in's audio processor and edit controller, objects a host drives
 * through the VST3 interfaces. The processor keeps normalized values in values_, applies each
 * block's input parameter points (ramping Gain and Side Mix between them), and writes one output
 * from a main and a side input, or silence, or transport positions, adding note-on velocities. The
 * controller mirrors the same values for text conversion and reports user edits to the component
 * handler. Both sides share the fixed record of writeState and readState, so the component's
 * getState bytes can go to setComponentState. Lifecycle order is enforced: setupProcessing before
 * setActive, setActive before setProcessing and process, and terminate only while inactive.
 */
#include "hosting/probe/probe_plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "foundation/vst_strings.h"
#include "hosting/probe/probe_view.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstevents.h"

namespace vask::hosting::probe {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Instance counts read by liveInstances, raised in each constructor and lowered in each
// destructor, so a test can see whether a host released every object it created.
std::atomic<int> liveProcessors{0};
std::atomic<int> liveControllers{0};

constexpr std::uint32_t kStateMagic = 0x42525048;  // "HPRB" little-endian
// Exact length readState accepts: a 12-byte header of magic, version and count, followed by
// kParameterCount values of 8 bytes each.
constexpr std::size_t kStateSize = 44;
// Tags the controller's own 12-byte record; with its different magic and size, neither setState
// accepts the other side's bytes.
constexpr std::uint32_t kControllerMagic = 0x43525048;  // "HPRC"

// Little-endian whatever the machine: 0x01020304 is appended as 04 03 02 01, and getU32 reads the
// same layout back.
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint32_t getU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Reads up to `max` bytes to the end of the stream (short reads allowed).
bool readAll(IBStream* stream, std::vector<std::uint8_t>& out, std::size_t max) {
    if (!stream) return false;
    out.clear();
    std::uint8_t buffer[64];
    for (;;) {
        int32 got = 0;
        if (stream->read(buffer, sizeof(buffer), &got) != kResultOk) return false;
        // A zero-byte read marks the end of the stream, so a stream that returns fewer than 64
        // bytes per read still completes.
        if (got <= 0) return true;
        // A stream longer than max fails rather than growing the buffer; with max 64 for the
        // 12-byte controller record, a 65th byte is refused.
        if (out.size() + static_cast<std::size_t>(got) > max) return false;
        out.insert(out.end(), buffer, buffer + got);
    }
}

// Succeeds only when the stream reports every byte written; a partial write counts as failure.
bool writeAll(IBStream* stream, const std::vector<std::uint8_t>& bytes) {
    if (!stream) return false;
    int32 written = 0;
    if (stream->write(const_cast<std::uint8_t*>(bytes.data()), static_cast<int32>(bytes.size()), &written) !=
        kResultOk)
        return false;
    return written == static_cast<int32>(bytes.size());
}

// Gets an IMessage through the host's IHostApplication::createInstance; returns null when the
// context is null, is not a host application, or creation fails.
IPtr<IMessage> makeMessage(FUnknown* host, const char* id) {
    IHostApplication* app = nullptr;
    if (!host || host->queryInterface(IHostApplication::iid, reinterpret_cast<void**>(&app)) != kResultOk || !app)
        return nullptr;
    void* obj = nullptr;
    TUID cid;
    // IMessage's interface ID serves as both the class and the interface to create.
    std::memcpy(cid, IMessage::iid.toTUID(), sizeof(TUID));
    TUID iid;
    std::memcpy(iid, IMessage::iid.toTUID(), sizeof(TUID));
    tresult r = app->createInstance(cid, iid, &obj);
    // queryInterface added a reference to app, given back as soon as the message has been
    // requested.
    app->release();
    if (r != kResultOk || !obj) return nullptr;
    // owned() adopts the reference createInstance returned instead of adding another.
    auto message = owned(static_cast<IMessage*>(obj));
    message->setMessageID(id);
    return message;
}

// Mode display names indexed by modeOf; getParamValueByString maps entry m back to m / 2, so
// "Mute" gives 0.5.
const char* const kModeNames[] = {"Pass", "Mute", "Transport"};

}  // namespace

// A function-local static gives each ID one fixed storage, so the returned reference stays valid
// for the module's life.
const TUID& processorCid() {
    static const TUID cid = INLINE_UID(0x7A11C0DE, 0x50524F42, 0x45000000, 0x00000001);
    return cid;
}

const TUID& controllerCid() {
    static const TUID cid = INLINE_UID(0x7A11C0DE, 0x50524F42, 0x45000000, 0x00000002);
    return cid;
}

// Lays the record out as magic, version 1, parameter count, then each value's bit pattern as 8
// little-endian bytes, so the bytes do not depend on the machine's byte order.
std::vector<std::uint8_t> writeState(const std::array<double, kParameterCount>& values) {
    std::vector<std::uint8_t> out;
    out.reserve(kStateSize);
    putU32(out, kStateMagic);
    putU32(out, 1);
    putU32(out, kParameterCount);
    for (double v : values) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    return out;
}

// Accepts only a record of exactly kStateSize bytes (read with a 4096-byte cap) whose header
// matches and whose values are all finite and within 0..1; any failure yields nothing, so callers
// keep their current values.
std::optional<std::array<double, kParameterCount>> readState(IBStream* stream) {
    std::vector<std::uint8_t> bytes;
    if (!readAll(stream, bytes, 4096) || bytes.size() != kStateSize) return std::nullopt;
    if (getU32(bytes.data()) != kStateMagic || getU32(bytes.data() + 4) != 1 ||
        getU32(bytes.data() + 8) != kParameterCount)
        return std::nullopt;
    std::array<double, kParameterCount> values{};
    for (int i = 0; i < kParameterCount; ++i) {
        std::uint64_t bits = 0;
        // Value i starts at byte 12 + 8 * i, just after the header; value 2, for example, fills
        // bytes 28 to 35.
        for (int b = 0; b < 8; ++b) bits |= std::uint64_t(bytes[12 + 8 * i + b]) << (8 * b);
        double v;
        std::memcpy(&v, &bits, 8);
        if (!std::isfinite(v) || v < 0.0 || v > 1.0) return std::nullopt;
        values[static_cast<std::size_t>(i)] = v;
    }
    return values;
}

// ---------------------------------------------------------------- Processor

Processor::Processor() { ++liveProcessors; }
// The peer is taken out before it is released: its release may call back
// (disconnect), and finds nothing to release twice.
Processor::~Processor() {
    if (IConnectionPoint* peer = std::exchange(peer_, nullptr)) peer->release();
    --liveProcessors;
}
int Processor::liveInstances() { return liveProcessors.load(); }

// A second initialize is refused until terminate; the context is kept for makeMessage.
tresult PLUGIN_API Processor::initialize(FUnknown* context) {
    if (initialized_) return kResultFalse;
    hostContext_ = context;
    initialized_ = true;
    return kResultOk;
}

tresult PLUGIN_API Processor::terminate() {
    // Refused while active, so a host must deactivate first.
    if (active_) return kResultFalse;
    hostContext_ = nullptr;
    initialized_ = false;
    return kResultOk;
}

// Names the controller class for a host that creates the controller separately from the factory.
tresult PLUGIN_API Processor::getControllerClassId(TUID classId) {
    if (!classId) return kInvalidArgument;
    std::memcpy(classId, controllerCid(), sizeof(TUID));
    return kResultOk;
}

// Two audio inputs (main and side), one audio output and one event input; every other type or
// direction has none.
int32 PLUGIN_API Processor::getBusCount(MediaType type, BusDirection dir) {
    if (type == kAudio) return dir == kInput ? 2 : 1;
    if (type == kEvent) return dir == kInput ? 1 : 0;
    return 0;
}

// The bus is cleared first, so an invalid index still leaves a zeroed BusInfo beside
// kInvalidArgument. Audio channel counts follow the last accepted setBusArrangements; the note bus
// reports 16 channels and is the only one not active by default.
tresult PLUGIN_API Processor::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) {
    bus = BusInfo{};
    bus.mediaType = type;
    bus.direction = dir;
    const char* name = nullptr;
    if (type == kAudio && dir == kInput && index == 0) {
        name = "Input";
        bus.busType = kMain;
        bus.channelCount = mainChannels_;
        bus.flags = BusInfo::kDefaultActive;
    } else if (type == kAudio && dir == kInput && index == 1) {
        name = "Side";
        bus.busType = kAux;
        bus.channelCount = sideChannels_;
        bus.flags = BusInfo::kDefaultActive;
    } else if (type == kAudio && dir == kOutput && index == 0) {
        name = "Output";
        bus.busType = kMain;
        bus.channelCount = mainChannels_;
        bus.flags = BusInfo::kDefaultActive;
    } else if (type == kEvent && dir == kInput && index == 0) {
        name = "Notes";
        bus.busType = kMain;
        bus.channelCount = 16;
    } else {
        return kInvalidArgument;
    }
    vask::core::copyToField(reinterpret_cast<char16_t*>(bus.name), 128, name);
    return kResultOk;
}

// Only the side and note buses switch anything, read by process through sideActive_ and
// notesActive_; the main buses accept either state with no effect, and any other bus is an invalid
// argument.
tresult PLUGIN_API Processor::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
    if (type == kAudio && dir == kInput && index == 1) {
        sideActive_ = state != 0;
        return kResultOk;
    }
    if (type == kEvent && dir == kInput && index == 0) {
        notesActive_ = state != 0;
        return kResultOk;
    }
    if (type == kAudio && ((dir == kInput && index == 0) || (dir == kOutput && index == 0))) return kResultOk;
    return kInvalidArgument;
}

tresult PLUGIN_API Processor::setActive(TBool state) {
    // Activation needs initialize and a successful setupProcessing (maxBlock_ above zero);
    // deactivation is always accepted.
    if (state && (!initialized_ || maxBlock_ <= 0)) return kNotInitialized;
    active_ = state != 0;
    return kResultOk;
}

tresult PLUGIN_API Processor::setState(IBStream* state) {
#ifdef VASK_PROBE_FAULTY
    // Deliberate fault for testing the checkers: the first value is taken
    // before the record is validated.
    std::vector<std::uint8_t> head(20);
    int32 got = 0;
    if (state && state->read(head.data(), 20, &got) == kResultOk && got == 20) {
        std::uint64_t bits = 0;
        for (int b = 0; b < 8; ++b) bits |= std::uint64_t(head[12 + b]) << (8 * b);
        double v;
        std::memcpy(&v, &bits, 8);
        values_[0] = v;
    }
    if (state) state->seek(0, IBStream::kIBSeekSet, nullptr);
#endif
    auto values = readState(state);
    // A rejected record leaves values_ untouched and returns kResultFalse.
    if (!values) return kResultFalse;
    values_ = *values;
    return kResultOk;
}

tresult PLUGIN_API Processor::getState(IBStream* state) {
    // Writes the current values as the shared record, the form the controller's setComponentState
    // reads.
    return writeAll(state, writeState(values_)) ? kResultOk : kResultFalse;
}

tresult PLUGIN_API Processor::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                 SpeakerArrangement* outputs, int32 numOuts) {
    // Needs exactly two inputs and one output on an inactive processor. The main input must equal
    // the output and be mono or stereo; the side may be empty, mono or stereo. Stereo main with
    // mono side gives 2 main and 1 side channel.
    if (active_ || !inputs || !outputs || numIns != 2 || numOuts != 1) return kResultFalse;
    auto channels = [](SpeakerArrangement a) { return SpeakerArr::getChannelCount(a); };
    auto mainOk = inputs[0] == outputs[0] && (inputs[0] == SpeakerArr::kMono || inputs[0] == SpeakerArr::kStereo);
    auto sideOk = inputs[1] == SpeakerArr::kEmpty || inputs[1] == SpeakerArr::kMono || inputs[1] == SpeakerArr::kStereo;
    if (!mainOk || !sideOk) return kResultFalse;
    mainChannels_ = channels(inputs[0]);
    sideChannels_ = channels(inputs[1]);
    return kResultOk;
}

tresult PLUGIN_API Processor::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
    // Maps back from the stored counts: 0 is empty, 1 mono, anything else stereo.
    auto of = [](int32 channels) {
        return channels == 0 ? SpeakerArr::kEmpty : (channels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo);
    };
    if (dir == kInput && index == 0) arr = of(mainChannels_);
    else if (dir == kInput && index == 1) arr = of(sideChannels_);
    else if (dir == kOutput && index == 0) arr = of(mainChannels_);
    else return kInvalidArgument;
    return kResultOk;
}

// Only 32-bit samples; setupProcessing and process refuse any other size as well.
tresult PLUGIN_API Processor::canProcessSampleSize(int32 symbolicSampleSize) {
    return symbolicSampleSize == kSample32 ? kResultOk : kResultFalse;
}

tresult PLUGIN_API Processor::setupProcessing(ProcessSetup& setup) {
    // Setup changes only while inactive; the form !(sampleRate > 0) also rejects a NaN rate.
    if (active_) return kResultFalse;
    if (setup.symbolicSampleSize != kSample32 || setup.maxSamplesPerBlock <= 0 || !(setup.sampleRate > 0))
        return kInvalidArgument;
    sampleRate_ = setup.sampleRate;
    maxBlock_ = setup.maxSamplesPerBlock;
    return kResultOk;
}

tresult PLUGIN_API Processor::setProcessing(TBool state) {
    // Processing can be switched only while active.
    if (!active_) return kNotInitialized;
    processing_ = state != 0;
    return kResultOk;
}

tresult PLUGIN_API Processor::process(ProcessData& data) {
    if (!active_) return kNotInitialized;
    // A block may not exceed the maxSamplesPerBlock given to setupProcessing; process needs only
    // activation, not setProcessing.
    if (data.symbolicSampleSize != kSample32 || data.numSamples < 0 || data.numSamples > maxBlock_)
        return kInvalidArgument;
    ++processCalls_;
    const int32 n = data.numSamples;

    // Parameter points of the block, ordered by offset (arrival breaks ties).
    struct Point {
        int32 offset;
        int index;
        double value;
    };
    // Fixed storage keeps the audio path free of allocation; points past 512 in one block are
    // dropped.
    Point points[512];
    int pointCount = 0;
    if (IParameterChanges* changes = data.inputParameterChanges) {
        int32 queues = changes->getParameterCount();
        for (int32 q = 0; q < queues; ++q) {
            IParamValueQueue* queue = changes->getParameterData(q);
            if (!queue) continue;
            // Queues for IDs unknown to indexOf are skipped.
            int index = indexOf(queue->getParameterId());
            if (index < 0) continue;
            int32 count = queue->getPointCount();
            for (int32 p = 0; p < count && pointCount < 512; ++p) {
                int32 offset = 0;
                ParamValue value = 0;
                if (queue->getPoint(p, offset, value) != kResultOk) continue;
                // Values outside 0..1, and NaN, are skipped; offsets are clamped into 0..n, so an
                // offset of n is applied after the last sample by the final loop.
                if (!(value >= 0.0 && value <= 1.0)) continue;
                points[pointCount++] = {std::clamp<int32>(offset, 0, n), index, value};
            }
        }
    }
    // Insertion sort: stable and allocation-free.
    for (int i = 1; i < pointCount; ++i) {
        // Equal offsets keep arrival order, so when one parameter has two points at the same
        // offset the later one is the value it ends with.
        Point p = points[i];
        int j = i;
        for (; j > 0 && points[j - 1].offset > p.offset; --j) points[j] = points[j - 1];
        points[j] = p;
    }

    // An empty block carries parameter changes alone: every point's value is taken at once and no
    // audio buffers are needed.
    if (n == 0) {
        for (int i = 0; i < pointCount; ++i) values_[static_cast<std::size_t>(points[i].index)] = points[i].value;
        return kResultOk;
    }
    // Audio blocks need a main output with at least one channel array; missing inputs simply read
    // as silence.
    if (data.numOutputs < 1 || !data.outputs || data.outputs[0].numChannels < 1 || !data.outputs[0].channelBuffers32)
        return kInvalidArgument;
    AudioBusBuffers& out = data.outputs[0];
    const AudioBusBuffers* in = data.numInputs >= 1 && data.inputs ? &data.inputs[0] : nullptr;
    // The side input contributes only while its bus is active and it has channels.
    const AudioBusBuffers* side =
        sideActive_ && data.numInputs >= 2 && data.inputs && data.inputs[1].numChannels > 0 ? &data.inputs[1] : nullptr;

    // Note-ons of the block.
    float noteAt[4096];
    bool hasNotes = false;
    // Note-ons are collected only when the block fits the 4096-entry buffer; a larger block, an
    // inactive note bus or no events leave hasNotes false.
    if (n <= 4096) {
        std::fill(noteAt, noteAt + n, 0.f);
        if (notesActive_ && data.inputEvents) {
            int32 count = data.inputEvents->getEventCount();
            for (int32 e = 0; e < count; ++e) {
                Event event{};
                if (data.inputEvents->getEvent(e, event) != kResultOk) continue;
                if (event.type != Event::kNoteOnEvent || event.busIndex != 0) continue;
                if (event.sampleOffset < 0 || event.sampleOffset >= n) continue;
                // Note-ons at the same offset add up: velocities 0.5 and 0.25 give 0.75.
                noteAt[event.sampleOffset] += event.noteOn.velocity;
                hasNotes = true;
            }
        }
    }

    const ProcessContext* context = data.processContext;
    double qnPerSample = 0.0, qnStart = 0.0, barStart = -1.0;
    // Transport values exist only while playing with a valid tempo; otherwise barStart stays -1
    // and Transport mode writes -1. At 120 BPM and 48000 Hz, qnPerSample = 120 / (60 * 48000) =
    // 1/24000 quarter notes per sample.
    if (context && (context->state & ProcessContext::kPlaying) && (context->state & ProcessContext::kTempoValid)) {
        qnPerSample = context->tempo / (60.0 * context->sampleRate);
        qnStart = context->projectTimeMusic;
        barStart = context->barPositionMusic;
    }

    // As in VST3 a point is the value a parameter reaches at its offset: the
    // continuous parameters (Gain, Side Mix) move there in a straight line
    // from the previous point, or from their value at the block start; the
    // stepped ones (Mode, Bypass) switch at the point.
    constexpr int kRamped = 2;
    // Each ramp starts from the value the parameter held when the block began, at offset 0.
    double rampFrom[kRamped] = {values_[0], values_[1]};
    int32 rampFromOffset[kRamped] = {0, 0};
    int next = 0;
    for (int32 i = 0; i < n; ++i) {
        // Applies every point due at or before this sample; for a ramped parameter the next
        // segment starts from it.
        while (next < pointCount && points[next].offset <= i) {
            const Point& p = points[next++];
            values_[static_cast<std::size_t>(p.index)] = p.value;
            if (p.index < kRamped) {
                rampFrom[p.index] = p.value;
                rampFromOffset[p.index] = p.offset;
            }
        }
        // Between points a ramped parameter lies on the line to its next one.
        for (int k = 0; k < kRamped; ++k) {
            // Finds the parameter's first point still ahead; its offset is above i while
            // rampFromOffset is at most i, so the divisor is positive. Gain at 0.5 with a point of
            // 1.0 at offset 4 gives t = 0.5 at sample 2 and a value of 0.75.
            for (int j = next; j < pointCount; ++j) {
                if (points[j].index != k) continue;
                const double t = static_cast<double>(i - rampFromOffset[k]) / (points[j].offset - rampFromOffset[k]);
                values_[static_cast<std::size_t>(k)] = rampFrom[k] + (points[j].value - rampFrom[k]) * t;
                break;
            }
        }
        // Gain maps normalized 0..1 to a factor 0..2, the scale the controller displays; Bypass
        // counts as on from 0.5.
        const double gain = 2.0 * values_[0];
        const double mix = values_[1];
        const int mode = modeOf(values_[2]);
        const bool bypass = values_[3] >= 0.5;
        for (int32 c = 0; c < out.numChannels; ++c) {
            float* o = out.channelBuffers32[c];
            if (!o) continue;
            float x = 0.f;
            if (in && c < in->numChannels && in->channelBuffers32 && in->channelBuffers32[c])
                x = in->channelBuffers32[c][i];
            float s = 0.f;
            if (side && side->channelBuffers32) {
                // A side with fewer channels than the output repeats its last channel, so a mono
                // side feeds both stereo outputs.
                int32 sc = std::min(c, side->numChannels - 1);
                if (side->channelBuffers32[sc]) s = side->channelBuffers32[sc][i];
            }
            // Bypass passes the main input through before any mode applies; Transport writes the
            // quarter-note position to channel 0 and the bar start to every other channel.
            double y;
            if (bypass)
                y = x;
            else if (mode == kMute)
                y = 0.0;
            else if (mode == kTransport)
                y = c == 0 ? (barStart < 0 ? -1.0 : qnStart + qnPerSample * i) : barStart;
            else
                y = x * gain + s * mix;
            // Note velocities are added in every mode except bypass.
            if (hasNotes && !bypass) y += noteAt[i];
            o[i] = static_cast<float>(y);
        }
    }
    // Points left after the last sample, at offset n, still set their parameter, so the next block
    // starts from them.
    for (; next < pointCount; ++next) values_[static_cast<std::size_t>(points[next].index)] = points[next].value;
#ifdef VASK_PROBE_FAULTY
    // Deliberate fault for testing the checkers: blocks of 7 samples go bad.
    if (n == 7 && out.channelBuffers32[0]) out.channelBuffers32[0][0] = std::numeric_limits<float>::quiet_NaN();
#endif
    // The output is always marked as not silent.
    out.silenceFlags = 0;
    return kResultOk;
}

// One peer at a time: a second connect is refused until disconnect, and so is a connect during
// destruction, when nothing would give the added reference back.
tresult PLUGIN_API Processor::connect(IConnectionPoint* other) {
    if (!other) return kInvalidArgument;
    if (peer_ || refs_.destructionBegun()) return kResultFalse;
    peer_ = other;
    peer_->addRef();
    return kResultOk;
}

tresult PLUGIN_API Processor::disconnect(IConnectionPoint* other) {
    // Only the currently connected peer is accepted.
    if (!other || other != peer_) return kResultFalse;
    std::exchange(peer_, nullptr)->release();
    return kResultOk;
}

// Answers "probe.ping" carrying an integer "value" by sending "probe.pong" with value + 1 to the
// peer and returning the peer's result; another ID, a missing value, no peer or no host message
// gives kResultFalse. Every ping is counted, even one that then fails.
tresult PLUGIN_API Processor::notify(IMessage* message) {
    if (!message) return kInvalidArgument;
    FIDString id = message->getMessageID();
    if (!id || std::strcmp(id, "probe.ping") != 0) return kResultFalse;
    ++pings_;
    int64 value = 0;
    if (!message->getAttributes() || message->getAttributes()->getInt("value", value) != kResultOk)
        return kResultFalse;
    if (!peer_) return kResultFalse;
    auto reply = makeMessage(hostContext_, "probe.pong");
    if (!reply) return kResultFalse;
    reply->getAttributes()->setInt("value", value + 1);
    // The peer is held by a local reference for the call, so a disconnect made from inside it does
    // not free the object mid-call.
    IPtr<IConnectionPoint> peer(peer_);
    return peer->notify(reply.get());
}

// --------------------------------------------------------------- Controller

Controller::Controller() { ++liveControllers; }
// The handler and the peer are taken out before they are released: a
// release may call back (terminate, disconnect), and finds nothing to release
// twice.
Controller::~Controller() {
    IComponentHandler* handler = std::exchange(handler_, nullptr);
    IConnectionPoint* peer = std::exchange(peer_, nullptr);
    if (handler) handler->release();
    if (peer) peer->release();
    --liveControllers;
}
int Controller::liveInstances() { return liveControllers.load(); }

tresult PLUGIN_API Controller::initialize(FUnknown* context) {
    // Refused while a context is stored; terminate clears it so a new initialize is allowed.
    if (hostContext_) return kResultFalse;
    hostContext_ = context;
    return kResultOk;
}

tresult PLUGIN_API Controller::terminate() {
    hostContext_ = nullptr;
    // Terminate also releases the component handler, so a later initialize starts without one.
    if (IComponentHandler* handler = std::exchange(handler_, nullptr)) handler->release();
    return kResultOk;
}

// Reads the same record the processor's getState writes; a rejected one leaves values_ as they
// were, and componentStates_ counts the accepted transfers.
tresult PLUGIN_API Controller::setComponentState(IBStream* state) {
    auto values = readState(state);
    if (!values) return kResultFalse;
    values_ = *values;
    ++componentStates_;
    return kResultOk;
}

tresult PLUGIN_API Controller::setState(IBStream* state) {
    std::vector<std::uint8_t> bytes;
    // Controller state is exactly 12 bytes: the magic, then the editor zoom as a 64-bit value in
    // two little-endian halves, low half first.
    if (!readAll(state, bytes, 64) || bytes.size() != 12 || getU32(bytes.data()) != kControllerMagic)
        return kResultFalse;
    std::int64_t zoom = std::int64_t(getU32(bytes.data() + 4)) | std::int64_t(getU32(bytes.data() + 8)) << 32;
    // Zoom outside 25..400 is refused and the previous zoom stays.
    if (zoom < 25 || zoom > 400) return kResultFalse;
    editorZoom_ = zoom;
    return kResultOk;
}

tresult PLUGIN_API Controller::getState(IBStream* state) {
    std::vector<std::uint8_t> bytes;
    putU32(bytes, kControllerMagic);
    // Splits the zoom into its low and high 32 bits, the reverse of setState.
    putU32(bytes, static_cast<std::uint32_t>(editorZoom_));
    putU32(bytes, static_cast<std::uint32_t>(static_cast<std::uint64_t>(editorZoom_) >> 32));
    return writeAll(state, bytes) ? kResultOk : kResultFalse;
}

tresult PLUGIN_API Controller::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
    if (paramIndex < 0 || paramIndex >= kParameterCount) return kInvalidArgument;
    info = ParameterInfo{};
    // IDs are the index plus one, so index 0 has ID 1 and ID 0 is never used.
    info.id = static_cast<ParamID>(paramIndex + 1);
    info.defaultNormalizedValue = kDefaults[static_cast<std::size_t>(paramIndex)];
    info.flags = ParameterInfo::kCanAutomate;
    const char* title = "";
    const char* units = "";
    // Mode is a three-entry list (stepCount 2) and Bypass a two-state switch flagged as the bypass
    // parameter; Gain and Side Mix stay continuous.
    switch (info.id) {
        case kGain: title = "Gain"; units = "x"; break;
        case kSideMix: title = "Side Mix"; units = "%"; break;
        case kMode:
            title = "Mode";
            info.stepCount = 2;
            info.flags |= ParameterInfo::kIsList;
            break;
        case kBypass:
            title = "Bypass";
            info.stepCount = 1;
            info.flags |= ParameterInfo::kIsBypass;
            break;
    }
    // The short title repeats the title.
    vask::core::copyToField(reinterpret_cast<char16_t*>(info.title), 128, title);
    vask::core::copyToField(reinterpret_cast<char16_t*>(info.shortTitle), 128, title);
    vask::core::copyToField(reinterpret_cast<char16_t*>(info.units), 128, units);
    return kResultOk;
}

tresult PLUGIN_API Controller::getParamStringByValue(ParamID id, ParamValue v, String128 string) {
    if (!string || indexOf(id) < 0) return kInvalidArgument;
    char text[64];
    // Texts use the plain scales: Gain 0.5 shows "1.000" and Side Mix 0.25 shows "25.0"; Mode
    // shows its list name and Bypass On or Off from 0.5.
    switch (id) {
        case kGain: std::snprintf(text, sizeof text, "%.3f", 2.0 * v); break;
        case kSideMix: std::snprintf(text, sizeof text, "%.1f", 100.0 * v); break;
        case kMode: std::snprintf(text, sizeof text, "%s", kModeNames[modeOf(v)]); break;
        default: std::snprintf(text, sizeof text, "%s", v >= 0.5 ? "On" : "Off"); break;
    }
    vask::core::copyToField(reinterpret_cast<char16_t*>(string), 128, text);
    return kResultOk;
}

tresult PLUGIN_API Controller::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) {
    if (!string || indexOf(id) < 0) return kInvalidArgument;
    auto wide = reinterpret_cast<const char16_t*>(string);
    // Reads at most 128 UTF-16 units, the size of a String128, and converts them to UTF-8 for
    // matching.
    std::string text = vask::core::toUtf8(std::u16string_view(wide, vask::core::boundedLength(wide, 128)));
    if (id == kMode) {
        // Mode accepts only the exact names; "Transport" gives 1.0.
        for (int m = 0; m < 3; ++m) {
            if (text == kModeNames[m]) {
                valueNormalized = m / 2.0;
                return kResultOk;
            }
        }
        return kResultFalse;
    }
    if (id == kBypass) {
        if (text == "On") valueNormalized = 1.0;
        else if (text == "Off") valueNormalized = 0.0;
        else return kResultFalse;
        return kResultOk;
    }
    char* end = nullptr;
    // Numbers go through the plain scale and are clamped: Gain "1.5" gives 0.75 and "300" gives
    // 1.0. Text after the number is ignored, so "1.5x" is accepted; text with no leading number,
    // infinity or NaN is refused.
    double plain = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(plain)) return kResultFalse;
    valueNormalized = std::clamp(plainParamToNormalized(id, plain), 0.0, 1.0);
    return kResultOk;
}

// Gain's plain range is 0..2 and Side Mix's 0..100; Mode gives modeOf's result, and Bypass or any
// other ID becomes 0 or 1 at the 0.5 threshold.
ParamValue PLUGIN_API Controller::normalizedParamToPlain(ParamID id, ParamValue v) {
    switch (id) {
        case kGain: return 2.0 * v;
        case kSideMix: return 100.0 * v;
        case kMode: return modeOf(v);
        default: return v >= 0.5 ? 1.0 : 0.0;
    }
}

// Inverse scales, unclamped: a plain Gain of 3 gives 1.5, which getParamValueByString then clamps
// to 1.0.
ParamValue PLUGIN_API Controller::plainParamToNormalized(ParamID id, ParamValue plain) {
    switch (id) {
        case kGain: return plain / 2.0;
        case kSideMix: return plain / 100.0;
        case kMode: return plain / 2.0;
        default: return plain >= 0.5 ? 1.0 : 0.0;
    }
}

// Unknown IDs read as 0.
ParamValue PLUGIN_API Controller::getParamNormalized(ParamID id) {
    int index = indexOf(id);
    return index < 0 ? 0.0 : values_[static_cast<std::size_t>(index)];
}

tresult PLUGIN_API Controller::setParamNormalized(ParamID id, ParamValue value) {
    int index = indexOf(id);
    // Unknown IDs and values outside 0..1, NaN included, are refused with no change.
    if (index < 0 || !(value >= 0.0 && value <= 1.0)) return kInvalidArgument;
    values_[static_cast<std::size_t>(index)] = value;
    return kResultOk;
}

tresult PLUGIN_API Controller::setComponentHandler(IComponentHandler* handler) {
    // Setting the held handler again changes nothing; a null handler releases the old one.
    if (handler == handler_) return kResultOk;
    // A controller on its way out takes no new handler (nothing would give it back).
    if (handler && refs_.destructionBegun()) return kResultFalse;
    // The new handler gains its reference before the old one is released and swapped out.
    if (handler) handler->addRef();
    if (IComponentHandler* old = std::exchange(handler_, handler)) old->release();
    return kResultOk;
}

tresult PLUGIN_API Controller::connect(IConnectionPoint* other) {
    if (!other) return kInvalidArgument;
    if (peer_ || refs_.destructionBegun()) return kResultFalse;
    peer_ = other;
    peer_->addRef();
    return kResultOk;
}

tresult PLUGIN_API Controller::disconnect(IConnectionPoint* other) {
    if (!other || other != peer_) return kResultFalse;
    std::exchange(peer_, nullptr)->release();
    return kResultOk;
}

tresult PLUGIN_API Controller::notify(IMessage* message) {
    if (!message) return kInvalidArgument;
    FIDString id = message->getMessageID();
    if (!id || std::strcmp(id, "probe.pong") != 0) return kResultFalse;
    int64 value = 0;
    if (!message->getAttributes() || message->getAttributes()->getInt("value", value) != kResultOk)
        return kResultFalse;
    // Keeps the reply's value, e.g. 42 after a ping of 41.
    lastPong_ = value;
    return kResultOk;
}

// Plays a user edit as one complete gesture: beginEdit, then for each value a local update
// followed by performEdit, then endEdit; returns false with no handler or for an unknown ID.
bool Controller::userEdit(ParamID id, std::initializer_list<double> values) {
    if (!handler_ || indexOf(id) < 0) return false;
    // A local reference keeps the handler alive across the calls even if one of them makes the
    // controller drop it.
    IPtr<IComponentHandler> handler(handler_);
    handler->beginEdit(id);
    for (double v : values) {
        setParamNormalized(id, v);
        handler->performEdit(id, v);
    }
    handler->endEdit(id);
    return true;
}

IPlugView* PLUGIN_API Controller::createView(FIDString name) {
    // Only the "editor" view exists, and none is made once destruction has begun.
    if (!name || std::strcmp(name, "editor") != 0 || refs_.destructionBegun()) return nullptr;
    try {
        return new View(*this);
    } catch (...) {
        return nullptr;
    }
}

// Forwards one step of an editor gesture; Perform updates the controller's own value even with no
// handler installed, and unknown IDs are ignored entirely.
void Controller::gesture(Gesture phase, ParamID id, double value) {
    if (indexOf(id) < 0) return;
    IPtr<IComponentHandler> handler(handler_);
    switch (phase) {
        case Gesture::Begin:
            if (handler) handler->beginEdit(id);
            break;
        case Gesture::Perform:
            setParamNormalized(id, value);
            if (handler) handler->performEdit(id, value);
            break;
        case Gesture::End:
            if (handler) handler->endEdit(id);
            break;
    }
}

// Sends "probe.ping" with the given value; the processor replies with a pong whose value + 1 lands
// in lastPong_ through notify. No peer gives kResultFalse, and a message the host could not create
// gives kOutOfMemory.
tresult Controller::ping(std::int64_t value) {
    if (!peer_) return kResultFalse;
    auto message = makeMessage(hostContext_, "probe.ping");
    if (!message) return kOutOfMemory;
    message->getAttributes()->setInt("value", value);
    IPtr<IConnectionPoint> peer(peer_);
    return peer->notify(message.get());
}

}  // namespace vask::hosting::probe
