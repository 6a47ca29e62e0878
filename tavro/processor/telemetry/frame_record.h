#pragma once
// One outgoing message's keys and values in a flat record of our own: an
// IAttributeList that the frame writers fill exactly as they would fill the
// host's list. Filled again for every telemetry frame, it notes which values
// differ from the previous frame's, so that a host list still holding the
// previous frame becomes this frame by setting the changed values alone (a
// host's list typically allocates a map node and a key string for every key
// it is given anew, and frees them all with the message).
//
// Keys are kept by address: the writers pass string literals, which outlive
// the record. Values are compared bit for bit (0.0 and -0.0 differ, a NaN
// equals only the same NaN). UI thread; one frame at a time.
#include <array>
#include <cstddef>
#include <cstdint>

#include "pluginterfaces/vst/ivstattributes.h"

namespace tavro::vst3 {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class FrameRecord final : public Steinberg::Vst::IAttributeList {
public:
    // A telemetry frame sets about 100 keys and 31 KB of byte blocks at most.
    static constexpr std::size_t kMaxKeys = 192;
    static constexpr std::size_t kMaxBytes = 48 * 1024;

    FrameRecord() = default;
    FrameRecord(const FrameRecord&) = delete;
    FrameRecord& operator=(const FrameRecord&) = delete;

    // Starts the next frame: the keys set from here on are compared, in
    // order, with the previous frame's.
    void begin() noexcept;
    // Ends the frame. True when it set the previous frame's keys in the same
    // order with the same types (and byte-block sizes): a list holding the
    // previous frame then becomes this one by `writeTo(list, false)`.
    bool end() noexcept;
    // Forgets the previous frame (one that was not completed or not
    // delivered whole): the next frame never has its layout.
    void forget() noexcept;

    // Sets this frame's keys into `list`: all of them, or only those whose
    // value differs from the previous frame's. False at the first key the
    // list refuses.
    bool writeTo(Steinberg::Vst::IAttributeList& list, bool all) const;

    std::size_t keyCount() const noexcept { return count_; }
    std::size_t changedCount() const noexcept;

    // ---- IAttributeList: the setters record (kOutOfMemory when the record is
    // full), the getters read this frame's values.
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

    Steinberg::tresult store(AttrID id, Kind kind, const void* value, std::uint32_t size) noexcept;
    const Entry* find(AttrID id, Kind kind) const noexcept;
    const void* valueOf(const Entry& e) const noexcept;

    std::array<Entry, kMaxKeys> entries_{};
    alignas(8) std::array<std::uint8_t, kMaxBytes> bytes_{};
    std::size_t count_ = 0;     // entries of the frame held (the previous one until end)
    std::size_t position_ = 0;  // the next key of the frame being set
    std::size_t used_ = 0;      // bytes of the entries before position_
    bool sameLayout_ = true;    // so far the previous frame's keys, in order
};

#pragma GCC diagnostic pop

}  // namespace tavro::vst3
