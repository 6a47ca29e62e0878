// Every bundle against what the VST3 contract promises a host, one table
// for all of them:
// - sample rates outside 8000..384000 Hz refused at set-up, the previous
//   set-up kept;
// - latency: known as soon as setupProcessing returns, the same after
//   activation, after a block and after the plug-in's own threads had time
//   to act, at every rate and block size; announced (restartComponent with
//   kLatencyChanged) only when the figure differs from the one the host
//   last read, and a state that changes it while active announced once,
//   before the host's state calls return;
// - render: no restart while parameters are set before the first block or
//   automated, and the same output at every block size;
// - blocks outside the set-up (more samples than the maximum, a negative
//   count, missing bus arrays, a main bus with fewer channels than its
//   arrangement) refused with kInvalidArgument, the dry input written, and
//   the next block processed;
// - an active side chain that a block leaves empty: the main input never
//   lost (processed with the key absent, or refused with the dry input);
// - a view the host keeps after it released the plug-in, its run loop
//   pumped before the view goes;
// - another class's interface ID answered with kNoInterface;
// - NaN and infinite parameter values refused, the value kept;
// - garbage, cut and failing state streams refused, the state kept;
// - a host that never calls activateBus: blocks processed as with the
//   default-active buses activated;
// - parameter mappings as a host reads them (defaults, texts).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <pthread.h>
#include <random>
#include <regex>
#include <sched.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "hosting/memory_stream.h"
#include "hosting/plug_frame.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "testsupport/freed_block_trap.h"
#include "tools/audio/wav_file.h"
#include "tools/options/value_reading.h"
#include "tools/render/render_options.h"
#include "tools/render/renderer.h"
#include "tools/tests/bundle_fixture.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vask::hosting;
using namespace vask::bundletests;

class HostContract : public BundleFixture {
protected:
    // Every kLatencyChanged the handler hears: the figure the processor
    // gives at that moment against the one the host read last.
    struct Announcement {
        uint32 figure = 0;
        uint32 hostRead = 0;
    };

    void watchLatencyAnnouncements(PluginInstance& instance) {
        PluginInstance* watched = &instance;
        instance.handler().script = [this, watched](const ComponentHandler::Call& call) -> tresult {
            if (call.kind == ComponentHandler::Kind::RestartComponent && (call.flags & kLatencyChanged)) {
                const uint32 figure = watched->processor()->getLatencySamples();
                announcements_.push_back({figure, hostRead_});
                hostRead_ = figure;
            }
            return kResultOk;
        };
    }
    // The host reads the latency (after activation, as VST3 hosts do).
    uint32 hostReads(PluginInstance& instance) {
        hostRead_ = instance.processor()->getLatencySamples();
        return hostRead_;
    }
    // Lets the plug-in's own threads act, then makes the host's next call
    // into the controller (where a plug-in may deliver what they did).
    static void pauseThenCallController(PluginInstance& instance) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        instance.controller()->getParameterCount();
    }

    std::vector<Announcement> announcements_;
    uint32 hostRead_ = 0;
};

// ---- latency -------------------------------------------------------------------------

TEST_P(HostContract, LatencyIsKnownAtSetUpAndAnnouncedOnlyWhenItChanges) {
    PluginInstance& plugin = *instance_;
    watchLatencyAnnouncements(plugin);
    plugin.activateAllBuses(true);
    constexpr int32 kLargest = 4096;
    ProcessBuffers buffers(plugin.audioChannels(kInput), plugin.audioChannels(kOutput), kLargest);
    Transport transport(48000, 120);
    ProcessDataBuilder block(buffers, &transport);
    ASSERT_EQ(plugin.setupProcessing(48000, 512), kResultOk);
    ASSERT_EQ(plugin.setActive(true), kResultOk);
    hostReads(plugin);
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (const int32 samples : {1, 7, 64, 512, kLargest}) {
            SCOPED_TRACE(name() + " at " + std::to_string(static_cast<int>(rate)) + " Hz, blocks of " +
                         std::to_string(samples));
            if (plugin.processing()) plugin.setProcessing(false);
            ASSERT_EQ(plugin.setActive(false), kResultOk);
            ASSERT_EQ(plugin.setupProcessing(rate, samples), kResultOk);
            const uint32 atSetUp = plugin.processor()->getLatencySamples();
            ASSERT_EQ(plugin.setActive(true), kResultOk);
            const uint32 atActivation = hostReads(plugin);
            plugin.setProcessing(true);
            EXPECT_EQ(plugin.processor()->process(block.build(samples)), kResultOk);
            block.nextBlock();
            pauseThenCallController(plugin);
            const uint32 later = plugin.processor()->getLatencySamples();
            EXPECT_EQ(atSetUp, atActivation) << "the figure after setupProcessing was not the one activation gave";
            EXPECT_EQ(later, atActivation) << "the figure moved after activation";
        }
    for (const Announcement& a : announcements_)
        EXPECT_NE(a.figure, a.hostRead) << name() << " announced a latency change to " << a.figure
                                        << " samples, the figure the host already had";
}

// ---- sample rates outside the supported range ---------------------------------------

// A set-up at a rate outside 8000..384000 Hz (or not a number) is refused
// at once with kInvalidArgument, and the set-up before it stays: the latency
// reads as it did, and activation and blocks run at that rate. (Activation
// at 10 MHz used to take gigabytes.)
TEST_P(HostContract, RatesOutsideTheSupportedRangeAreRefusedAtSetUp) {
    PluginInstance& plugin = *instance_;
    plugin.activateAllBuses(true);
    constexpr int32 kSamples = 256;
    for (const double rate : {8000.0, 384000.0, 48000.0})
        ASSERT_EQ(plugin.setupProcessing(rate, kSamples), kResultOk) << name() << " at " << rate << " Hz";
    const uint32 latency = plugin.processor()->getLatencySamples();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double rate : {7999.0, 0.0, -48000.0, 384001.0, 1e7, 2.1e9, inf, -inf, std::nan("")}) {
        EXPECT_EQ(plugin.setupProcessing(rate, kSamples), kInvalidArgument) << name() << " at " << rate << " Hz";
        EXPECT_EQ(plugin.processor()->getLatencySamples(), latency) << name() << " after a set-up at " << rate << " Hz";
    }
    ASSERT_EQ(plugin.setActive(true), kResultOk);
    EXPECT_EQ(plugin.processor()->getLatencySamples(), latency) << name() << ": not the 48 kHz set-up's figure";
    ASSERT_EQ(plugin.setProcessing(true), kResultOk);
    ProcessBuffers buffers(plugin.audioChannels(kInput), plugin.audioChannels(kOutput), kSamples);
    Transport transport(48000, 120);
    ProcessDataBuilder block(buffers, &transport);
    for (int b = 0; b < 4; ++b) {
        for (int32 c = 0; c < buffers.inputChannels(0); ++c)
            for (int32 i = 0; i < kSamples; ++i)
                buffers.input(0, c)[i] = 0.25f * std::sin(0.01f * static_cast<float>(kSamples * b + i));
        buffers.poisonOutputs(NAN);
        EXPECT_EQ(plugin.processor()->process(block.build(kSamples)), kResultOk) << name() << ", block " << b;
        for (int32 c = 0; c < buffers.outputChannels(0); ++c)
            for (int32 i = 0; i < kSamples; ++i) ASSERT_TRUE(std::isfinite(buffers.output(0, c)[i])) << name();
        block.nextBlock();
    }
}

