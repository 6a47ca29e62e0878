#pragma once
// The header strip (product marks, version) and the MIDI-learn status box.
// Both draw on the frame canvas (y-scale 1) in window space and change
// nothing; the status text is decided apart so it can be checked without
// drawing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavro/controller/host.h"
#include "tavro/pages/canvas.h"

namespace tavro::ui {

// ---- Header ---------------------------------------------------------------------------
// Where the two product marks go (the product's and the maker's).
inline constexpr RectF kProductMarkRect{20, 10, 170, 34};
inline constexpr RectF kMakerMarkRect{211, 17, 71, 24};

// The header {1, 1, 1118, 60}: panel gradient, highlight, the two marks
// (our own vector artwork), the version text, separator and bottom rule.
// Depends only on `version`, so the frame may keep it as a layer bitmap.
void paintHeader(const Canvas& canvas, std::u16string_view version);

// ---- MIDI learn status ---------------------------------------------------------------
inline constexpr RectF kMidiLearnBox{392, 70, 336, 27};

// The text of the status box for the editor's copy of the learn status,
// or nothing: learning always shows; the four outcomes show only while
// their expiry is set (not 0).
std::optional<std::u16string> midiLearnStatusText(const MidiLearnStatus& status, std::uint64_t expiryMs);
void paintMidiLearnStatus(const Canvas& canvas, const MidiLearnStatus& status, std::uint64_t expiryMs);

}  // namespace tavro::ui
