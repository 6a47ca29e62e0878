#pragma once
// Little-endian byte records: every private message, wire and state layer
// is written and read through these (the same bytes on any machine), never
// by casting structs.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace vask::core {

// On a little-endian machine the bytes are the value's own: one copy (a
// single load or store) in place of a byte loop; elsewhere byte by byte.
template <typename T>
inline void storeLittle(std::uint8_t* p, T v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
    } else {
        for (std::size_t i = 0; i < sizeof v; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}
template <typename T>
inline T loadLittle(const std::uint8_t* p) {
    T v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, sizeof v);
    } else {
        for (std::size_t i = sizeof v; i-- > 0;) v = static_cast<T>((v << 8) | p[i]);
    }
    return v;
}

inline void storeU16(std::uint8_t* p, std::uint16_t v) { storeLittle(p, v); }
inline void storeU32(std::uint8_t* p, std::uint32_t v) { storeLittle(p, v); }
inline void storeU64(std::uint8_t* p, std::uint64_t v) { storeLittle(p, v); }
inline void storeI32(std::uint8_t* p, std::int32_t v) { storeU32(p, static_cast<std::uint32_t>(v)); }
inline void storeI64(std::uint8_t* p, std::int64_t v) { storeU64(p, static_cast<std::uint64_t>(v)); }
inline void storeF32(std::uint8_t* p, float v) { storeU32(p, std::bit_cast<std::uint32_t>(v)); }
inline void storeF64(std::uint8_t* p, double v) { storeU64(p, std::bit_cast<std::uint64_t>(v)); }

inline std::uint16_t loadU16(const std::uint8_t* p) { return loadLittle<std::uint16_t>(p); }
inline std::uint32_t loadU32(const std::uint8_t* p) { return loadLittle<std::uint32_t>(p); }
inline std::uint64_t loadU64(const std::uint8_t* p) { return loadLittle<std::uint64_t>(p); }
inline std::int32_t loadI32(const std::uint8_t* p) { return static_cast<std::int32_t>(loadU32(p)); }
inline std::int64_t loadI64(const std::uint8_t* p) { return static_cast<std::int64_t>(loadU64(p)); }
inline float loadF32(const std::uint8_t* p) { return std::bit_cast<float>(loadU32(p)); }
inline double loadF64(const std::uint8_t* p) { return std::bit_cast<double>(loadU64(p)); }

// The 32-bit value whose little-endian bytes are the four ASCII characters
// of a magic such as "VLL1".
constexpr std::uint32_t fourCC(const char (&text)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

// Sequential writer over a caller's fixed buffer. Writing past the end sets
// overflowed() and writes nothing more, so an encoder checks once at the end.
class ByteWriter {
public:
    explicit ByteWriter(std::span<std::uint8_t> out) : out_(out) {}
    void u8(std::uint8_t v) { if (auto* p = take(1)) p[0] = v; }
    void u16(std::uint16_t v) { if (auto* p = take(2)) storeU16(p, v); }
    void u32(std::uint32_t v) { if (auto* p = take(4)) storeU32(p, v); }
    void u64(std::uint64_t v) { if (auto* p = take(8)) storeU64(p, v); }
    void i32(std::int32_t v) { if (auto* p = take(4)) storeI32(p, v); }
    void i64(std::int64_t v) { if (auto* p = take(8)) storeI64(p, v); }
    void f32(float v) { if (auto* p = take(4)) storeF32(p, v); }
    void f64(double v) { if (auto* p = take(8)) storeF64(p, v); }
    void bytes(const void* data, std::size_t n) { if (auto* p = take(n)) std::memcpy(p, data, n); }
    std::size_t position() const { return pos_; }
    bool overflowed() const { return overflow_; }

private:
    std::uint8_t* take(std::size_t n) {
        if (overflow_ || n > out_.size() - pos_) { overflow_ = true; return nullptr; }
        std::uint8_t* p = out_.data() + pos_;
        pos_ += n;
        return p;
    }
    std::span<std::uint8_t> out_;
    std::size_t pos_ = 0;
    bool overflow_ = false;
};

// Sequential reader; reading past the end sets failed() and yields zeros.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> in) : in_(in) {}
    std::uint8_t u8() { auto* p = take(1); return p ? p[0] : 0; }
    std::uint16_t u16() { auto* p = take(2); return p ? loadU16(p) : 0; }
    std::uint32_t u32() { auto* p = take(4); return p ? loadU32(p) : 0; }
    std::uint64_t u64() { auto* p = take(8); return p ? loadU64(p) : 0; }
    std::int32_t i32() { auto* p = take(4); return p ? loadI32(p) : 0; }
    std::int64_t i64() { auto* p = take(8); return p ? loadI64(p) : 0; }
    float f32() { auto* p = take(4); return p ? loadF32(p) : 0.0f; }
    double f64() { auto* p = take(8); return p ? loadF64(p) : 0.0; }
    bool bytes(void* out, std::size_t n) {
        auto* p = take(n);
        if (p) std::memcpy(out, p, n);
        return p != nullptr;
    }
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return in_.size() - pos_; }
    bool failed() const { return failed_; }

private:
    const std::uint8_t* take(std::size_t n) {
        if (failed_ || n > in_.size() - pos_) { failed_ = true; return nullptr; }
        const std::uint8_t* p = in_.data() + pos_;
        pos_ += n;
        return p;
    }
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

// Appends a value to a growing byte record (state writers, not the audio thread).
inline void appendU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void appendF64(std::vector<std::uint8_t>& out, double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

}  // namespace vask::core