// A state change of the latency while active, for the bundles whose state
// holds a setting of it: the state's bytes with that setting changed.
struct LatencyStateEdit {
    const char* plugin;
    std::string from;
    std::string to;
};
const LatencyStateEdit kLatencyStateEdits[] = {
    {"ORBLEN", "latency_v1=\"1\"", "latency_v1=\"0\""},
};

std::optional<std::vector<std::uint8_t>> edited(const std::vector<std::uint8_t>& state, const std::string& from,
                                                const std::string& to) {
    const auto at = std::search(state.begin(), state.end(), from.begin(), from.end());
    if (at == state.end() || from.size() != to.size()) return std::nullopt;
    std::vector<std::uint8_t> out = state;
    std::copy(to.begin(), to.end(), out.begin() + (at - state.begin()));
    return out;
}

// While active: a state that keeps the latency announces nothing; one that
// changes it announces the new figure once, by the time the host's state
// calls return, and nothing after.
TEST_P(HostContract, AStateChangesTheLatencyWithOneAnnouncement) {
    PluginInstance& plugin = *instance_;
    const auto moved = movedState();
    ASSERT_FALSE(moved.empty());
    watchLatencyAnnouncements(plugin);
    plugin.activateAllBuses(true);
    ASSERT_EQ(plugin.setupProcessing(48000, 512), kResultOk);
    ASSERT_EQ(plugin.setActive(true), kResultOk);
    ASSERT_EQ(plugin.setProcessing(true), kResultOk);
    const uint32 first = hostReads(plugin);
    ASSERT_EQ(plugin.loadComponentState(moved), kResultOk);
    pauseThenCallController(plugin);
    EXPECT_TRUE(announcements_.empty()) << name() << ": a state that keeps the latency was announced as a change";
    EXPECT_EQ(plugin.processor()->getLatencySamples(), first);

    for (const LatencyStateEdit& edit : kLatencyStateEdits) {
        if (name() != edit.plugin) continue;
        const auto saved = plugin.componentState();
        ASSERT_TRUE(saved);
        const auto changed = edited(*saved, edit.from, edit.to);
        ASSERT_TRUE(changed) << "no " << edit.from << " in the state";
        for (const auto* state : {&*changed, &*saved}) {
            announcements_.clear();
            const uint32 before = plugin.processor()->getLatencySamples();
            ASSERT_EQ(plugin.loadComponentState(*state), kResultOk);
            const uint32 after = plugin.processor()->getLatencySamples();
            EXPECT_NE(after, before) << "the state did not change the latency";
            ASSERT_EQ(announcements_.size(), 1u) << "the change was not announced once by the end of the state calls";
            EXPECT_EQ(announcements_[0].figure, after);
            pauseThenCallController(plugin);
            EXPECT_EQ(announcements_.size(), 1u) << "announced again later";
        }
    }
}

// ---- render: restarts and block sizes ------------------------------------------------

// Settings in force before the first block and one automated step, per
// bundle (normalized values; names as render takes them).
struct RenderSettings {
    const char* plugin;
    std::vector<std::string> arguments;
};
const RenderSettings kRenderSettings[] = {
    {"LATTIS", {"--param-norm", "Depth=0.4", "--automate-norm", "Depth=1:0.9"}},
    {"BRONEK", {"--param-norm", "Mass=0.5", "--automate-norm", "Mass Drive=1:0.8"}},
    {"TAVRO", {"--param-norm", "Final Trim=0.6", "--automate-norm", "Final Trim=1:0.7"}},
    {"ORBLEN",
     {"--param-norm", "Pan On=1", "--param-norm", "Pan Orblen=0.8", "--param-norm", "Output Trim=0.46", "--automate-norm",
      "Output Trim=1:0.55"}},
};

struct RenderScratch {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("host_contract_" + std::to_string(::getpid()));
    RenderScratch() { std::filesystem::create_directories(dir); }
    ~RenderScratch() { std::filesystem::remove_all(dir); }
};

int renderCommand(std::vector<std::string> args, std::string& text) {
    args.insert(args.begin(), "render");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    vask::tools::RenderOptions options;
    std::string error;
    bool help = false;
    if (!vask::tools::parseRenderOptions(static_cast<int>(argv.size()), argv.data(), options, error, help)) {
        text = error;
        return 1;
    }
    std::ostringstream out, err;
    const int code = vask::tools::runRender(options, out, err);
    text = out.str() + err.str();
    return code;
}

TEST_P(HostContract, RenderRestartsNothingAndSoundsTheSameAtEveryBlockSize) {
    const RenderSettings* settings = nullptr;
    for (const RenderSettings& s : kRenderSettings)
        if (name() == s.plugin) settings = &s;
    ASSERT_NE(settings, nullptr);
    RenderScratch scratch;
    std::vector<std::vector<float>> reference;
    for (const char* blockSize : {"512", "1", "64", "4096"}) {
        SCOPED_TRACE(name() + ", blocks of " + blockSize);
        const std::string output = (scratch.dir / (std::string("out-") + blockSize + ".wav")).string();
        std::vector<std::string> args = {"--plugin", bundlePath(GetParam()), "--bars", "2", "--output", output,
                                         "--block-size", blockSize};
        args.insert(args.end(), settings->arguments.begin(), settings->arguments.end());
        std::string text;
        ASSERT_EQ(renderCommand(args, text), 0) << text;
        EXPECT_FALSE(std::regex_search(text, std::regex("restart after block"))) << text;
        vask::tools::Audio audio;
        std::string error;
        ASSERT_TRUE(vask::tools::readAudio(output, audio, error)) << error;
        if (reference.empty()) {
            reference = audio.channels;
            continue;
        }
        ASSERT_EQ(audio.channels.size(), reference.size());
        for (std::size_t c = 0; c < reference.size(); ++c) {
            ASSERT_EQ(audio.channels[c].size(), reference[c].size());
            const auto differs = std::mismatch(reference[c].begin(), reference[c].end(), audio.channels[c].begin());
            EXPECT_TRUE(differs.first == reference[c].end())
                << "channel " << c << " first differs at sample " << (differs.first - reference[c].begin()) << ": "
                << *differs.second << " against " << *differs.first << " at 512";
        }
    }
}

