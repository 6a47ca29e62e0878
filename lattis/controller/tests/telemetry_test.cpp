// The editor's displays through a host: scope, history, sync-wave and
// kick-wave requests answered by the processor inside the request's
// delivery and decoded by the controller; the block meter of the private
// runtime; replies that arrive late, twice, for another request or from a
// processor that changed while answering are dropped.
#include "lattis/controller/tests/linked_instance.h"

#include "lattis/messages/catalogue.h"
#include "lattis/messages/telemetry_packet.h"
#include "foundation/byte_io.h"
#include "lattis/processor/engine/kick_wave.h"
#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/engine/sync_wave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>

#include "testsupport/host_habit_tests.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using lattis_test::LinkedInstance;
using vask::hosting::Connection;
namespace telemetry = lattis_legacy_telemetry;

namespace {

// Rewrites the telemetry attribute of a message in place.
bool rewrite(IMessage* message, const std::function<void(telemetry::Packet&)>& change) {
    telemetry::Packet p;
    if (!telemetry::read(message, p)) return false;
    change(p);
    return telemetry::write(message, p);
}

bool isTelemetry(IMessage* message) {
    const char* id = message->getMessageID();
    for (const char* r : telemetry::replyIds)
        if (id && std::strcmp(id, r) == 0) return true;
    for (const char* r : telemetry::requestIds)
        if (id && std::strcmp(id, r) == 0) return true;
    return false;
}

void playBlocks(LinkedInstance& li, int blocks, const std::vector<LinkedInstance::Note>& notes = {}) {
    for (int b = 0; b < blocks; ++b) {
        li.block(512, b == 0 ? notes : std::vector<LinkedInstance::Note>{});
        ASSERT_EQ(li.lastResult, kResultOk);
        ASSERT_EQ(li.lastAllocations, 0u);
    }
}

}  // namespace

TEST(Telemetry, InactiveProcessorAnswersWithTheRouteOnly) {
    LinkedInstance li;
    vask::lattiseditor::Delegate& d = li.editor();
    vask::foundation::ScopeSnapshot scope{};
    scope.count = 9;
    float rate = -1.0f;
    EXPECT_FALSE(d.poll(scope, rate));
    EXPECT_EQ(scope.count, 9u);
    EXPECT_EQ(rate, -1.0f);
    const auto route = d.observePrivateTelemetryRoute();
    EXPECT_TRUE(route.valid);
    EXPECT_FALSE(route.active);
    EXPECT_FALSE(route.live);
    EXPECT_NE(route.processorSession, 0u);
    EXPECT_FALSE(d.observePrivateBlockMeter().valid);
}

// The displays as each host drives the instance.
class TelemetryHosts : public ::testing::TestWithParam<vask::hosting::HostHabits> {};
VASK_HOST_HABIT_TESTS(TelemetryHosts);

TEST_P(TelemetryHosts, LiveDisplaysReachTheEditor) {
    LinkedInstance li(Connection::Mode::Direct, GetParam());
    vask::lattiseditor::Delegate& d = li.editor();
    li.start();
    playBlocks(li, 24);

    vask::foundation::ScopeSnapshot scope{};
    float rate = 0.0f;
    if (GetParam().messagesLater) {
        // A display is taken only from an answer inside its poll's own
        // delivery: this host hands the answers over with its loop, after
        // the polls returned, and they are dropped.
        vask::lattiswave::Snapshot wave{};
        vask::lattiskick::Snapshot kick{};
        EXPECT_FALSE(d.poll(scope, rate));
        EXPECT_FALSE(d.pollSync(wave));
        EXPECT_FALSE(d.pollKick(kick));
        li.hostLoop();
        EXPECT_EQ(scope.count, 0u);
        EXPECT_EQ(wave.sampleCount, 0u);
        EXPECT_FALSE(d.observePrivateTelemetryRoute().valid);
        return;
    }
    ASSERT_TRUE(d.poll(scope, rate));
    EXPECT_GT(scope.count, 0u);
    EXPECT_EQ(rate, 48000.0f);
    const auto route = d.observePrivateTelemetryRoute();
    EXPECT_TRUE(route.valid && route.active && route.live);
    EXPECT_EQ(route.runtimeMode, 0u);
    EXPECT_NE(route.processorGeneration, 0u);

    vask::foundation::ScopeSnapshot history{};
    ASSERT_TRUE(d.pollHistory(history, rate, 1000));
    EXPECT_GT(history.count, 0u);
    const std::size_t created = li.host().messagesCreated();
    EXPECT_FALSE(d.pollHistory(history, rate, 750));
    EXPECT_EQ(li.host().messagesCreated(), created);  // nothing was sent

    vask::lattiswave::Snapshot wave{};
    ASSERT_TRUE(d.pollSync(wave));
    EXPECT_GT(wave.sampleCount, 0u);

    // The kick wave: the newest record of the current epoch, again from
    // the cache when nothing new was published.
    vask::lattiskick::Snapshot kick{}, again{};
    ASSERT_TRUE(d.pollKick(kick));
    EXPECT_GT(kick.publishSequence, 0u);
    ASSERT_TRUE(d.pollKick(again));
    EXPECT_EQ(again, kick);
    playBlocks(li, 8);
    ASSERT_TRUE(d.pollKick(again));
    EXPECT_GT(again.publishSequence, kick.publishSequence);
}

