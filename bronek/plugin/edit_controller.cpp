/*
 * Keeps the eleven normalized values and answers the host's parameter calls from the shared table,
 * sending editor gestures through `gestures`. Changes are counted: modelRevision for any value
 * change, revisions per row, stateRevision per component-state load and lifecycleGeneration per
 * editor initialize or terminate. No counter moves past kMax; the call is refused instead. A step
 * that calls into the host compares these counters afterwards to see whether anything changed
 * meanwhile, and closed and terminating block most calls during shutdown.
 */
#include "bronek/plugin/edit_controller.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string_view>

#include "bronek/parameters/value_text.h"
#include "bronek/state/state_stream.h"
#include "foundation/host_calls.h"
#include "foundation/vst_strings.h"

namespace vask::bronek060::editor {

using namespace Steinberg;
using namespace Steinberg::Vst;
using proposals::CallbackLease;

// Defaults go through snapToNormalized so they land on the same grid as getParameterInfo's
// defaultNormalizedValue.
Controller::Controller() {
    for (int row = 0; row < kParameterCount; ++row) {
        const ParameterRow& r = Parameters::list[static_cast<std::size_t>(row)];
        values[static_cast<std::size_t>(row)] = snapToNormalized(row, r.defaultValue);
    }
    gestures.ids = HostParameters::ids;
}

float Controller::snapToNormalized(int row, float plain) {
    const ParameterRow& r = Parameters::list[static_cast<std::size_t>(row)];
    return Parameters::normalize(row, Parameters::snap(row, std::clamp(plain, r.min, r.max)));
}

tresult Controller::initializeEditor(FUnknown* context) {
    // Because this check comes first, a closed controller reports kNotInitialized even for a
    // second initialize.
    if (closed || terminating || lifecycleGeneration == kMax) return kNotInitialized;
    if (initialized || !context) return kInvalidArgument;
    ++lifecycleGeneration;
    initialized = true;
    editorInitialized = true;
    return kResultOk;
}

tresult Controller::terminateEditor() {
    if (closed || terminating || lifecycleGeneration == kMax) return kResultFalse;
    CallbackLease<> self(owner());
    editorInitialized = false;
    // While terminating is set, setParamNormalized, setComponentHandler and setComponentState
    // return kNotInitialized, including when the host calls them back during replaceHandler.
    terminating = true;
    ++lifecycleGeneration;
    gestures.replaceHandler(owner(), nullptr);
    initialized = false;
    terminating = false;
    return kResultOk;
}

void Controller::closeEditor() {
    closed = true;
    gestures.shutdown();
}

tresult PLUGIN_API Controller::setComponentState(IBStream* stream) {
    if (closed || terminating) return kNotInitialized;
    CallbackLease<> self(owner());
    // A host whose stream or handler throws: refused, nothing passed on.
    return vask::foundation::noThrowEntry([&] { return readComponentState(stream); }, kResultFalse);
}

tresult Controller::readComponentState(IBStream* stream) {
    // The revisions are captured before reading because the stream read calls into the host.
    const std::uint64_t state = stateRevision, lifecycle = lifecycleGeneration;
    legacy::Document document;
    // The document starts from the defaults before readStream fills it.
    for (int row = 0; row < kParameterCount; ++row)
        document.values[static_cast<std::size_t>(row)] =
            snapToNormalized(row, Parameters::list[static_cast<std::size_t>(row)].defaultValue);
    if (!legacy::readStream(stream, document)) return kResultFalse;
    // If another state load or an editor initialize or terminate happened during the read, the
    // document is dropped instead of overwriting what happened later.
    if (closed || terminating || stateRevision != state || lifecycleGeneration != lifecycle ||
        stateRevision == kMax || modelRevision == kMax)
        return kResultFalse;
    values = document.values;
    ++stateRevision;
    ++modelRevision;
    // Open gestures are cancelled after the values are replaced wholesale.
    gestures.cancelAll();
    return kResultOk;
}

// This controller keeps no state of its own; its values come only through setComponentState.
tresult PLUGIN_API Controller::setState(IBStream*) { return kNotImplemented; }
tresult PLUGIN_API Controller::getState(IBStream*) { return kNotImplemented; }

tresult PLUGIN_API Controller::getParameterInfo(int32 index, ParameterInfo& info) {
    if (index < 0 || index >= kParameterCount) return kInvalidArgument;
    // index is the host's position; hostOrder gives the table row shown there.
    const int row = hostOrder[static_cast<std::size_t>(index)];
    const ParameterRow& r = Parameters::list[static_cast<std::size_t>(row)];
    std::memset(static_cast<void*>(&info), 0, sizeof info);
    info.id = HostParameters::ids[static_cast<std::size_t>(row)];
    // The bypass row is titled "Bypass" whatever its table name.
    const std::string_view title = row == kBypass ? std::string_view("Bypass") : std::string_view(r.name);
    core::copyToField(info.title, 128, title);
    // The short title is the first eight characters: "Mass Drive" becomes "Mass Dri".
    core::copyToField(info.shortTitle, 128, title.substr(0, 8));
    info.stepCount = r.steps;
    info.defaultNormalizedValue = snapToNormalized(row, r.defaultValue);
    info.unitId = 0;
    // Every parameter can be automated; only the bypass row carries kIsBypass.
    info.flags = ParameterInfo::kCanAutomate | (row == kBypass ? ParameterInfo::kIsBypass : 0);
    return kResultOk;
}

tresult PLUGIN_API Controller::getParamStringByValue(ParamID id, ParamValue value, String128 string) {
    const int row = HostParameters::rowOf(id);
    if (row < 0 || !string || !std::isfinite(value)) return kInvalidArgument;
    char buffer[64] = {};
    if (!HostParameters::formatHost(row, static_cast<float>(value), buffer, sizeof buffer)) return kResultFalse;
    core::copyToField(string, 128, std::string_view(buffer));
    return kResultOk;
}

tresult PLUGIN_API Controller::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) {
    const int row = HostParameters::rowOf(id);
    if (row < 0 || !string) return kInvalidArgument;
    char buffer[128] = {};
    std::size_t length = 0;
    // Copies at most 127 UTF-16 units; any non-ASCII unit refuses the whole text.
    for (; length < 127 && string[length] != 0; ++length) {
        if (static_cast<std::uint16_t>(string[length]) > 127) return kResultFalse;
        buffer[length] = static_cast<char>(string[length]);
    }
    // A text of exactly 127 units is accepted only when its terminator sits at index 127, so
    // longer text is refused rather than cut.
    if (length == 127 && string[127] != 0) return kResultFalse;
    const std::string_view text = bronek::text::trim(std::string_view(buffer, length));
    double plain = 0.0;
    // Rows 9 and 10 use row 8's On/Off words.
    if (!bronek::text::parse(row < 8 ? row : 8, text, plain)) return kResultFalse;
    // As in parseHost, a bare number on rows 0..2 is a percentage: "25" on Mass gives 0.25.
    if (row <= kMassTone && !text.empty() && text.back() != '%') plain *= 0.01;
    if (!std::isfinite(plain) || std::fabs(plain) > static_cast<double>(FLT_MAX)) return kResultFalse;
    // The result is clamped and snapped: "150%" on Mass gives 1.5, which clamps to 1 and
    // normalizes to 1.0.
    valueNormalized = snapToNormalized(row, static_cast<float>(plain));
    return kResultOk;
}

