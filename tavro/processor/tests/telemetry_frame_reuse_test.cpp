// The telemetry frames sent in a kept host message: two processors get the
// same audio, parameters and requests; one's controller keeps every message
// it is sent (so each frame goes in a message of its own, every key set),
// the other's only reads them (so the processor keeps its message and sets
// only what changed). Every frame reads the same in both, through frames
// that gain and lose keys (stage meters, spectra, the noise node group,
// processing stopped), and the kept message is really reused.
#include "hosting/host_application.h"
#include "hosting/message.h"
#include "hosting/process_data.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "tavro/processor/messages/message_ids.h"
#include "tavro/processor/processor.h"
#include "tavro/processor/tests/host_probes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using vask::hosting::IPtr;
using vask::hosting::Message;
using vask::hosting::owned;
namespace messageIds = tavro::vst3::message_ids;

namespace tavro_frame_reuse {
namespace {

using List = vask::hosting::AttributeList;

// A frame's keys with their types and values as bytes, the instance key
// left out (each processor has its own).
using Content = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

Content contentOf(List& list) {
    Content out;
    for (const std::string& key : list.keys()) {
        if (key == "process-instance") continue;
        std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(*list.typeOf(key))};
        if (*list.typeOf(key) == List::Type::Int) {
            int64 v = 0;
            list.getInt(key.c_str(), v);
            bytes.resize(1 + sizeof v);
            std::memcpy(bytes.data() + 1, &v, sizeof v);
        } else if (*list.typeOf(key) == List::Type::Float) {
            double v = 0;
            list.getFloat(key.c_str(), v);
            bytes.resize(1 + sizeof v);
            std::memcpy(bytes.data() + 1, &v, sizeof v);
        } else if (*list.typeOf(key) == List::Type::Binary) {
            const auto b = *list.binary(key);
            bytes.insert(bytes.end(), b.begin(), b.end());
        }
        out.emplace_back(key, std::move(bytes));
    }
    return out;
}

// An int key of a frame (-1 when absent).
std::int64_t intIn(const Content& c, const char* key) {
    for (const auto& [k, bytes] : c) {
        if (k != key || bytes.size() != 1 + sizeof(std::int64_t)) continue;
        std::int64_t v = 0;
        std::memcpy(&v, bytes.data() + 1, sizeof v);
        return v;
    }
    return -1;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// A controller's connection point: keeps every message, or only reads it.
class Peer : public tavro_test::Counting<IConnectionPoint> {
public:
    explicit Peer(bool keeps) : keeps_(keeps) {}
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage* message) override {
        auto* m = static_cast<Message*>(message);
        frames.push_back(contentOf(m->attributes()));
        messages.push_back(m);
        if (keeps_) {
            m->addRef();
            kept.push_back(owned(m));
        }
        return kResultOk;
    }
    std::vector<Content> frames;
    std::vector<const void*> messages;
    std::vector<IPtr<Message>> kept;

private:
    bool keeps_;
};
#pragma GCC diagnostic pop

template <typename I>
IPtr<I> query(FUnknown* object) {
    void* obj = nullptr;
    if (object->queryInterface(I::iid, &obj) != kResultOk) return nullptr;
    return owned(static_cast<I*>(obj));
}

IPtr<Message> message(const char* id, const std::function<void(IAttributeList&)>& fill) {
    auto m = Message::create();
    m->setMessageID(id);
    fill(m->attributes());
    return m;
}

struct Instance {
    explicit Instance(bool peerKeeps) : peer(peerKeeps) {
        component = owned(tavro::vst3::createProcessor());
        processor = query<IAudioProcessor>(component.get());
        connection = query<IConnectionPoint>(component.get());
        host = vask::hosting::HostApplication::create();
        EXPECT_EQ(component->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        EXPECT_EQ(connection->connect(&peer), kResultOk);
        ProcessSetup s{kRealtime, kSample32, kBlock, 48000.0};
        EXPECT_EQ(processor->setupProcessing(s), kResultOk);
        EXPECT_EQ(component->setActive(true), kResultOk);
        EXPECT_EQ(processor->setProcessing(true), kResultOk);
    }
    ~Instance() {
        processor->setProcessing(false);
        component->setActive(false);
        connection->disconnect(&peer);
        component->terminate();
    }
    void request(std::int64_t ticket, std::int64_t sources, std::int64_t noiseStage) {
        ASSERT_EQ(connection->notify(message(messageIds::kTelemetryRequest,
                                             [&](IAttributeList& l) {
                                                 l.setInt("ticket", ticket);
                                                 if (sources >= 0) l.setInt("eq-analyzer-sources", sources);
                                                 if (noiseStage > 0) l.setInt("noise-stage", noiseStage);
                                             })
                                         .get()),
                  kResultOk);
    }
    void run(float amplitude, std::uint32_t& seed, const std::function<void(vask::hosting::ParameterChanges&)>& changes) {
        for (int32 c = 0; c < 2; ++c)
            for (int32 i = 0; i < kBlock; ++i) {
                seed = seed * 1664525u + 1013904223u;
                buffers.input(0, c)[i] = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
            }
        if (changes) changes(builder.inputChanges());
        ASSERT_EQ(processor->process(builder.build(kBlock)), kResultOk);
        builder.nextBlock();
    }

    static constexpr int32 kBlock = 512;
    Peer peer;
    IPtr<IComponent> component;
    IPtr<IAudioProcessor> processor;
    IPtr<IConnectionPoint> connection;
    IPtr<vask::hosting::HostApplication> host;
    vask::hosting::ProcessBuffers buffers{{2, 2}, {2}, kBlock};
    vask::hosting::ProcessDataBuilder builder{buffers, nullptr};
};

}  // namespace

TEST(TelemetryFrameReuse, AKeptMessageCarriesEveryFrameAsANewMessageWould) {
    Instance whole(true);  // a message of its own for every frame
    Instance kept(false);  // the processor's kept message

    struct Step {
        const char* what;
        float amplitude;
        std::int64_t sources;
        std::int64_t noiseStage;
        std::function<void(vask::hosting::ParameterChanges&)> changes;
        int blocks;
    };
    const auto set = [](ParamID id, double v) {
        return [id, v](vask::hosting::ParameterChanges& c) { c.addPoint(id, 0, v); };
    };
    const std::vector<Step> steps = {
        {"silence", 0.0f, -1, 0, {}, 4},
        {"silence again", 0.0f, -1, 0, {}, 4},
        {"silence, no chain spectra", 0.0f, 8, 0, {}, 4},
        {"noise with spectra", 0.3f, 1, 0, {}, 4},
        {"noise, gate on", 0.3f, 1, 0, set(816, 1.0), 4},
        {"noise, gate on, no chain spectra", 0.3f, 8, 0, {}, 4},
        {"the same again", 0.3f, 8, 0, {}, 4},
        {"a noise stage asked for", 0.3f, 8, 12, {}, 4},
        {"gate off, loudness on", 0.3f, -1, 0, [&](vask::hosting::ParameterChanges& c) { set(816, 0.0)(c); set(928, 1.0)(c); }, 4},
        {"no new block: the rate only", 0.3f, -1, 0, {}, 0},
        {"silence, loudness on", 0.0f, -1, 0, {}, 4},
        {"silence, loudness on, again", 0.0f, -1, 0, {}, 4},
    };

    std::uint32_t seedWhole = 1, seedKept = 1;
    std::int64_t ticket = 0;
    std::int64_t sequence = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Each step twice: the second frame mostly keeps the first one's keys.
        for (int round = 0; round < 2; ++round) {
            for (int b = 0; b < step.blocks; ++b) {
                const bool first = round == 0 && b == 0;
                whole.run(step.amplitude, seedWhole, first ? step.changes : nullptr);
                kept.run(step.amplitude, seedKept, first ? step.changes : nullptr);
            }
            ++ticket;
            whole.request(ticket, step.sources, step.noiseStage);
            kept.request(ticket, step.sources, step.noiseStage);
            ASSERT_EQ(whole.peer.frames.size(), static_cast<std::size_t>(ticket));
            ASSERT_EQ(kept.peer.frames.size(), static_cast<std::size_t>(ticket));
            EXPECT_EQ(kept.peer.frames.back(), whole.peer.frames.back());
            // Both write from a frame record of their own: the values that
            // change from frame to frame are checked against the requests too.
            EXPECT_EQ(intIn(kept.peer.frames.back(), "ticket"), ticket);
            if (step.blocks > 0 && ticket > 1) {
                EXPECT_GT(intIn(kept.peer.frames.back(), "sequence"), sequence);
                sequence = intIn(kept.peer.frames.back(), "sequence");
            }
        }
    }
    // Processing stopped: a frame without the meter block.
    whole.processor->setProcessing(false);
    kept.processor->setProcessing(false);
    whole.request(++ticket, -1, 0);
    kept.request(ticket, -1, 0);
    EXPECT_EQ(kept.peer.frames.back(), whole.peer.frames.back());