TEST(Telemetry, PrivateRuntimeAnswersWithTheBlockMeter) {
    LinkedInstance li;
    lattis_private::Settings bands;
    bands.mode = lattis_private::kSyncBands;
    ASSERT_TRUE(li.processor().usePrivateSettings(bands));
    li.start();
    playBlocks(li, 4);

    vask::lattiseditor::Delegate& d = li.editor();
    vask::foundation::ScopeSnapshot scope{};
    float rate = 0.0f;
    EXPECT_FALSE(d.poll(scope, rate));
    const auto route = d.observePrivateTelemetryRoute();
    EXPECT_TRUE(route.valid && route.active && !route.live);
    EXPECT_EQ(route.runtimeMode, 1u);
    const auto meter = d.observePrivateBlockMeter();
    ASSERT_TRUE(meter.valid);
    EXPECT_EQ(meter.channels, 2);
    EXPECT_EQ(meter.blockSize, 512);
    EXPECT_EQ(meter.sampleRate, 48000.0f);
    EXPECT_GE(meter.totalSamples, 512u);
    EXPECT_TRUE(meter.inputMeasured);
    EXPECT_FLOAT_EQ(meter.inputPeaks[0], 0.5f);
    // A sync poll leaves the meter of the same route visible.
    vask::lattiswave::Snapshot wave{};
    EXPECT_FALSE(d.pollSync(wave));
    EXPECT_TRUE(d.observePrivateBlockMeter().valid);
    // Stopped processing: no meter in the answer any more.
    li.processor().setProcessing(false);
    EXPECT_FALSE(d.poll(scope, rate));
    EXPECT_FALSE(d.observePrivateBlockMeter().valid);
}

TEST(Telemetry, RepliesAfterTheRequestReturnedAreDropped) {
    LinkedInstance li(Connection::Mode::Queued);
    li.start();
    playBlocks(li, 8);
    Connection* connection = li.instance()->connection();
    ASSERT_NE(connection, nullptr);
    connection->deliverPending();  // whatever the set-up left behind

    vask::foundation::ScopeSnapshot scope{};
    float rate = 0.0f;
    EXPECT_FALSE(li.editor().poll(scope, rate));  // the request waits in the host
    EXPECT_EQ(connection->deliverPending(), 2u);   // request, then the processor's reply
    EXPECT_EQ(connection->count(Connection::Direction::ProcessorToController, telemetry::replyIds[0]), 1u);
    EXPECT_EQ(scope.count, 0u);
    EXPECT_FALSE(li.editor().observePrivateTelemetryRoute().valid);
}