ParamValue PLUGIN_API Controller::normalizedParamToPlain(ParamID id, ParamValue value) {
    if (HostParameters::rowOf(id) < 0) return 0.0;
    // Plain and normalized are the same numbers for the host: finite values pass through
    // unchanged, NaN and infinity give 0.
    return std::isfinite(value) ? value : 0.0;
}

ParamValue PLUGIN_API Controller::plainParamToNormalized(ParamID id, ParamValue value) {
    if (HostParameters::rowOf(id) < 0) return 0.0;
    return std::isfinite(value) ? value : 0.0;
}

ParamValue PLUGIN_API Controller::getParamNormalized(ParamID id) {
    const int row = HostParameters::rowOf(id);
    // An unknown id reads as 0.
    return row < 0 ? 0.0 : static_cast<ParamValue>(values[static_cast<std::size_t>(row)]);
}

tresult PLUGIN_API Controller::setParamNormalized(ParamID id, ParamValue value) {
    const int row = HostParameters::rowOf(id);
    if (row < 0 || !std::isfinite(value)) return kInvalidArgument;
    if (closed || terminating) return kNotInitialized;
    const auto r = static_cast<std::size_t>(row);
    // At kMax the change is refused rather than letting a revision wrap.
    if (revisions[r] == kMax || modelRevision == kMax) return kResultFalse;
    // Host values are cleaned onto the row's grid before they are stored.
    values[r] = HostParameters::clean(row, static_cast<float>(value));
    ++revisions[r];
    ++modelRevision;
    return kResultOk;
}

tresult PLUGIN_API Controller::setComponentHandler(IComponentHandler* handler) {
    if (closed || terminating) return kNotInitialized;
    return gestures.replaceHandler(owner(), handler) ? kResultOk : kResultFalse;
}

bool Controller::begin(int row) {
    if (closed || terminating || !editorInitialized || row < 0 || row >= kParameterCount) return false;
    CallbackLease<> self(owner());
    return gestures.begin(owner(), row);
}

bool Controller::change(int row, float value) {
    if (closed || terminating || !editorInitialized || row < 0 || row >= kParameterCount || !std::isfinite(value))
        return false;
    CallbackLease<> self(owner());
    const auto r = static_cast<std::size_t>(row);
    const float cleaned = HostParameters::clean(row, value);
    // The row revision is captured before performing, so the callback can tell whether
    // setParamNormalized changed that row meanwhile.
    const std::uint64_t revision = revisions[r];
    bool kept = false;
    const bool performed = gestures.perform(owner(), row, cleaned, [&] {
        // If the row is unchanged, the cleaned value is stored; otherwise it counts as kept only
        // if the row already holds the same value, so kept means values[r] equals cleaned.
        if (revisions[r] == revision) {
            if (modelRevision == kMax) return;
            values[r] = cleaned;
            ++modelRevision;
            kept = true;
        } else {
            kept = values[r] == cleaned;
        }
    });
    return performed && kept;
}

bool Controller::endOwned(int row, std::uint64_t ownerToken) {
    // Token 0 never ends a gesture; unlike begin and change, this still runs while terminating.
    if (closed || row < 0 || row >= kParameterCount || ownerToken == 0) return false;
    const proposals::GestureSlot& slot = gestures.slots[static_cast<std::size_t>(row)];
    // Only the owner of a slot that is not idle can end its gesture.
    if (slot.state == proposals::GestureState::Idle || slot.ownerToken != ownerToken) return false;
    gestures.end(owner(), row);
    return true;
}

// This class keeps no meter link: pollMeters always returns false and meterStatus always answers
// Unavailable.
bool Controller::pollMeters(MeterValues&, std::uint64_t&) { return false; }
MeterStatus Controller::meterStatus() { return MeterStatus::Unavailable; }

}  // namespace vask::bronek060::editor
