#pragma once
// A LATTIS processor linked to a scripted controller stand-in: the test
// builds request records by hand, delivers them to the processor's notify
// and reads the replies the processor sent back inside that call. Used to
// drive every rule of the processor's message handlers directly.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hosting/com.h"
#include "hosting/host_application.h"
#include "hosting/message.h"
#include "lattis/messages/active_depth_record.h"
#include "lattis/messages/challenge.h"
#include "lattis/messages/midi_source_record.h"
#include "lattis/messages/settings_records.h"
#include "lattis/processor/processor.h"
#include "lattis/processor/tests/transport_rig.h"

namespace lattis_test {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Keeps every message the processor delivers.
class RecordingPeer : public Steinberg::Vst::IConnectionPoint {
public:
    static Steinberg::IPtr<RecordingPeer> create() { return vask::hosting::owned(new RecordingPeer()); }
    virtual ~RecordingPeer() = default;
    Steinberg::tresult PLUGIN_API connect(IConnectionPoint*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API disconnect(IConnectionPoint*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override {
        received.emplace_back(message);
        return answer;
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        return vask::hosting::queryInterfaces<IConnectionPoint>(this, iid, obj);
    }
    VASK_HOSTING_REFCOUNT

    std::vector<Steinberg::IPtr<Steinberg::Vst::IMessage>> received;
    Steinberg::tresult answer = Steinberg::kResultOk;
    vask::hosting::RefCount refs_;
};
#pragma GCC diagnostic pop

// The processor, set up at `rate`, connected to a RecordingPeer and
// challenged with tokens (tokenA, tokenB).
class LinkedProcessor : public TransportRig {
public:
    static constexpr std::uint64_t kTokenA = 0x1000;

    explicit LinkedProcessor(double rate = 48000.0, std::int32_t maxBlock = 256, std::uint64_t tokenA = kTokenA,
                             std::uint64_t tokenB = 1)
        : TransportRig(rate, maxBlock), host_(vask::hosting::HostApplication::create()), peer_(RecordingPeer::create()) {
        using namespace Steinberg::Vst;
        processor().initialize(static_cast<IHostApplication*>(host_.get()));
        SpeakerArrangement ins[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
        SpeakerArrangement outs[1] = {SpeakerArr::kStereo};
        processor().setBusArrangements(ins, 2, outs, 1);
        ProcessSetup setup{kRealtime, kSample32, maxBlock, rate};
        processor().setupProcessing(setup);
        processor().connect(peer_);
        challenge(tokenA, tokenB);
    }
    ~LinkedProcessor() {
        processor().setProcessing(false);
        processor().setActive(false);
        processor().disconnect(peer_);
        processor().terminate();
    }

    RecordingPeer& peer() { return *peer_; }
    std::uint64_t session() const { return session_; }
    std::uint64_t tokenB() const { return tokenB_; }

    // A new correlation; returns whether the processor answered.
    bool challenge(std::uint64_t tokenA, std::uint64_t tokenB) {
        auto m = message(lattis_challenge::requestId);
        lattis_challenge::write(m, {tokenA, tokenB, 0, 0});
        if (deliver(m) != Steinberg::kResultOk) return false;
        lattis_challenge::Packet reply;
        if (!lattis_challenge::read(last(), lattis_challenge::replyId, reply)) return false;
        session_ = reply.session;
        tokenA_ = tokenA;
        tokenB_ = tokenB;
        return true;
    }

    void start() {
        processor().setActive(true);
        processor().setProcessing(true);
    }
    void stop() {
        processor().setProcessing(false);
        processor().setActive(false);
    }
    Steinberg::tresult block(std::int32_t n = 64) {
        auto& data = builder().build(n);
        const Steinberg::tresult r = processor().process(data);
        builder().nextBlock();
        return r;
    }

    static Steinberg::IPtr<vask::hosting::Message> message(const char* id) {
        auto m = vask::hosting::Message::create();
        m->setMessageID(id);
        return m;
    }
    // Delivers to the processor's notify and notes how many replies were
    // there before, for replied().
    Steinberg::tresult deliver(Steinberg::Vst::IMessage* m) {
        before_ = peer_->received.size();
        return processor().notify(m);
    }
    bool replied() const { return peer_->received.size() > before_; }
    Steinberg::Vst::IMessage* last() const {
        return peer_->received.empty() ? nullptr : peer_->received.back().get();
    }

    // --- settings -------------------------------------------------------
    lattis_submit::Header submitHeader(std::uint64_t request, std::uint64_t stamp = 0) const {
        return {tokenA_, tokenB_, request, session_, processor().privateSettingsRevision(), 0, stamp};
    }
    // Sends a submission; the reply's header when one came back.
    std::optional<lattis_submit::Header> submit(const char* id, const lattis_submit::Header& h,
                                                const lattis_private::Settings& s) {
        auto m = message(id);
        lattis_submit::write(m, h, &s);
        deliver(m);
        if (!replied()) return std::nullopt;
        lattis_submit::Header reply;
        std::vector<std::uint8_t> none;
        if (!lattis_submit::read(last(), lattis_submit::replyId, reply, none, false, false)) return std::nullopt;
        return reply;
    }
    std::optional<lattis_submit::Header> submit(const char* id, const lattis_private::Settings& s,
                                                std::uint64_t stamp = 0) {
        return submit(id, submitHeader(++request_, stamp), s);
    }
    std::uint64_t nextRequest() { return ++request_; }

    struct Snapshot {
        lattis_snapshot::Header header;
        lattis_private::Settings settings;
    };
    std::optional<Snapshot> snapshot() {
        lattis_snapshot::Header h;
        h.tokenA = tokenA_;
        h.tokenB = tokenB_;
        h.request = ++request_;
        h.session = session_;
        auto m = message(lattis_snapshot::requestId);
        lattis_snapshot::write(m, h, nullptr);
        deliver(m);
        if (!replied()) return std::nullopt;
        Snapshot out;
        if (!lattis_snapshot::read(last(), lattis_snapshot::replyId, out.header, &out.settings)) return std::nullopt;
        return out;
    }

    // --- active depth -----------------------------------------------------
    lattis_active_depth::Packet depthRequest(std::uint64_t band, float depth = 0.0f) {
        lattis_active_depth::Packet p;
        p.tokenA = tokenA_;
        p.tokenB = tokenB_;
        p.request = ++request_;
        p.session = session_;
        p.band = band;
        p.depth = depth;
        return p;
    }
    std::optional<lattis_active_depth::Packet> depth(bool submit, const lattis_active_depth::Packet& p) {
        auto m = message(submit ? lattis_active_depth::submitId : lattis_active_depth::readId);
        lattis_active_depth::write(m, p);
        deliver(m);
        if (!replied()) return std::nullopt;
        lattis_active_depth::Packet reply;
        if (!lattis_active_depth::read(last(), lattis_active_depth::replyId, reply)) return std::nullopt;
        return reply;
    }

    // --- MIDI source --------------------------------------------------------
    lattis_midi_control::Packet midiRequest(bool enabled = false, std::int32_t channel = -1,
                                            std::uint64_t expectedRevision = 0) {
        lattis_midi_control::Packet p;
        p.tokenA = tokenA_;
        p.session = session_;
        p.tokenB = tokenB_;
        p.request = ++request_;
        p.expectedRevision = expectedRevision;
        p.requestedEnabled = enabled;
        p.requestedChannel = channel;
        return p;
    }
    std::optional<lattis_midi_control::Packet> midi(bool configure, const lattis_midi_control::Packet& p) {
        auto m = message(configure ? lattis_midi_control::configureId : lattis_midi_control::readId);
        lattis_midi_control::write(m, p);
        deliver(m);
        if (!replied()) return std::nullopt;
        lattis_midi_control::Packet reply;
        if (!lattis_midi_control::read(last(), lattis_midi_control::replyId, reply)) return std::nullopt;
        return reply;
    }

private:
    Steinberg::IPtr<vask::hosting::HostApplication> host_;
    Steinberg::IPtr<RecordingPeer> peer_;
    std::uint64_t session_ = 0;
    std::uint64_t tokenA_ = 0;
    std::uint64_t tokenB_ = 0;
    std::uint64_t request_ = 0;
    std::size_t before_ = 0;
};

}  // namespace lattis_test