    // Frames alternating between a new meter block and the rate only (the
    // editor asking again before the audio completed a block).
    for (int round = 0; round < 4; ++round) {
        if (round % 2 == 0)
            for (int b = 0; b < 4; ++b) {
                whole.run(0.0f, seedWhole, nullptr);
                kept.run(0.0f, seedKept, nullptr);
            }
        ++ticket;
        whole.request(ticket, -1, 0);
        kept.request(ticket, -1, 0);
        EXPECT_EQ(kept.peer.frames.back(), whole.peer.frames.back());
        EXPECT_EQ(intIn(kept.peer.frames.back(), "ticket"), ticket);
    }

    // A message for every frame where the peer keeps them. Otherwise two
    // kept messages: a frame whose keys (their types, block sizes) are those
    // of one of them goes in it, any other in a new message in place of the
    // one used longest ago.
    EXPECT_EQ(whole.host->messagesCreated(), static_cast<int>(ticket));
    using Shape = std::vector<std::pair<std::string, std::size_t>>;
    const auto shape = [](const Content& c) {
        Shape keys;
        for (const auto& [key, bytes] : c) keys.emplace_back(key, bytes.size());
        return keys;
    };
    std::vector<std::pair<Shape, int>> held;  // shape, last use
    int created = 0;
    for (std::size_t i = 0; i < kept.peer.frames.size(); ++i) {
        const Shape s = shape(kept.peer.frames[i]);
        auto hit = std::find_if(held.begin(), held.end(), [&](const auto& h) { return h.first == s; });
        if (hit == held.end()) {
            ++created;
            if (held.size() < 2) {
                held.emplace_back(s, 0);
                hit = held.end() - 1;
            } else {
                hit = held[0].second < held[1].second ? held.begin() : held.begin() + 1;
                hit->first = s;
            }
        }
        hit->second = static_cast<int>(i) + 1;
    }
    EXPECT_EQ(kept.host->messagesCreated(), created);
    EXPECT_LE(created, static_cast<int>(ticket) / 2);
    // The alternation itself made no new message.
    EXPECT_EQ(kept.peer.messages[kept.peer.messages.size() - 1], kept.peer.messages[kept.peer.messages.size() - 3]);
}