TEST(Telemetry, ForeignDuplicateAndMalformedRepliesAreRefused) {
    LinkedInstance li(LinkedInstance::Tampered{});
    li.start();
    playBlocks(li, 8);
    vask::lattiseditor::Delegate& d = li.editor();
    vask::foundation::ScopeSnapshot scope{};
    float rate = 0.0f;

    // Another request number.
    li.toController().hook = [](IMessage* m) {
        return !isTelemetry(m) || rewrite(m, [](telemetry::Packet& p) { ++p.requestId; });
    };
    EXPECT_FALSE(d.poll(scope, rate));
    EXPECT_FALSE(d.observePrivateTelemetryRoute().valid);

    // The reply delivered twice inside one request: the first is taken,
    // the second (and the host's own delivery after them) refused.
    std::vector<tresult> results;
    li.toController().hook = [&](IMessage* m) {
        if (!isTelemetry(m)) return true;
        results.push_back(li.controller().notify(m));
        results.push_back(li.controller().notify(m));
        return true;
    };
    EXPECT_FALSE(d.poll(scope, rate));  // the host reports the refused delivery
    li.toController().hook = nullptr;
    EXPECT_EQ(results, (std::vector<tresult>{kResultOk, kResultFalse}));

    // A reply whose flags contradict it.
    li.toController().hook = [](IMessage* m) {
        return !isTelemetry(m) || rewrite(m, [](telemetry::Packet& p) { p.flags &= ~telemetry::kLive; });
    };
    EXPECT_FALSE(d.poll(scope, rate));
    // A request the processor must refuse: flags set, or a payload.
    li.toController().hook = nullptr;
    li.toProcessor().hook = [](IMessage* m) {
        return !isTelemetry(m) || rewrite(m, [](telemetry::Packet& p) { p.flags = 1; });
    };
    EXPECT_FALSE(d.poll(scope, rate));
    li.toProcessor().hook = [](IMessage* m) {
        return !isTelemetry(m) || rewrite(m, [](telemetry::Packet& p) { p.payload = {1, 2, 3}; });
    };
    EXPECT_FALSE(d.poll(scope, rate));
    li.toProcessor().hook = nullptr;
    EXPECT_TRUE(d.poll(scope, rate));
}

