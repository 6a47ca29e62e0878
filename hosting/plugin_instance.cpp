/*
 * Drives one plug-in instance the way a host does. create or fromObjects initializes the processor
 * component and, when there is one, a separate controller. setUp then finds IAudioProcessor,
 * connects the two sides, installs the component handler and hands the component state to the
 * controller. Lifecycle calls go through lifecycleCall, while queries such as buses and parameters
 * call the plug-in directly. Parameter edits from the host collect in hostChanges_ and edits from
 * the controller collect in the handler, and neither reaches the processor until handOnEdits
 * copies them into a ParameterChanges. shutdown undoes the setup step by step and runs only once,
 * also from the destructor.
 */
#include "hosting/plugin_instance.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "foundation/vst_strings.h"
#include "hosting/memory_stream.h"

namespace vask::hosting {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The capacity bounds the scan, so a TChar array with no terminator yields at most that many
// characters; callers pass 128, the size of the String128 fields they read.
std::string utf8(const TChar* text, std::size_t capacity) {
    auto t = reinterpret_cast<const char16_t*>(text);
    return vask::core::toUtf8(std::u16string_view(t, vask::core::boundedLength(t, capacity)));
}

std::string lower(std::string s) {
    // Converting to unsigned char first keeps bytes above 127 from reaching tolower as negative
    // values.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

template <typename I>
IPtr<I> queryAs(FUnknown* object) {
    if (!object) return nullptr;
    void* obj = nullptr;
    if (object->queryInterface(I::iid, &obj) != kResultOk || !obj) return nullptr;
    return owned(static_cast<I*>(obj));
}

}  // namespace

std::unique_ptr<PluginInstance> PluginInstance::create(Module& module, HostApplication& host,
                                                       const Options& options, std::string* error,
                                                       const ClassInfo* audioClass) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<PluginInstance> {
        if (error) *error = why;
        return nullptr;
    };
    // Without an explicit class, the first class of the audio-effect category is used.
    if (!audioClass) audioClass = module.findCategory(kVstAudioEffectClass);
    if (!audioClass) return fail("the module has no \"" + std::string(kVstAudioEffectClass) + "\"");
    tresult result = kResultOk;
    auto component = module.create<IComponent>(audioClass->cid, &result);
    if (!component) return fail("createInstance of the processor failed (" + std::to_string(result) + ")");

    // The instance exists before initialize is called, so an early failure destroys it, and
    // shutdown then terminates only what its *Initialized_ flags say was initialized.
    std::unique_ptr<PluginInstance> instance(new PluginInstance());
    instance->host_ = IPtr<HostApplication>(&host);
    instance->component_ = component;
    if (component->initialize(static_cast<IHostApplication*>(&host)) != kResultOk)
        return fail("the processor refused initialize");
    instance->componentInitialized_ = true;

    TUID controllerCid{};
    // A failed call or an ID of sixteen zero bytes leaves controller_ unset, and setUp then looks
    // for IEditController on the component itself.
    if (component->getControllerClassId(controllerCid) == kResultOk && std::any_of(controllerCid, controllerCid + 16, [](char c) { return c != 0; })) {
        auto controller = module.create<IEditController>(controllerCid, &result);
        if (!controller) return fail("createInstance of the controller failed (" + std::to_string(result) + ")");
        instance->controller_ = controller;
        if (controller->initialize(static_cast<IHostApplication*>(&host)) != kResultOk)
            return fail("the controller refused initialize");
        instance->controllerInitialized_ = true;
    }
    if (!instance->setUp(options, error)) return nullptr;
    return instance;
}

