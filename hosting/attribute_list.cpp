#include "hosting/attribute_list.h"

#include <cstring>
#include <new>

namespace vask::hosting {

using namespace Steinberg;

bool AttributeList::consumeFailure() {
    if (failSets_ <= 0) return false;
    --failSets_;
    return true;
}

tresult PLUGIN_API AttributeList::setInt(AttrID id, int64 value) {
    if (!id) return kInvalidArgument;
    if (consumeFailure()) return kOutOfMemory;
    try {
        values_[id] = value;
    } catch (...) {
        return kOutOfMemory;
    }
    return kResultOk;
}

tresult PLUGIN_API AttributeList::getInt(AttrID id, int64& value) {
    if (!id) return kInvalidArgument;
    auto it = values_.find(id);
    if (it == values_.end() || !std::holds_alternative<int64>(it->second)) return kResultFalse;
    value = std::get<int64>(it->second);
    return kResultOk;
}

tresult PLUGIN_API AttributeList::setFloat(AttrID id, double value) {
    if (!id) return kInvalidArgument;
    if (consumeFailure()) return kOutOfMemory;
    try {
        values_[id] = value;
    } catch (...) {
        return kOutOfMemory;
    }
    return kResultOk;
}

tresult PLUGIN_API AttributeList::getFloat(AttrID id, double& value) {
    if (!id) return kInvalidArgument;
    auto it = values_.find(id);
    if (it == values_.end() || !std::holds_alternative<double>(it->second)) return kResultFalse;
    value = std::get<double>(it->second);
    return kResultOk;
}

tresult PLUGIN_API AttributeList::setString(AttrID id, const Vst::TChar* string) {
    if (!id || !string) return kInvalidArgument;
    if (consumeFailure()) return kOutOfMemory;
    try {
        values_[id] = std::u16string(reinterpret_cast<const char16_t*>(string));
    } catch (...) {
        return kOutOfMemory;
    }
    return kResultOk;
}

// Copies as much of the text as fits and always terminates it.
tresult PLUGIN_API AttributeList::getString(AttrID id, Vst::TChar* string, uint32 sizeInBytes) {
    if (!id || !string) return kInvalidArgument;
    auto it = values_.find(id);
    if (it == values_.end() || !std::holds_alternative<std::u16string>(it->second)) return kResultFalse;
    uint32 capacity = sizeInBytes / sizeof(Vst::TChar);
    if (capacity == 0) return kInvalidArgument;
    const auto& text = std::get<std::u16string>(it->second);
    std::size_t n = std::min<std::size_t>(text.size(), capacity - 1);
    for (std::size_t i = 0; i < n; ++i) string[i] = static_cast<Vst::TChar>(text[i]);
    string[n] = 0;
    return kResultOk;
}

tresult PLUGIN_API AttributeList::setBinary(AttrID id, const void* data, uint32 sizeInBytes) {
    if (!id || (!data && sizeInBytes > 0)) return kInvalidArgument;
    if (consumeFailure()) return kOutOfMemory;
    try {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        values_[id] = std::vector<std::uint8_t>(bytes, bytes + sizeInBytes);
    } catch (...) {
        return kOutOfMemory;
    }
    return kResultOk;
}

tresult PLUGIN_API AttributeList::getBinary(AttrID id, const void*& data, uint32& sizeInBytes) {
    if (!id) return kInvalidArgument;
    auto it = values_.find(id);
    if (it == values_.end() || !std::holds_alternative<std::vector<std::uint8_t>>(it->second))
        return kResultFalse;
    const auto& bytes = std::get<std::vector<std::uint8_t>>(it->second);
    data = bytes.data();
    sizeInBytes = static_cast<uint32>(bytes.size());
    return kResultOk;
}

std::optional<AttributeList::Type> AttributeList::typeOf(const std::string& id) const {
    auto it = values_.find(id);
    if (it == values_.end()) return std::nullopt;
    return static_cast<Type>(it->second.index());
}

std::vector<std::string> AttributeList::keys() const {
    std::vector<std::string> out;
    for (const auto& entry : values_) out.push_back(entry.first);
    return out;
}

std::optional<std::vector<std::uint8_t>> AttributeList::binary(const std::string& id) const {
    auto it = values_.find(id);
    if (it == values_.end() || !std::holds_alternative<std::vector<std::uint8_t>>(it->second))
        return std::nullopt;
    return std::get<std::vector<std::uint8_t>>(it->second);
}

std::optional<std::u16string> AttributeList::string(const std::string& id) const {
    auto it = values_.find(id);
    if (it == values_.end() || !std::holds_alternative<std::u16string>(it->second)) return std::nullopt;
    return std::get<std::u16string>(it->second);
}

}  // namespace vask::hosting
