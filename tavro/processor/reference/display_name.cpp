#include "tavro/processor/reference/display_name.h"

namespace tavro::vst3 {

std::array<char16_t, kDisplayNameUnits> displayName(std::u16string_view path) noexcept {
    std::array<char16_t, kDisplayNameUnits> name{};
    const std::size_t separator = path.find_last_of(u"\\/");
    const std::u16string_view last = separator == std::u16string_view::npos ? path : path.substr(separator + 1);
    std::size_t kept = last.size() < kDisplayNameUnits - 1 ? last.size() : kDisplayNameUnits - 1;
    if (kept > 0 && last[kept - 1] >= 0xD800 && last[kept - 1] <= 0xDBFF) --kept;
    for (std::size_t i = 0; i < kept; ++i) name[i] = last[i];
    return name;
}

}  // namespace tavro::vst3
