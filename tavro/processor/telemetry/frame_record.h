#pragma once
// One outgoing message's keys and values in a flat record of our own: an
// IAttributeList that the frame writers fill exactly as they would fill the
// host's list. A record kept beside a host message mirrors what that list
// holds; given the next frame, it tells whether the frame has the same keys
// (same order, types and byte-block sizes) and which values changed, so the
// host's list becomes the new frame by setting the changed values alone (a
// host's list typically allocates a map node and a key string for every key
// it is given anew, and frees them all with the message).
//
// Keys are kept by address: the writers pass string literals, which outlive
// the record. Values are compared bit for bit (0.0 and -0.0 differ, a NaN
// equals only the same NaN). One thread at a time.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pluginterfaces/vst/ivstattributes.h"

namespace tavro::vst3 {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class FrameRecord final : public Steinberg::Vst::IAttributeList {
public:
    // A telemetry frame sets about 100 keys and 31 KB of byte blocks at most.
    static constexpr std::size_t kMaxKeys = 192;
    static constexpr std::size_t kMaxBytes = 40 * 1024;

    // Room for `maxKeys` keys and `maxBytes` of byte blocks (allocated here).
    explicit FrameRecord(std::size_t maxKeys = kMaxKeys, std::size_t maxBytes = kMaxBytes);
    FrameRecord(const FrameRecord&) = delete;
    FrameRecord& operator=(const FrameRecord&) = delete;

    // Empty, for the next frame.
    void clear() noexcept;
    // The same keys in the same order with the same types and sizes.
    bool sameLayout(const FrameRecord& other) const noexcept;
    // Becomes `frame`: with the same layout only the values that differ are
    // taken and marked changed; otherwise all of it, every key marked. True
    // when the layout was the same.
    bool take(const FrameRecord& frame) noexcept;

    // Sets the record's keys into `list`: all of them, or only those the
    // last `take` marked changed. False at the first key the list refuses.
    bool writeTo(Steinberg::Vst::IAttributeList& list, bool all) const;

    std::size_t keyCount() const noexcept { return count_; }
    std::size_t changedCount() const noexcept;

    // ---- IAttributeList: the setters append (kOutOfMemory when the record
    // is full), the getters read the record's values (the last setting of a
    // key stands, as in a host's list).
    Steinberg::tresult PLUGIN_API setInt(AttrID id, Steinberg::int64 value) override;
    Steinberg::tresult PLUGIN_API getInt(AttrID id, Steinberg::int64& value) override;
    Steinberg::tresult PLUGIN_API setFloat(AttrID id, double value) override;
    Steinberg::tresult PLUGIN_API getFloat(AttrID id, double& value) override;
    Steinberg::tresult PLUGIN_API setString(AttrID id, const Steinberg::Vst::TChar* string) override;
    Steinberg::tresult PLUGIN_API getString(AttrID id, Steinberg::Vst::TChar* string,
                                            Steinberg::uint32 sizeInBytes) override;
    Steinberg::tresult PLUGIN_API setBinary(AttrID id, const void* data, Steinberg::uint32 sizeInBytes) override;
    Steinberg::tresult PLUGIN_API getBinary(AttrID id, const void*& data, Steinberg::uint32& sizeInBytes) override;

    // ---- FUnknown: owned by its user, not counted.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    enum class Kind : std::uint8_t { Int, Float, String, Binary };
    struct Entry {
        const char* key = nullptr;
        Kind kind = Kind::Int;
        bool changed = true;
        std::uint32_t size = 0;    // bytes of the value
        std::uint32_t offset = 0;  // String and Binary: where the bytes lie in bytes_
        std::uint64_t bits = 0;    // Int and Float: the value's bits
    };

    Steinberg::tresult append(AttrID id, Kind kind, const void* value, std::uint32_t size) noexcept;
    const Entry* find(AttrID id, Kind kind) const noexcept;
    const void* valueOf(const Entry& e) const noexcept;
    void* valueOf(const Entry& e) noexcept;
    std::uint8_t* data() noexcept;
    const std::uint8_t* data() const noexcept;

    std::vector<Entry> entries_;
    std::vector<std::uint64_t> bytes_;  // 8-byte words: blocks start aligned
    std::size_t count_ = 0;
    std::size_t used_ = 0;  // bytes of the byte blocks, each 8-byte aligned
};

#pragma GCC diagnostic pop

}  // namespace tavro::vst3