// While the transport stands still the processor sends the same sync wire
// poll after poll and the controller does not decode it again: the editor
// still gets exactly the wave each wire decodes to, whatever its record held;
// a wire of the same length but other bytes is decoded afresh (refused
// whole when it breaks a rule); and a capture that changes reaches the
// editor, also after a run of unchanged wires.
TEST(Telemetry, ASyncWireSentAgainGivesTheWaveItDecodesTo) {
    LinkedInstance li(LinkedInstance::Tampered{});
    li.start();
    playBlocks(li, 8);
    vask::lattiseditor::Delegate& d = li.editor();
    const std::size_t phaseAt = 12, reservedAt = 28, bin5 = 32 + 28 * 5;

    // Each sync reply's payload as it reaches the controller, after `change`.
    std::vector<std::uint8_t> sent;
    std::function<void(std::vector<std::uint8_t>&)> change;
    li.toController().hook = [&](IMessage* m) {
        const char* id = m->getMessageID();
        if (!id || std::strcmp(id, telemetry::replyIds[telemetry::kSyncWave]) != 0) return true;
        return rewrite(m, [&](telemetry::Packet& p) {
            if (change) change(p.payload);
            sent = p.payload;
        });
    };
    const auto decodedSent = [&] {
        vask::lattiswave::Snapshot w{};
        EXPECT_TRUE(vask::lattiswave::Wire::decode(sent, w));
        return w;
    };

    auto wave = std::make_unique<vask::lattiswave::Snapshot>();
    ASSERT_TRUE(d.pollSync(*wave));
    EXPECT_TRUE(wave->capturing);
    const std::vector<std::uint8_t> running = sent;

    // Stopped: the capture ends; its wire comes again unchanged.
    li.transport().setPlaying(false);
    playBlocks(li, 4);
    ASSERT_TRUE(d.pollSync(*wave));
    EXPECT_FALSE(wave->capturing);
    EXPECT_NE(sent, running);
    const std::vector<std::uint8_t> stopped = sent;
    const vask::lattiswave::Snapshot stoppedWave = decodedSent();
    EXPECT_TRUE(vask::lattiswave::sameBits(*wave, stoppedWave));
    for (int poll = 0; poll < 3; ++poll) {
        playBlocks(li, 2);
        ASSERT_TRUE(d.pollSync(*wave));
        EXPECT_EQ(sent, stopped);
        EXPECT_TRUE(vask::lattiswave::sameBits(*wave, stoppedWave));
    }
    // The editor's record changed between polls: the same wire gives the
    // whole wave again.
    wave->bins[3].present = true;
    wave->bins[3].keyMax = 0.5f;
    wave->phase = 0.5f;
    wave->sampleCount = 7;
    ASSERT_TRUE(d.pollSync(*wave));
    EXPECT_EQ(sent, stopped);
    EXPECT_TRUE(vask::lattiswave::sameBits(*wave, stoppedWave));

    // The same length, other bytes that break a rule: refused whole, the
    // record untouched; the next unchanged wire is taken again.
    struct Broken {
        const char* name;
        std::size_t at;
        std::uint32_t word;
    };
    const Broken broken[] = {
        {"present 2", bin5, 2},
        {"key range inverted", bin5 + 12, std::bit_cast<std::uint32_t>(0.75f)},
        {"phase 1.0", phaseAt, std::bit_cast<std::uint32_t>(1.0f)},
        {"reserved 1", reservedAt, 1},
    };
    for (const Broken& b : broken) {
        change = [&](std::vector<std::uint8_t>& payload) { vask::core::storeU32(&payload[b.at], b.word); };
        wave->sampleCount = 99;
        EXPECT_FALSE(d.pollSync(*wave)) << b.name;
        EXPECT_EQ(sent.size(), stopped.size()) << b.name;
        EXPECT_EQ(wave->sampleCount, 99u) << b.name;
        change = nullptr;
        ASSERT_TRUE(d.pollSync(*wave)) << b.name;
        EXPECT_TRUE(vask::lattiswave::sameBits(*wave, stoppedWave)) << b.name;
    }
    // The same length, other valid bytes: that wave, not the kept one.
    change = [&](std::vector<std::uint8_t>& payload) { vask::core::storeF32(&payload[phaseAt], 0.25f); };
    ASSERT_TRUE(d.pollSync(*wave));
    EXPECT_EQ(wave->phase, 0.25f);
    EXPECT_TRUE(vask::lattiswave::sameBits(*wave, decodedSent()));
    change = nullptr;
    ASSERT_TRUE(d.pollSync(*wave));
    EXPECT_TRUE(vask::lattiswave::sameBits(*wave, stoppedWave));

    // The capture changes while nothing runs: a restart (activation) sets
    // the phase back to 0 (it stood where the capture stopped).
    ASSERT_NE(stoppedWave.phase, 0.0f);
    li.stop();
    li.start();
    playBlocks(li, 2);
    ASSERT_TRUE(d.pollSync(*wave));
    EXPECT_EQ(wave->phase, 0.0f);
    EXPECT_NE(sent, stopped);
    EXPECT_TRUE(vask::lattiswave::sameBits(*wave, decodedSent()));

    // Playing again: a running capture's waves reach the editor.
    li.transport().setPlaying(true);
    playBlocks(li, 8);
    ASSERT_TRUE(d.pollSync(*wave));
    EXPECT_TRUE(wave->capturing);
    const std::uint64_t counted = wave->sampleCount;
    EXPECT_TRUE(vask::lattiswave::sameBits(*wave, decodedSent()));
    playBlocks(li, 2);
    ASSERT_TRUE(d.pollSync(*wave));
    EXPECT_GT(wave->sampleCount, counted);
    EXPECT_TRUE(vask::lattiswave::sameBits(*wave, decodedSent()));
    li.toController().hook = nullptr;
}

