#include "tavro/processor/peer_message.h"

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

}  // namespace tavro::vst3
