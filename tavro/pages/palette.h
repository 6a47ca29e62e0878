#pragma once
// The TAVRO editor's shared look: the named colours, the colours of the 24
// EQ bands and the accent of each page. Colours are 32-bit ARGB; an alpha
// byte of 0 means "no colour" and every primitive skips that fill or border.
#include <cstdint>

namespace tavro::ui {

using Argb = std::uint32_t;

// True when the colour draws anything (its alpha byte is not 0).
constexpr bool isVisibleColour(Argb c) noexcept { return (c >> 24) != 0; }

namespace palette {
inline constexpr Argb text = 0xFFF1F0ED;
inline constexpr Argb textSecondary = 0xFFC1C0BC;
inline constexpr Argb textMuted = 0xFF989999;
inline constexpr Argb accent = 0xFFF4B464;
inline constexpr Argb accentDim = 0xFF9B6F46;
inline constexpr Argb accentGate = 0xFFFFB64B;
inline constexpr Argb accentSmooth = 0xFFA2E2C2;
inline constexpr Argb accentGlue = 0xFFFFAD7F;
inline constexpr Argb accentTrackComp = 0xFF97CFF5;
inline constexpr Argb accentDeHum = 0xFFC1B9F9;
inline constexpr Argb accentTransient = 0xFF9BE2DB;
inline constexpr Argb accentClip = 0xFFFFA787;
inline constexpr Argb accentLimiter = 0xFFABDBF2;
inline constexpr Argb accentNoise = 0xFFA6DBC4;
inline constexpr Argb tick = 0xFF404141;
inline constexpr Argb hot = 0xFFFF9975;
inline constexpr Argb signalIn = 0xFF9CC1D9;
inline constexpr Argb signalOut = 0xFF92DCBA;
inline constexpr Argb signalKey = 0xFFDE9BDB;
inline constexpr Argb graphTop = 0xFF1C1C1D;
inline constexpr Argb graphBottom = 0xFF121314;
inline constexpr Argb boxFill = 0xFF222325;
inline constexpr Argb boxBorder = 0xFF424344;
inline constexpr Argb gridText = 0xFFA8AAAA;
inline constexpr Argb gridLine = 0xFF2B2C2C;
inline constexpr Argb gridLineMajor = 0xFF393A3A;
inline constexpr Argb gridLineFaint = 0xFF222425;
inline constexpr Argb gridLineWarm = 0xFF594B3C;
inline constexpr Argb curve = 0xFFEDAA70;
inline constexpr Argb curveLight = 0xFFEADCC1;
inline constexpr Argb windowBackground = 0xFF161718;
inline constexpr Argb panelTop = 0xFF28292A;
inline constexpr Argb panelBottom = 0xFF1F2021;
inline constexpr Argb pageTop = 0xFF232425;
inline constexpr Argb pageBottom = 0xFF1D1E1F;
inline constexpr Argb rule = 0xFF151617;
inline constexpr Argb separator = 0xFF3A3B3C;
inline constexpr Argb well = 0xFF191A1B;
inline constexpr Argb hover = 0xFF313233;
inline constexpr Argb pressed = 0xFF393A3B;
inline constexpr Argb none = 0x00000000;
}  // namespace palette

// The colour of EQ band `band` (0..23): bands 12..23 repeat bands 0..11.
constexpr Argb bandColour(int band) noexcept {
    constexpr Argb kBands[12] = {0xFFB691F4, 0xFF63B8ED, 0xFFEE7EA9, 0xFF66DAAC, 0xFFF48F77, 0xFF8FC2F7,
                                 0xFFC2E07B, 0xFFCEA1DF, 0xFF61D3D9, 0xFFDF987E, 0xFF92CB8B, 0xFFB0AEF1};
    const int i = band % 12;
    return kBands[i < 0 ? i + 12 : i];
}

// The accent of a page (by its page kind, 0 De-Hum .. 12 Utility); any
// other value gets the default accent.
constexpr Argb stageAccentColour(int pageKind) noexcept {
    switch (pageKind) {
        case 0:
        case 5: return palette::accentDeHum;
        case 1: return palette::accentNoise;
        case 3: return palette::accentGate;
        case 4:
        case 12: return palette::accentTrackComp;
        case 7:
        case 11: return palette::accentGlue;
        case 8: return palette::accentSmooth;
        case 9: return palette::accentTransient;
        case 10: return palette::accentClip;
        default: return palette::accent;
    }
}

}  // namespace tavro::ui
