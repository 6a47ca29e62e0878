// The processor's side of the private messages, through its connection
// point as a controller reaches it: every request's refusals, what a
// request without a connected controller changes (nothing), the answers,
// the reference path's safe form and noise learning end to end.
#include "hosting/host_application.h"
#include "hosting/message.h"
#include "hosting/process_data.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "tavro/processor/messages/message_ids.h"
#include "tavro/processor/processor.h"
#include "tavro/processor/reference/tests/wave_fixtures.h"
#include "tavro/processor/tests/host_probes.h"
#include "tavro/dsp/tests/rack_settings.h"
#include "tavro/processor/latency_messages.h"
#include "tavro/processor/state/rack_graph.h"
#include "tavro/processor/telemetry/meter_block.h"
#include "tavro/processor/telemetry/reference_group.h"
#include "tavro/processor/telemetry_groups.h"
#include "tavro/processor/params/settings_hash.h"
#include "testsupport/allocation_counter.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using vask::hosting::IPtr;
using vask::hosting::Message;
using vask::hosting::owned;
namespace messageIds = tavro::vst3::message_ids;

namespace {

template <typename I>
IPtr<I> messagesQuery(FUnknown* object) {
    void* obj = nullptr;
    if (object->queryInterface(I::iid, &obj) != kResultOk) return nullptr;
    return owned(static_cast<I*>(obj));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// A controller's connection point that keeps every message it is sent.
class RecordingPeer : public tavro_test::Counting<IConnectionPoint> {
public:
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage* message) override {
        message->addRef();
        received.push_back(owned(static_cast<Message*>(message)));
        return kResultOk;
    }
    std::vector<IPtr<Message>> received;
};

// A message without an attribute list.
class ListlessMessage : public tavro_test::Counting<IMessage> {
public:
    explicit ListlessMessage(const char* id) : id_(id) {}
    FIDString PLUGIN_API getMessageID() override { return id_; }
    void PLUGIN_API setMessageID(FIDString) override {}
    IAttributeList* PLUGIN_API getAttributes() override { return nullptr; }

private:
    const char* id_;
};
#pragma GCC diagnostic pop

IPtr<Message> message(const char* id, std::function<void(IAttributeList&)> fill = {}) {
    auto m = Message::create();
    m->setMessageID(id);
    if (fill) fill(m->attributes());
    return m;
}

std::vector<std::uint8_t> utf16Bytes(const std::u16string& s) {
    std::vector<std::uint8_t> b;
    for (char16_t c : s) {
        b.push_back(static_cast<std::uint8_t>(c & 0xFF));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return b;
}

std::int64_t intOf(Message& m, const char* key) {
    int64 v = -12345;
    EXPECT_EQ(m.attributes().getInt(key, v), kResultOk) << key;
    return v;
}

// A white noise source with a fixed seed.
struct Noise {
    std::uint32_t state = 12345;
    float next(float amplitude) {
        state = state * 1664525u + 1013904223u;
        return amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
};

struct MessagesFixture : ::testing::Test {
    MessagesFixture() {
        component = owned(tavro::vst3::createProcessor());
        processor = messagesQuery<IAudioProcessor>(component.get());
        connection = messagesQuery<IConnectionPoint>(component.get());
        host = vask::hosting::HostApplication::create();
        EXPECT_EQ(component->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
    }
    ~MessagesFixture() override {
        if (processing) processor->setProcessing(false);
        component->setActive(false);
        if (connected) connection->disconnect(&peer);
        component->terminate();
    }

    tresult send(const IPtr<Message>& m) { return connection->notify(m.get()); }
    void connectPeer() {
        ASSERT_EQ(connection->connect(&peer), kResultOk);
        connected = true;
    }
    void start(double rate = 48000.0) {
        ProcessSetup s{kRealtime, kSample32, kBlock, rate};
        ASSERT_EQ(processor->setupProcessing(s), kResultOk);
        ASSERT_EQ(component->setActive(true), kResultOk);
        ASSERT_EQ(processor->setProcessing(true), kResultOk);
        processing = true;
    }
    // The last frame after a telemetry request of `ticket`.
    Message* requestFrame(std::int64_t ticket, std::function<void(IAttributeList&)> more = {}) {
        const std::size_t before = peer.received.size();
        const tresult r = send(message(messageIds::kTelemetryRequest, [&](IAttributeList& l) {
            l.setInt("ticket", ticket);
            if (more) more(l);
        }));
        EXPECT_EQ(r, kResultOk);
        if (peer.received.size() != before + 1) return nullptr;
        EXPECT_EQ(peer.received.back()->id(), messageIds::kTelemetryFrame);
        return peer.received.back().get();
    }
    // `blocks` blocks of noise (amplitude a) through the processor; the
    // output power of the last `measured` blocks.
    double runNoise(int blocks, float amplitude, int measured = 0) {
        double power = 0.0;
        std::size_t count = 0;
        for (int b = 0; b < blocks; ++b) {
            for (int32 c = 0; c < 2; ++c)
                for (int32 i = 0; i < kBlock; ++i) buffers.input(0, c)[i] = noise.next(amplitude);
            ProcessData& data = builder.build(kBlock);
            EXPECT_EQ(processor->process(data), kResultOk);
            if (b >= blocks - measured)
                for (int32 c = 0; c < 2; ++c)
                    for (int32 i = 0; i < kBlock; ++i) {
                        power += static_cast<double>(buffers.output(0, c)[i]) * buffers.output(0, c)[i];
                        ++count;
                    }
            builder.nextBlock();
        }
        return count ? power / static_cast<double>(count) : 0.0;
    }

    static constexpr int32 kBlock = 512;
    IPtr<IComponent> component;
    IPtr<IAudioProcessor> processor;
    IPtr<IConnectionPoint> connection;
    IPtr<vask::hosting::HostApplication> host;
    RecordingPeer peer;
    bool connected = false;
    bool processing = false;
    vask::hosting::ProcessBuffers buffers{{2, 2}, {2}, kBlock};
    vask::hosting::ProcessDataBuilder builder{buffers, nullptr};
    Noise noise;
};

}  // namespace

// ---- refusals --------------------------------------------------------------------

TEST_F(MessagesFixture, NullUnknownAndListlessMessages) {
    connectPeer();
    EXPECT_EQ(connection->notify(nullptr), kResultFalse);
    EXPECT_EQ(send(message("Vaskaudio.Tavro.Telemetry.Request.2")), kResultFalse);
    EXPECT_EQ(send(message("Vaskaudio.Tavro.Rack.Status.1")), kResultFalse);  // the processor's own answer
    auto unnamed = Message::create();
    EXPECT_EQ(connection->notify(unnamed.get()), kResultFalse);

    // Every request but the loudness reset needs its attribute list.
    const char* needList[] = {messageIds::kEqPhaseRequest, messageIds::kBandAudition,    messageIds::kNoiseLearn,
                              messageIds::kPlaybackMonitor, messageIds::kPlaybackLoad,   messageIds::kPlaybackTransport,
                              messageIds::kTelemetryRequest};
    for (const char* id : needList) {
        ListlessMessage m(id);
        EXPECT_EQ(connection->notify(&m), kInvalidArgument) << id;
    }
    ListlessMessage reset(messageIds::kLoudnessReset);
    EXPECT_EQ(connection->notify(&reset), kResultOk);
    EXPECT_TRUE(peer.received.empty());
}

// One malformed list per request: refused before anything changes, no answer.
TEST_F(MessagesFixture, MalformedRequestsAreRefusedWithoutAnswer) {
    connectPeer();
    start();
    Message* before = requestFrame(1);
    ASSERT_NE(before, nullptr);
    const std::int64_t settings = intOf(*before, "playback-settings");
    peer.received.clear();
    struct Case {
        const char* id;
        std::function<void(IAttributeList&)> fill;
    };
    const std::vector<Case> cases = {
        {messageIds::kEqPhaseRequest, [](IAttributeList&) {}},
        {messageIds::kEqPhaseRequest, [](IAttributeList& l) { l.setInt("linear-resolution", 3); }},
        {messageIds::kBandAudition, [](IAttributeList& l) { l.setInt("slot", 24); }},
        {messageIds::kBandAudition, [](IAttributeList& l) { l.setInt("slot", -2); }},
        {messageIds::kNoiseLearn, [](IAttributeList& l) { l.setInt("action", 4); }},
        {messageIds::kNoiseLearn, [](IAttributeList& l) {
             l.setInt("action", 0);
             l.setInt("noise-stage", 0);
         }},
        {messageIds::kPlaybackMonitor, [](IAttributeList& l) { l.setInt("settings", 16); }},
        {messageIds::kPlaybackLoad, [](IAttributeList& l) {
             const auto b = utf16Bytes(u"music/a.wav");
             l.setBinary("path", b.data(), static_cast<uint32>(b.size()));
         }},
        {messageIds::kPlaybackLoad, [](IAttributeList& l) {
             const auto b = utf16Bytes(u"C:\\a.wav");
             l.setBinary("path", b.data(), static_cast<uint32>(b.size()));
         }},
        {messageIds::kPlaybackTransport, [](IAttributeList& l) { l.setInt("action", 7); }},
        {messageIds::kPlaybackTransport, [](IAttributeList& l) {
             l.setInt("action", 3);
             l.setFloat("seconds", -0.5);
         }},
        {messageIds::kTelemetryRequest, [](IAttributeList& l) { l.setInt("ticket", 0); }},
        {messageIds::kTelemetryRequest, [](IAttributeList& l) {
             l.setInt("ticket", 1);
             l.setInt("rack-meter-stage", -1);
         }},
    };
    for (const Case& c : cases) EXPECT_EQ(send(message(c.id, c.fill)), kInvalidArgument) << c.id;
    EXPECT_TRUE(peer.received.empty());
    // Nothing was taken over: the monitor switches and the requested options are as before.
    Message* frame = requestFrame(2);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(intOf(*frame, "playback-settings"), settings);
    EXPECT_EQ(intOf(*frame, "resolution-requested"), 1);
}

// ---- without a connected controller ---------------------------------------------------

TEST_F(MessagesFixture, RequestsForAnUnconnectedPeerChangeNothing) {
    start();
    tavro::vst3::testing::ScratchFolder dir;
    const std::string wav = dir.file("tone.wav");
    tavro::vst3::testing::writeWithSndfile(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                           tavro::vst3::testing::sineAudio(48000.0, 2, 4800, 440.0, 0.5));
    const auto path = utf16Bytes(tavro::vst3::testing::widePath(wav));
    auto load = message(messageIds::kPlaybackLoad, [&](IAttributeList& l) {
        l.setBinary("path", path.data(), static_cast<uint32>(path.size()));
    });
    EXPECT_EQ(send(load), kResultFalse);
    EXPECT_EQ(send(message(messageIds::kTelemetryRequest, [](IAttributeList& l) { l.setInt("ticket", 9); })), kResultFalse);

    // Connected now: no load was queued, and ticket 1 is the highest so
    // far (the audio thread reports it as the request it saw).
    connectPeer();
    builder.inputChanges().addPoint(928, 0, 1.0);  // "Output Loudness Enable"
    runNoise(1, 0.1f);
    ASSERT_NE(requestFrame(1), nullptr);
    runNoise(1, 0.1f);
    Message* frame = requestFrame(1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(intOf(*frame, "reference-status"), 0);
    EXPECT_EQ(intOf(*frame, "ticket"), 1);
    EXPECT_EQ(intOf(*frame, "loudness-observed-request"), 1);
    EXPECT_EQ(host->messagesCreated(), 2);
}

// ---- telemetry requests ---------------------------------------------------------------

TEST_F(MessagesFixture, EveryTicketGetsAFrameButOnlyANewerOneIsStored) {
    connectPeer();
    start();
    builder.inputChanges().addPoint(928, 0, 1.0);
    runNoise(1, 0.1f);
    ASSERT_NE(requestFrame(5), nullptr);
    Message* stale = requestFrame(3);
    ASSERT_NE(stale, nullptr);
    EXPECT_EQ(intOf(*stale, "ticket"), 3);
    runNoise(1, 0.1f);
    Message* frame = requestFrame(4);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(intOf(*frame, "loudness-observed-request"), 5);

    // A new connection counts from 0 again.
    ASSERT_EQ(connection->disconnect(&peer), kResultOk);
    ASSERT_EQ(connection->connect(&peer), kResultOk);
    ASSERT_NE(requestFrame(1), nullptr);
    runNoise(1, 0.1f);
    frame = requestFrame(1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(intOf(*frame, "loudness-observed-request"), 1);
}

TEST_F(MessagesFixture, AFrameWhileNotProcessingCarriesGroupsAndRateOnly) {
    connectPeer();
    ProcessSetup s{kRealtime, kSample32, kBlock, 44100.0};
    ASSERT_EQ(processor->setupProcessing(s), kResultOk);
    Message* frame = requestFrame(1, [](IAttributeList& l) { l.setInt("noise-stage", 12); });
    ASSERT_NE(frame, nullptr);
    auto& a = frame->attributes();
    EXPECT_TRUE(a.has("instance-process"));
    EXPECT_EQ(intOf(*frame, "process-instance") >= 1, true);
    EXPECT_EQ(intOf(*frame, "channels"), 2);
    EXPECT_EQ(intOf(*frame, "running"), 0);
    EXPECT_EQ(intOf(*frame, "phase-active"), 0);
    EXPECT_EQ(intOf(*frame, "loudness-active"), 0);
    EXPECT_EQ(intOf(*frame, "noise-profile"), 0);
    EXPECT_EQ(intOf(*frame, "noise-stage"), 12);
    EXPECT_EQ(intOf(*frame, "noise-node-status"), 0);
    EXPECT_EQ(intOf(*frame, "reference-status"), 0);
    EXPECT_EQ(intOf(*frame, "rack-active"), 0);
    double rate = 0.0;
    EXPECT_EQ(a.getFloat("rate", rate), kResultOk);
    EXPECT_EQ(rate, 44100.0);
    EXPECT_FALSE(a.has("sequence"));
    EXPECT_FALSE(a.has("noise-profile-db"));
    // The controller's readers take every group.
    tavro::vst3::FrameHead head;
    ASSERT_TRUE(tavro::vst3::readFrameHead(a, head));
    EXPECT_EQ(head.processId, static_cast<std::int64_t>(::getpid()));
    tavro::vst3::LoudnessGroup loudness;
    EXPECT_TRUE(tavro::vst3::readLoudnessGroup(a, loudness));
    tavro::vst3::NoiseGroup noiseGroup;
    EXPECT_TRUE(tavro::vst3::readNoiseGroup(a, noiseGroup));
    tavro::vst3::NoiseNodeGroup node;
    bool present = false;
    EXPECT_TRUE(tavro::vst3::readNoiseNodeGroup(a, node, present));
    EXPECT_EQ(node.stage, 12);
    tavro::vst3::PhaseReport phase;
    EXPECT_TRUE(tavro::vst3::readPhaseGroup(&a, phase));
    tavro::vst3::ReferenceGroup reference;
    EXPECT_TRUE(tavro::vst3::readReferenceGroup(a, reference));
    tavro::vst3::RackReport rack;
    EXPECT_TRUE(tavro::vst3::readRackGroup(&a, rack));
}

TEST_F(MessagesFixture, AFrameThatCannotBeBuiltIsNotSent) {
    connectPeer();
    start();
    host->failNextCreates(1);
    EXPECT_EQ(send(message(messageIds::kTelemetryRequest, [](IAttributeList& l) { l.setInt("ticket", 1); })), kResultFalse);
    EXPECT_TRUE(peer.received.empty());
}

// ---- band audition and loudness reset -----------------------------------------------------

TEST_F(MessagesFixture, BandAuditionOnlyWhileProcessingTheEqThatRuns) {
    connectPeer();
    auto audition = [&](std::int64_t slot, std::int64_t stage) {
        return send(message(messageIds::kBandAudition, [&](IAttributeList& l) {
            l.setInt("slot", slot);
            if (stage >= 0) l.setInt("stage", stage);
        }));
    };
    EXPECT_EQ(audition(-1, -1), kResultOk);  // stopping always succeeds
    EXPECT_EQ(audition(3, -1), kResultFalse);  // inactive
    start();
    EXPECT_EQ(audition(3, 5), kResultFalse);  // a node while the fixed chain runs
    EXPECT_EQ(audition(3, -1), kResultOk);
    EXPECT_EQ(audition(23, 0), kResultOk);
    EXPECT_EQ(audition(-1, 7), kResultOk);
}

TEST_F(MessagesFixture, LoudnessResetIsPendingUntilTheNextBlock) {
    connectPeer();
    start();
    builder.inputChanges().addPoint(928, 0, 1.0);
    runNoise(4, 0.3f);
    Message* frame = requestFrame(1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(intOf(*frame, "loudness-active"), 1);
    EXPECT_EQ(intOf(*frame, "loudness-reset-pending"), 0);
    EXPECT_TRUE(frame->attributes().has("loudness-values"));
    EXPECT_EQ(send(message(messageIds::kLoudnessReset)), kResultOk);
    frame = requestFrame(2);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(intOf(*frame, "loudness-reset-pending"), 1);
    EXPECT_FALSE(frame->attributes().has("loudness-values"));
    runNoise(1, 0.3f);
    frame = requestFrame(3);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(intOf(*frame, "loudness-reset-pending"), 0);
    double seconds = -1.0;
    ASSERT_EQ(frame->attributes().getFloat("loudness-seconds", seconds), kResultOk);
    EXPECT_NEAR(seconds, kBlock / 48000.0, 1e-9);
}

// ---- reference tracks -------------------------------------------------------------------------

// Loads reach only local regular files: a real WAV loads, a symbolic link
// to it and a folder fail when the worker opens them.
TEST_F(MessagesFixture, ReferenceLoadOpensOnlyLocalRegularFiles) {
    connectPeer();
    start();
    tavro::vst3::testing::ScratchFolder dir;
    const std::string wav = dir.file("tone.wav");
    tavro::vst3::testing::writeWithSndfile(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_24,
                                           tavro::vst3::testing::sineAudio(44100.0, 2, 4410, 440.0, 0.5));
    const std::string link = dir.file("link.wav");
    ASSERT_EQ(::symlink(wav.c_str(), link.c_str()), 0);
    auto load = [&](const std::string& p) {
        const auto bytes = utf16Bytes(tavro::vst3::testing::widePath(p));
        return send(message(messageIds::kPlaybackLoad, [&](IAttributeList& l) {
            l.setBinary("path", bytes.data(), static_cast<uint32>(bytes.size()));
        }));
    };
    auto statusAfterLoad = [&](std::int64_t ticket) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::int64_t status = 1;
        while (status == 1 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            Message* frame = requestFrame(ticket++);
            if (frame == nullptr) return std::int64_t{-1};
            status = intOf(*frame, "reference-status");
        }
        return status;
    };
    ASSERT_EQ(load(wav), kResultOk);
    EXPECT_EQ(statusAfterLoad(1), 2);
    ASSERT_EQ(load(link), kResultOk);
    EXPECT_EQ(statusAfterLoad(100), 3);
    ASSERT_EQ(load(dir.path()), kResultOk);
    EXPECT_EQ(statusAfterLoad(200), 3);

    // Transport: action 6 always succeeds; a seek needs a loaded track.
    EXPECT_EQ(send(message(messageIds::kPlaybackTransport, [](IAttributeList& l) { l.setInt("action", 6); })), kResultOk);
    EXPECT_EQ(send(message(messageIds::kPlaybackTransport, [](IAttributeList& l) {
                  l.setInt("action", 3);
                  l.setFloat("seconds", 0.01);
              })),
              kResultFalse);
    EXPECT_EQ(send(message(messageIds::kPlaybackMonitor, [](IAttributeList& l) { l.setInt("settings", 13); })), kResultOk);
    Message* frame = requestFrame(300);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(intOf(*frame, "playback-settings"), 13);
}

// ---- noise learning ---------------------------------------------------------------------------

namespace {
IPtr<Message> learn(std::int64_t action) {
    return message(messageIds::kNoiseLearn, [=](IAttributeList& l) { l.setInt("action", action); });
}
}  // namespace

// Learn on noise, then the reduction lowers that noise by what the
// settings give: with the learned profile every bin's gain rests at the
// limit, so the output is the input times 1 - amount (1 - 10^(-limit/20)).
TEST_F(MessagesFixture, NoiseLearningEndToEnd) {
    connectPeer();
    ASSERT_EQ(send(message(messageIds::kEqPhaseRequest, [](IAttributeList& l) { l.setInt("noise-reduction", 1); })),
              kResultOk);
    start();
    builder.inputChanges().addPoint(976, 0, 1.0);  // "Noise Reduction Enable"
    const float amplitude = 0.1f;
    const double inputPower = amplitude * amplitude / 3.0;
    runNoise(4, amplitude);
    EXPECT_EQ(send(learn(1)), kResultFalse);  // not capturing
    EXPECT_EQ(send(learn(2)), kResultFalse);
    EXPECT_EQ(send(learn(3)), kResultFalse);  // no profile, no capture
    Message* frame = requestFrame(1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(intOf(*frame, "noise-profile"), 0);
    EXPECT_EQ(intOf(*frame, "noise-can-learn"), 1);

    ASSERT_EQ(send(learn(0)), kResultOk);
    EXPECT_EQ(send(learn(0)), kResultFalse);  // the first is still pending
    frame = requestFrame(2);
    EXPECT_EQ(intOf(*frame, "noise-action-pending"), 1);
    runNoise(1, amplitude);
    frame = requestFrame(3);
    EXPECT_EQ(intOf(*frame, "noise-profile"), 1);
    EXPECT_EQ(intOf(*frame, "noise-action-pending"), 0);
    EXPECT_EQ(intOf(*frame, "noise-capture-ready"), 0);
    runNoise(40, amplitude);  // about 0.4 s
    frame = requestFrame(4);
    EXPECT_EQ(intOf(*frame, "noise-capture-ready"), 1);
    ASSERT_EQ(send(learn(1)), kResultOk);
    runNoise(1, amplitude);
    frame = requestFrame(5);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(intOf(*frame, "noise-profile"), 2);
    EXPECT_EQ(intOf(*frame, "noise-capture-insufficient"), 0);
    std::array<float, 48> curve{};
    const auto curveBytes = frame->attributes().binary("noise-profile-db");
    ASSERT_TRUE(curveBytes.has_value());
    ASSERT_EQ(curveBytes->size(), 192u);
    std::memcpy(curve.data(), curveBytes->data(), 192);
    float loudest = -100.0f;
    for (float v : curve) loudest = std::max(loudest, v);
    EXPECT_EQ(loudest, 0.0f);
    EXPECT_GT(curve[30], -6.0f);  // white noise: flat within a few dB

    // Default settings: amount 100 %, limit 18 dB.
    const double full = runNoise(60, amplitude, 40);
    const double expectedFull = 20.0 * std::log10(1.0 - (1.0 - std::pow(10.0, -18.0 / 20.0)));
    EXPECT_NEAR(10.0 * std::log10(full / inputPower), expectedFull, 1.5);

    // Amount 50 %, limit 12 dB.
    builder.inputChanges().addPoint(977, 0, 0.5);
    builder.inputChanges().addPoint(978, 0, 12.0 / 48.0);
    const double half = runNoise(60, amplitude, 40);
    const double expectedHalf = 20.0 * std::log10(1.0 - 0.5 * (1.0 - std::pow(10.0, -12.0 / 20.0)));
    EXPECT_NEAR(10.0 * std::log10(half / inputPower), expectedHalf, 0.5);

    // Clearing forgets the profile: the noise passes again.
    ASSERT_EQ(send(learn(3)), kResultOk);
    const double cleared = runNoise(20, amplitude, 10);
    EXPECT_NEAR(10.0 * std::log10(cleared / inputPower), 0.0, 0.3);
    frame = requestFrame(6);
    EXPECT_EQ(intOf(*frame, "noise-profile"), 0);
    EXPECT_FALSE(frame->attributes().has("noise-profile-db"));
}

TEST_F(MessagesFixture, NoiseLearningFailsOnTooLittleMaterialAndStopsWhenProcessingStops) {
    connectPeer();
    ASSERT_EQ(send(message(messageIds::kEqPhaseRequest, [](IAttributeList& l) { l.setInt("noise-reduction", 1); })),
              kResultOk);
    start();
    runNoise(2, 0.1f);
    ASSERT_EQ(send(learn(0)), kResultOk);
    runNoise(1, 0.1f);  // 512 samples: fewer than 8 analysis frames of 1024/256
    ASSERT_EQ(send(learn(1)), kResultOk);
    runNoise(1, 0.1f);
    Message* frame = requestFrame(1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(intOf(*frame, "noise-profile"), 0);
    EXPECT_EQ(intOf(*frame, "noise-capture-insufficient"), 1);

    // A capture in progress ends without a profile when processing stops.
    ASSERT_EQ(send(learn(0)), kResultOk);
    runNoise(40, 0.1f);
    ASSERT_EQ(processor->setProcessing(false), kResultOk);
    EXPECT_EQ(send(learn(1)), kResultFalse);  // not processing
    ASSERT_EQ(processor->setProcessing(true), kResultOk);
    runNoise(1, 0.1f);
    frame = requestFrame(2);
    EXPECT_EQ(intOf(*frame, "noise-profile"), 0);
    EXPECT_EQ(send(learn(1)), kResultFalse);  // no capture any more
}

// An offline block ends a capture without a profile.
TEST_F(MessagesFixture, AnOfflineBlockEndsTheCapture) {
    connectPeer();
    ASSERT_EQ(send(message(messageIds::kEqPhaseRequest, [](IAttributeList& l) { l.setInt("noise-reduction", 1); })),
              kResultOk);
    start();
    runNoise(2, 0.1f);
    ASSERT_EQ(send(learn(0)), kResultOk);
    runNoise(30, 0.1f);
    vask::hosting::ProcessDataBuilder offline(buffers, nullptr, kOffline);
    ASSERT_EQ(processor->process(offline.build(kBlock)), kResultOk);
    EXPECT_EQ(send(learn(1)), kResultFalse);  // nothing is captured any more
    Message* frame = requestFrame(1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(intOf(*frame, "noise-profile"), 0);
    EXPECT_EQ(intOf(*frame, "noise-can-learn"), 0);
    runNoise(1, 0.1f);
    frame = requestFrame(2);
    EXPECT_EQ(intOf(*frame, "noise-can-learn"), 1);
}

// Noise learning and the telemetry capture add nothing to the audio
// thread's allocations.
TEST_F(MessagesFixture, ProcessingWithLearningAndTelemetryDoesNotAllocate) {
    connectPeer();
    ASSERT_EQ(send(message(messageIds::kEqPhaseRequest, [](IAttributeList& l) { l.setInt("noise-reduction", 1); })),
              kResultOk);
    start();
    builder.inputChanges().addPoint(928, 0, 1.0);
    runNoise(2, 0.1f);
    ASSERT_EQ(send(learn(0)), kResultOk);
    ASSERT_NE(requestFrame(1), nullptr);
    for (int b = 0; b < 40; ++b) {
        for (int32 c = 0; c < 2; ++c)
            for (int32 i = 0; i < kBlock; ++i) buffers.input(0, c)[i] = noise.next(0.1f);
        if (b == 30) {
            ASSERT_EQ(send(learn(1)), kResultOk);
        }
        ProcessData& data = builder.build(kBlock);
        vask::testing::ScopedAllocationCounter counter;
        EXPECT_EQ(processor->process(data), kResultOk);
        EXPECT_EQ(counter.count(), 0u) << b;
        builder.nextBlock();
    }
    Message* frame = requestFrame(2);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(intOf(*frame, "noise-profile"), 2);
}

// ---- telemetry publication ----------------------------------------------------------------------

namespace {
// A sine on bin 43 of the 2048-point analyzer at 48 kHz.
constexpr double kBinHz = 48000.0 / 2048.0 * 43.0;
}  // namespace

// The audio thread fills telemetry blocks after a request; the frame's
// meter block decodes on the controller's side, and the output spectrum
// of a sine peaks at its frequency with its level.
TEST_F(MessagesFixture, TelemetryFramesCarryTheMeterBlockOfTheAudio) {
    connectPeer();
    start();
    ASSERT_NE(requestFrame(1, [](IAttributeList& l) { l.setInt("eq-analyzer-sources", 1); }), nullptr);
    double phase = 0.0;
    for (int b = 0; b < 6; ++b) {
        for (int32 i = 0; i < kBlock; ++i) {
            const float x = static_cast<float>(0.5 * std::sin(phase));
            phase += 2.0 * M_PI * kBinHz / 48000.0;
            buffers.input(0, 0)[i] = x;
            buffers.input(0, 1)[i] = x;
        }
        ProcessData& data = builder.build(kBlock);
        ASSERT_EQ(processor->process(data), kResultOk);
        builder.nextBlock();
    }
    Message* frame = requestFrame(2, [](IAttributeList& l) { l.setInt("eq-analyzer-sources", 1); });
    ASSERT_NE(frame, nullptr);
    tavro::vst3::TelemetryFrame decoded;
    ASSERT_TRUE(tavro::vst3::readMeterBlock(frame->attributes(), decoded));
    EXPECT_EQ(decoded.sequence, 1u);
    EXPECT_EQ(decoded.rate, 48000.0);
    EXPECT_EQ(decoded.spectrumFftSize, 2048);
    EXPECT_EQ(decoded.dynamicObservedRequest, 1u);
    ASSERT_TRUE(decoded.spectrum);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(decoded.scalars[c], 20.0 * std::log10(0.5), 0.05) << c;
    const auto peakOf = [](const std::array<float, 1025>& spectrum) {
        return static_cast<int>(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin());
    };
    EXPECT_EQ(peakOf(decoded.pre), 43);
    EXPECT_EQ(peakOf(decoded.post), 43);
    EXPECT_NEAR(decoded.post[43], 20.0 * std::log10(0.5), 0.1);
    EXPECT_LT(decoded.post[200], decoded.post[43] - 80.0f);
    ASSERT_TRUE(decoded.eqSpectra);
    EXPECT_EQ(peakOf(decoded.eqPost), 43);
    // Defaults: no dynamic band has a value, the finish limiter is off.
    EXPECT_TRUE(std::isnan(decoded.dynamicGainDb[0]));
    EXPECT_TRUE(std::isnan(decoded.finishReductionDb));

    // The block was taken: the next request before new audio gets the rate only.
    frame = requestFrame(3);
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(frame->attributes().has("sequence"));
    EXPECT_TRUE(frame->attributes().has("rate"));

    // An editor that shows no chain spectra gets the peaks without them.
    for (int b = 0; b < 4; ++b) {
        for (int32 i = 0; i < kBlock; ++i) {
            const float x = static_cast<float>(0.5 * std::sin(phase));
            phase += 2.0 * M_PI * kBinHz / 48000.0;
            buffers.input(0, 0)[i] = x;
            buffers.input(0, 1)[i] = x;
        }
        ASSERT_EQ(processor->process(builder.build(kBlock)), kResultOk);
        builder.nextBlock();
    }
    frame = requestFrame(4, [](IAttributeList& l) { l.setInt("eq-analyzer-sources", 8); });
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(tavro::vst3::readMeterBlock(frame->attributes(), decoded));
    EXPECT_EQ(decoded.sequence, 2u);
    EXPECT_FALSE(decoded.spectrum);
    EXPECT_TRUE(std::isnan(decoded.pre[43]));
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(decoded.scalars[c], 20.0 * std::log10(0.5), 0.05) << c;
}

// Without a request for half a second nothing is captured; a block of
// 4,096 samples completes exactly two telemetry blocks.
TEST_F(MessagesFixture, CaptureFollowsRequestsAndCountsBlocks) {
    connectPeer();
    ProcessSetup s{kRealtime, kSample32, 4096, 48000.0};
    ASSERT_EQ(processor->setupProcessing(s), kResultOk);
    ASSERT_EQ(component->setActive(true), kResultOk);
    ASSERT_EQ(processor->setProcessing(true), kResultOk);
    processing = true;
    vask::hosting::ProcessBuffers big({2, 2}, {2}, 4096);
    vask::hosting::ProcessDataBuilder bigBuilder(big, nullptr);
    auto run = [&]() {
        for (int32 c = 0; c < 2; ++c)
            for (int32 i = 0; i < 4096; ++i) big.input(0, c)[i] = noise.next(0.25f);
        ASSERT_EQ(processor->process(bigBuilder.build(4096)), kResultOk);
        bigBuilder.nextBlock();
    };
    run();
    Message* frame = requestFrame(1);  // nothing captured before the first request
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(frame->attributes().has("sequence"));
    run();
    frame = requestFrame(2);
    tavro::vst3::TelemetryFrame decoded;
    ASSERT_TRUE(tavro::vst3::readMeterBlock(frame->attributes(), decoded));
    EXPECT_EQ(decoded.sequence, 2u);
    // Ticket 2 keeps the window open for 24,000 samples: blocks 3 to 8 (the
    // window counts whole blocks), then nothing.
    for (int b = 0; b < 8; ++b) run();
    frame = requestFrame(2);  // the same ticket does not reopen the window
    ASSERT_TRUE(tavro::vst3::readMeterBlock(frame->attributes(), decoded));
    EXPECT_EQ(decoded.sequence, 14u);
    run();
    frame = requestFrame(2);
    EXPECT_FALSE(frame->attributes().has("sequence"));
}

// Mono: the right channel's peaks are unknown.
TEST_F(MessagesFixture, MonoFramesHaveNoRightChannel) {
    connectPeer();
    SpeakerArrangement mono = SpeakerArr::kMono;
    SpeakerArrangement ins[2] = {mono, SpeakerArr::kEmpty};
    ASSERT_EQ(processor->setBusArrangements(ins, 2, &mono, 1), kResultOk);
    ProcessSetup s{kRealtime, kSample32, kBlock, 48000.0};
    ASSERT_EQ(processor->setupProcessing(s), kResultOk);
    ASSERT_EQ(component->setActive(true), kResultOk);
    ASSERT_EQ(processor->setProcessing(true), kResultOk);
    processing = true;
    vask::hosting::ProcessBuffers monoBuffers({1, 2}, {1}, kBlock);
    vask::hosting::ProcessDataBuilder monoBuilder(monoBuffers, nullptr);
    ASSERT_NE(requestFrame(1), nullptr);
    for (int b = 0; b < 5; ++b) {
        for (int32 i = 0; i < kBlock; ++i) monoBuffers.input(0, 0)[i] = noise.next(0.25f);
        ASSERT_EQ(processor->process(monoBuilder.build(kBlock)), kResultOk);
        monoBuilder.nextBlock();
    }
    Message* frame = requestFrame(2);
    tavro::vst3::TelemetryFrame decoded;
    ASSERT_TRUE(tavro::vst3::readMeterBlock(frame->attributes(), decoded));
    EXPECT_EQ(intOf(*frame, "channels"), 1);
    EXPECT_TRUE(std::isfinite(decoded.scalars[0]));
    EXPECT_TRUE(std::isnan(decoded.scalars[1]));
    EXPECT_TRUE(std::isnan(decoded.scalars[3]));
    EXPECT_TRUE(std::isnan(decoded.outputCorrelation));
}

// The fixed chain's stage meters reach the frame with their settings hashes.
TEST_F(MessagesFixture, StageMetersOfTheFixedChain) {
    connectPeer();
    ASSERT_EQ(send(message(messageIds::kEqPhaseRequest, [](IAttributeList& l) {
                  l.setInt("noise-reduction", 1);
                  l.setInt("finish-limiter", 1);
              })),
              kResultOk);
    start();
    builder.inputChanges().addPoint(816, 0, 1.0);  // "Gate Enable"
    builder.inputChanges().addPoint(976, 0, 1.0);  // "Noise Reduction Enable"
    builder.inputChanges().addPoint(928, 0, 1.0);
    runNoise(2, 0.3f);
    ASSERT_EQ(send(learn(0)), kResultOk);
    runNoise(30, 0.3f);
    ASSERT_EQ(send(learn(1)), kResultOk);
    runNoise(20, 0.3f);
    ASSERT_NE(requestFrame(1), nullptr);
    runNoise(10, 0.3f);
    Message* frame = requestFrame(2);
    tavro::vst3::TelemetryFrame decoded;
    ASSERT_TRUE(tavro::vst3::readMeterBlock(frame->attributes(), decoded));
    EXPECT_TRUE(std::isfinite(decoded.gateDetectorDb));
    EXPECT_NE(decoded.gateSettings, 0u);
    EXPECT_TRUE(std::isfinite(decoded.finishReductionDb));
    EXPECT_NE(decoded.finishSettings, 0u);
    // The learned noise is lowered by about the limit (18 dB).
    EXPECT_NEAR(decoded.noiseAppliedReductionDb, 17.0, 2.0);
    EXPECT_NE(decoded.noiseAppliedSettings, 0u);
    EXPECT_TRUE(std::isnan(decoded.clipInputPeakDb));  // "Clip Enable" off
}

// ---- reference playback ------------------------------------------------------------------------

// A 44.1 kHz stereo WAV, loaded and resampled for 48 kHz, played as B with
// the level match on (heard at A's loudness) and off (at its own level).
TEST_F(MessagesFixture, AReferenceTrackPlaysLevelMatched) {
    connectPeer();
    start();
    tavro::vst3::testing::ScratchFolder dir;
    const std::string wav = dir.file("reference.wav");
    tavro::vst3::testing::writeWithSndfile(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_24,
                                           tavro::vst3::testing::sineAudio(44100.0, 2, 44100 * 3, 300.0, 0.5));
    const auto path = utf16Bytes(tavro::vst3::testing::widePath(wav));
    ASSERT_EQ(send(message(messageIds::kPlaybackLoad, [&](IAttributeList& l) {
                  l.setBinary("path", path.data(), static_cast<uint32>(path.size()));
              })),
              kResultOk);
    double phase = 0.0;
    // A: a 1 kHz sine at 0.125 (18 dB below the reference's 300 Hz at 0.5).
    auto run = [&](int blocks, int measured) {
        double power = 0.0;
        std::size_t n = 0;
        for (int b = 0; b < blocks; ++b) {
            for (int32 i = 0; i < kBlock; ++i) {
                const float x = static_cast<float>(0.125 * std::sin(phase));
                phase += 2.0 * M_PI * 1000.0 / 48000.0;
                buffers.input(0, 0)[i] = buffers.input(0, 1)[i] = x;
            }
            EXPECT_EQ(processor->process(builder.build(kBlock)), kResultOk);
            builder.nextBlock();
            if (b >= blocks - measured)
                for (int32 i = 0; i < kBlock; ++i, ++n) power += std::pow(buffers.output(0, 0)[i], 2.0);
        }
        return n ? std::sqrt(power / static_cast<double>(n)) : 0.0;
    };
    std::int64_t status = 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (std::int64_t ticket = 1; status == 1 && std::chrono::steady_clock::now() < deadline; ++ticket) {
        run(1, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Message* frame = requestFrame(ticket);
        ASSERT_NE(frame, nullptr);
        status = intOf(*frame, "reference-status");
    }
    ASSERT_EQ(status, 2);
    run(2, 0);  // the audio thread takes the track over
    ASSERT_EQ(send(message(messageIds::kPlaybackTransport, [](IAttributeList& l) { l.setInt("action", 0); })), kResultOk);
    ASSERT_EQ(send(message(messageIds::kPlaybackMonitor, [](IAttributeList& l) { l.setInt("settings", 15); })), kResultOk);
    const double matched = run(60, 20);
    EXPECT_NEAR(20.0 * std::log10(matched / (0.125 / std::sqrt(2.0))), 0.0, 0.5);
    Message* frame = requestFrame(1000);
    ASSERT_NE(frame, nullptr);
    const std::int64_t flags = intOf(*frame, "playback-flags");
    EXPECT_NE(flags & 2, 0);   // playing
    EXPECT_NE(flags & 8, 0);   // a track at the processor's rate
    EXPECT_NE(flags & 16, 0);  // level match valid
    EXPECT_NE(flags & 32, 0);  // B audible
    EXPECT_EQ(intOf(*frame, "effective-alternate"), 1);

    ASSERT_EQ(send(message(messageIds::kPlaybackMonitor, [](IAttributeList& l) { l.setInt("settings", 7); })), kResultOk);
    const double unmatched = run(30, 10);
    EXPECT_NEAR(20.0 * std::log10(unmatched / (0.5 / std::sqrt(2.0))), 0.0, 0.3);

    // Back to A.
    ASSERT_EQ(send(message(messageIds::kPlaybackMonitor, [](IAttributeList& l) { l.setInt("settings", 0); })), kResultOk);
    const double a = run(30, 10);
    EXPECT_NEAR(20.0 * std::log10(a / (0.125 / std::sqrt(2.0))), 0.0, 0.1);
}

// A gate setting changed in the middle of a telemetry block: the block's
// gate hash is that of the new settings, so the editor can drop meter
// values that belong to the old ones.
TEST_F(MessagesFixture, AMidBlockSettingChangeGivesTheNewSettingsHash) {
    connectPeer();
    start();
    builder.inputChanges().addPoint(816, 0, 1.0);  // "Gate Enable"
    runNoise(1, 0.3f);
    ASSERT_NE(requestFrame(1), nullptr);
    runNoise(1, 0.3f);  // samples 0..511 of the first telemetry block
    builder.inputChanges().addPoint(818, 100, 0.25);  // "Gate Threshold"
    runNoise(4, 0.3f);
    Message* frame = requestFrame(2);
    tavro::vst3::TelemetryFrame decoded;
    ASSERT_TRUE(tavro::vst3::readMeterBlock(frame->attributes(), decoded));
    auto values = tavro::params::defaultValues();
    values[static_cast<std::size_t>(tavro::params::indexOf(816))] = 1.0;
    const std::uint64_t before = tavro::params::settingsHash(values, tavro::params::hash_ids::kGate);
    values[static_cast<std::size_t>(tavro::params::indexOf(818))] = 0.25;
    const std::uint64_t after = tavro::params::settingsHash(values, tavro::params::hash_ids::kGate);
    ASSERT_NE(before, after);
    EXPECT_EQ(decoded.gateSettings, after);
}

// The side-chain key's spectrum, asked for with source bit 1 and the
// 1024-point analyzer (bit 2): upper half NaN, the key's tone at its bin.
TEST_F(MessagesFixture, TheSidechainKeyHasItsOwnSpectrum) {
    connectPeer();
    SpeakerArrangement ins[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
    SpeakerArrangement out = SpeakerArr::kStereo;
    ASSERT_EQ(processor->setBusArrangements(ins, 2, &out, 1), kResultOk);
    ASSERT_EQ(component->activateBus(kAudio, kInput, 1, true), kResultOk);
    start();
    ASSERT_NE(requestFrame(1, [](IAttributeList& l) { l.setInt("eq-analyzer-sources", 6); }), nullptr);
    const double hz = 48000.0 / 1024.0 * 20.0;  // bin 20 of the 1024-point analyzer
    double phase = 0.0;
    for (int b = 0; b < 6; ++b) {
        for (int32 i = 0; i < kBlock; ++i) {
            buffers.input(0, 0)[i] = buffers.input(0, 1)[i] = noise.next(0.01f);
            buffers.input(1, 0)[i] = buffers.input(1, 1)[i] = static_cast<float>(0.25 * std::sin(phase));
            phase += 2.0 * M_PI * hz / 48000.0;
        }
        ASSERT_EQ(processor->process(builder.build(kBlock)), kResultOk);
        builder.nextBlock();
    }
    Message* frame = requestFrame(2, [](IAttributeList& l) { l.setInt("eq-analyzer-sources", 6); });
    tavro::vst3::TelemetryFrame decoded;
    ASSERT_TRUE(tavro::vst3::readMeterBlock(frame->attributes(), decoded));
    EXPECT_EQ(decoded.spectrumFftSize, 1024);
    ASSERT_TRUE(decoded.sidechainSpectrum);
    EXPECT_FALSE(decoded.eqSpectra);  // source bit 0 not asked for
    const auto peak = std::max_element(decoded.eqSidechain.begin(), decoded.eqSidechain.begin() + 513);
    EXPECT_EQ(peak - decoded.eqSidechain.begin(), 20);
    EXPECT_NEAR(*peak, 20.0 * std::log10(0.25), 0.1);
    EXPECT_TRUE(std::isnan(decoded.eqSidechain[513]));
    EXPECT_TRUE(std::isnan(decoded.post[1024]));
}

// ---- the rack ------------------------------------------------------------------------------------

namespace {
std::vector<std::uint8_t> noiseRackBlob() {
    tavro::vst3::RackGraph graph;
    graph.homeMask = 0x7FF;
    graph.nextNodeId = 13;
    graph.nodes = {tavro::dsp::testing::audibleStage(tavro::dsp::StageKind::NoiseReduction, 12)};
    tavro::dsp::testing::setPlain(graph.nodes[0].values, 977, 100.0);
    tavro::dsp::testing::setPlain(graph.nodes[0].values, 978, 12.0);
    return tavro::vst3::writeRackGraph(graph);
}
IPtr<Message> topology(const std::vector<std::uint8_t>& blob) {
    return message(messageIds::kRackTopology, [&](IAttributeList& l) {
        l.setBinary("project", blob.data(), static_cast<uint32>(blob.size()));
    });
}
IPtr<Message> rackParameter(std::int64_t stage, std::int64_t parameter, double value) {
    return message(messageIds::kRackParameter, [=](IAttributeList& l) {
        l.setInt("stage", stage);
        l.setInt("parameter", parameter);
        l.setFloat("value", value);
    });
}
IPtr<Message> learnNode(std::int64_t action, std::int64_t stage) {
    return message(messageIds::kNoiseLearn, [=](IAttributeList& l) {
        l.setInt("action", action);
        l.setInt("noise-stage", stage);
    });
}
}  // namespace

TEST_F(MessagesFixture, RackMessagesReachTheRackAndItsNoiseNodes) {
    connectPeer();
    ProcessSetup s{kRealtime, kSample32, kBlock, 48000.0};
    ASSERT_EQ(processor->setupProcessing(s), kResultOk);

    std::vector<std::uint8_t> garbage(40, 0xEE);
    EXPECT_EQ(send(topology(garbage)), kInvalidArgument);
    EXPECT_EQ(send(topology(std::vector<std::uint8_t>(17, 0))), kInvalidArgument);
    EXPECT_EQ(send(message(messageIds::kRackTopology, [](IAttributeList& l) { l.setInt("project", 1); })), kInvalidArgument);
    EXPECT_EQ(send(rackParameter(12, 977, 0.5)), kResultFalse);  // no rack graph in use
    EXPECT_TRUE(peer.received.empty());

    ASSERT_EQ(send(topology(noiseRackBlob())), kResultOk);
    ASSERT_EQ(peer.received.size(), 1u);
    EXPECT_EQ(peer.received[0]->id(), messageIds::kRackStatus);
    tavro::vst3::RackReport rack;
    ASSERT_TRUE(tavro::vst3::readRackGroup(peer.received[0]->getAttributes(), rack));
    EXPECT_GE(rack.requestedGeneration, 1u);
    EXPECT_EQ(rack.appliedGeneration, 0u);  // built at the next activation
    EXPECT_EQ(rack.latency, 1024u);

    ASSERT_EQ(component->setActive(true), kResultOk);
    ASSERT_EQ(processor->setProcessing(true), kResultOk);
    processing = true;
    runNoise(2, 0.1f);
    EXPECT_EQ(send(rackParameter(12, 977, 0.5)), kResultOk);
    EXPECT_EQ(send(rackParameter(99, 977, 0.5)), kResultFalse);  // no such node
    EXPECT_EQ(send(rackParameter(12, 816, 1.0)), kResultFalse);  // not a noise reduction parameter
    EXPECT_EQ(send(rackParameter(12, 977, 1.5)), kInvalidArgument);
    EXPECT_EQ(send(message(messageIds::kBandAudition, [](IAttributeList& l) { l.setInt("slot", 3); })), kResultFalse);
    EXPECT_EQ(send(learn(0)), kResultFalse);  // the fixed chain does not run
    EXPECT_EQ(send(learnNode(0, 99)), kResultFalse);

    // The node learns its noise; the frame's node group follows it.
    ASSERT_EQ(send(learnNode(0, 12)), kResultOk);
    EXPECT_EQ(send(learnNode(0, 12)), kResultFalse);  // pending
    runNoise(30, 0.1f);
    Message* frame = requestFrame(1, [](IAttributeList& l) { l.setInt("noise-stage", 12); });
    ASSERT_NE(frame, nullptr);
    tavro::vst3::NoiseNodeGroup node;
    bool present = false;
    ASSERT_TRUE(tavro::vst3::readNoiseNodeGroup(frame->attributes(), node, present));
    EXPECT_EQ(node.status & 7, 2);  // capturing
    EXPECT_NE(node.status & 32, 0);  // ready to finish
    EXPECT_EQ(node.latency, 1024);
    ASSERT_EQ(send(learnNode(1, 12)), kResultOk);
    runNoise(2, 0.1f);
    frame = requestFrame(2, [](IAttributeList& l) { l.setInt("noise-stage", 12); });
    ASSERT_TRUE(tavro::vst3::readNoiseNodeGroup(frame->attributes(), node, present));
    EXPECT_EQ(node.status & 7, 3);  // the profile is in use
    EXPECT_TRUE(node.curvePresent);
    ASSERT_TRUE(tavro::vst3::readRackGroup(&frame->attributes(), rack));
    EXPECT_NE(rack.appliedGeneration, 0u);
}
