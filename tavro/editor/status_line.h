#pragma once
// A short status text with an expiry: the EQ page's status line. The text
// is static (never owned); the tick clears it once its time has come.
#include <cstdint>
#include <string_view>

namespace tavro::ui {

// How long a status text stays up after it was set.
inline constexpr std::uint64_t kStatusLineLifetimeMs = 4300;

struct StatusLine {
    std::u16string_view text;    // empty: none
    std::uint64_t expiresMs = 0; // 0: no expiry

    bool shown() const noexcept { return !text.empty(); }
    // Sets the text to expire `lifetimeMs` after `nowMs` (0: never).
    void set(std::u16string_view t, std::uint64_t nowMs, std::uint64_t lifetimeMs = kStatusLineLifetimeMs) noexcept {
        text = t;
        expiresMs = t.empty() || lifetimeMs == 0 ? 0 : nowMs + lifetimeMs;
    }
    void clear() noexcept {
        text = {};
        expiresMs = 0;
    }
    // Clears an expired text; true when it did.
    bool expire(std::uint64_t nowMs) noexcept {
        if (text.empty() || expiresMs == 0 || nowMs < expiresMs) return false;
        clear();
        return true;
    }
};

}  // namespace tavro::ui
