#include "orblen/plugin/bundle/bundle_session.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "orblen/engine/parameter_specs.h"
#include "testsupport/test_paths.h"

namespace vask::orblen {

using namespace Steinberg;
using namespace Steinberg::Vst;

std::string builtBundlePath() {
    return vask::testing::buildPath("vst3/Vaskaudio ORBLEN.vst3").string();
}

namespace {

// The host's parameter ID of every ORBLEN parameter id, found by title.
std::unordered_map<std::string, ParamID> parameterIds(const hosting::PluginInstance& instance) {
    std::unordered_map<std::string, ParamID> byTitle;
    for (const auto& p : instance.parameters()) byTitle.emplace(p.title, p.info.id);
    std::unordered_map<std::string, ParamID> ids;
    for (const auto& spec : parameterSpecs()) {
        const auto it = byTitle.find(spec.name);
        if (it != byTitle.end()) ids.emplace(spec.id, it->second);
    }
    return ids;
}

const std::unordered_map<std::string, ParamID>& idsOf(const hosting::PluginInstance& instance) {
    // One plug-in, one table: the IDs depend only on the parameter ids.
    static const std::unordered_map<std::string, ParamID> ids = parameterIds(instance);
    return ids;
}

// The component state with the latency property off: "latency_v1" is kept
// in the state's XML as "1"; "0" has the same length, so the framing stays.
bool withoutLatency(std::vector<std::uint8_t>& state) {
    static const char kOn[] = "latency_v1=\"1\"";
    const auto at = std::search(state.begin(), state.end(), kOn, kOn + std::strlen(kOn));
    if (at == state.end()) return false;
    *(at + static_cast<std::ptrdiff_t>(std::strlen(kOn)) - 2) = '0';
    return true;
}

}  // namespace

std::unique_ptr<BundleSession> BundleSession::open(const Options& options, std::string* error) {
    std::unique_ptr<BundleSession> s(new BundleSession());
    s->options_ = options;
    s->module_ = hosting::Module::load(options.bundle, error);
    if (!s->module_) return nullptr;
    s->host_ = hosting::HostApplication::create();
    hosting::PluginInstance::Options instanceOptions;
    instanceOptions.habits = options.habits;
    s->instance_ = hosting::PluginInstance::create(*s->module_, *s->host_, instanceOptions, error);
    if (!s->instance_) return nullptr;
    auto& plugin = *s->instance_;
    if (!options.latencyMode) {
        auto state = plugin.componentState();
        if (!state || !withoutLatency(*state) || plugin.loadComponentState(*state) != kResultOk) {
            if (error) *error = "the state with latency mode off was refused";
            return nullptr;
        }
    }
    if (plugin.setupProcessing(options.sampleRate, options.maxBlock) != kResultOk) {
        if (error) *error = "setupProcessing refused";
        return nullptr;
    }
    const int32 audioIns = plugin.busCount(kAudio, kInput);
    for (int32 i = 0; i < audioIns; ++i) plugin.activateBus(kAudio, kInput, i, i == 0 || options.keyBus);
    plugin.activateBus(kAudio, kOutput, 0, true);
    plugin.activateBus(kEvent, kInput, 0, true);
    if (plugin.setActive(true) != kResultOk || plugin.setProcessing(true) != kResultOk) {
        if (error) *error = "activation refused";
        return nullptr;
    }
    s->buffers_ = std::make_unique<hosting::ProcessBuffers>(plugin.audioChannels(kInput), plugin.audioChannels(kOutput),
                                                            options.maxBlock);
    s->transport_ = std::make_unique<hosting::Transport>(options.sampleRate, options.tempo);
    s->transport_->setPlaying(true);
    s->block_ = std::make_unique<hosting::ProcessDataBuilder>(*s->buffers_, s->transport_.get());
    s->block_->setHabits(options.habits);
    return s;
}

BundleSession::~BundleSession() {
    block_.reset();
    if (instance_) instance_->shutdown();
    instance_.reset();
}

bool BundleSession::set(const std::string& id, double plain) {
    const auto& ids = idsOf(*instance_);
    const auto it = ids.find(id);
    if (it == ids.end()) return false;
    for (const auto& spec : parameterSpecs())
        if (spec.id == id) {
            // The host's own change: its controller hears of it at once.
            const double normalised = options_.habits.delivered(toNormalised(spec, plain));
            instance_->controller()->setParamNormalized(it->second, normalised);
            queued_.emplace_back(it->second, normalised);
            return true;
        }
    return false;
}

std::optional<ParamID> BundleSession::parameterId(const std::string& id) const {
    const auto& ids = idsOf(*instance_);
    const auto it = ids.find(id);
    if (it == ids.end()) return std::nullopt;
    return it->second;
}

void BundleSession::addQueued(std::size_t maxQueues) {
    const std::size_t n = std::min(maxQueues, queued_.size());
    for (std::size_t i = 0; i < n; ++i) block_->inputChanges().addPoint(queued_[i].first, 0, queued_[i].second);
    queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(n));
}

void BundleSession::flush() {
    while (!queued_.empty()) {
        addQueued(48);
        block_->build(0);
        instance_->processor()->process(block_->data());
        block_->inputChanges().clear();
    }
}

ProcessData& BundleSession::prepare(int numSamples) {
    if (!queued_.empty()) addQueued(48);
    return block_->build(numSamples);
}

tresult BundleSession::processPrepared() {
    const tresult r = instance_->processor()->process(block_->data());
    block_->nextBlock();
    return r;
}

tresult BundleSession::process(int numSamples) {
    prepare(numSamples);
    return processPrepared();
}

std::int32_t BundleSession::latencySamples() const { return instance_->processor()->getLatencySamples(); }

}  // namespace vask::orblen
