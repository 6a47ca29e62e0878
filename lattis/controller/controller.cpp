#include "lattis/controller/controller.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "foundation/vst_strings.h"
#include "lattis/controller/editor_view_factory.h"
#include "lattis/controller/factory_presets.h"

// The generic controller is a header template; this unit instantiates it
// once for the LATTIS model so every user shares one copy.
template class vask::foundation::ModelController<vask::lattislab::HostParameters>;

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattismodule {

namespace {

using vask::lattislab::HostParameters;
using vask::lattislab::Parameters;
namespace editor = vask::lattiseditor;

constexpr int kSyncOffset = vask::lattislab::model::syncOffset;
constexpr int kBypass = vask::lattislab::model::labBypass;

std::atomic<EditorViewFactory> viewFactory{nullptr};

vask::lattissession::Data initialSessionRecord() noexcept {
    vask::lattissession::Data data;
    for (int i = 0; i < 57; ++i) data.comparison[static_cast<std::size_t>(i)] = HostParameters::defaultNormalized(i);
    data.comparisonLiveDepth = HostParameters::defaultNormalized(58);
    return data;
}

// Whole UTF-16 text equal to an ASCII word.
bool textIs(const char16_t* text, std::string_view word) noexcept {
    std::size_t i = 0;
    for (; i < word.size(); ++i)
        if (text[i] != static_cast<char16_t>(word[i])) return false;
    return text[i] == 0;
}

bool callAlive(editor::Liveness alive, void* caller) noexcept {
    try {
        return alive(caller);
    } catch (...) {
        return false;
    }
}

}  // namespace

void installEditorViewFactory(EditorViewFactory factory) noexcept { viewFactory.store(factory); }
EditorViewFactory installedEditorViewFactory() noexcept { return viewFactory.load(); }

// --- Construction ----------------------------------------------------------------

Controller::Controller() noexcept : sessionRecord_(initialSessionRecord()) {}

Controller::~Controller() {
    destroying_ = true;
    sessionReady_ = false;
    destroyed_ = true;
    changeHandler(nullptr);  // ends every begun edit on the handler that began it
    if (IComponentHandler2* h2 = componentHandler2_) {
        componentHandler2_ = nullptr;
        h2->release();
    }
    link_.close();
}

// --- FUnknown ------------------------------------------------------------------------

tresult PLUGIN_API Controller::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!iid) return kNoInterface;
    if (FUnknownPrivate::iidEqual(iid, vask::lattissession::Access::iid)) {
        addRef();
        *obj = static_cast<vask::lattissession::Access*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, IConnectionPoint::iid)) {
        addRef();
        *obj = static_cast<IConnectionPoint*>(this);
        return kResultOk;
    }
    return Base::queryInterface(iid, obj);
}

// --- Lifecycle -----------------------------------------------------------------------

tresult PLUGIN_API Controller::initialize(FUnknown* context) {
    if (destroying_) return kResultFalse;
    Lease lease(this);
    if (terminated_.load() || link_.closed()) return kResultFalse;
    if (!context || initialized_) return kInvalidArgument;
    initialized_ = true;
    // The initializing thread is the host's UI thread: the editor's reads of
    // the state mirror belong to it.
    stateGate_.claimOwner();
    link_.attachHost(context);
    if (terminated_.load() || link_.closed()) return kResultFalse;
    sessionReady_ = true;
    return kResultOk;
}

tresult PLUGIN_API Controller::terminate() {
    if (destroying_) return kNotInitialized;
    Lease lease(this);
    terminated_.exchange(true);
    link_.close();
    sessionReady_ = false;
    if (destroyed_) return kResultFalse;
    setComponentHandler(nullptr);
    initialized_ = false;
    return kResultOk;
}

// --- State -----------------------------------------------------------------------------

std::uint64_t Controller::readEpoch() const {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    return stateEpoch_;
}

std::uint64_t Controller::stateEpoch() const {
    try {
        return readEpoch();
    } catch (...) {
        return 0;
    }
}

// setComponentState, setState and getState: controller_state.cpp.

// --- Parameters ------------------------------------------------------------------------

int32 PLUGIN_API Controller::getParameterCount() { return kHostParameterCount; }

tresult PLUGIN_API Controller::getParameterInfo(int32 hostIndex, ParameterInfo& info) {
    if (hostIndex != kTimeTriggerHostIndex) return Base::getParameterInfo(hostIndex, info);
    ParameterInfo local;
    std::memset(static_cast<void*>(&local), 0, sizeof(local));
    local.id = kTimeTriggerId;
    vask::core::copyToField(local.title, 128, "Time Trigger");
    vask::core::copyToField(local.shortTitle, 128, "Time Trig");
    local.stepCount = 1;
    local.defaultNormalizedValue = 0.0;
    local.unitId = kRootUnitId;
    local.flags = ParameterInfo::kCanAutomate;
    std::memcpy(static_cast<void*>(&info), &local, sizeof(local));
    return kResultOk;
}

