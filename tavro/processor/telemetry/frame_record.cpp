#include "tavro/processor/telemetry/frame_record.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tavro::vst3 {

using namespace Steinberg;

namespace {

bool sameKey(const char* a, const char* b) noexcept { return a == b || std::strcmp(a, b) == 0; }

// Byte blocks start 8-byte aligned (a string is read in UTF-16 units).
std::size_t span(std::uint32_t size) noexcept { return (std::size_t{size} + 7u) & ~std::size_t{7}; }

}  // namespace

FrameRecord::FrameRecord(std::size_t maxKeys, std::size_t maxBytes)
    : entries_(maxKeys), bytes_((maxBytes + 7) / 8) {}

std::uint8_t* FrameRecord::data() noexcept { return reinterpret_cast<std::uint8_t*>(bytes_.data()); }
const std::uint8_t* FrameRecord::data() const noexcept { return reinterpret_cast<const std::uint8_t*>(bytes_.data()); }

void FrameRecord::clear() noexcept {
    count_ = 0;
    used_ = 0;
}

std::size_t FrameRecord::changedCount() const noexcept {
    std::size_t n = 0;
    for (std::size_t i = 0; i < count_; ++i) n += entries_[i].changed ? 1 : 0;
    return n;
}

const void* FrameRecord::valueOf(const Entry& e) const noexcept {
    return e.kind == Kind::Int || e.kind == Kind::Float ? static_cast<const void*>(&e.bits) : data() + e.offset;
}

void* FrameRecord::valueOf(const Entry& e) noexcept { return const_cast<void*>(std::as_const(*this).valueOf(e)); }

bool FrameRecord::sameLayout(const FrameRecord& other) const noexcept {
    if (count_ != other.count_) return false;
    for (std::size_t i = 0; i < count_; ++i) {
        const Entry& a = entries_[i];
        const Entry& b = other.entries_[i];
        if (a.kind != b.kind || a.size != b.size || !sameKey(a.key, b.key)) return false;
    }
    return true;
}

bool FrameRecord::take(const FrameRecord& frame) noexcept {
    if (sameLayout(frame)) {
        // Same layout, same offsets: the values alone.
        for (std::size_t i = 0; i < count_; ++i) {
            Entry& e = entries_[i];
            const Entry& f = frame.entries_[i];
            void* held = valueOf(e);
            const void* given = frame.valueOf(f);
            e.changed = e.size != 0 && std::memcmp(held, given, e.size) != 0;
            if (e.changed) std::memcpy(held, given, e.size);
        }
        return true;
    }
    if (frame.count_ > entries_.size() || frame.used_ > bytes_.size() * 8) {
        clear();  // does not fit: no layout, the next frame is written whole
        return false;
    }
    count_ = frame.count_;
    used_ = frame.used_;
    std::copy_n(frame.entries_.begin(), count_, entries_.begin());
    if (used_ != 0) std::memcpy(data(), frame.data(), used_);
    for (std::size_t i = 0; i < count_; ++i) entries_[i].changed = true;
    return false;
}

tresult FrameRecord::append(AttrID id, Kind kind, const void* value, std::uint32_t size) noexcept {
    if (id == nullptr || (size != 0 && value == nullptr)) return kInvalidArgument;
    const bool inline8 = kind == Kind::Int || kind == Kind::Float;
    if (count_ >= entries_.size() || (!inline8 && span(size) > bytes_.size() * 8 - used_)) return kOutOfMemory;
    Entry& e = entries_[count_];
    e.key = id;
    e.kind = kind;
    e.size = size;
    e.changed = true;
    if (inline8) {
        e.bits = 0;
        std::memcpy(&e.bits, value, size);
    } else {
        e.offset = static_cast<std::uint32_t>(used_);
        if (size != 0) std::memcpy(data() + used_, value, size);
        used_ += span(size);
    }
    ++count_;
    return kResultOk;
}

tresult PLUGIN_API FrameRecord::setInt(AttrID id, int64 value) { return append(id, Kind::Int, &value, sizeof value); }

tresult PLUGIN_API FrameRecord::setFloat(AttrID id, double value) {
    return append(id, Kind::Float, &value, sizeof value);
}

tresult PLUGIN_API FrameRecord::setString(AttrID id, const Vst::TChar* string) {
    if (string == nullptr) return kInvalidArgument;
    std::size_t length = 0;
    while (string[length] != 0) ++length;
    return append(id, Kind::String, string, static_cast<std::uint32_t>((length + 1) * sizeof(Vst::TChar)));
}

tresult PLUGIN_API FrameRecord::setBinary(AttrID id, const void* data, uint32 sizeInBytes) {
    return append(id, Kind::Binary, data, sizeInBytes);
}

const FrameRecord::Entry* FrameRecord::find(AttrID id, Kind kind) const noexcept {
    if (id == nullptr) return nullptr;
    for (std::size_t i = count_; i-- > 0;)
        if (sameKey(entries_[i].key, id)) return entries_[i].kind == kind ? &entries_[i] : nullptr;
    return nullptr;
}

tresult PLUGIN_API FrameRecord::getInt(AttrID id, int64& value) {
    const Entry* e = find(id, Kind::Int);
    if (!e) return kResultFalse;
    std::memcpy(&value, &e->bits, sizeof value);
    return kResultOk;
}

tresult PLUGIN_API FrameRecord::getFloat(AttrID id, double& value) {
    const Entry* e = find(id, Kind::Float);
    if (!e) return kResultFalse;
    std::memcpy(&value, &e->bits, sizeof value);
    return kResultOk;
}

tresult PLUGIN_API FrameRecord::getString(AttrID id, Vst::TChar* string, uint32 sizeInBytes) {
    const Entry* e = find(id, Kind::String);
    if (!e || string == nullptr || sizeInBytes < sizeof(Vst::TChar)) return kResultFalse;
    const std::size_t units = std::min<std::size_t>(e->size, sizeInBytes) / sizeof(Vst::TChar);
    std::memcpy(string, valueOf(*e), units * sizeof(Vst::TChar));
    string[units - 1] = 0;
    return kResultOk;
}

tresult PLUGIN_API FrameRecord::getBinary(AttrID id, const void*& data, uint32& sizeInBytes) {
    const Entry* e = find(id, Kind::Binary);
    if (!e) return kResultFalse;
    data = valueOf(*e);
    sizeInBytes = e->size;
    return kResultOk;
}

bool FrameRecord::writeTo(Vst::IAttributeList& list, bool all) const {
    for (std::size_t i = 0; i < count_; ++i) {
        const Entry& e = entries_[i];
        if (!all && !e.changed) continue;
        tresult r = kResultFalse;
        switch (e.kind) {
            case Kind::Int: {
                int64 v = 0;
                std::memcpy(&v, &e.bits, sizeof v);
                r = list.setInt(e.key, v);
                break;
            }
            case Kind::Float: {
                double v = 0.0;
                std::memcpy(&v, &e.bits, sizeof v);
                r = list.setFloat(e.key, v);
                break;
            }
            case Kind::String:
                r = list.setString(e.key, static_cast<const Vst::TChar*>(valueOf(e)));
                break;
            case Kind::Binary:
                r = list.setBinary(e.key, valueOf(e), e.size);
                break;
        }
        if (r != kResultOk) return false;
    }
    return true;
}

tresult PLUGIN_API FrameRecord::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(iid, Vst::IAttributeList::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
        *obj = static_cast<Vst::IAttributeList*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

}  // namespace tavro::vst3
