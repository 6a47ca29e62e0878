#pragma once
// The ORBLEN editor's colours: a dark green-grey ground, a lime accent and
// one colour per module, shared by every editor component.
#include <juce_graphics/juce_graphics.h>

#include <array>

namespace vask::orblen {

inline const juce::Colour accentColour{0xffc2f878u};     // focus outlines, active texts, selection marks
inline const juce::Colour textColour{0xfff4f1e8u};       // bright text
inline const juce::Colour mutedTextColour{0xffabb9b2u};  // labels, inactive texts
inline const juce::Colour outlineColour{0xff50615au};    // hover and text-box highlight, toggled outlines
inline const juce::Colour gridColour{0xff333d3bu};       // grid lines, idle outlines, knob tracks
inline const juce::Colour fieldColour{0xff111717u};      // fields, buttons, plots
inline const juce::Colour trackColour{0xff243a2bu};      // selected and "on" fills, slider track
inline const juce::Colour panelColour{0xff181d1du};      // panels, menus, knob gradient
inline const juce::Colour windowColour{0xff101414u};     // editor background

// Low, mid, high band.
inline const std::array<juce::Colour, 3> bandColours{juce::Colour{0xff7dcdfau}, accentColour,
                                                     juce::Colour{0xffffb68bu}};
// Input, output, key traces of the scope.
inline const std::array<juce::Colour, 3> scopeSourceColours{juce::Colour{0xff7dcdfau}, accentColour,
                                                            juce::Colour{0xffffb68bu}};
// One colour per module index.
inline const std::array<juce::Colour, 12> moduleColours{
    juce::Colour{0xffa6d581u}, juce::Colour{0xff67c8c5u}, juce::Colour{0xffe09fc7u}, juce::Colour{0xfff2b08au},
    juce::Colour{0xffe4d082u}, juce::Colour{0xff85caffu}, juce::Colour{0xff7ce0b2u}, juce::Colour{0xffef9c91u},
    juce::Colour{0xffbcabfcu}, juce::Colour{0xffa5ace9u}, juce::Colour{0xffd1ed83u}, juce::Colour{0xff80bd99u}};

// The vertical positions (-1..1) of the 9-point line that pictures each
// module on its strip button.
inline constexpr std::array<std::array<float, 9>, 12> moduleGlyphs{{
    {0, 0.85f, -0.8f, 0.64f, -0.55f, 0.42f, -0.31f, 0.2f, 0},           // reverb
    {0, 0.9f, 0, 0.56f, 0, 0.28f, 0, 0.14f, 0},                         // delay
    {0, -0.8f, 0.66f, -0.3f, 0, 0.3f, -0.66f, 0.8f, 0},                 // width
    {0, -0.3f, -0.64f, -0.48f, 0, 0.48f, 0.64f, 0.3f, 0},               // pan
    {-0.7f, -0.5f, -0.1f, 0.45f, 0.8f, 0.8f, 0.45f, -0.1f, -0.7f},      // volume
    {0, 0, 0, 0.05f, 0.65f, 0.45f, -0.4f, -0.7f, -0.83f},               // filter
    {0, 0.8f, 0, -0.7f, 0, 0.7f, 0, -0.8f, 0},                          // mod
    {0, 0.75f, 0.75f, 0, -0.75f, -0.75f, 0, 0.75f, 0},                  // drive
    {-0.65f, -0.65f, -0.1f, -0.1f, 0.48f, 0.48f, 0.78f, 0.78f, 0},      // crush
    {0, -0.5f, 0.63f, 0.1f, -0.8f, 0.45f, -0.65f, 0.21f, 0},            // noise
    {-0.48f, 0.75f, 0.75f, -0.75f, 0.28f, 0.28f, -0.28f, 0, 0},         // time/pitch
    {-0.8f, -0.55f, -0.3f, -0.05f, 0.25f, 0.42f, 0.53f, 0.64f, 0.73f},  // compressor
}};

}  // namespace vask::orblen
