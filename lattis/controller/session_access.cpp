#include "lattis/controller/session_access.h"

#include <initializer_list>

namespace vask::lattissession {

DEF_CLASS_IID(Access)

bool valid(const Settings& s) noexcept {
    const auto oneOf = [](std::int32_t v, std::initializer_list<std::int32_t> allowed) {
        for (std::int32_t a : allowed)
            if (v == a) return true;
        return false;
    };
    return s.width >= minimumEditorWidth && s.width <= maximumEditorWidth && oneOf(s.snap, {0, 4, 8, 16}) &&
           oneOf(s.patternSnap, {0, 8, 16, 32}) && oneOf(s.scopeMs, {500, 1000, 2000}) &&
           (s.showReference == 0 || s.showReference == 1) && s.waveform >= 0 && s.waveform <= 6 &&
           s.kickWaveform >= 0 && s.kickWaveform <= 6 && s.selectedPoint >= 0 && s.selectedPoint <= 11;
}

}  // namespace vask::lattissession
