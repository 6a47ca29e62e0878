#pragma once
// Colours are 32-bit ARGB values 0xAARRGGBB, not premultiplied (the GDI+
// Color value). Pixels of an Image are premultiplied (see image.h).
#include <cstdint>

namespace vask::platform {

using Argb = std::uint32_t;

constexpr Argb argb(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept {
    return (Argb(a) << 24) | (Argb(r) << 16) | (Argb(g) << 8) | Argb(b);
}
constexpr std::uint8_t alphaOf(Argb c) noexcept { return static_cast<std::uint8_t>(c >> 24); }
constexpr std::uint8_t redOf(Argb c) noexcept { return static_cast<std::uint8_t>(c >> 16); }
constexpr std::uint8_t greenOf(Argb c) noexcept { return static_cast<std::uint8_t>(c >> 8); }
constexpr std::uint8_t blueOf(Argb c) noexcept { return static_cast<std::uint8_t>(c); }
constexpr Argb withAlpha(Argb c, std::uint8_t a) noexcept { return (c & 0x00FFFFFFu) | (Argb(a) << 24); }

// Premultiplies one colour into a pixel value.
constexpr std::uint32_t premultiply(Argb c) noexcept {
    const std::uint32_t a = alphaOf(c);
    auto mul = [a](std::uint32_t v) { return (v * a + 127) / 255; };
    return (a << 24) | (mul(redOf(c)) << 16) | (mul(greenOf(c)) << 8) | mul(blueOf(c));
}

// The colour of a premultiplied pixel (rounded).
constexpr Argb unpremultiply(std::uint32_t p) noexcept {
    const std::uint32_t a = p >> 24;
    if (a == 0) return 0;
    auto div = [a](std::uint32_t v) {
        const std::uint32_t r = (v * 255 + a / 2) / a;
        return r > 255 ? 255u : r;
    };
    return (a << 24) | (div((p >> 16) & 0xFF) << 16) | (div((p >> 8) & 0xFF) << 8) | div(p & 0xFF);
}

}  // namespace vask::platform