// Unlike create, the objects come from the caller, but initialize is still called here on both of
// them.
std::unique_ptr<PluginInstance> PluginInstance::fromObjects(IPtr<IComponent> component,
                                                            IPtr<IEditController> controller,
                                                            HostApplication& host, const Options& options,
                                                            std::string* error) {
    if (!component) {
        if (error) *error = "no component";
        return nullptr;
    }
    std::unique_ptr<PluginInstance> instance(new PluginInstance());
    instance->host_ = IPtr<HostApplication>(&host);
    instance->component_ = component;
    if (component->initialize(static_cast<IHostApplication*>(&host)) != kResultOk) {
        if (error) *error = "the processor refused initialize";
        return nullptr;
    }
    instance->componentInitialized_ = true;
    if (controller) {
        instance->controller_ = controller;
        if (controller->initialize(static_cast<IHostApplication*>(&host)) != kResultOk) {
            if (error) *error = "the controller refused initialize";
            return nullptr;
        }
        instance->controllerInitialized_ = true;
    }
    if (!instance->setUp(options, error)) return nullptr;
    return instance;
}

bool PluginInstance::setUp(const Options& options, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    habits_ = options.habits;
    // Created before setUp's first lifecycleCall, which is componentState below.
    if (habits_.lifecycleOnOtherThread) lifecycleThread_ = std::make_unique<HostThread>();
    processor_ = queryAs<IAudioProcessor>(component_.get());
    if (!processor_) return fail("the processor has no IAudioProcessor");
    if (!controller_) {
        // Single-component plug-in: the component is its own controller.
        controller_ = queryAs<IEditController>(component_.get());
        // single_ marks the component as its own controller, which means no connection, no state
        // transfer, and only one terminate in shutdown.
        single_ = controller_ != nullptr;
    }
    handler_ = options.handler ? options.handler : ComponentHandler::create();
    if (controller_ && habits_.floatValues) handler_->setEcho(controller_.get(), true);
    if (controller_) {
        controller_->setComponentHandler(handler_.get());
        if (!single_) {
            tresult result = kResultOk;
            // messagesLater forces Queued mode whatever options.connection asks, so messages wait
            // until idle() delivers them.
            const Connection::Mode mode = habits_.messagesLater ? Connection::Mode::Queued : options.connection;
            connection_ = Connection::connect(component_.get(), controller_.get(), mode, &result);
            // A plug-in without connection points is allowed; a refused
            // connect is not.
            if (!connection_ && result != kNoInterface)
                return fail("connecting processor and controller failed (" + std::to_string(result) + ")");
        }
        if (options.transferState && !single_) {
            // A failed getState skips the transfer without failing setUp, and the result of
            // setComponentState is ignored.
            auto state = componentState();
            if (state) {
                auto stream = stateStream(*state);
                controller_->setComponentState(stream.get());
            }
        }
        // This runs after the state transfer, so it rounds the values the controller holds once
        // that state is applied.
        if (habits_.floatValues) mirrorValuesAsFloat();
    }
    // The host returns to its loop once the plug-in is in place: what the
    // two sides told each other on connecting arrives before anything else
    // (JUCE's controller learns its processor from such a message).
    for (int pass = 0; pass < 8 && idle() > 0; ++pass) {
    }
    // The delivery loop above stops after at most eight passes, even if messages keep arriving,
    // and its outcome never makes setUp fail.
    return true;
}

// A float host keeps its own float copy of every parameter and hands it to
// the plug-in once set up: whatever float cannot hold exactly now reads
// rounded on both sides.
void PluginInstance::mirrorValuesAsFloat() {
    const int32 count = controller_->getParameterCount();
    // The cap of 100000 bounds the loop even if the plug-in reports an absurd count.
    for (int32 i = 0; i < count && i < 100000; ++i) {
        ParameterInfo info{};
        if (controller_->getParameterInfo(i, info) != kResultOk) continue;
        const ParamValue value = controller_->getParamNormalized(info.id);
        const ParamValue delivered = habits_.delivered(value);
        // Only values that the delivery changes are rewritten and recorded; each recorded change
        // reaches the processor through handOnEdits.
        if (delivered == value) continue;
        controller_->setParamNormalized(info.id, delivered);
        hostChanges_.push_back({info.id, delivered});
    }
}

