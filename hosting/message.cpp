/*
 * Copies the message ID; a null ID or a failed copy leaves none, so getMessageID returns null.
 */
#include "hosting/message.h"

namespace vask::hosting {

void PLUGIN_API Message::setMessageID(Steinberg::FIDString id) {
    try {
        if (id) {
            id_ = id;
            hasId_ = true;
        } else {
            id_.clear();
            hasId_ = false;
        }
    } catch (...) {
        id_.clear();
        hasId_ = false;
    }
}

}  // namespace vask::hosting
