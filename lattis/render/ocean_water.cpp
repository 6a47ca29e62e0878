#include "lattis/render/ocean_water.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vask::ocean {

namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// a x colour + b x other per channel (alpha too), truncated.
Colour mix(Colour colour, float a, Colour other, float b) noexcept {
    Colour out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float c = static_cast<float>((colour >> shift) & 0xFFu), o = static_cast<float>((other >> shift) & 0xFFu);
        const float v = std::clamp(a * c + b * o, 0.0f, 255.0f);
        out |= static_cast<Colour>(v) << shift;
    }
    return out;
}

// The surface at fraction u: linear between the 33 samples.
float surfaceAt(const std::array<float, surfaceSamples>& s, float u) noexcept {
    const float p = u * 32.0f;
    const int i = std::clamp(static_cast<int>(std::floor(p)), 0, 31);
    const float t = std::clamp(p - static_cast<float>(i), 0.0f, 1.0f);
    return s[static_cast<std::size_t>(i)] + (s[static_cast<std::size_t>(i + 1)] - s[static_cast<std::size_t>(i)]) * t;
}

}  // namespace

float displayLevel(float linearPeak) noexcept {
    if (!(linearPeak > 0.0f)) return 0.0f;
    const float n = (20.0f * std::log10(linearPeak) + 72.0f) / 72.0f;
    return std::isfinite(n) ? std::clamp(n, 0.0f, 1.0f) : (n > 0 ? 1.0f : 0.0f);
}

void State::advance(float target, float dt, bool animate) noexcept {
    level = std::isfinite(target) ? std::clamp(target, 0.0f, 1.0f) : 0.0f;
    if (!started) {
        previousLevel = level;
        started = true;
        return;
    }
    if (!animate || !std::isfinite(dt) || !(dt > 0.0f) || dt > 0.25f) {
        previousLevel = level;
        slosh = sloshVelocity = tilt = tiltVelocity = foam = 0;
        for (Drop& d : drops) d.age = 9;
        return;
    }
    const float e = level - previousLevel;
    previousLevel = level;
    if (std::fabs(e) > 0.035f && std::fabs(e) / dt > 1.4f) {
        const float f = std::clamp(3.0f * e, -1.0f, 1.0f);
        sloshVelocity += 3.0f * f;
        tiltVelocity -= 1.8f * f;
        foam = std::min(foam + std::fabs(f), 1.0f);
        if (level > 0.025f && level < 0.96f) {
            for (int k = 0; k < 3; ++k) {
                const float kf = static_cast<float>(k);
                drops[static_cast<std::size_t>(k)] = {0.23f + 0.26f * kf, 1.0f - level, 0.15f * (kf - 1.0f),
                                                      -0.55f - 0.15f * kf, 0.0f};
            }
        }
    } else {
        sloshVelocity += 4.0f * e;
        tiltVelocity -= e;
    }
    const int n = std::max(1, static_cast<int>(std::ceil(120.0f * dt)));
    const float h = dt / static_cast<float>(n);
    for (int i = 0; i < n; ++i) {
        sloshVelocity += (-90.0f * slosh - 7.0f * sloshVelocity) * h;
        slosh = std::clamp(slosh + sloshVelocity * h, -0.13f, 0.13f);
        tiltVelocity += (-155.0f * tilt - 8.0f * tiltVelocity) * h;
        tilt = std::clamp(tilt + tiltVelocity * h, -0.08f, 0.08f);
        for (Drop& d : drops) {
            if (!(d.age < 1.0f)) continue;
            d.age += h;
            d.vy += 2.1f * h;
            d.y += d.vy * h;
            d.x += d.vx * h;
            if (d.y > 1.0f - level && d.vy > 0.0f) d.age = 9;
        }
    }
    foam *= std::exp(-3.5f * dt);
    clock = std::fmod(clock + dt, 120.0f);
}

