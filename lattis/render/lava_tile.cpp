#include "lattis/render/lava_tile.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vask::lava_tile {

namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// How far the surface moves with the level's recent change, near the
// middle of the range (none at empty or full).
float swell(float fast) noexcept { return std::min(5.0f * std::min(1.0f - fast, fast), 1.0f); }

}  // namespace

Tiles::Tiles() : bytes(static_cast<std::size_t>(2 * frames * rows * columns)) {
    for (int layer = 0; layer < 2; ++layer) {
        const float b = layer == 0 ? 0.8f : 0.62f;
        for (int n = 0; n < frames; ++n) {
            const float c = kTwoPi * static_cast<float>(n) / 24.0f;
            for (int r = 0; r < rows; ++r) {
                const float v = (static_cast<float>(r) + 0.5f) / 67.0f;
                for (int k = 0; k < columns; ++k) {
                    const float u = (static_cast<float>(k) + 0.5f) / 22.0f;
                    const float p = u - 0.52f, q = 1.6f * (v - b);
                    const float angle = std::atan2(q, p), m = std::hypot(p, q);
                    const float gx = (p - 0.17f * std::sin(6.4f * v + c)) / 0.48f;
                    const float g = std::exp(-gx * gx);
                    const float value = 0.36f * g + 0.18f + 0.22f * std::sin(0.8f * std::sin(angle + c) + 5.0f * m - c) +
                                        0.16f * std::sin(12.0f * v - 4.0f * u - 2.0f * c);
                    bytes[((static_cast<std::size_t>(layer) * frames + static_cast<std::size_t>(n)) * rows +
                           static_cast<std::size_t>(r)) * columns + static_cast<std::size_t>(k)] =
                        static_cast<std::uint8_t>(std::clamp(value, 0.0f, 1.0f) * 255.0f);
                }
            }
        }
    }
}

std::uint32_t blend(std::uint32_t first, std::uint32_t second, int w) noexcept {
    std::uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t a = (first >> shift) & 0xFFu, b = (second >> shift) & 0xFFu;
        out |= ((a * static_cast<std::uint32_t>(255 - w) + b * static_cast<std::uint32_t>(w) + 127u) / 255u) << shift;
    }
    return out;
}

std::array<std::uint32_t, 256> ramp(const Tone& tone) noexcept {
    std::array<std::uint32_t, 256> out{};
    for (int e = 0; e < 256; ++e) {
        out[static_cast<std::size_t>(e)] = e < 133 ? blend(tone.colours[1], tone.colours[2], 255 * e / 133)
                                                   : blend(tone.colours[2], tone.colours[3], 255 * (e - 133) / 122);
    }
    return out;
}

void State::tick(float level, float dt) noexcept {
    if (!(dt > 0) || !std::isfinite(dt) || !std::isfinite(level)) return;
    target = std::clamp(level, 0.0f, 1.0f);
    const float oldFast = fast;
    fast += (1.0f - std::exp(-dt / (target > fast ? 0.046f : 0.15f))) * (target - fast);
    slow += (1.0f - std::exp(-dt / 0.28f)) * (fast - slow);
    impulse = std::max(std::exp(-2.3f * dt) * impulse, std::min(4.6f * std::fabs(fast - oldFast), 1.0f));
    time += dt;
    phase += (0.19f * impulse + 0.23f) * dt;
    static constexpr float base[3] = {0.27f, 0.74f, 0.53f}, amp[3] = {0.105f, 0.105f, 0.2f};
    static constexpr float off[3] = {-0.016f, -0.001f, 0.042f}, damp[3] = {0.025f, 0.033f, 0.049f};
    for (int k = 0; k < 3; ++k) {
        Chip& c = chips[static_cast<std::size_t>(k)];
        const float kf = static_cast<float>(k);
        c.x += (1.0f - std::exp(-dt / 0.33f)) * (base[k] + amp[k] * std::sin((0.31f * kf + 0.87f) * time + 1.57f * kf) - c.x);
        const float height = surfaceAt(c.x) + off[k] + damp[k] * std::sin((0.25f * kf + 1.19f) * time + 2.3f * kf);
        c.y += (1.0f - std::exp(-dt / (0.06f * kf + 0.16f))) * (height - c.y);
        c.angle += (0.23f * kf + 0.66f) * dt * std::sin(0.91f * time + kf);
    }
}

float State::surfaceAt(float x) const noexcept {
    return (fast - slow) * (0.07f * std::sin(7.0f * x) + 0.49f * (x - 0.5f)) + (1.0f - fast) +
           (0.017f * impulse * std::sin(9.0f * x + 2.4f * time) + 0.029f * std::sin(4.8f * x - 2.1f * time)) * swell(fast);
}

void PainterState::setTone(const Tone& t) noexcept {
    tone = t;
    ramp = lava_tile::ramp(t);
}

void PainterState::updateDib(const State& s, const Tiles& tiles) noexcept {
    const std::uint32_t background = 0xFF000000u | (tone.colours[0] & 0xFFFFFFu);
    const std::uint32_t crust = tone.colours[4];
    float p = std::fmod(1.37f * s.phase / kTwoPi * 24.0f, 24.0f);
    if (!(p >= 0)) p = 0;
    const int n = std::min(static_cast<int>(p), frames - 1), n1 = (n + 1) % frames;
    const int e = static_cast<int>((p - static_cast<float>(n)) * 256.0f);
    const int f = static_cast<int>(256.0f * s.fast);
    const int g = static_cast<int>(38.0f * s.impulse);
    const float crustWeight = 0.22f * s.impulse + 0.24f;
    for (int k = 0; k < columns; ++k) {
        const float u = (static_cast<float>(k) + 0.5f) / 22.0f;
        const float surface =
            67.0f * (((u - 0.5f) * 0.49f + 0.07f * std::sin(7.0f * u)) * (s.fast - s.slow) + (1.0f - s.fast) +
                     (0.029f * std::sin(4.8f * u - 2.1f * s.time) + 0.017f * s.impulse * std::sin(2.4f * s.time + 9.0f * u)) *
                         swell(s.fast));
        for (int r = 0; r < rows; ++r) {
            std::uint32_t& out = pixels[static_cast<std::size_t>(r * columns + k)];
            const float d = static_cast<float>(r) + 0.5f - surface;
            if (d < -0.65f || s.fast <= 0.006f) {
                out = background;
                continue;
            }
            const int l0 = ((256 - e) * tiles.at(0, n, r, k) + e * tiles.at(0, n1, r, k)) >> 8;
            const int l1 = ((256 - e) * tiles.at(1, n, r, k) + e * tiles.at(1, n1, r, k)) >> 8;
            const int t = std::clamp(g + ((l0 * (256 - f) + f * l1) >> 8), 0, 255);
            std::uint32_t colour = ramp[static_cast<std::size_t>(t)];
            if (d < 4.0f) colour = blend(colour, crust, static_cast<int>(crustWeight * std::min(1.0f, 1.0f - 0.25f * d) * 255.0f));
            if (d < 0.65f) colour = blend(background, colour, static_cast<int>((d + 0.65f) * 255.0f / 1.3f));
            out = colour;
        }
    }
}

}  // namespace vask::lava_tile
