#include "tavro/processor/audio/export_dither.h"

#include <algorithm>
#include <cmath>

namespace tavro::vst3 {

void ExportDither::seed(std::uint64_t id) noexcept {
    generators_[0].seed(id, 2 * id);
    generators_[1].seed(id ^ 0x9e3779b97f4a7c15ull, 2 * id + 1);
    setBitDepth(0);
}

void ExportDither::setBitDepth(int bits) noexcept {
    if (bits == 16) {
        fullScale_ = 0x8000;
        step_ = 0x1p-15;
    } else if (bits == 24) {
        fullScale_ = 0x800000;
        step_ = 0x1p-23;
    } else {
        bits = 0;
        fullScale_ = 0.0;
        step_ = 0.0;
    }
    bits_ = bits;
}

double ExportDither::quantize(double x, int channel) noexcept {
    if (bits_ == 0) return x;
    Pcg32& g = generators_[channel == 1 ? 1 : 0];
    const auto a = static_cast<std::int32_t>(g.next() >> 8);
    const auto b = static_cast<std::int32_t>(g.next() >> 8);
    if (std::isnan(x)) x = 0.0;
    const double v = static_cast<double>(a - b) * 0x1p-24 + fullScale_ * std::clamp(x, -2.0, 2.0);
    const double q = std::clamp(std::round(v), -fullScale_, fullScale_ - 1.0);
    return q * step_;
}

}  // namespace tavro::vst3