// ---- blocks outside the set-up -------------------------------------------------------

struct BadBlock {
    const char* name;
    int32 numSamples;
    std::function<void(ProcessData&)> apply;
    bool inputs = true;  // the dry input is there to be written
    // The main buses' channels the block gives (-1: all of them): the dry
    // input fills the output channels given, silence where no input
    // channel was given.
    int32 inputChannels = -1;
    int32 outputChannels = -1;
};

TEST_P(HostContract, BlocksOutsideTheSetUpAreRefusedWithTheDryInput) {
    PluginInstance& plugin = *instance_;
    plugin.activateAllBuses(true);
    constexpr int32 kMaximum = 256;
    constexpr int32 kHostBuffers = 65536;
    ASSERT_EQ(plugin.setupProcessing(48000, kMaximum), kResultOk);
    ASSERT_EQ(plugin.setActive(true), kResultOk);
    ASSERT_EQ(plugin.setProcessing(true), kResultOk);
    ProcessBuffers buffers(plugin.audioChannels(kInput), plugin.audioChannels(kOutput), kHostBuffers);
    Transport transport(48000, 120);
    ProcessDataBuilder block(buffers, &transport);
    const BadBlock bad[] = {
        {"512 samples", 512, [](ProcessData&) {}},
        {"4096 samples", 4096, [](ProcessData&) {}},
        {"65536 samples", 65536, [](ProcessData&) {}},
        {"-1 samples", -1, [](ProcessData&) {}},
        {"no input bus array", kMaximum, [](ProcessData& d) { d.inputs = nullptr; }, false},
        {"no output bus array", kMaximum, [](ProcessData& d) { d.outputs = nullptr; }},
        {"no input or output bus array", kMaximum,
         [](ProcessData& d) {
             d.inputs = nullptr;
             d.outputs = nullptr;
         },
         false},
        // The framework's wrapper cannot map a main bus that comes with
        // another channel count than its arrangement (ORBLEN processed
        // silence in place of the input, or dropped its output).
        {"a main input bus with 1 of its 2 channels", kMaximum, [](ProcessData& d) { d.inputs[0].numChannels = 1; },
         true, 1},
        {"a main output bus with 1 of its 2 channels", kMaximum, [](ProcessData& d) { d.outputs[0].numChannels = 1; },
         true, -1, 1},
    };
    ASSERT_EQ(buffers.inputChannels(0), 2) << name() << ": the rows take a stereo main bus";
    ASSERT_EQ(buffers.outputChannels(0), 2) << name() << ": the rows take a stereo main bus";
    // The bus records the blocks point at (a row may change one).
    const AudioBusBuffers mainInput = buffers.inputs()[0];
    const AudioBusBuffers mainOutput = buffers.outputs()[0];
    for (const BadBlock& b : bad) {
        SCOPED_TRACE(name() + ", " + b.name);
        for (int32 c = 0; c < buffers.inputChannels(0); ++c)
            for (int32 i = 0; i < kHostBuffers; ++i)
                buffers.input(0, c)[i] = 0.25f * std::sin(0.001f * static_cast<float>(i + 977 * c));
        buffers.poisonOutputs(NAN);
        ProcessData data = block.build(std::max(b.numSamples, 0));
        data.numSamples = b.numSamples;
        b.apply(data);
        const Outcome o = callGuarded([&] { return plugin.processor()->process(data); });
        buffers.inputs()[0] = mainInput;
        buffers.outputs()[0] = mainOutput;
        ASSERT_FALSE(o.threw);
        EXPECT_EQ(o.result, kInvalidArgument) << describe(o);
        const int32 outputs = b.outputChannels < 0 ? buffers.outputChannels(0) : b.outputChannels;
        const int32 inputs = b.inputChannels < 0 ? buffers.inputChannels(0) : b.inputChannels;
        for (int32 c = 0; c < outputs; ++c)
            for (int32 i = 0; i < b.numSamples && data.outputs; ++i) {
                const float wanted = b.inputs && c < inputs ? buffers.input(0, c)[i] : 0.0f;
                ASSERT_EQ(buffers.output(0, c)[i], wanted) << "channel " << c << ", sample " << i;
            }
        block.nextBlock();
        buffers.poisonOutputs(NAN);
        EXPECT_EQ(plugin.processor()->process(block.build(kMaximum)), kResultOk) << "the next block";
        for (int32 c = 0; c < buffers.outputChannels(0); ++c)
            for (int32 i = 0; i < kMaximum; ++i)
                ASSERT_TRUE(std::isfinite(buffers.output(0, c)[i])) << "the next block, channel " << c << ", sample " << i;
        block.nextBlock();
    }
}

// JUCE's host sends an inactive bus with its channel count and null channel
// pointers: such a block is no block outside the set-up, and is processed.
TEST_P(HostContract, AnInactiveBusWithoutChannelPointersIsProcessed) {
    PluginInstance& plugin = *instance_;
    plugin.activateAllBuses(true);
    std::vector<int32> inactive;
    for (int32 bus = 1; bus < plugin.busCount(kAudio, kInput); ++bus) {
        ASSERT_EQ(plugin.activateBus(kAudio, kInput, bus, false), kResultOk);
        inactive.push_back(bus);
    }
    ASSERT_EQ(plugin.setupProcessing(48000, 256), kResultOk);
    ASSERT_EQ(plugin.setActive(true), kResultOk);
    ASSERT_EQ(plugin.setProcessing(true), kResultOk);
    ProcessBuffers buffers(plugin.audioChannels(kInput), plugin.audioChannels(kOutput), 256);
    for (const int32 bus : inactive)
        for (int32 c = 0; c < buffers.inputChannels(bus); ++c) buffers.nullChannel(true, bus, c);
    Transport transport(48000, 120);
    ProcessDataBuilder block(buffers, &transport);
    for (int b = 0; b < 4; ++b) {
        for (int32 c = 0; c < buffers.inputChannels(0); ++c)
            for (int32 i = 0; i < 256; ++i) buffers.input(0, c)[i] = 0.25f * std::sin(0.01f * static_cast<float>(256 * b + i));
        buffers.poisonOutputs(NAN);
        EXPECT_EQ(plugin.processor()->process(block.build(256)), kResultOk) << name() << ", block " << b;
        for (int32 c = 0; c < buffers.outputChannels(0); ++c)
            for (int32 i = 0; i < 256; ++i) ASSERT_TRUE(std::isfinite(buffers.output(0, c)[i])) << name();
        block.nextBlock();
    }
}