// Scope and history answers are written along the processor's buffers, the
// points and whole bins of the answer before left in place: poll after poll
// (a few points newer each time, or many, or none; across a reset by a new
// activation, and the history's spans) the editor gets the ring's copy and a
// history of merged points reaching the newest one.
TEST(Telemetry, ScopeAndHistoryAnswersFollowTheRing) {
    LinkedInstance li;
    li.start();
    vask::lattiseditor::Delegate& d = li.editor();
    auto scope = std::make_unique<vask::foundation::ScopeSnapshot>();
    auto ring = std::make_unique<vask::foundation::ScopeSnapshot>();
    auto history = std::make_unique<vask::foundation::ScopeSnapshot>();
    float rate = 0.0f;
    float level = 0.1f;
    li.signal = [&](float** main, float** key, std::int32_t n) {
        for (std::int32_t i = 0; i < n; ++i) {
            level = level > 0.9f ? 0.05f : level * 1.001f;
            for (int c = 0; c < 2; ++c) {
                main[c][i] = c == 0 ? level : -level;
                key[c][i] = level * 0.5f;
            }
        }
    };
    const int spans[] = {2000, 1000, 500};
    for (int step = 0; step < 120; ++step) {
        SCOPED_TRACE(step);
        if (step == 60) {
            li.stop();
            li.start();
        }
        playBlocks(li, step % 7 == 3 ? 0 : step % 11 == 5 ? 200 : 3);
        ASSERT_TRUE(d.poll(*scope, rate));
        ASSERT_EQ(li.processor().copyScope(ring.get()), kResultOk);
        ASSERT_EQ(scope->count, ring->count);
        for (std::uint32_t i = 0; i < ring->count; ++i) ASSERT_EQ(scope->points[i], ring->points[i]) << i;
        const int span = spans[(step / 20) % 3];
        ASSERT_TRUE(d.pollHistory(*history, rate, span));
        ASSERT_GT(history->count, 0u);
        if (ring->count > 0) {
            EXPECT_EQ(history->points[history->count - 1].point, ring->points[ring->count - 1].point);
            EXPECT_EQ(history->points[history->count - 1].frames, ring->points[ring->count - 1].frames);
        }
    }
    li.signal = nullptr;
}