void PluginInstance::setParameter(ParamID id, ParamValue value) {
    // The controller and the processor's pending list receive the same delivered value, so both
    // sides see the same number.
    const ParamValue delivered = habits_.delivered(value);
    if (controller_) controller_->setParamNormalized(id, delivered);
    hostChanges_.push_back({id, delivered});
}

void PluginInstance::handOnEdits(ParameterChanges& changes) {
    // Host edits go first, then the controller's, all at offset 0. Because addPoint replaces a
    // point at the same offset, a later edit of the same ID wins. Example: the host sets 0.3 and
    // the controller then edits the same ID to 0.5, so the queue holds one point, 0.5.
    for (const ComponentHandler::Edit& e : hostChanges_) changes.addPoint(e.id, 0, habits_.delivered(e.value));
    hostChanges_.clear();
    for (const ComponentHandler::Edit& e : handler_->takeEdits()) changes.addPoint(e.id, 0, habits_.delivered(e.value));
}

std::size_t PluginInstance::idle() {
    // A connection that is missing or not queued holds nothing, and returning 0 ends setUp's
    // delivery loop at once.
    if (!connection_ || connection_->mode() != Connection::Mode::Queued) return 0;
    return connection_->deliverHeld();
}

void PluginInstance::shutdown() {
    // The flag makes an explicit shutdown followed by the destructor's call harmless.
    if (shutDown_) return;
    shutDown_ = true;
    // Processing is switched off before deactivation, and both happen before disconnecting and
    // terminating. Each runs only if the plug-in had accepted the matching call.
    if (processing_ && processor_) lifecycleCall([&] { return processor_->setProcessing(false); });
    processing_ = false;
    if (active_ && component_) lifecycleCall([&] { return component_->setActive(false); });
    active_ = false;
    if (connection_) connection_->disconnect();
    connection_.reset();
    // A single-component plug-in's controller is the component itself, so only its handler is
    // cleared here, and it is terminated once, below, as the component.
    if (controller_ && !single_) {
        controller_->setComponentHandler(nullptr);
        if (controllerInitialized_) controller_->terminate();
    } else if (controller_) {
        controller_->setComponentHandler(nullptr);
    }
    if (component_ && componentInitialized_) component_->terminate();
    // References are dropped only after terminate, so the plug-in objects stay alive through their
    // own teardown calls.
    controller_ = nullptr;
    processor_ = nullptr;
    component_ = nullptr;
}

PluginInstance::~PluginInstance() { shutdown(); }

std::vector<BusDescription> PluginInstance::buses() const {
    std::vector<BusDescription> out;
    for (MediaType type : {kAudio, kEvent}) {
        for (BusDirection direction : {kInput, kOutput}) {
            int32 count = component_->getBusCount(type, direction);
            // The count is capped at 256, and a bus whose getBusInfo fails is left out, so the
            // index values in the result may skip numbers.
            for (int32 i = 0; i < count && i < 256; ++i) {
                BusInfo info{};
                if (component_->getBusInfo(type, direction, i, info) != kResultOk) continue;
                BusDescription bus;
                bus.type = type;
                bus.direction = direction;
                bus.index = i;
                bus.name = utf8(info.name, 128);
                bus.busType = info.busType;
                bus.channelCount = info.channelCount;
                bus.flags = info.flags;
                // Only audio buses have a speaker arrangement; arrangementKnown stays false when
                // the query fails.
                if (type == kAudio && processor_) {
                    SpeakerArrangement arrangement = 0;
                    if (processor_->getBusArrangement(direction, i, arrangement) == kResultOk) {
                        bus.arrangement = arrangement;
                        bus.arrangementKnown = true;
                    }
                }
                out.push_back(std::move(bus));
            }
        }
    }
    return out;
}

