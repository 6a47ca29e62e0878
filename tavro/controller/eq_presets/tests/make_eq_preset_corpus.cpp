// Writes the seed corpus of tavro_eq_preset_reader_fuzz:
//   cmake --build build --target tavro_eq_preset_corpus_maker
//   build/tavro/controller/eq_presets/tavro_eq_preset_corpus_maker tavro/controller/eq_presets/tests/data/eq_preset_corpus
// Well-formed presets (default, shaped, tagged, CR LF, an old file without
// the newer slots) and every malformed fixture of the tests.
#include <cstdio>
#include <fstream>
#include <string>

#include "tavro/controller/eq_presets/tests/eq_preset_fixtures.h"

using namespace tavro::vst3;

namespace {
void write(const std::string& folder, const std::string& name, const std::string& bytes) {
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::string shaped = testing::shapedPresetText();
    write(folder, "default", testing::defaultPresetText());
    write(folder, "shaped", shaped);
    write(folder, "tagged", retagEqPreset(shaped, u"W\u00e4rme,vocal,bright").text);
    std::string crlf;
    for (char c : shaped) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    write(folder, "crlf", crlf);
    write(folder, "old-without-newer-slots", testing::withoutNewerValues(shaped));
    int n = 0;
    for (const testing::MalformedPreset& fixture : testing::malformedPresets()) {
        if (fixture.text.size() > kMaxEqPresetBytes) continue;  // keeps the corpus small
        write(folder, "malformed-" + std::to_string(n++), fixture.text);
    }
    return 0;
}
