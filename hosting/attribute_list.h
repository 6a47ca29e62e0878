#pragma once
// IAttributeList of host messages: integer, float, UTF-16 string and binary
// values under text keys. Binary data handed out by getBinary stays valid
// until the attribute is set again or the list is destroyed.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hosting/com.h"
#include "pluginterfaces/vst/ivstattributes.h"

namespace vask::hosting {

// The SDK interfaces have no virtual destructor; objects are deleted by
// their own release(), never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class AttributeList : public Steinberg::Vst::IAttributeList {
public:
    enum class Type { Int, Float, String, Binary };

    static IPtr<AttributeList> create() { return owned(new AttributeList()); }
    virtual ~AttributeList() = default;

    tresult PLUGIN_API setInt(AttrID id, Steinberg::int64 value) override;
    tresult PLUGIN_API getInt(AttrID id, Steinberg::int64& value) override;
    tresult PLUGIN_API setFloat(AttrID id, double value) override;
    tresult PLUGIN_API getFloat(AttrID id, double& value) override;
    tresult PLUGIN_API setString(AttrID id, const Steinberg::Vst::TChar* string) override;
    tresult PLUGIN_API getString(AttrID id, Steinberg::Vst::TChar* string, Steinberg::uint32 sizeInBytes) override;
    tresult PLUGIN_API setBinary(AttrID id, const void* data, Steinberg::uint32 sizeInBytes) override;
    tresult PLUGIN_API getBinary(AttrID id, const void*& data, Steinberg::uint32& sizeInBytes) override;

    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        return queryInterfaces<Steinberg::Vst::IAttributeList>(this, iid, obj);
    }
    VASK_HOSTING_REFCOUNT

    // Inspection for tests and tools.
    std::size_t size() const { return values_.size(); }
    bool has(const std::string& id) const { return values_.count(id) != 0; }
    std::optional<Type> typeOf(const std::string& id) const;
    std::vector<std::string> keys() const;
    std::optional<std::vector<std::uint8_t>> binary(const std::string& id) const;
    std::optional<std::u16string> string(const std::string& id) const;
    void remove(const std::string& id) { values_.erase(id); }
    void clear() { values_.clear(); }

    // Fault injection: the next `count` setter calls fail with kOutOfMemory
    // (a host running out of memory), leaving the list unchanged.
    void failNextSets(int count) { failSets_ = count; }

private:
    AttributeList() = default;
    bool consumeFailure();
    // Stores what `make` builds under `id`; kOutOfMemory when a failure is
    // injected or the value cannot be allocated (the list is unchanged).
    template <typename Make>
    tresult store(AttrID id, Make&& make);
    // The value under `id` when it holds a T, else null.
    template <typename T>
    const T* find(const std::string& id) const {
        auto it = values_.find(id);
        return it == values_.end() ? nullptr : std::get_if<T>(&it->second);
    }

    using Value = std::variant<Steinberg::int64, double, std::u16string, std::vector<std::uint8_t>>;
    std::map<std::string, Value> values_;
    int failSets_ = 0;
    RefCount refs_;
};

#pragma GCC diagnostic pop

}  // namespace vask::hosting
