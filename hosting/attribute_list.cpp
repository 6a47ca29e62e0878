/*
 * Holds the host message attributes in one map from text key to a variant. Every setter checks its
 * arguments and then calls store. store uses up an injected failure first; otherwise it replaces
 * any earlier value under the key, whatever its type. Getters use find, so a key holding another
 * type answers kResultFalse, the same as a missing key.
 */
#include "hosting/attribute_list.h"

#include <cstring>
#include <new>

namespace vask::hosting {

using namespace Steinberg;

// A count of zero or below injects nothing; each injected failure lowers it by one.
bool AttributeList::consumeFailure() {
    if (failSets_ <= 0) return false;
    --failSets_;
    return true;
}

template <typename Make>
tresult AttributeList::store(AttrID id, Make&& make) {
    // The failure is taken before anything is built, so the list stays unchanged.
    if (consumeFailure()) return kOutOfMemory;
    try {
        // Since C++17, the right side of an assignment runs first. So if make throws, operator[]
        // has not yet inserted an empty entry.
        values_[id] = make();
    } catch (...) {
        return kOutOfMemory;
    }
    return kResultOk;
}

tresult PLUGIN_API AttributeList::setInt(AttrID id, int64 value) {
    if (!id) return kInvalidArgument;
    // The lambda's return type picks the variant alternative: int64 here, double in setFloat.
    return store(id, [&] { return value; });
}

tresult PLUGIN_API AttributeList::getInt(AttrID id, int64& value) {
    if (!id) return kInvalidArgument;
    const auto* stored = find<int64>(id);
    if (!stored) return kResultFalse;
    value = *stored;
    return kResultOk;
}

tresult PLUGIN_API AttributeList::setFloat(AttrID id, double value) {
    if (!id) return kInvalidArgument;
    return store(id, [&] { return value; });
}

tresult PLUGIN_API AttributeList::getFloat(AttrID id, double& value) {
    if (!id) return kInvalidArgument;
    const auto* stored = find<double>(id);
    if (!stored) return kResultFalse;
    value = *stored;
    return kResultOk;
}

tresult PLUGIN_API AttributeList::setString(AttrID id, const Vst::TChar* string) {
    if (!id || !string) return kInvalidArgument;
    // The text is copied up to its first zero unit.
    return store(id, [&] { return std::u16string(reinterpret_cast<const char16_t*>(string)); });
}

// Copies as much of the text as fits and always terminates it.
tresult PLUGIN_API AttributeList::getString(AttrID id, Vst::TChar* string, uint32 sizeInBytes) {
    if (!id || !string) return kInvalidArgument;
    const auto* text = find<std::u16string>(id);
    if (!text) return kResultFalse;
    uint32 capacity = sizeInBytes / sizeof(Vst::TChar);
    if (capacity == 0) return kInvalidArgument;
    // For example, sizeInBytes 10 gives a capacity of 5. An 8-unit text then copies 4 units plus
    // the terminator. sizeInBytes 1 gives a capacity of 0, which was refused above.
    std::size_t n = std::min<std::size_t>(text->size(), capacity - 1);
    for (std::size_t i = 0; i < n; ++i) string[i] = static_cast<Vst::TChar>((*text)[i]);
    string[n] = 0;
    return kResultOk;
}

tresult PLUGIN_API AttributeList::setBinary(AttrID id, const void* data, uint32 sizeInBytes) {
    // A null pointer is accepted only with size 0, which stores an empty vector.
    if (!id || (!data && sizeInBytes > 0)) return kInvalidArgument;
    return store(id, [&] {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        return std::vector<std::uint8_t>(bytes, bytes + sizeInBytes);
    });
}

tresult PLUGIN_API AttributeList::getBinary(AttrID id, const void*& data, uint32& sizeInBytes) {
    if (!id) return kInvalidArgument;
    const auto* bytes = find<std::vector<std::uint8_t>>(id);
    if (!bytes) return kResultFalse;
    // The pointer points into the stored vector. Setting, removing or clearing that key
    // invalidates it.
    data = bytes->data();
    sizeInBytes = static_cast<uint32>(bytes->size());
    return kResultOk;
}

std::optional<AttributeList::Type> AttributeList::typeOf(const std::string& id) const {
    auto it = values_.find(id);
    if (it == values_.end()) return std::nullopt;
    // The Type enumerators follow the variant's alternative order: int64, double, u16string,
    // bytes.
    return static_cast<Type>(it->second.index());
}

std::vector<std::string> AttributeList::keys() const {
    std::vector<std::string> out;
    // Keys come out in the map's sorted order.
    for (const auto& entry : values_) out.push_back(entry.first);
    return out;
}

std::optional<std::vector<std::uint8_t>> AttributeList::binary(const std::string& id) const {
    const auto* bytes = find<std::vector<std::uint8_t>>(id);
    if (!bytes) return std::nullopt;
    return *bytes;
}

std::optional<std::u16string> AttributeList::string(const std::string& id) const {
    const auto* text = find<std::u16string>(id);
    if (!text) return std::nullopt;
    return *text;
}

}  // namespace vask::hosting
