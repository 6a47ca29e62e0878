#include "lattis/messages/record_attribute.h"

#include <cstring>
#include <limits>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattis_records {

bool setRecord(IMessage* message, const char* key, const std::uint8_t* bytes, std::size_t size) noexcept {
    if (!message || size > std::numeric_limits<uint32>::max()) return false;
    try {
        IAttributeList* attributes = message->getAttributes();
        if (!attributes) return false;
        return attributes->setBinary(key, bytes, static_cast<uint32>(size)) == kResultOk;
    } catch (...) {
        return false;
    }
}

bool getRecord(IMessage* message, const char* id, const char* key, std::span<const std::uint8_t>& record) noexcept {
    if (!message || !id) return false;
    try {
        const char* actual = message->getMessageID();
        if (!actual || std::strcmp(actual, id) != 0) return false;
    } catch (...) {
        return false;
    }
    return getRecord(message, key, record);
}

bool getRecord(IMessage* message, const char* key, std::span<const std::uint8_t>& record) noexcept {
    if (!message) return false;
    try {
        IAttributeList* attributes = message->getAttributes();
        if (!attributes) return false;
        const void* data = nullptr;
        uint32 size = 0;
        if (attributes->getBinary(key, data, size) != kResultOk || !data || size == 0) return false;
        record = {static_cast<const std::uint8_t*>(data), size};
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace lattis_records
