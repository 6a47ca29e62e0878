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

void KeptFrameMessage::drop() noexcept {
    if (message_) message_->release();
    message_ = nullptr;
    host_ = nullptr;
    peer_ = nullptr;
    connection_ = 0;
}

tresult KeptFrameMessage::send(IHostApplication* host, IConnectionPoint* peer, std::uint64_t connection,
                               const char* id, FrameRecord& record, bool sameLayout) noexcept {
    if (message_ && (host != host_ || peer != peer_ || connection != connection_)) drop();
    const bool whole = message_ == nullptr || !sameLayout;
    if (whole) {
        drop();
        message_ = makeMessage(host, id);
        if (!message_) {
            record.forget();
            return kResultFalse;
        }
        host_ = host;
        peer_ = peer;
        connection_ = connection;
    }
    IAttributeList* list = message_->getAttributes();
    bool written = false;
    try {
        written = list != nullptr && record.writeTo(*list, whole);
    } catch (...) {
        written = false;
    }
    if (!written) {
        // What the list holds is not known any more.
        drop();
        record.forget();
        return kResultFalse;
    }
    tresult result = kResultFalse;
    try {
        result = peer->notify(message_);
    } catch (...) {
        result = kInternalError;
    }
    // Ours alone (our reference and the one just taken) or let go.
    if (message_->addRef() != 2) {
        message_->release();
        drop();
    } else {
        message_->release();
    }
    return result;
}

}  // namespace tavro::vst3
