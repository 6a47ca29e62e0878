#include "orblen/editor/editor_fonts.h"

#include <array>

namespace vask::orblen {

namespace {

juce::String firstInstalled(const std::array<const char*, 2>& candidates, const juce::String& fallback) {
    const juce::StringArray installed = juce::Font::findAllTypefaceNames();
    for (const char* name : candidates)
        if (installed.contains(name, true)) return name;
    return fallback;
}

// Resolved once per process: the installed families do not change while a
// host runs.
struct ResolvedFamilies {
    juce::String sans = firstInstalled({"Open Sans", "DejaVu Sans"}, juce::Font::getDefaultSansSerifFontName());
    juce::String mono = firstInstalled({"DejaVu Sans Mono", "Inconsolata"}, juce::Font::getDefaultMonospacedFontName());
};

const ResolvedFamilies& resolved() {
    static const ResolvedFamilies families;
    return families;
}

}  // namespace

juce::String installedFamily(const juce::String& family) {
    if (family == "Segoe UI") return resolved().sans;
    if (family == "Consolas") return resolved().mono;
    return family;
}

juce::Font makeFont(float height, int style) { return juce::Font(installedFamily("Segoe UI"), height, style); }

juce::Font monoFont(float height, int style) { return juce::Font(installedFamily("Consolas"), height, style); }

}  // namespace vask::orblen
