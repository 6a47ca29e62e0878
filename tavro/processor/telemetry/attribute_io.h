#pragma once
// Typed access to an IAttributeList for the telemetry frame's keys: setters
// that report failure, and getters that tell "absent" from "present" and
// check a byte block's exact size. Arrays travel packed little-endian.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#include "pluginterfaces/vst/ivstattributes.h"

namespace tavro::vst3::attributes {

static_assert(std::endian::native == std::endian::little, "arrays are copied as they lie in memory");

using List = Steinberg::Vst::IAttributeList;

inline bool setInt(List& list, const char* key, std::int64_t value) {
    return list.setInt(key, value) == Steinberg::kResultOk;
}
inline bool setFloat(List& list, const char* key, double value) {
    return list.setFloat(key, value) == Steinberg::kResultOk;
}
template <typename T, std::size_t N>
bool setArray(List& list, const char* key, const std::array<T, N>& values) {
    return list.setBinary(key, values.data(), static_cast<Steinberg::uint32>(sizeof(T) * N)) == Steinberg::kResultOk;
}

inline std::optional<std::int64_t> getInt(List& list, const char* key) {
    Steinberg::int64 value = 0;
    if (list.getInt(key, value) != Steinberg::kResultOk) return std::nullopt;
    return value;
}
inline std::optional<double> getFloat(List& list, const char* key) {
    double value = 0.0;
    if (list.getFloat(key, value) != Steinberg::kResultOk) return std::nullopt;
    return value;
}

enum class Block { Absent, Present, Malformed };

// A byte block of exactly sizeof(T) * N bytes into out.
template <typename T, std::size_t N>
Block getArray(List& list, const char* key, std::array<T, N>& out) {
    const void* data = nullptr;
    Steinberg::uint32 size = 0;
    if (list.getBinary(key, data, size) != Steinberg::kResultOk) return Block::Absent;
    if (!data || size != sizeof(T) * N) return Block::Malformed;
    std::memcpy(out.data(), data, sizeof(T) * N);
    return Block::Present;
}

// A byte block of exactly sizeof(T) * N bytes, not copied: `data` points
// into the list (valid while the list holds the key unchanged).
struct BlockView {
    Block state = Block::Absent;
    const void* data = nullptr;
};
template <typename T, std::size_t N>
BlockView viewArray(List& list, const char* key) {
    const void* data = nullptr;
    Steinberg::uint32 size = 0;
    if (list.getBinary(key, data, size) != Steinberg::kResultOk) return {};
    if (!data || size != sizeof(T) * N) return {Block::Malformed, nullptr};
    return {Block::Present, data};
}
template <typename T, std::size_t N>
void copyView(const BlockView& view, std::array<T, N>& out) {
    std::memcpy(out.data(), view.data, sizeof(T) * N);
}

}  // namespace tavro::vst3::attributes