// ---- an active side chain left empty -------------------------------------------------

// What a bundle does with a block that leaves its active side-chain bus
// empty.
struct EmptyKeyAnswer {
    const char* plugin;
    // Processed with the key absent: every block's output is the one a twin
    // fed well-formed blocks (a silent key) gives. Otherwise refused
    // (kInvalidArgument) with the block's dry input written: its main input
    // comes out whole, unprocessed.
    bool processed;
};
const EmptyKeyAnswer kEmptyKeyAnswers[] = {
    {"TAVRO", true},
    {"ORBLEN", true},
    // LATTIS checks every block against its buses and refuses one that
    // differs; with no latency its dry input is the main input in place.
    {"LATTIS", false},
};

// The host activated the side-chain bus, then hands some blocks that give
// it no channels (0 channels, with or without channel pointers), fewer than
// its arrangement, or leave it out (numInputs 1). The main input of such a
// block is never lost: it comes out as the bundle's answer says, against a
// twin instance fed the same main input in well-formed blocks throughout.
// (ORBLEN's framework took such a block's main input as silence.)
TEST_P(HostContract, AnActiveSideChainLeftEmptyLosesNoMainInput) {
    if (instance_->busCount(kAudio, kInput) < 2) GTEST_SKIP() << name() << " has no side-chain bus";
    const EmptyKeyAnswer* answer = nullptr;
    for (const EmptyKeyAnswer& a : kEmptyKeyAnswers)
        if (name() == a.plugin) answer = &a;
    ASSERT_NE(answer, nullptr) << name() << " has no answer in the table";
    constexpr int32 kSamples = 256;
    constexpr int kBlocks = 24;  // ORBLEN's 1280-sample latency brings the last empty block out by block 20
    struct Empty {
        int block;
        const char* how;
        std::function<void(ProcessData&)> apply;
    };
    const Empty empties[] = {
        {4, "0 channels, no pointers",
         [](ProcessData& d) {
             d.inputs[1].numChannels = 0;
             d.inputs[1].channelBuffers32 = nullptr;
         }},
        {8, "left out", [](ProcessData& d) { d.numInputs = 1; }},
        {9, "left out", [](ProcessData& d) { d.numInputs = 1; }},
        {12, "0 channels, pointers kept", [](ProcessData& d) { d.inputs[1].numChannels = 0; }},
        {15, "one channel fewer than its arrangement", [](ProcessData& d) { --d.inputs[1].numChannels; }},
    };
    const auto emptyAt = [&](int b) -> const Empty* {
        for (const Empty& e : empties)
            if (e.block == b) return &e;
        return nullptr;
    };
    auto twin = makeInstance();
    ASSERT_TRUE(twin);
    PluginInstance* const hosts[] = {instance_.get(), twin.get()};  // empty blocks, well-formed blocks
    std::vector<float> inputs, outputs[2];
    std::vector<tresult> results;
    for (int h = 0; h < 2; ++h) {
        PluginInstance& plugin = *hosts[h];
        ASSERT_EQ(plugin.activateAllBuses(true), kResultOk);
        ASSERT_EQ(plugin.setupProcessing(48000, kSamples), kResultOk);
        ASSERT_EQ(plugin.setActive(true), kResultOk);
        ASSERT_EQ(plugin.setProcessing(true), kResultOk);
        ProcessBuffers buffers(plugin.audioChannels(kInput), plugin.audioChannels(kOutput), kSamples);
        Transport transport(48000, 120);
        ProcessDataBuilder block(buffers, &transport);
        const AudioBusBuffers key = buffers.inputs()[1];  // the bus record the blocks point at
        for (int b = 0; b < kBlocks; ++b) {
            buffers.clearInputs();  // a silent key
            for (int32 c = 0; c < buffers.inputChannels(0); ++c)
                for (int32 i = 0; i < kSamples; ++i)
                    buffers.input(0, c)[i] = 0.25f * std::sin(0.013f * static_cast<float>(kSamples * b + i + 31 * c));
            buffers.poisonOutputs(NAN);
            ProcessData& data = block.build(kSamples);
            const Empty* empty = h == 0 ? emptyAt(b) : nullptr;
            if (empty) empty->apply(data);
            const tresult result = plugin.processor()->process(data);
            buffers.inputs()[1] = key;
            if (h == 0) results.push_back(result);
            for (int32 c = 0; c < buffers.outputChannels(0); ++c)
                for (int32 i = 0; i < kSamples; ++i) {
                    outputs[h].push_back(buffers.output(0, c)[i]);
                    if (h == 0) inputs.push_back(c < buffers.inputChannels(0) ? buffers.input(0, c)[i] : 0.0f);
                }
            block.nextBlock();
        }
        plugin.setProcessing(false);
        plugin.setActive(false);
    }
    const std::size_t perBlock = outputs[0].size() / kBlocks;
    for (int b = 0; b < kBlocks; ++b) {
        const Empty* empty = emptyAt(b);
        SCOPED_TRACE(name() + ", block " + std::to_string(b) + (empty ? std::string(", side chain ") + empty->how : ""));
        const bool refused = empty && !answer->processed;
        EXPECT_EQ(results[static_cast<std::size_t>(b)], refused ? kInvalidArgument : kResultOk);
        std::size_t differing = 0, unwritten = 0;
        for (std::size_t i = b * perBlock; i < (b + 1) * perBlock; ++i) {
            unwritten += !std::isfinite(outputs[0][i]);
            // A refused block carries its dry input; a block after one may
            // sound a little apart from the twin's (the refused block was not
            // processed), and is not compared.
            if (refused)
                differing += outputs[0][i] != inputs[i];
            else if (answer->processed || b < empties[0].block)
                differing += outputs[0][i] != outputs[1][i];
        }
        EXPECT_EQ(unwritten, 0u);
        EXPECT_EQ(differing, 0u) << differing << " of " << perBlock << " output samples differ from "
                                 << (refused ? "the dry input" : "the twin's");
    }
}

