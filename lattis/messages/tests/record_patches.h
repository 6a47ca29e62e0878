#pragma once
// Helpers of the record codec tests: patches that damage a record's bytes
// (a 64-bit word at an index, a new size), reading a word back, and a
// message carrying bytes under an ID and attribute key.
#include "foundation/byte_io.h"
#include "hosting/message.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace lattis_record_patches {

using Bytes = std::vector<std::uint8_t>;
using Patch = std::function<void(Bytes&)>;

// Writes `value` as the index-th 64-bit word, growing the record if needed.
inline Patch word(std::size_t index, std::uint64_t value) {
    return [=](Bytes& b) {
        if (b.size() < 8 * (index + 1)) b.resize(8 * (index + 1), 0);
        vask::core::storeU64(b.data() + 8 * index, value);
    };
}
inline Patch resize(std::size_t size) {
    return [=](Bytes& b) { b.resize(size, 0); };
}
inline std::uint64_t wordAt(const Bytes& b, std::size_t index) { return vask::core::loadU64(b.data() + 8 * index); }

inline vask::hosting::IPtr<vask::hosting::Message> messageWith(const char* id, const char* key, const Bytes& bytes) {
    auto m = vask::hosting::Message::create();
    if (id) m->setMessageID(id);
    if (key) m->attributes().setBinary(key, bytes.data(), static_cast<Steinberg::uint32>(bytes.size()));
    return m;
}

}  // namespace lattis_record_patches