tresult PLUGIN_API Controller::getParamStringByValue(ParamID id, ParamValue value, String128 string) {
    if (id != kTimeTriggerId) return Base::getParamStringByValue(id, value, string);
    if (!std::isfinite(value) || !string) return kInvalidArgument;
    vask::core::copyToField(reinterpret_cast<char16_t*>(string), 128, value >= 0.5 ? "On" : "Off");
    return kResultOk;
}

tresult PLUGIN_API Controller::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) {
    if (id != kTimeTriggerId) return Base::getParamValueByString(id, string, valueNormalized);
    if (!string) return kInvalidArgument;
    const auto* text = reinterpret_cast<const char16_t*>(string);
    if (textIs(text, "1") || textIs(text, "On")) {
        valueNormalized = 1.0;
        return kResultOk;
    }
    if (textIs(text, "0") || textIs(text, "Off")) {
        valueNormalized = 0.0;
        return kResultOk;
    }
    return kResultFalse;
}

ParamValue PLUGIN_API Controller::normalizedParamToPlain(ParamID id, ParamValue value) {
    if (id != kTimeTriggerId) return Base::normalizedParamToPlain(id, value);
    return std::isfinite(value) && value >= 0.5 ? 1.0 : 0.0;
}

ParamValue PLUGIN_API Controller::plainParamToNormalized(ParamID id, ParamValue value) {
    if (id != kTimeTriggerId) return Base::plainParamToNormalized(id, value);
    return std::isfinite(value) && value >= 0.5 ? 1.0 : 0.0;
}

ParamValue PLUGIN_API Controller::getParamNormalized(ParamID id) {
    if (id != kTimeTriggerId) return Base::getParamNormalized(id);
    return timeTrigger_ ? 1.0 : 0.0;
}

tresult PLUGIN_API Controller::setParamNormalized(ParamID id, ParamValue value) {
    if (id != kTimeTriggerId) return Base::setParamNormalized(id, value);
    if (!std::isfinite(value)) return kInvalidArgument;
    timeTrigger_ = value >= 0.5;  // no model revision, no echo
    return kResultOk;
}

tresult PLUGIN_API Controller::setComponentHandler(IComponentHandler* handler) {
    if (destroying_) return kNotInitialized;
    Lease lease(this);
    IComponentHandler2* next2 = nullptr;
    if (handler) {
        void* found = nullptr;
        try {
            if (handler->queryInterface(IComponentHandler2::iid, &found) != kResultOk) found = nullptr;
        } catch (...) {
            found = nullptr;
        }
        next2 = static_cast<IComponentHandler2*>(found);
    }
    const tresult result = changeHandler(handler);
    if (result == kResultOk) {
        IComponentHandler2* old = componentHandler2_;
        componentHandler2_ = next2;
        if (old) old->release();
    } else if (next2) {
        next2->release();
    }
    return result;
}

IPlugView* PLUGIN_API Controller::createView(FIDString name) {
    if (!name || std::strcmp(name, "editor") != 0) return nullptr;
    const EditorViewFactory make = viewFactory.load();
    if (!make) return nullptr;
    // A view that cannot be built is no view: nothing escapes to the host.
    try {
        return make(*this);
    } catch (...) {
        return nullptr;
    }
}

// --- Editor edits ----------------------------------------------------------------------

void Controller::retain() { retainSelf(); }
void Controller::relinquish() { releaseSelf(); }

editor::ParameterValues Controller::parameters() const { return values_; }

bool Controller::connected() const { return link_.linked(); }

bool Controller::begin(int index) {
    if (destroying_) return false;
    Lease lease(this);
    try {
        const std::uint64_t e0 = readEpoch();
        const EditToken token = beginEditorEdit(index);
        if (!token.valid()) return false;
        if (readEpoch() == e0) return true;
        // A state was applied while the host's beginEdit ran.
        endOwnedEditorEdit({this, editGeneration(index), index});
    } catch (...) {
    }
    return false;
}

bool Controller::change(int index, float normalized) {
    if (destroying_) return false;
    Lease lease(this);
    return performEditorEdit(index, normalized);
}

void Controller::end(int index) {
    if (destroying_) return;
    Lease lease(this);
    if (index < 0 || index >= HostParameters::count) return;
    endOwnedEditorEdit({this, editGeneration(index), index});
}