// ---- a view that outlives its plug-in ------------------------------------------------

// The host keeps the editor view after it released the plug-in: it
// disconnects, terminates and releases both sides, pumps its run loop (and
// gives the plug-in's own threads time), and only then lets the view go.
// Nothing may crash; the view asks the host's frame for nothing more. The
// plug-in's large blocks are trapped: a view that reads its freed plug-in
// stops the program instead of reading stale memory.
TEST_P(HostContract, AViewKeptAfterThePluginIsReleasedCrashesNothing) {
    vask::testing::ScopedFreedBlockTrap trap;
    for (const bool frameGiven : {true, false}) {
        SCOPED_TRACE(name() + (frameGiven ? ", with a frame and run loop" : ", without a frame"));
        auto plugin = makeInstance();
        ASSERT_TRUE(plugin);
        IPtr<IPlugView> view = owned(plugin->controller()->createView(ViewType::kEditor));
        ASSERT_TRUE(view) << name() << " has an editor";
        IPtr<PlugFrame> frame = PlugFrame::create();
        if (frameGiven) {
            ASSERT_EQ(view->setFrame(frame.get()), kResultOk);
        }
        frame->runLoop().advance(100);
        plugin->shutdown();
        plugin.reset();
        const std::size_t requests = frame->requests().size();
        for (int i = 0; i < 20; ++i) {
            frame->runLoop().advance(33);
            frame->runLoop().dispatch(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        if (frameGiven) view->setFrame(nullptr);
        view = nullptr;
        for (int i = 0; i < 5; ++i) {
            frame->runLoop().advance(33);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(frame->requests().size(), requests) << "the view asked the host to resize it after the plug-in went";
    }
}

// ---- interface IDs of another class --------------------------------------------------

TEST_P(HostContract, AnotherClassesInterfaceIsNoInterface) {
    if (instance_->singleComponent()) GTEST_SKIP() << "one object is both sides";
    IPtr<IPlugView> view = owned(instance_->controller()->createView(ViewType::kEditor));
    struct Ask {
        const char* what;
        FUnknown* object;
        const TUID& iid;
    };
    std::vector<Ask> asks = {
        {"component for IEditController", instance_->component(), IEditController::iid},
        {"component for IPlugView", instance_->component(), IPlugView::iid},
        {"controller for IAudioProcessor", instance_->controller(), IAudioProcessor::iid},
        {"controller for IComponent", instance_->controller(), IComponent::iid},
    };
    if (view) {
        asks.push_back({"view for IEditController", view.get(), IEditController::iid});
        asks.push_back({"view for IAudioProcessor", view.get(), IAudioProcessor::iid});
    }
    for (const Ask& a : asks) {
        void* obj = reinterpret_cast<void*>(1);
        const tresult r = a.object->queryInterface(a.iid, &obj);
        EXPECT_EQ(r, kNoInterface) << name() << ": " << a.what;
        EXPECT_EQ(obj, nullptr) << name() << ": " << a.what;
        if (r == kResultOk && obj) static_cast<FUnknown*>(obj)->release();
    }
}

// ---- values that are not numbers -----------------------------------------------------

TEST_P(HostContract, NonFiniteParameterValuesAreRefused) {
    IEditController* controller = instance_->controller();
    const auto before = controllerValues();
    int accepted = 0;
    std::string first;
    for (int32 i = 0, n = controller->getParameterCount(); i < n; ++i) {
        ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(i, info), kResultOk);
        for (const double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()}) {
            const tresult r = controller->setParamNormalized(info.id, v);
            if (r != kInvalidArgument && accepted++ == 0)
                first = "parameter " + std::to_string(info.id) + " took " + std::to_string(v) + " with result " +
                        std::to_string(r);
        }
    }
    EXPECT_EQ(accepted, 0) << name() << ": " << accepted << " non-finite values not refused, first " << first;
    const auto after = controllerValues();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        ASSERT_TRUE(std::isfinite(after[i])) << name() << ": parameter index " << i << " reads " << after[i];
        ASSERT_EQ(after[i], before[i]) << name() << ": parameter index " << i << " changed";
    }
}

// ---- states that are not states ------------------------------------------------------

struct BadState {
    const char* name;
    std::function<IPtr<MemoryStream>(const std::vector<std::uint8_t>& valid)> stream;
};

TEST_P(HostContract, GarbageStatesAreRefusedAndTheStateKept) {
    // The bad streams are made from the defaults' state, the instance holds
    // another one: a load that went through would show.
    auto other = makeInstance();
    ASSERT_TRUE(other);
    const auto defaults = other->componentState();
    ASSERT_TRUE(defaults);
    ASSERT_EQ(instance_->loadComponentState(movedState()), kResultOk);
    const auto kept = instance_->componentState();
    ASSERT_TRUE(kept);
    ASSERT_NE(*kept, *defaults);
    const auto keptValues = controllerValues();
    std::mt19937 random(7);
    const BadState bad[] = {
        {"random bytes",
         [&](const std::vector<std::uint8_t>& valid) {
             std::vector<std::uint8_t> bytes(valid.size());
             for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
             return MemoryStream::create(bytes);
         }},
        {"a valid state cut in half",
         [](const std::vector<std::uint8_t>& valid) {
             return MemoryStream::create(std::vector<std::uint8_t>(valid.begin(), valid.begin() + valid.size() / 2));
         }},
        {"a stream that fails half-way",
         [](const std::vector<std::uint8_t>& valid) {
             auto s = MemoryStream::create(valid);
             s->faults().failReadsAt = static_cast<std::int64_t>(valid.size() / 2);
             return s;
         }},
    };
    for (const BadState& b : bad) {
        SCOPED_TRACE(name() + ", " + b.name);
        auto stream = b.stream(*defaults);
        const Outcome o = callGuarded([&] { return instance_->component()->setState(stream.get()); });
        ASSERT_FALSE(o.threw);
        EXPECT_TRUE(o.result == kResultFalse || o.result == kInvalidArgument) << describe(o);
        EXPECT_EQ(instance_->componentState(), kept) << "the state changed";
        EXPECT_EQ(controllerValues(), keptValues) << "the controller's values changed";
    }
}

