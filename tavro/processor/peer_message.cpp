#include "tavro/processor/peer_message.h"

#include "tavro/processor/telemetry/frame_record.h"


namespace tavro::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

IMessage* makeMessage(IHostApplication* host, const char* id) noexcept {
    if (!host || !id) return nullptr;
    TUID cid;
    TUID iid;
    IMessage::iid.toTUID(cid);
    IMessage::iid.toTUID(iid);
    void* made = nullptr;
    try {
        if (host->createInstance(cid, iid, &made) != kResultOk || !made) return nullptr;
        auto* message = static_cast<IMessage*>(made);
        message->setMessageID(id);
        return message;
    } catch (...) {
        return nullptr;
    }
}

struct KeptFrameMessages::Kept {
    Kept(std::size_t maxKeys, std::size_t maxBytes) : held(maxKeys, maxBytes) {}
    IMessage* message = nullptr;
    FrameRecord held;  // what the message's list holds
    std::uint64_t lastUse = 0;
};

KeptFrameMessages::KeptFrameMessages(std::size_t maxKeys, std::size_t maxBytes) {
    for (auto& kept : kept_) kept = std::make_unique<Kept>(maxKeys, maxBytes);
}

KeptFrameMessages::~KeptFrameMessages() { drop(); }

void KeptFrameMessages::drop(Kept& kept) noexcept {
    if (kept.message) kept.message->release();
    kept.message = nullptr;
    kept.held.clear();
}

void KeptFrameMessages::drop() noexcept {
    for (int k = 0; k < kKept; ++k) drop(*kept_[k]);
    host_ = nullptr;
    peer_ = nullptr;
    connection_ = 0;
}

int KeptFrameMessages::held() const noexcept {
    int n = 0;
    for (int k = 0; k < kKept; ++k) n += kept_[k]->message != nullptr ? 1 : 0;
    return n;
}

tresult KeptFrameMessages::send(IHostApplication* host, IConnectionPoint* peer, std::uint64_t connection,
                                const char* id, const FrameRecord& frame) noexcept {
    if (host != host_ || peer != peer_ || connection != connection_) {
        drop();
        host_ = host;
        peer_ = peer;
        connection_ = connection;
    }
    // A kept message with this frame's keys, else a new one in place of the
    // one used longest ago.
    Kept* use = nullptr;
    for (int k = 0; k < kKept && !use; ++k)
        if (kept_[k]->message && kept_[k]->held.sameLayout(frame)) use = kept_[k].get();
    const bool whole = use == nullptr;
    if (whole) {
        use = kept_[0].get();
        for (int k = 1; k < kKept; ++k)
            if (!kept_[k]->message || (use->message && kept_[k]->lastUse < use->lastUse)) use = kept_[k].get();
        drop(*use);
        use->message = makeMessage(host, id);
        if (!use->message) return kResultFalse;
    }
    use->lastUse = ++uses_;
    use->held.take(frame);
    IAttributeList* list = use->message->getAttributes();
    bool written = false;
    try {
        written = list != nullptr && use->held.keyCount() == frame.keyCount() && use->held.writeTo(*list, whole);
    } catch (...) {
        written = false;
    }
    if (!written) {
        // What the list holds is not known any more.
        drop(*use);
        return kResultFalse;
    }
    IMessage* message = use->message;
    tresult result = kResultFalse;
    try {
        result = peer->notify(message);
    } catch (...) {
        result = kInternalError;
    }
    // Ours alone (our reference and the one just taken), or let go.
    const bool alone = message->addRef() == 2;
    message->release();
    if (!alone) drop(*use);
    return result;
}

}  // namespace tavro::vst3