bool Controller::captureOffsetContext(editor::OffsetEditContext& context) {
    if (destroying_ || !sessionReady_) return false;
    try {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        if (destroying_ || !sessionReady_) return false;
        context.values = values_;
        context.stateEpoch = stateEpoch_;
        context.comparisonSlot = sessionRecord_.comparisonSlot;
        context.comparisonRevision = comparisonRevision_;
        return true;
    } catch (...) {
        return false;
    }
}

editor::OffsetEditResult Controller::commitOffset(editor::OffsetEditContext c, float x, void* caller,
                                                  editor::Liveness alive) {
    if (!alive || !caller) return {};
    if (destroying_ || !sessionReady_ || !std::isfinite(x)) return {};
    Lease lease(this);
    const float t = Parameters::normalized(kSyncOffset, Parameters::plain(kSyncOffset, x));

    // Nothing in the model, the comparison state or the applied state may
    // have changed since the context was captured, except (when allowed)
    // the committed value itself.
    const auto candidate = [&](bool allowTarget) -> bool {
        if (!callAlive(alive, caller)) return false;
        try {
            std::lock_guard<std::mutex> lock(sessionMutex_);
            if (destroying_ || !sessionReady_) return false;
            if (stateEpoch_ != c.stateEpoch || sessionRecord_.comparisonSlot != c.comparisonSlot ||
                comparisonRevision_ != c.comparisonRevision)
                return false;
            for (std::size_t i = 0; i < values_.size(); ++i) {
                if (values_[i] == c.values[i]) continue;
                if (allowTarget && static_cast<int>(i) == kSyncOffset && values_[i] == t) continue;
                return false;
            }
            return true;
        } catch (...) {
            return false;
        }
    };

    const EditToken token = beginOwnedEditorEdit(kSyncOffset, [&] { return candidate(false); });
    if (!token.valid()) return {false, false, hostFaulted()};
    const EditResult r = performOwnedEditorEdit(token, t, [&] { return candidate(true); });
    endOwnedEditorEdit(token);
    const bool stillCurrent = candidate(true);
    editor::OffsetEditResult result;
    result.committed = stillCurrent && values_[static_cast<std::size_t>(kSyncOffset)] == t && r.committed &&
                       !hostFaulted();
    result.sent = r.sent;
    result.faulted = r.faulted || hostFaulted();
    return result;
}

bool Controller::recall(const Values& target, std::uint64_t expectedEpoch) {
    const Values original = values_;
    std::array<int, HostParameters::count> changed{};
    int changedCount = 0;
    for (int i = 0; i < HostParameters::count; ++i) {
        if (i == kBypass) continue;
        const auto k = static_cast<std::size_t>(i);
        if (!(Parameters::clean(i, target[k]) == original[k])) changed[static_cast<std::size_t>(changedCount++)] = i;
    }

    // The group edit opened here is closed on every way out.
    struct Group {
        IComponentHandler2* h2 = nullptr;
        bool started = false;
        ~Group() {
            if (!h2) return;
            if (started) {
                try {
                    h2->finishGroupEdit();
                } catch (...) {
                }
            }
            h2->release();
        }
    } group;
    if (componentHandler2_) {
        group.h2 = componentHandler2_;
        group.h2->addRef();
        try {
            group.started = group.h2->startGroupEdit() == kResultOk;
        } catch (...) {
            group.started = false;
        }
    }

    int begun = 0;
    const auto endBegun = [&] {
        for (int j = begun - 1; j >= 0; --j) {
            const int i = changed[static_cast<std::size_t>(j)];
            endOwnedEditorEdit({this, editGeneration(i), i});
        }
    };
    bool result = false;
    try {
        for (; begun < changedCount; ++begun) {
            const int i = changed[static_cast<std::size_t>(begun)];
            if (readEpoch() != expectedEpoch) break;
            if (!beginEditorEdit(i).valid()) break;
        }
        if (begun < changedCount) {
            endBegun();
            return false;
        }
        bool performed = true;
        for (int j = 0; j < changedCount && performed; ++j) {
            const int i = changed[static_cast<std::size_t>(j)];
            performed = readEpoch() == expectedEpoch && performEditorEdit(i, target[static_cast<std::size_t>(i)]);
        }
        if (performed && readEpoch() == expectedEpoch) {
            result = true;
        } else if (readEpoch() == expectedEpoch) {
            // Roll back what the host may already have recorded; keep the
            // original locally where the host refuses.
            for (int j = 0; j < changedCount; ++j) {
                const int i = changed[static_cast<std::size_t>(j)];
                const float o = original[static_cast<std::size_t>(i)];
                if (!performEditorEdit(i, o)) Base::setParamNormalized(HostParameters::ids[static_cast<std::size_t>(i)], o);
            }
        }
    } catch (...) {
        result = false;
    }
    endBegun();
    return result;
}