// ==== buses by their defaults, parameter mappings ======================================
// (Rows kept together: a host that never calls activateBus, and the
// plug-ins' own parameter mappings as a host reads them.)

// ---- a host that relies on kDefaultActive --------------------------------------------

// The host never calls activateBus: every bus is as its kDefaultActive flag
// says. Blocks are processed (outputs written, as a host that activates the
// default-active buses gets them, sample for sample), never handed back as
// the host filled them.
TEST_P(HostContract, DefaultActiveBusesProcessWithoutActivateBus) {
    constexpr int32 kSamples = 256;
    constexpr float kHostFill = 7777.0f;
    auto activating = makeInstance();
    ASSERT_TRUE(activating);
    for (const BusDescription& bus : activating->buses())
        if (bus.type == kAudio && (bus.flags & BusInfo::kDefaultActive)) {
            ASSERT_EQ(activating->activateBus(kAudio, bus.direction, bus.index, true), kResultOk);
        }
    PluginInstance* const hosts[] = {instance_.get(), activating.get()};  // never calls activateBus, calls it
    std::vector<float> outputs[2];
    for (int h = 0; h < 2; ++h) {
        PluginInstance& plugin = *hosts[h];
        SCOPED_TRACE(name() + (h == 0 ? ", activateBus never called" : ", default-active buses activated"));
        ASSERT_EQ(plugin.setupProcessing(48000, kSamples), kResultOk);
        ASSERT_EQ(plugin.setActive(true), kResultOk);
        ASSERT_EQ(plugin.setProcessing(true), kResultOk);
        ProcessBuffers buffers(plugin.audioChannels(kInput), plugin.audioChannels(kOutput), kSamples);
        Transport transport(48000, 120);
        ProcessDataBuilder block(buffers, &transport);
        for (int b = 0; b < 8; ++b) {
            for (int32 bus = 0; bus < buffers.numInputs(); ++bus)
                for (int32 c = 0; c < buffers.inputChannels(bus); ++c)
                    for (int32 i = 0; i < kSamples; ++i)
                        buffers.input(bus, c)[i] = 0.25f * std::sin(0.013f * static_cast<float>(kSamples * b + i + 31 * c));
            buffers.poisonOutputs(kHostFill);
            const tresult result = plugin.processor()->process(block.build(kSamples));
            EXPECT_TRUE(result == kResultOk || result == kInvalidArgument) << "block " << b << ": result " << result;
            int32 untouched = 0;
            for (int32 c = 0; c < buffers.outputChannels(0); ++c)
                for (int32 i = 0; i < kSamples; ++i) {
                    const float v = buffers.output(0, c)[i];
                    ASSERT_TRUE(std::isfinite(v)) << "block " << b << ", channel " << c << ", sample " << i;
                    untouched += v == kHostFill;
                    outputs[h].push_back(v);
                }
            EXPECT_EQ(untouched, 0) << "block " << b << ": output samples left as the host filled them";
            block.nextBlock();
        }
        plugin.setProcessing(false);
        plugin.setActive(false);
    }
    ASSERT_EQ(outputs[0].size(), outputs[1].size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < outputs[0].size(); ++i) differing += outputs[0][i] != outputs[1][i];
    EXPECT_EQ(differing, 0u) << name() << ": the output depends on whether the host called activateBus";
}

// ---- parameter mappings as a host reads them ---------------------------------------

// One parameter by its title: its normalised default, and the text of a
// normalised value (nullptr: the value reads as a whole number, for a
// parameter whose step is 1).
struct MappingRow {
    const char* plugin;
    const char* title;
    std::optional<double> defaultNormalized;
    double normalized;
    const char* text;
};
const MappingRow kMappingRows[] = {
    // Ranges without a skew centre are linear, also across 0.
    {"ORBLEN", "Output Trim", 2.0 / 3.0, 0.25, "-15.0"},
    {"ORBLEN", "Output Trim", 2.0 / 3.0, 0.5, "-6.0"},
    {"ORBLEN", "Volume Gain", 0.8, 0.5, "-18.0"},
    {"ORBLEN", "Volume Low Gain", 0.8, 0.5, "-18.0"},
    {"ORBLEN", "Volume Mid Gain", 0.8, 0.25, "-33.0"},
    {"ORBLEN", "Volume High Gain", 0.8, 0.75, "-3.0"},
    {"ORBLEN", "Pan Pan", 0.5, 0.25, "-50.0"},
    // Skew centres sit at the middle.
    {"ORBLEN", "Mod Rate", std::nullopt, 0.5, "1.20"},
    {"ORBLEN", "Delay Time", std::nullopt, 0.5, "400.0"},
    {"ORBLEN", "Crush Sample Rate", std::nullopt, 0.5, "9.00"},
    {"ORBLEN", "Filter Resonance", std::nullopt, 0.5, "1.200"},
    // A host value off a whole-step parameter's grid reads as a whole step.
    {"ORBLEN", "Audio Trigger Hold", std::nullopt, 0.3, nullptr},
    {"ORBLEN", "Audio Trigger Hold", std::nullopt, 0.4137, nullptr},
    {"ORBLEN", "Compressor Release", std::nullopt, 0.777, nullptr},
    {"ORBLEN", "Filter Cutoff", std::nullopt, 0.6123, nullptr},
    {"ORBLEN", "Time / Pitch High Window", std::nullopt, 0.2345, nullptr},
};

TEST_P(HostContract, ParameterMappingsReadAsTheProductDefinesThem) {
    int rows = 0;
    for (const MappingRow& row : kMappingRows) {
        if (name() != row.plugin) continue;
        ++rows;
        SCOPED_TRACE(name() + ", " + row.title + " at " + std::to_string(row.normalized));
        std::optional<ParameterInfo> found;
        for (const ParameterDescription& p : instance_->parameters())
            if (p.title == row.title) found = p.info;
        ASSERT_TRUE(found) << "no parameter with that title";
        if (row.defaultNormalized) {
            EXPECT_NEAR(found->defaultNormalizedValue, *row.defaultNormalized, 1e-6);
        }
        const std::string text = instance_->valueText(found->id, row.normalized);
        if (row.text)
            EXPECT_EQ(text, row.text);
        else
            EXPECT_TRUE(std::regex_match(text, std::regex("-?[0-9]+"))) << "reads \"" << text << "\"";
    }
    if (rows == 0) GTEST_SKIP() << "no mapping rows for " << name();
}