std::vector<int32> PluginInstance::audioChannels(BusDirection direction) const {
    std::vector<int32> out;
    int32 count = component_->getBusCount(kAudio, direction);
    for (int32 i = 0; i < count && i < 256; ++i) {
        int32 channels = 0;
        SpeakerArrangement arrangement = 0;
        BusInfo info{};
        // The processor's current arrangement is preferred over the static BusInfo count. A bus
        // where both queries fail still gets 0, so positions in the result match bus indices.
        if (processor_ && processor_->getBusArrangement(direction, i, arrangement) == kResultOk)
            channels = SpeakerArr::getChannelCount(arrangement);
        else if (component_->getBusInfo(kAudio, direction, i, info) == kResultOk)
            channels = info.channelCount;
        out.push_back(channels);
    }
    return out;
}

int32 PluginInstance::busCount(MediaType type, BusDirection direction) const {
    return component_->getBusCount(type, direction);
}

tresult PluginInstance::activateAllBuses(bool state) {
    tresult first = kResultOk;
    for (MediaType type : {kAudio, kEvent}) {
        for (BusDirection direction : {kInput, kOutput}) {
            int32 count = component_->getBusCount(type, direction);
            for (int32 i = 0; i < count && i < 256; ++i) {
                tresult r = lifecycleCall([&] { return component_->activateBus(type, direction, i, state); });
                // Every bus is tried even after a failure, and the first failing result is the one
                // returned.
                if (r != kResultOk && first == kResultOk) first = r;
            }
        }
    }
    return first;
}

tresult PluginInstance::activateBus(MediaType type, BusDirection direction, int32 index, bool state) {
    return lifecycleCall([&] { return component_->activateBus(type, direction, index, state); });
}

std::vector<ParameterDescription> PluginInstance::parameters() const {
    std::vector<ParameterDescription> out;
    if (!controller_) return out;
    int32 count = controller_->getParameterCount();
    for (int32 i = 0; i < count && i < 100000; ++i) {
        ParameterDescription p;
        if (controller_->getParameterInfo(i, p.info) != kResultOk) continue;
        p.title = utf8(p.info.title, 128);
        p.shortTitle = utf8(p.info.shortTitle, 128);
        p.units = utf8(p.info.units, 128);
        out.push_back(std::move(p));
    }
    return out;
}

std::optional<ParamID> PluginInstance::findParameter(const std::string& nameOrId) const {
    auto params = parameters();
    // A number names a ParamID when one has it.
    try {
        std::size_t used = 0;
        // Base 0 accepts decimal, 0x hex and leading-zero octal. The used == size check rejects
        // trailing text such as "12dB", and the bound keeps the value within a 32-bit ParamID.
        unsigned long long value = std::stoull(nameOrId, &used, 0);
        if (used == nameOrId.size() && value <= 0xFFFFFFFFull) {
            for (const auto& p : params)
                if (p.info.id == static_cast<ParamID>(value)) return p.info.id;
        }
    } catch (...) {
    }
    // Matching order is numeric ID, exact title, non-empty short title, then title ignoring case.
    for (const auto& p : params)
        if (p.title == nameOrId) return p.info.id;
    for (const auto& p : params)
        if (!p.shortTitle.empty() && p.shortTitle == nameOrId) return p.info.id;
    std::optional<ParamID> found;
    for (const auto& p : params) {
        if (lower(p.title) == lower(nameOrId)) {
            // Two titles that match once case is ignored make the name ambiguous, so nothing is
            // returned.
            if (found) return std::nullopt;
            found = p.info.id;
        }
    }
    return found;
}

std::string PluginInstance::valueText(ParamID id, ParamValue normalized) const {
    if (!controller_) return {};
    String128 text{};
    // A failed conversion gives an empty string, which looks the same as an empty text.
    if (controller_->getParamStringByValue(id, normalized, text) != kResultOk) return {};
    return utf8(text, 128);
}