std::array<float, surfaceSamples> surface(const State& state) noexcept {
    std::array<float, surfaceSamples> h{};
    float mean = 0;
    for (int i = 0; i < surfaceSamples; ++i) {
        const float u = static_cast<float>(i) / 32.0f;
        h[static_cast<std::size_t>(i)] = state.slosh * std::cos(kTwoPi * u) + state.tilt * std::sin(2.0f * kTwoPi * u);
        mean += (i == 0 || i == 32 ? 0.5f : 1.0f) * h[static_cast<std::size_t>(i)];
    }
    mean /= 32.0f;
    float lo = 0, hi = 0;
    for (float& v : h) {
        v -= mean;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    const float a = std::max(hi, -lo);
    const float level = std::isfinite(state.level) ? std::clamp(state.level, 0.0f, 1.0f) : 0.0f;
    const float base = 1.0f - level;
    float m = 1;
    if (lo < 0) {
        m = std::min(1.0f, -base / lo);
        if (hi > 0) m = std::min(m, level / hi);
    } else if (hi > 0) {
        m = std::min(1.0f, level / hi);
    }
    if (a > 0.12f) m = std::min(m, 0.12f / a);
    for (float& v : h) v = std::clamp(m * v + base, 0.0f, 1.0f);
    return h;
}

void Geometry::makeReady() {
    if (ready) return;
    points.clear();
    points.reserve(35);
    ready = true;
}

void draw(Canvas& canvas, Rect area, const State& state, Colour colour, Geometry& geometry) {
    if (!std::isfinite(area.x) || !std::isfinite(area.y) || !std::isfinite(area.width) || !std::isfinite(area.height) ||
        !(area.width > 0) || !(area.height > 0))
        return;
    const std::array<float, surfaceSamples> s = surface(state);
    canvas.save();
    canvas.graphics().clipRect({area.x, area.y, area.width, area.height});
    canvas.gradient(area, 0xFF102B3Du, 0xFF163C4Du, 0, false);
    if (!(state.level > 0.0f)) {
        canvas.restore();
        return;
    }
    const float w = area.width, h = area.height;
    const Colour light = mix(colour, 0.32f, 0xFF81F3EFu, 0.68f);
    const Colour dark = mix(colour, 0.4f, 0xFF073B70u, 0.6f);
    auto& pts = geometry.points;

    static constexpr float depths[5] = {0.0f, 0.18f, 0.4f, 0.66f, 0.85f};
    for (int k = 0; k < 5; ++k) {
        pts.clear();
        for (int j = 0; j <= 32; ++j) {
            const float u = static_cast<float>(j) / 32.0f;
            const float su = surfaceAt(s, u);
            pts.push_back({area.x + u * w, area.y + ((1.0f - su) * depths[k] + su) * h});
        }
        pts.push_back({area.x + w, area.y + h});
        pts.push_back({area.x, area.y + h});
        const float t = static_cast<float>(k) / 4.0f;
        canvas.polygon(pts, mix(light, 1.0f - t, dark, t));
    }

    // Two reflections from the surface down.
    canvas.line(area.x + 0.055f * w, area.y + surfaceAt(s, 0.055f) * h, area.x + 0.055f * w, area.y + h, 0x704EDCECu, 0.65f);
    canvas.line(area.x + 0.93f * w, area.y + surfaceAt(s, 0.93f) * h, area.x + 0.93f * w, area.y + h, 0x4035A9D0u, 0.45f);

    // The surface line, shimmering more with foam.
    pts.clear();
    for (int j = 0; j <= 32; ++j) {
        const float u = static_cast<float>(j) / 32.0f, jf = static_cast<float>(j);
        const float ripple = (0.75f * state.foam + 0.25f) * 0.004f *
                             (0.5f * std::sin(5.1f * jf) + std::sin(7.0f * state.clock + 2.7f * jf));
        const float y = std::clamp(surfaceAt(s, u) + ripple + 0.003f, 0.0f, 1.0f);
        pts.push_back({area.x + u * w, area.y + y * h});
    }
    canvas.polyline(pts, 0x706EECECu, 2.3f);
    canvas.polyline(pts, 0xFFD9FFF4u, 1.15f);

    // Three bubbles rising from the bottom to the surface.
    for (int k = 0; k < 3; ++k) {
        const float kf = static_cast<float>(k);
        float p = (0.4f + 0.07f * kf) * state.clock + 0.31f * kf + 0.13f * static_cast<float>(state.meter);
        p -= std::floor(p);
        const float u = 0.22f + 0.27f * kf;
        const float r = (0.055f + 0.008f * kf) * w;
        const float su = surfaceAt(s, u);
        const float cy = area.y + (1.0f - (1.0f - su) * p) * h;
        if (cy - r > area.y + su * h + 1.0f && cy + r < area.y + h) {
            const float alpha = std::min(1.0f, std::max(0.0f, 5.0f * (1.0f - p))) * 180.0f;
            canvas.ellipse({area.x + u * w - r, cy - r, 2 * r, 2 * r}, (static_cast<Colour>(alpha) << 24) | 0x9CFFF3u, 0.65f,
                           false);
        }
    }

    // Drops in flight above the water.
    for (const Drop& d : state.drops) {
        if (!(d.age < 1.0f) || !(d.x > 0.0f && d.x < 1.0f) || !(d.y > 0.0f && d.y < 1.0f - state.level)) continue;
        const float r = ((1.0f - d.age) * 0.018f + 0.02f) * w;
        canvas.ellipse({area.x + d.x * w - r, area.y + d.y * h - r, 2 * r, 2 * r}, 0xD0A1FFF2u, 0, true);
    }
    canvas.restore();
}

}  // namespace vask::ocean