// What render and plugin-check warn about (a value snapped to a step or a
// grid, clamped to the range) must never be said of a text the plug-in
// itself shows: each such text, given back, reads as understood.
TEST_P(HostContract, EveryValueTextThePluginShowsReadsBackWithoutAWarning) {
    int checked = 0;
    for (const ParameterDescription& p : instance_->parameters()) {
        if (p.info.flags & ParameterInfo::kIsReadOnly) continue;
        const std::string lowest = instance_->valueText(p.info.id, 0.0), highest = instance_->valueText(p.info.id, 1.0);
        for (double v : {0.0, 0.0137, 0.25, 0.5, 0.618, 0.9, 1.0, p.info.defaultNormalizedValue}) {
            const std::string shown = instance_->valueText(p.info.id, v);
            const auto parsed = instance_->valueFromText(p.info.id, shown);
            if (!parsed || !(*parsed >= 0.0 && *parsed <= 1.0)) continue;  // another test's subject
            const std::string back = instance_->valueText(p.info.id, *parsed);
            EXPECT_EQ(vask::tools::readingOf(shown, *parsed, back, p.info.stepCount, lowest, highest),
                      vask::tools::TextReading::Understood)
                << name() << ", " << p.title << ": \"" << shown << "\" reads back as \"" << back << "\"";
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

// =====================================================================================
// Saves while audio plays; blocks of 64-bit samples after a 32-bit set-up.
// =====================================================================================

// A host saves (getState) whenever its user or its autosave asks, while the
// audio thread processes blocks: at the sample rate in small blocks, or back
// to back as in an export. Not one save may fail (a host that gets a failed
// save stores no state for the plug-in), and every saved state loads back.
// Hosts also save and load from more than one thread at once (a second
// thread of the host saving back to back while its UI thread saves and
// loads): neither thread's call may fail because the other keeps the
// plug-in busy. Each run is bounded in time (a duration, or a fixed number
// of saves); nothing here measures a rate.
struct SaveWhilePlayingRun {
    const char* name;
    int32 blockSize;
    bool paced;                               // blocks at the sample rate, else back to back
    std::chrono::microseconds saveInterval;   // zero: saves back to back
    std::chrono::milliseconds length;         // how long the host thread saves (when `saves` is 0)
    int saves = 0;                            // > 0: the host thread makes this many saves instead
    int loadEvery = 0;                        // > 0: every this many saves the host thread loads the last one
    bool secondSaver = false;                 // a second host thread saves back to back meanwhile
    bool savesShareACore = false;             // both saving threads on one core, as on a busy machine
};
const SaveWhilePlayingRun kSaveWhilePlayingRuns[] = {
    {"real time, 32-sample blocks, a save every 0.5 ms", 32, true, std::chrono::microseconds(500),
     std::chrono::milliseconds(1000)},
    {"free-running 512-sample blocks, a save every 2 ms", 512, false, std::chrono::microseconds(2000),
     std::chrono::milliseconds(600)},
    {"free-running 256-sample blocks, saves back to back", 256, false, std::chrono::microseconds(0),
     std::chrono::milliseconds(600)},
    {"real time, 64-sample blocks, 200 saves 1 ms apart and a load every fourth, a second thread saving back to back",
     64, true, std::chrono::microseconds(1000), std::chrono::milliseconds(0), 200, 4, true, true},
};

// Pins the calling thread (and the threads it starts from now on) to one of
// the cores it may run on, and gives it its cores back at the end of the
// scope: two threads that take turns then share a core, as on a machine
// whose other cores are busy.
class ScopedOneCore {
public:
    ScopedOneCore() {
        if (pthread_getaffinity_np(pthread_self(), sizeof had_, &had_) != 0) return;
        const int now = sched_getcpu();
        int core = now >= 0 && CPU_ISSET(now, &had_) ? now : -1;
        for (int c = 0; core < 0 && c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &had_)) core = c;
        if (core < 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        pinned_ = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    }
    ~ScopedOneCore() {
        if (pinned_) pthread_setaffinity_np(pthread_self(), sizeof had_, &had_);
    }
    ScopedOneCore(const ScopedOneCore&) = delete;
    ScopedOneCore& operator=(const ScopedOneCore&) = delete;

private:
    cpu_set_t had_{};
    bool pinned_ = false;
};

// The parameter each bundle's audio thread moves while the host saves, so
// the values it publishes keep changing.
struct SavedWhilePlayingParameter {
    const char* plugin;
    const char* parameter;
};
const SavedWhilePlayingParameter kSavedWhilePlayingParameters[] = {
    {"LATTIS", "Depth"}, {"BRONEK", "Mass"}, {"TAVRO", "Final Trim"}, {"ORBLEN", "Output Trim"}};

TEST_P(HostContract, SavesWhileAudioPlaysNeverFailAndLoadBack) {
    std::optional<ParamID> moved;
    for (const SavedWhilePlayingParameter& p : kSavedWhilePlayingParameters)
        if (name() == p.plugin) moved = instance_->findParameter(p.parameter);
    ASSERT_TRUE(moved) << name() << ": no parameter to move";
    for (const SaveWhilePlayingRun& run : kSaveWhilePlayingRuns) {
        SCOPED_TRACE(name() + ", " + run.name);
        auto plugin = makeInstance();
        ASSERT_TRUE(plugin);
        plugin->activateAllBuses(true);
        ASSERT_EQ(plugin->setupProcessing(48000, run.blockSize, run.paced ? kRealtime : kOffline), kResultOk);
        ASSERT_EQ(plugin->setActive(true), kResultOk);
        ASSERT_EQ(plugin->setProcessing(true), kResultOk);
        ProcessBuffers buffers(plugin->audioChannels(kInput), plugin->audioChannels(kOutput), run.blockSize);
        for (int32 c = 0; c < buffers.inputChannels(0); ++c)
            for (int32 i = 0; i < run.blockSize; ++i) buffers.input(0, c)[i] = 0.25f * std::sin(0.05f * static_cast<float>(i));
        Transport transport(48000, 120);
        ProcessDataBuilder block(buffers, &transport, run.paced ? kRealtime : kOffline);

        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> blocks{0}, refusedBlocks{0};
        IAudioProcessor* processor = plugin->processor();
        std::thread audio([&] {
            const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(run.blockSize) * 1000000000 / 48000);
            auto next = std::chrono::steady_clock::now();
            for (std::uint64_t b = 0; !stop.load(std::memory_order_relaxed); ++b) {
                block.inputChanges().addPoint(*moved, 0, 0.25 + 0.5 * static_cast<double>(b % 64) / 64.0);
                if (processor->process(block.build(run.blockSize)) != kResultOk) refusedBlocks.fetch_add(1);
                block.nextBlock();
                blocks.fetch_add(1, std::memory_order_relaxed);
                if (run.paced) {
                    next += period;
                    std::this_thread::sleep_until(next);
                }
            }
        });
        std::optional<ScopedOneCore> oneCore;
        if (run.savesShareACore) oneCore.emplace();
        // The second host thread saves back to back until the host thread is
        // done.
        std::atomic<bool> hostDone{false};
        std::atomic<std::uint64_t> secondSaves{0}, secondFailed{0};
        std::thread second;
        if (run.secondSaver)
            second = std::thread([&] {
                IComponent* component = plugin->component();
                while (!hostDone.load(std::memory_order_relaxed) || secondSaves.load() == 0) {
                    auto stream = MemoryStream::create();
                    if (component->getState(stream.get()) != kResultOk || stream->bytes().empty()) secondFailed.fetch_add(1);
                    secondSaves.fetch_add(1);
                }
            });
        std::uint64_t saves = 0, failed = 0, loads = 0, failedLoads = 0;
        std::vector<std::vector<std::uint8_t>> kept;  // a sample of the saved states, and the last
        std::vector<std::uint8_t> last;
        const auto end = std::chrono::steady_clock::now() + run.length;
        auto more = [&] {
            if (run.saves > 0) return saves < static_cast<std::uint64_t>(run.saves);
            return std::chrono::steady_clock::now() < end || blocks.load() < 8;
        };
        while (more()) {
            auto stream = MemoryStream::create();
            const tresult r = plugin->component()->getState(stream.get());
            ++saves;
            if (r != kResultOk || stream->bytes().empty()) {
                ++failed;
            } else {
                last = stream->takeBytes();
                if (saves % 257 == 1 && kept.size() < 24) kept.push_back(last);
            }
            if (run.loadEvery > 0 && saves % static_cast<std::uint64_t>(run.loadEvery) == 0 && !last.empty()) {
                auto saved = MemoryStream::create(last);
                ++loads;
                if (plugin->component()->setState(saved.get()) != kResultOk) ++failedLoads;
            }
            if (run.saveInterval.count() > 0) std::this_thread::sleep_for(run.saveInterval);
        }
        hostDone = true;
        if (second.joinable()) second.join();
        oneCore.reset();
        stop = true;
        audio.join();
        EXPECT_EQ(failed, 0u) << failed << " of " << saves << " saves failed while " << blocks.load()
                              << " blocks were processed";
        EXPECT_EQ(failedLoads, 0u) << failedLoads << " of " << loads << " loads failed";
        EXPECT_EQ(secondFailed.load(), 0u) << secondFailed.load() << " of " << secondSaves.load()
                                           << " saves of the second thread failed";
        EXPECT_EQ(refusedBlocks.load(), 0u) << "blocks refused";
        ASSERT_FALSE(last.empty());
        kept.push_back(last);
        plugin->setProcessing(false);
        plugin->setActive(false);
        auto loader = makeInstance();
        ASSERT_TRUE(loader);
        for (std::size_t k = 0; k < kept.size(); ++k)
            EXPECT_EQ(loader->loadComponentState(kept[k]), kResultOk) << "saved state " << k << " of " << kept.size();
    }
}

// A host that set up 32-bit processing hands over a block of 64-bit
// samples: whether the plug-in refuses it or processes it, every output
// sample is written (a refused block carries the dry input), and the next
// 32-bit block is processed.
TEST_P(HostContract, A64BitBlockAfterA32BitSetUpLeavesNoOutputUnwritten) {
    PluginInstance& plugin = *instance_;
    plugin.activateAllBuses(true);
    constexpr int32 kSamples = 512;
    ASSERT_EQ(plugin.setupProcessing(48000, kSamples), kResultOk);
    ASSERT_EQ(plugin.setActive(true), kResultOk);
    ASSERT_EQ(plugin.setProcessing(true), kResultOk);
    ProcessBuffers wide(plugin.audioChannels(kInput), plugin.audioChannels(kOutput), kSamples, kSample64);
    for (int32 c = 0; c < wide.inputChannels(0); ++c)
        for (int32 i = 0; i < kSamples; ++i) wide.input64(0, c)[i] = 0.25 * std::sin(0.01 * static_cast<double>(i + 331 * c));
    wide.poisonOutputs(NAN);
    ProcessDataBuilder wideBlock(wide, nullptr);
    const Outcome o = callGuarded([&] { return plugin.processor()->process(wideBlock.build(kSamples)); });
    ASSERT_FALSE(o.threw);
    const bool processed = o.result == kResultOk;
    EXPECT_TRUE(processed || o.result == kInvalidArgument || o.result == kResultFalse) << name() << ": " << describe(o);
    std::int64_t unwritten = 0, notDry = 0;
    for (int32 c = 0; c < wide.outputChannels(0); ++c)
        for (int32 i = 0; i < kSamples; ++i) {
            const double out = wide.output64(0, c)[i];
            if (!std::isfinite(out)) ++unwritten;
            const double dry = c < wide.inputChannels(0) ? wide.input64(0, c)[i] : 0.0;
            if (!processed && out != dry) ++notDry;
        }
    const std::int64_t all = static_cast<std::int64_t>(wide.outputChannels(0)) * kSamples;
    EXPECT_EQ(unwritten, 0) << name() << " (" << describe(o) << ") left " << unwritten << " of " << all
                            << " output samples unwritten";
    EXPECT_EQ(notDry, 0) << name() << " refused the block (" << describe(o) << ") and " << notDry << " of " << all
                         << " output samples are not the dry input";

    ProcessBuffers buffers(plugin.audioChannels(kInput), plugin.audioChannels(kOutput), kSamples);
    Transport transport(48000, 120);
    ProcessDataBuilder block(buffers, &transport);
    buffers.poisonOutputs(NAN);
    EXPECT_EQ(plugin.processor()->process(block.build(kSamples)), kResultOk) << name() << ": the next 32-bit block";
    for (int32 c = 0; c < buffers.outputChannels(0); ++c)
        for (int32 i = 0; i < kSamples; ++i) ASSERT_TRUE(std::isfinite(buffers.output(0, c)[i])) << name();
}

// =====================================================================================

INSTANTIATE_TEST_SUITE_P(EveryBundle, HostContract, ::testing::ValuesIn(kBundles), bundleCaseName);

}  // namespace