std::optional<ParamValue> PluginInstance::valueFromText(ParamID id, const std::string& text) const {
    if (!controller_) return std::nullopt;
    std::u16string wide;
    // Text that is not valid UTF-8 yields nullopt before the plug-in is asked.
    if (!vask::core::fromUtf8(text, wide)) return std::nullopt;
    ParamValue value = 0;
    // The plug-in reads a terminated string, and std::u16string keeps a terminator after its data.
    if (controller_->getParamValueByString(id, reinterpret_cast<TChar*>(wide.data()), value) != kResultOk)
        return std::nullopt;
    return value;
}

tresult PluginInstance::setupProcessing(double sampleRate, int32 maxSamplesPerBlock, int32 processMode,
                                        int32 sampleSize) {
    ProcessSetup setup{};
    setup.processMode = processMode;
    setup.symbolicSampleSize = sampleSize;
    setup.maxSamplesPerBlock = maxSamplesPerBlock;
    setup.sampleRate = sampleRate;
    return lifecycleCall([&] { return processor_->setupProcessing(setup); });
}

tresult PluginInstance::setActive(bool state) {
    tresult result = lifecycleCall([&] { return component_->setActive(state); });
    // active_ changes only on success, so shutdown deactivates only a component that accepted
    // activation.
    if (result == kResultOk) active_ = state;
    return result;
}

tresult PluginInstance::setProcessing(bool state) {
    tresult result = lifecycleCall([&] { return processor_->setProcessing(state); });
    // kNotImplemented is an allowed answer: the plug-in needs no call.
    if (result == kResultOk || result == kNotImplemented) processing_ = state;
    return result;
}

tresult PluginInstance::setBusArrangements(std::vector<SpeakerArrangement> inputs,
                                           std::vector<SpeakerArrangement> outputs) {
    return lifecycleCall([&] {
        return processor_->setBusArrangements(inputs.data(), static_cast<int32>(inputs.size()), outputs.data(),
                                              static_cast<int32>(outputs.size()));
    });
}

std::optional<std::vector<std::uint8_t>> PluginInstance::componentState() const {
    auto stream = MemoryStream::create();
    // A failing getState gives nullopt rather than the bytes written so far.
    if (lifecycleCall([&] { return component_->getState(stream.get()); }) != kResultOk) return std::nullopt;
    return stream->takeBytes();
}

std::optional<std::vector<std::uint8_t>> PluginInstance::controllerState() const {
    if (!controller_) return std::nullopt;
    auto stream = MemoryStream::create();
    if (controller_->getState(stream.get()) != kResultOk) return std::nullopt;
    return stream->takeBytes();
}

IPtr<MemoryStream> PluginInstance::stateStream(const std::vector<std::uint8_t>& bytes) const {
    auto stream = MemoryStream::create(bytes);
    // Every state stream carries the habit's per-read byte limit, so setState and
    // setComponentState see the short reads a host may deliver.
    stream->faults().maxBytesPerRead = habits_.maxBytesPerStateRead;
    return stream;
}

tresult PluginInstance::loadComponentState(const std::vector<std::uint8_t>& bytes) {
    auto stream = stateStream(bytes);
    tresult result = lifecycleCall([&] { return component_->setState(stream.get()); });
    // The controller is told only after the processor accepted the state, and it gets a second
    // stream so it reads from the start rather than from where setState stopped.
    if (result == kResultOk && controller_ && !single_) {
        auto copy = stateStream(bytes);
        controller_->setComponentState(copy.get());
    }
    return result;
}

tresult PluginInstance::loadControllerState(const std::vector<std::uint8_t>& bytes) {
    if (!controller_) return kNotImplemented;
    auto stream = stateStream(bytes);
    // Controller state goes only to the controller and, unlike the component's, is not passed
    // through lifecycleCall.
    return controller_->setState(stream.get());
}

}  // namespace vask::hosting