bool Controller::applyFactoryPreset(int index) {
    if (index < 0 || index >= vask::lattiscompat::kFactoryPresetCount) return false;
    if (destroying_) return false;
    Lease lease(this);
    Values values = values_;
    if (!vask::lattiscompat::factoryPresetValues(index, values)) return false;
    try {
        return recall(values, readEpoch());
    } catch (...) {
        return false;
    }
}

// --- Host parameter menu -----------------------------------------------------------------

vask::foundation::hostmenu::Result Controller::showHostParameterMenu(int index, IPlugView* view, int x, int y,
                                                                    const vask::foundation::hostmenu::Entry* entries,
                                                                    int count, void* caller, editor::Liveness alive) {
    constexpr vask::foundation::hostmenu::Result refused{false, -1};
    if (destroying_ || index < 0 || index >= HostParameters::count || !view || !alive) return refused;
    if (!callAlive(alive, caller)) return refused;
    Lease lease(this);
    return withStableHostMenuHandler(view, index, x, y, entries, count,
                                     [&] { return !destroying_ && callAlive(alive, caller); });
}

// --- Editor session ------------------------------------------------------------------------

void Controller::markDirty() {
    if (!componentHandler2_ || !sessionReady_) return;
    IComponentHandler2* h2 = componentHandler2_;
    h2->addRef();
    try {
        h2->setDirty(true);
    } catch (...) {
    }
    h2->release();
}

tresult PLUGIN_API Controller::editorSession(vask::lattissession::Snapshot* out) {
    if (destroying_) return kNotInitialized;
    if (!out) return kInvalidArgument;
    try {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        out->data = sessionRecord_;
        out->stateEpoch = stateEpoch_;
    } catch (...) {
        return kResultFalse;
    }
    return kResultOk;
}

tresult PLUGIN_API Controller::selectComparison(uint8 slot) {
    if (destroying_) return kNotInitialized;
    Lease lease(this);
    if (!sessionReady_) return kNotInitialized;
    try {
        const bool b = slot != 0;
        vask::lattissession::Data stored;
        std::uint64_t epoch = 0;
        {
            std::lock_guard<std::mutex> lock(sessionMutex_);
            if (sessionRecord_.comparisonSlot == b) return kResultOk;
            stored = sessionRecord_;
            epoch = stateEpoch_;
        }
        const Values current = values_;
        Values target{};
        std::copy(stored.comparison.begin(), stored.comparison.end(), target.begin());
        target[static_cast<std::size_t>(kBypass)] = current[static_cast<std::size_t>(kBypass)];
        target[58] = stored.comparisonLiveDepth;
        if (!recall(target, epoch)) return kResultFalse;
        {
            std::lock_guard<std::mutex> lock(sessionMutex_);
            if (stateEpoch_ != epoch) return kResultFalse;
            std::copy_n(current.begin(), 57, sessionRecord_.comparison.begin());
            sessionRecord_.comparisonLiveDepth = current[58];
            sessionRecord_.comparisonSlot = b;
            ++comparisonRevision_;
        }
    } catch (...) {
        return kResultFalse;
    }
    markDirty();
    return kResultOk;
}

tresult PLUGIN_API Controller::copyComparison() {
    if (destroying_) return kNotInitialized;
    Lease lease(this);
    if (!sessionReady_) return kNotInitialized;
    try {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        std::copy_n(values_.begin(), 57, sessionRecord_.comparison.begin());
        sessionRecord_.comparisonLiveDepth = values_[58];
    } catch (...) {
        return kResultFalse;
    }
    markDirty();
    return kResultOk;
}

tresult PLUGIN_API Controller::editorSettings(const vask::lattissession::Settings* settings,
                                              std::uint64_t expectedEpoch) {
    if (destroying_) return kNotInitialized;
    Lease lease(this);
    if (!sessionReady_) return kNotInitialized;
    if (!settings || !vask::lattissession::valid(*settings)) return kInvalidArgument;
    try {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        if (stateEpoch_ != expectedEpoch) return kResultFalse;
        if (sessionRecord_.settings == *settings) return kResultOk;
        sessionRecord_.settings = *settings;
    } catch (...) {
        return kResultFalse;
    }
    markDirty();
    return kResultOk;
}

}  // namespace lattismodule