// The processor publishes a kick-wave record every 1/30 s; while no kick
// runs only the fields before the bins move (the publication's number), and
// neither side writes or reads the bins again. Each wire still holds the
// whole record (a kick's bins reach the editor); the editor gets exactly
// the record each wire decodes to, whatever its record held; a wire whose
// bins are those kept has the fields before them checked with every rule
// and the cross-checks against the kept bins (refused whole, the record
// untouched); other bins are read afresh.
TEST(Telemetry, KickWiresWhoseBinsStandStillGiveTheRecordTheyDecodeTo) {
    namespace kick = vask::lattiskick;
    namespace model = vask::lattislab::model;
    LinkedInstance li(LinkedInstance::Tampered{});
    li.start();
    li.block(512, {}, {{model::kMode, 1.0f}, {model::kKickBehavior, 1.0f}});
    playBlocks(li, 8);
    vask::lattiseditor::Delegate& d = li.editor();
    const auto binAt = [](std::size_t i) { return kick::Wire::kHeadSize + 28 * i; };

    std::vector<std::uint8_t> sent;
    std::function<void(std::vector<std::uint8_t>&)> change;
    li.toController().hook = [&](IMessage* m) {
        const char* id = m->getMessageID();
        if (!id || std::strcmp(id, telemetry::replyIds[telemetry::kKickWave]) != 0) return true;
        return rewrite(m, [&](telemetry::Packet& p) {
            if (change) change(p.payload);
            sent = p.payload;
        });
    };
    const auto decodedSent = [&] {
        auto w = std::make_unique<kick::Snapshot>();
        EXPECT_TRUE(kick::Wire::decode(sent, *w));
        return w;
    };
    const auto anyValid = [](const kick::Snapshot& w) {
        return std::any_of(w.bins.begin(), w.bins.end(), [](const kick::Bin& b) { return b.valid; });
    };

    auto wave = std::make_unique<kick::Snapshot>();
    ASSERT_TRUE(d.pollKick(*wave));
    EXPECT_EQ(*wave, *decodedSent());
    EXPECT_EQ(wave->triggerCount, 0u);
    std::uint64_t sequence = wave->publishSequence;
    for (int poll = 0; poll < 3; ++poll) {
        playBlocks(li, 4);
        ASSERT_TRUE(d.pollKick(*wave));
        EXPECT_GT(wave->publishSequence, sequence);
        sequence = wave->publishSequence;
        EXPECT_EQ(*wave, *decodedSent());
    }

    // A kick on the key: its bins fill while its envelope runs, then stand
    // still with valid bins.
    li.signal = [](float** main, float** key, std::int32_t n) {
        for (int c = 0; c < 2; ++c) {
            std::fill_n(main[c], n, 0.5f);
            std::fill_n(key[c], n, 0.0f);
            std::fill_n(key[c], std::min(n, 200), 0.8f);
        }
    };
    li.block(512);
    li.signal = nullptr;
    playBlocks(li, 4);
    ASSERT_TRUE(d.pollKick(*wave));
    EXPECT_GT(wave->triggerCount, 0u);
    EXPECT_TRUE(anyValid(*wave));
    EXPECT_EQ(*wave, *decodedSent());
    for (int poll = 0; poll < 40 && wave->active; ++poll) {
        playBlocks(li, 4);
        ASSERT_TRUE(d.pollKick(*wave));
        EXPECT_EQ(*wave, *decodedSent());
    }
    ASSERT_FALSE(wave->active);
    playBlocks(li, 4);
    ASSERT_TRUE(d.pollKick(*wave));
    const auto still = decodedSent();
    EXPECT_EQ(*wave, *still);

    // The editor's record changed between polls: the whole record again.
    wave->bins[7].keyLeftMax = 0.25f;
    wave->bins[300].valid = !wave->bins[300].valid;
    wave->triggerCount = 99;
    ASSERT_TRUE(d.pollKick(*wave));
    EXPECT_EQ(*wave, *decodedSent());

    // The bins kept, the fields before them breaking a rule (or the
    // cross-checks with the kept bins): refused whole, the record untouched;
    // the next unchanged wire is taken again.
    using vask::core::storeU32;
    using vask::core::storeU64;
    struct Broken {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> breakIt;
    };
    const Broken broken[] = {
        {"magic", [](auto& w) { storeU32(&w[0], vask::core::fourCC("LWK2")); }},
        {"active 2", [](auto& w) { storeU32(&w[76], 2); }},
        {"point count 13", [](auto& w) { storeU32(&w[132], 13); }},
        {"segment 3", [](auto& w) { storeU32(&w[136 + 8], 3); }},
        {"rate 7999", [](auto& w) { vask::core::storeF64(&w[56], 7999.0); }},
        {"no trigger beside valid bins", [](auto& w) { storeU64(&w[16], 0); }},
        {"a bin's valid word 2", [&](auto& w) { storeU32(&w[binAt(400)], 2); }},
        {"a bin's key range inverted",
         [&](auto& w) { vask::core::storeF32(&w[binAt(3) + 4], 1.0f); }},
    };
    for (const Broken& b : broken) {
        playBlocks(li, 4);
        change = b.breakIt;
        wave->publishSequence = 12345;
        EXPECT_FALSE(d.pollKick(*wave)) << b.name;
        EXPECT_EQ(wave->publishSequence, 12345u) << b.name;
        change = nullptr;
        playBlocks(li, 4);
        ASSERT_TRUE(d.pollKick(*wave)) << b.name;
        EXPECT_EQ(*wave, *decodedSent()) << b.name;
        EXPECT_TRUE(kick::sameBins(*wave, *still)) << b.name;
    }

    // Other valid bins: that record, not the kept one; then the processor's
    // own bins again.
    change = [&](std::vector<std::uint8_t>& w) {
        storeU32(&w[binAt(450)], 1);
        vask::core::storeF32(&w[binAt(450) + 8], 0.5f);
    };
    ASSERT_TRUE(d.pollKick(*wave));
    EXPECT_TRUE(wave->bins[450].valid);
    EXPECT_EQ(wave->bins[450].keyLeftMax, 0.5f);
    EXPECT_EQ(*wave, *decodedSent());
    change = nullptr;
    ASSERT_TRUE(d.pollKick(*wave));
    EXPECT_EQ(*wave, *decodedSent());
    EXPECT_TRUE(kick::sameBins(*wave, *still));
    li.toController().hook = nullptr;
}

TEST(Telemetry, AProcessorThatChangesWhileAnsweringReportsFailure) {
    LinkedInstance li(LinkedInstance::Tampered{});
    li.start();
    playBlocks(li, 8);
    // The host deactivates the processor while the reply is on its way.
    li.toController().hook = [&](IMessage* m) {
        if (isTelemetry(m)) {
            li.processor().setProcessing(false);
            li.processor().setActive(false);
        }
        return true;
    };
    vask::foundation::ScopeSnapshot scope{};
    float rate = 0.0f;
    EXPECT_FALSE(li.editor().poll(scope, rate));
    EXPECT_FALSE(li.editor().observePrivateTelemetryRoute().valid);
}
