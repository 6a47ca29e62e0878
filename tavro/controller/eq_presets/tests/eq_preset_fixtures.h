#pragma once
// Preset texts for the tests and the seed corpus: well-formed presets and a
// table of malformed ones, each with the status its refusal must carry.
#include <string>
#include <vector>

#include "tavro/controller/eq_presets/eq_preset_text.h"

namespace tavro::vst3::testing {

// Every EQ value at its default, as the writer writes it.
std::string defaultPresetText();
// Values away from their defaults in every band (continuous and stepped).
EqPresetValues shapedPresetValues();
std::string shapedPresetText();

// `text` with the line of `id` replaced by `line` (no LF), or removed when
// `line` is empty.
std::string withLine(const std::string& text, params::ParameterId id, const std::string& line);
std::string withoutLine(const std::string& text, params::ParameterId id);
// `text` without the lines that old files lack: ids 24..26 and band slots 11..22.
std::string withoutNewerValues(std::string text);

struct MalformedPreset {
    const char* name;
    std::string text;
    EqPresetStatus status;
};

std::vector<MalformedPreset> malformedPresets();

}  // namespace tavro::vst3::testing
