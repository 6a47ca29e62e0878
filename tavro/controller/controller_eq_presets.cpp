// The editor's EQ preset commands: save the EQ it shows to a ".tavro-eq"
// file and load one into it as one undoable EQ edit. Both refuse a stale
// context (another EQ selected, a state loaded, an EQ edit recorded or a
// topology committed since the editor asked), a path that breaks the name
// rules, and, when loading, every malformed file: nothing changes then.
#include "foundation/vst_strings.h"
#include "tavro/controller/controller.h"
#include "tavro/controller/eq_presets/eq_preset_files.h"
#include "tavro/controller/eq_presets/eq_preset_text.h"

#include <memory>

namespace tavro::vst3 {

namespace {

constexpr std::size_t kMinPresetPathUnits = 10;
constexpr std::size_t kMaxPresetPathUnits = 32000;

// The UTF-8 form of an editor path: 10..32,000 units, no NUL, well-formed
// UTF-16 (an unpaired surrogate would name another file), and the file name
// rules of the preset library.
bool presetPath(ui::WideView path, std::string& out) {
    if (path.size() < kMinPresetPathUnits || path.size() > kMaxPresetPathUnits) return false;
    if (path.find(u'\0') != ui::WideView::npos) return false;
    std::string utf8 = vask::core::toUtf8(path);
    std::u16string back;
    if (!vask::core::fromUtf8(utf8, back) || back != path || !isEqPresetPath(utf8)) return false;
    out = std::move(utf8);
    return true;
}

}  // namespace

bool Controller::eqPresetContextCurrent(const ui::EqPresetContext& context) const {
    return context.node != 0 && context.node == curveEqNode() && context.stateGeneration == stateGeneration() &&
           context.historySerial == historySerial();
}

bool Controller::saveEqPreset(ui::EqPresetContext context, ui::WideView path) {
    try {
        std::string file;
        if (!presetPath(path, file) || !eqPresetContextCurrent(context)) return false;
        auto values = std::make_unique<EqPresetValues>();
        if (!currentEqValues(context.node, *values)) return false;
        std::string text = serializeEqPreset(eqPresetIds(), *values);
        // A save over an existing preset keeps its tags.
        const std::string existing = readEqPresetFile(file);
        if (!existing.empty()) {
            const EqPresetHeader header = parseEqPresetHeader(existing);
            if (header.ok && !header.tags.empty()) {
                RetaggedPreset tagged = retagEqPreset(text, header.tags);
                if (tagged.ok) text = std::move(tagged.text);
            }
        }
        return writeEqPresetFile(file, text);
    } catch (...) {
        return false;
    }
}

bool Controller::loadEqPreset(ui::EqPresetContext context, ui::WideView path) {
    try {
        std::string file;
        if (!presetPath(path, file) || !eqPresetContextCurrent(context) || applyingEqValues_ || applyingHistory_)
            return false;
        const std::string text = readEqPresetFile(file);
        auto preset = std::make_unique<EqPresetValues>();
        if (text.empty() || !parseEqPreset(text, eqPresetIds(), *preset)) return false;
        // Reading the file may have taken a while: the context must still hold.
        if (!eqPresetContextCurrent(context)) return false;
        auto current = std::make_unique<EqPresetValues>();
        if (!currentEqValues(context.node, *current)) return false;
        if (*current == *preset) return true;  // nothing to change, nothing to undo

        applyingEqValues_ = true;
        const bool applied = applyEqValues(context.node, *current, *preset, context.stateGeneration);
        applyingEqValues_ = false;
        if (!applied || stateGeneration() != context.stateGeneration) return false;

        const EqPresetIds& ids = eqPresetIds();
        std::vector<EqValueChange> changes;
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (!((*current)[i] == (*preset)[i]))
                changes.push_back({static_cast<std::uint64_t>(params::indexOf(ids[i])), (*current)[i], (*preset)[i]});
        pushEqHistory(context.node, std::move(changes));
        return true;
    } catch (...) {
        applyingEqValues_ = false;
        return false;
    }
}

}  // namespace tavro::vst3
