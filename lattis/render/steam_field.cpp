#include "lattis/render/steam_field.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vask::steamstudy {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kDt = 1.0f / 60.0f;

constexpr float columnX(int j) noexcept { return (static_cast<float>(j) + 0.5f) / 12.0f - 1.0f; }
constexpr float rowY(int r) noexcept { return (72.0f - static_cast<float>(r) - 0.5f) / 12.0f; }

}  // namespace

void Field::clear() noexcept {
    density_.fill(0);
    advected_.fill(0);
    scratch_.fill(0);
    pixels_.fill(0);
    time = 0;
    level = 0;
    impulse = 0;
}

void Field::step() noexcept {
    impulse *= 0.935507f;
    time += 1.0 / 60.0;
    const float h = static_cast<float>(std::fmod(time, 100000.0));

    float wx[5], wy[5], wq[5];
    for (int k = 0; k < 5; ++k) {
        const float kf = static_cast<float>(k);
        wx[k] = 0.35f * std::sin(0.55f * h + 2.4f * kf);
        wy[k] = std::fmod(1.15f * kf + 0.72f * h, 6.2f);
        wq[k] = k % 2 == 0 ? -0.45f : 0.45f;
    }
    const float a = 0.12f * level + 0.1f;
    const float sway = 0.12f * std::sin(2.3f * h) + 0.06f * std::sin(5.1f * h);
    const float rise = 1.15f * level + 0.85f + 0.25f * impulse;

    // What depends on the column alone, and the whirls' Gaussians split
    // into their column and row factors (exp(-(dx^2 + dy^2) / 0.22)).
    float cosPiX[columns], sinPiX[columns], cos3X[columns], sin3X[columns], whirlX[5][columns];
    for (int j = 0; j < columns; ++j) {
        const float x = columnX(j);
        cosPiX[j] = std::cos(kPi * x);
        sinPiX[j] = std::sin(kPi * x);
        cos3X[j] = std::cos(3.0f * x);
        sin3X[j] = std::sin(3.0f * x);
        for (int k = 0; k < 5; ++k) whirlX[k][j] = std::exp(-(x - wx[k]) * (x - wx[k]) / 0.22f);
    }

    // Advection: each cell takes the density found upstream.
    for (int r = 0; r < rows; ++r) {
        const float y = rowY(r);
        const float e = std::min(y, 1.0f);
        const float wave = 4.0f * y - 2.3f * h;
        const float sinWave = std::sin(wave), cosWave = std::cos(wave);
        const float drift = 0.16f * std::sin(2.2f * y - 1.2f * h) * e;
        const float cross = 7.0f * y - 1.5f * h;  // cos(3x + cross) by its parts
        const float cosCross = std::cos(cross), sinCross = std::sin(cross);
        float whirlY[5];
        for (int k = 0; k < 5; ++k) whirlY[k] = std::exp(-(y - wy[k]) * (y - wy[k]) / 0.22f) * wq[k] * e;
        for (int j = 0; j < columns; ++j) {
            const float x = columnX(j);
            float v = rise - kPi * a * cosPiX[j] * sinWave;
            float u = 4.0f * a * sinPiX[j] * cosWave + 0.11f * (cos3X[j] * cosCross - sin3X[j] * sinCross) - 0.12f * x + drift;
            for (int k = 0; k < 5; ++k) {
                const float w = whirlX[k][j] * whirlY[k];
                v += 2.0f * (x - wx[k]) / 0.22f * w;
                u -= 2.0f * (y - wy[k]) / 0.22f * w;
            }
            const float sc = std::clamp(static_cast<float>(j) - u * kDt * 12.0f, 0.0f, 22.999f);
            const float sr = std::clamp(static_cast<float>(r) + v * kDt * 12.0f, 0.0f, 70.999f);
            const int c0 = static_cast<int>(sc), r0 = static_cast<int>(sr);
            const float fc = sc - static_cast<float>(c0), fr = sr - static_cast<float>(r0);
            const float top = density_[index(c0, r0)] * (1 - fc) + density_[index(c0 + 1, r0)] * fc;
            const float bottom = density_[index(c0, r0 + 1)] * (1 - fc) + density_[index(c0 + 1, r0 + 1)] * fc;
            advected_[index(j, r)] = top * (1 - fr) + bottom * fr;
        }
    }

    // Diffusion, decay and the source near the bottom (its Gaussian split
    // into column and row factors too).
    const float width = 0.08f * level + 0.15f;
    const float strength = kDt * (5.0f * level + 6.0f * impulse) * (0.2f * std::sin(5.0f * h) + 0.8f);
    float sourceX[columns];
    for (int j = 0; j < columns; ++j) {
        const float sx = (columnX(j) - sway) / width;
        sourceX[j] = std::exp(-sx * sx);
    }
    for (int r = 0; r < rows; ++r) {
        const float y = rowY(r);
        const float decay = std::exp(-(0.09f * y + 0.12f) / 60.0f);
        const float sy = (y - 0.08f) / 0.11f;
        const float sourceY = std::exp(-sy * sy) * strength;
        for (int j = 0; j < columns; ++j) {
            float c = advected_[index(j, r)];
            if (j > 0 && j < columns - 1 && r > 0) {
                const float below = r + 1 < rows ? advected_[index(j, r + 1)] : 0.0f;
                const float around = advected_[index(j - 1, r)] + advected_[index(j + 1, r)] + advected_[index(j, r - 1)] + below;
                c = (0.01f * around + 0.96f * c) * decay;
            } else {
                c = 0;
            }
            c += sourceX[j] * sourceY;
            scratch_[index(j, r)] = std::clamp(c, 0.0f, 3.0f);
        }
    }
    density_.swap(scratch_);
}

void Field::colorize(const Palette& palette) noexcept {
    for (int r = 0; r < rows; ++r) {
        for (int j = 0; j < columns; ++j) {
            const float d = density_[index(j, r)];
            const float left = density_[index(j > 0 ? j - 1 : j, r)], right = density_[index(j + 1 < columns ? j + 1 : j, r)];
            const float above = density_[index(j, r > 0 ? r - 1 : r)], below = density_[index(j, r + 1 < rows ? r + 1 : r)];
            const float horizontal = (right - left) / (j > 0 && j + 1 < columns ? 2.0f : 1.0f);
            const float vertical = (below - above) / (r > 0 && r + 1 < rows ? 2.0f : 1.0f);
            const float t = std::clamp(2.2f * horizontal + 0.54f - 1.6f * vertical, 0.0f, 1.0f);
            const float f = std::clamp(0.18f * t + 0.3f * d, 0.0f, 1.0f);
            const float alpha = 1.0f - std::exp(-1.8f * d);
            std::uint32_t pixel = static_cast<std::uint32_t>(alpha * 255.0f) << 24;
            for (int ch = 0; ch < 3; ++ch) {
                const float value = ((1 - f) * palette.colour0[static_cast<std::size_t>(ch)] +
                                     f * palette.colour1[static_cast<std::size_t>(ch)]) * alpha;
                pixel |= static_cast<std::uint32_t>(std::clamp(value, 0.0f, 255.0f)) << (16 - 8 * ch);
            }
            pixels_[index(j, r)] = pixel;
        }
    }
}

}  // namespace vask::steamstudy