// A host that refuses a key of the kept message: that frame is not sent,
// the next one goes whole in a new message.
TEST(TelemetryFrameReuse, AKeyTheKeptMessageRefusesEndsThatFrameOnly) {
    Instance whole(true);
    Instance kept(false);
    std::uint32_t seedWhole = 1, seedKept = 1;
    const auto blocks = [&]() {
        for (int b = 0; b < 4; ++b) {
            whole.run(0.1f, seedWhole, nullptr);
            kept.run(0.1f, seedKept, nullptr);
        }
    };
    // The first request opens the capture: its frame has no meter block.
    for (std::int64_t ticket = 1; ticket <= 3; ++ticket) {
        blocks();
        whole.request(ticket, -1, 0);
        kept.request(ticket, -1, 0);
    }
    ASSERT_EQ(kept.peer.messages.size(), 3u);
    ASSERT_EQ(kept.host->messagesCreated(), 2);
    auto* held = static_cast<Message*>(const_cast<void*>(kept.peer.messages[2]));
    held->attributes().failNextSets(1);
    blocks();
    whole.request(4, -1, 0);
    ASSERT_EQ(kept.connection->notify(message(messageIds::kTelemetryRequest, [](IAttributeList& l) {
                                          l.setInt("ticket", 4);
                                      }).get()),
              kResultFalse);
    EXPECT_EQ(kept.peer.frames.size(), 3u);

    blocks();
    whole.request(5, -1, 0);
    kept.request(5, -1, 0);
    ASSERT_EQ(kept.peer.frames.size(), 4u);
    EXPECT_EQ(kept.host->messagesCreated(), 3);
    EXPECT_EQ(kept.peer.frames.back(), whole.peer.frames.back());
}

}  // namespace tavro_frame_reuse
