#pragma once
// The editor names the families it was designed with ("Segoe UI",
// "Consolas"). The framework on Linux finds fonts by their installed family
// name only, draws nothing for a family it does not have and does not fall
// back per character, so each name is resolved to an installed design that
// has every character the editor writes in it: "Segoe UI" -> Open Sans ->
// DejaVu Sans (the order of platform/fonts/vask-fonts.conf); "Consolas" ->
// DejaVu Sans Mono -> Inconsolata (Inconsolata, first in the alias file,
// lacks the arrow and infinity signs of the editor's monospaced texts);
// then the framework's default sans-serif or monospaced family.
#include <juce_graphics/juce_graphics.h>

namespace vask::orblen {

// The installed family used for a family name (names the editor does not
// use are returned unchanged).
juce::String installedFamily(const juce::String& family);

// "Segoe UI" at a height, plain or bold (juce::Font::plain / bold).
juce::Font makeFont(float height, int style = juce::Font::plain);
// "Consolas" at a height.
juce::Font monoFont(float height, int style = juce::Font::plain);

}  // namespace vask::orblen
