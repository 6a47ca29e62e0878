#pragma once
// The generic edit controller over a parameter model: a complete VST3 edit
// controller for Model::count normalized values, plus the edit machinery an
// editor uses to turn its gestures into host edits.
//
// Owned edit gestures: every gesture the host accepted is ended on the
// handler that began it, and an editor value is stored only when nothing
// else changed the model during the host's call, also when the host calls
// back into the controller, swaps its handler, loads a state or throws. A
// host's echo (setParamNormalized with the value being performed) does not
// count as another change.
//
// Model requirements (see lattis/processor/parameters.h, HostParameters):
//   count, Values (std::array<float, count>), ids, steps, units,
//   stateMagic, bypassIndex, bypassTitle, modelIndexOfHostIndex(int32),
//   modelIndexOf(uint32), name(i), defaultNormalized(i), normalized(i, plain),
//   plain(i, normalized), clean(i, normalized), defaults().
//
// UI thread only. The reference count and the flag that destruction has
// begun are the only members changed atomically.
// A derived controller (more host parameters, more interfaces) overrides the
// virtual methods and calls these for the model's own parameters.
#include "foundation/com_class.h"
#include "foundation/host_menu.h"
#include "foundation/lab_state.h"
#include "foundation/vst_strings.h"

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

namespace vask::foundation {

// Reads the compact state block of a model: exactly one IBStream::read of
// the block's size, which must report the whole block; magic, count and
// every value (finite, 0..1) are checked before anything is stored, and each
// value is stored cleaned. False leaves `out` untouched.
template <class Model>
bool readModelState(Steinberg::IBStream* stream, typename Model::Values& out) noexcept {
    using Block = vask::core::LabState<Model::count, Model::stateMagic>;
    if (!stream) return false;
    typename Block::Bytes bytes{};
    Steinberg::int32 got = 0;
    try {
        if (stream->read(bytes.data(), static_cast<Steinberg::int32>(Block::size), &got) != Steinberg::kResultOk)
            return false;
    } catch (...) {
        return false;
    }
    if (got != static_cast<Steinberg::int32>(Block::size)) return false;
    typename Model::Values values{};
    if (!Block::decode(bytes, values)) return false;
    for (int i = 0; i < Model::count; ++i)
        values[static_cast<std::size_t>(i)] = Model::clean(i, values[static_cast<std::size_t>(i)]);
    out = values;
    return true;
}

// Writes the compact state block with one IBStream::write; true only when
// the stream reports the whole block written. Invalid values write nothing.
template <class Model>
bool writeModelState(Steinberg::IBStream* stream, const typename Model::Values& values) noexcept {
    using Block = vask::core::LabState<Model::count, Model::stateMagic>;
    if (!stream) return false;
    typename Block::Bytes bytes{};
    if (!Block::encode(values, bytes)) return false;
    Steinberg::int32 written = 0;
    try {
        if (stream->write(bytes.data(), static_cast<Steinberg::int32>(Block::size), &written) != Steinberg::kResultOk)
            return false;
    } catch (...) {
        return false;
    }
    return written == static_cast<Steinberg::int32>(Block::size);
}

VASK_COM_CLASS_BEGIN
template <class Model>
class ModelController : public Steinberg::Vst::IEditController {
public:
    static constexpr int kCount = Model::count;
    using Values = typename Model::Values;
    using ParamID = Steinberg::Vst::ParamID;
    using ParamValue = Steinberg::Vst::ParamValue;
    using tresult = Steinberg::tresult;

    // A begun editor edit. Valid when controller is set, generation non-zero
    // and index not negative.
    struct EditToken {
        ModelController* controller = nullptr;
        std::uint64_t generation = 0;
        std::int32_t index = -1;
        bool valid() const noexcept { return controller && generation != 0 && index >= 0; }
    };
    struct EditResult {
        bool committed = false;  // the value was stored
        bool sent = false;       // the host's performEdit was called
        bool faulted = false;    // that call threw
    };

    ModelController() noexcept : values_(Model::defaults()) {
        editBegun_.fill(false);
        editOpening_.fill(false);
        editGeneration_.fill(0);
        editHandler_.fill(nullptr);
    }
    ModelController(const ModelController&) = delete;
    ModelController& operator=(const ModelController&) = delete;

    // Destruction ends every begun edit on the handler that began it and
    // releases the handler before the memory goes.
    virtual ~ModelController() {
        destroyed_ = true;
        changeHandler(nullptr);
    }

    // --- FUnknown ---------------------------------------------------------
    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        if (!obj) return Steinberg::kInvalidArgument;
        *obj = nullptr;
        if (!iid) return Steinberg::kNoInterface;
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::Vst::IEditController::iid) ||
            Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::IPluginBase::iid) ||
            Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid)) {
            addRef();
            *obj = static_cast<Steinberg::Vst::IEditController*>(this);
            return Steinberg::kResultOk;
        }
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return static_cast<Steinberg::uint32>(retainSelf()); }
    Steinberg::uint32 PLUGIN_API release() override { return static_cast<Steinberg::uint32>(releaseSelf()); }

    // --- IPluginBase ------------------------------------------------------
    tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override {
        if (!context || initialized_) return Steinberg::kInvalidArgument;
        initialized_ = true;
        return Steinberg::kResultOk;
    }
    tresult PLUGIN_API terminate() override {
        if (destroyed_) return Steinberg::kResultFalse;
        SelfLease lease(this);
        setComponentHandler(nullptr);
        initialized_ = false;
        return Steinberg::kResultOk;
    }

    // --- IEditController: state -------------------------------------------
    tresult PLUGIN_API setComponentState(Steinberg::IBStream* stream) override {
        Values loaded{};
        if (!readModelState<Model>(stream, loaded)) return Steinberg::kResultFalse;
        values_ = loaded;
        ++modelRevision_;
        return Steinberg::kResultOk;
    }
    tresult PLUGIN_API setState(Steinberg::IBStream* stream) override { return setComponentState(stream); }
    tresult PLUGIN_API getState(Steinberg::IBStream* stream) override {
        return writeModelState<Model>(stream, values_) ? Steinberg::kResultOk : Steinberg::kResultFalse;
    }

    // --- IEditController: parameters --------------------------------------
    Steinberg::int32 PLUGIN_API getParameterCount() override { return kCount; }

    tresult PLUGIN_API getParameterInfo(Steinberg::int32 hostIndex, Steinberg::Vst::ParameterInfo& info) override {
        const int m = Model::modelIndexOfHostIndex(hostIndex);
        if (m < 0) return Steinberg::kInvalidArgument;
        Steinberg::Vst::ParameterInfo local;
        std::memset(static_cast<void*>(&local), 0, sizeof(local));
        const auto i = static_cast<std::size_t>(m);
        const bool bypass = m == Model::bypassIndex;
        const char* title = bypass ? Model::bypassTitle : Model::name(m);
        local.id = Model::ids[i];
        vask::core::copyToField(local.title, 128, title);
        vask::core::copyToField(local.shortTitle, 128, title);
        vask::core::copyToField(local.units, 128, Model::units[i]);
        local.stepCount = Model::steps[i];
        local.defaultNormalizedValue = Model::defaultNormalized(m);
        local.unitId = Steinberg::Vst::kRootUnitId;
        local.flags = Steinberg::Vst::ParameterInfo::kCanAutomate;
        if (bypass) local.flags |= Steinberg::Vst::ParameterInfo::kIsBypass;
        std::memcpy(static_cast<void*>(&info), &local, sizeof(local));
        return Steinberg::kResultOk;
    }

    // The plain value with three decimals and no unit ("24.000", "-30.000"),
    // with a decimal point under any locale, so that the text reads back.
    tresult PLUGIN_API getParamStringByValue(ParamID id, ParamValue value, Steinberg::Vst::String128 string) override {
        const int m = Model::modelIndexOf(id);
        if (m < 0 || !std::isfinite(value) || !string) return Steinberg::kInvalidArgument;
        char text[64];
        const double plainValue = Model::plain(m, static_cast<float>(value));
        const auto [end, error] = std::to_chars(text, text + sizeof(text), plainValue, std::chars_format::fixed, 3);
        if (error != std::errc()) return Steinberg::kResultFalse;
        vask::core::copyToField(reinterpret_cast<char16_t*>(string), 128,
                                std::string_view(text, static_cast<std::size_t>(end - text)));
        return Steinberg::kResultOk;
    }

    // Plain ASCII number in fixed or scientific notation, nothing else.
    tresult PLUGIN_API getParamValueByString(ParamID id, Steinberg::Vst::TChar* string, ParamValue& valueNormalized) override {
        const int m = Model::modelIndexOf(id);
        if (m < 0 || !string) return Steinberg::kInvalidArgument;
        float plainValue = 0.0f;
        if (!parsePlainNumber(reinterpret_cast<const char16_t*>(string), plainValue)) return Steinberg::kResultFalse;
        valueNormalized = Model::normalized(m, plainValue);
        return Steinberg::kResultOk;
    }

    ParamValue PLUGIN_API normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override {
        const int m = Model::modelIndexOf(id);
        if (m < 0 || !std::isfinite(valueNormalized)) return 0.0;
        return Model::plain(m, static_cast<float>(valueNormalized));
    }
    ParamValue PLUGIN_API plainParamToNormalized(ParamID id, ParamValue plainValue) override {
        const int m = Model::modelIndexOf(id);
        if (m < 0 || !std::isfinite(plainValue)) return 0.0;
        return Model::normalized(m, static_cast<float>(plainValue));
    }
    ParamValue PLUGIN_API getParamNormalized(ParamID id) override {
        const int m = Model::modelIndexOf(id);
        return m < 0 ? 0.0 : static_cast<ParamValue>(values_[static_cast<std::size_t>(m)]);
    }

    // The host's own change: stored cleaned, not reported back to the host.
    // A value equal to the one being performed for that parameter's begun
    // edit counts as the host's echo of it.
    tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) override {
        const int m = Model::modelIndexOf(id);
        if (m < 0 || !std::isfinite(value)) return Steinberg::kInvalidArgument;
        const auto i = static_cast<std::size_t>(m);
        const float c = Model::clean(m, static_cast<float>(value));
        values_[i] = c;
        ++modelRevision_;
        if (performRecord_ && performRecord_->index == m && editBegun_[i] &&
            editGeneration_[i] == performRecord_->generation && c == performRecord_->value)
            ++performRecord_->echoes;
        return Steinberg::kResultOk;
    }

    tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override {
        return changeHandler(handler);
    }

    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString) override { return nullptr; }

    // --- Editor edits (non-virtual) ---------------------------------------
    EditToken beginEditorEdit(std::int32_t index) {
        return beginEdit(index, [] { return true; }, false);
    }

    template <class Predicate>
    EditToken beginOwnedEditorEdit(std::int32_t index, Predicate&& stillWanted) {
        return beginEdit(index, stillWanted, true);
    }

    bool performEditorEdit(std::int32_t index, float value) {
        if (index < 0 || index >= kCount) return false;
        const EditToken token{this, editGeneration_[static_cast<std::size_t>(index)], index};
        return performEdit(token, value, [] { return true; }, false).committed;
    }

    template <class Predicate>
    EditResult performOwnedEditorEdit(EditToken token, float value, Predicate&& stillWanted) {
        return performEdit(token, value, stillWanted, true);
    }

    // Ends the edit named by the token if it is still that edit. Runs also
    // while the controller is being destroyed and after a host fault.
    void endOwnedEditorEdit(EditToken token) {
        SelfLease lease(destroyed_ ? nullptr : this);
        if (!ownsEditorEdit(token)) return;
        const auto i = static_cast<std::size_t>(token.index);
        editBegun_[i] = false;
        if (editOpening_[i]) return;  // ended from inside the host's beginEdit: the begin completes the end
        Steinberg::Vst::IComponentHandler* h = editHandler_[i];
        editHandler_[i] = nullptr;
        if (h) {
            callEndEdit(h, Model::ids[i]);
            h->release();
        }
    }

    bool ownsEditorEdit(EditToken token) const noexcept {
        if (token.controller != this || token.index < 0 || token.index >= kCount) return false;
        const auto i = static_cast<std::size_t>(token.index);
        return editBegun_[i] && editGeneration_[i] == token.generation;
    }

    // Runs the host's context menu for the parameter at model `index` while
    // the handler, the model and the controller stay as they were when the
    // request began: the check given to the menu holds only while the
    // controller is not destroyed, initialized, not changing handlers, still
    // on the same handler, at the same model revision, and `stillWanted`
    // (the caller's own conditions) gives true.
    template <class Predicate>
    hostmenu::Result withStableHostMenuHandler(Steinberg::IPlugView* view, std::int32_t index, std::int32_t x,
                                               std::int32_t y, const hostmenu::Entry* entries, std::int32_t count,
                                               const Predicate& stillWanted) noexcept {
        constexpr hostmenu::Result refused{false, -1};
        if (destroyed_) return refused;
        SelfLease lease(this);
        if (index < 0 || index >= kCount) return refused;
        if (destroyed_ || !initialized_ || handlerChanging_ || !componentHandler_) return refused;
        Steinberg::Vst::IComponentHandler* const h = componentHandler_;
        h->addRef();
        const std::uint64_t r0 = modelRevision_;
        const auto stable = [&]() -> bool {
            return !destroyed_ && initialized_ && !handlerChanging_ && componentHandler_ == h &&
                   modelRevision_ == r0 && ask(stillWanted);
        };
        hostmenu::Result result = refused;
        if (!destroyed_ && initialized_ && !handlerChanging_ && componentHandler_ == h && modelRevision_ == r0)
            result = hostmenu::popup(h, view, Model::ids[static_cast<std::size_t>(index)], x, y, entries, count,
                                     hostmenu::StabilityCheck::of(stable));
        h->release();
        return result;
    }

    // --- Observers --------------------------------------------------------
    const Values& modelValues() const noexcept { return values_; }
    std::uint64_t modelRevision() const noexcept { return modelRevision_; }
    bool isInitialized() const noexcept { return initialized_; }
    bool hostFaulted() const noexcept { return hostFaulted_; }
    std::uint64_t editGeneration(std::int32_t index) const noexcept {
        return index >= 0 && index < kCount ? editGeneration_[static_cast<std::size_t>(index)] : 0;
    }

protected:
    // Holds one reference on the controller for the length of an operation,
    // so a release by the host during a call never destroys the object
    // underneath it. A null owner holds nothing (used while destroyed).
    class SelfLease {
    public:
        explicit SelfLease(ModelController* owner) noexcept : owner_(owner) {
            if (owner_) owner_->retainSelf();
        }
        ~SelfLease() {
            if (owner_) owner_->releaseSelf();
        }
        SelfLease(const SelfLease&) = delete;
        SelfLease& operator=(const SelfLease&) = delete;

    private:
        ModelController* owner_;
    };

    std::int32_t retainSelf() noexcept { return refCount_.fetch_add(1) + 1; }
    // Only the first fall to 0 destroys. The destructor still calls the host
    // (endEdit, handler and peer releases); a host that adds and drops a
    // reference there (a smart pointer is enough), or a lease taken by a
    // re-entered call, brings the count back to 0 on an object whose
    // destruction has already begun.
    std::int32_t releaseSelf() noexcept {
        const std::int32_t count = refCount_.fetch_sub(1) - 1;
        if (count == 0 && !destructionBegun_.exchange(true)) delete this;
        return count;
    }

    // Replaces the component handler: every begun edit is ended on the
    // handler that began it before the new handler (or none) is installed.
    tresult changeHandler(Steinberg::Vst::IComponentHandler* next) {
        if (destroyed_ && next) return Steinberg::kResultFalse;  // only the change to none while destroyed
        SelfLease lease(destroyed_ ? nullptr : this);
        if (next == componentHandler_) return Steinberg::kResultOk;
        if (handlerChanging_) return Steinberg::kResultFalse;
        handlerChanging_ = true;
        if (next) next->addRef();
        Steinberg::Vst::IComponentHandler* old = componentHandler_;
        componentHandler_ = nullptr;
        ++modelRevision_;
        for (std::size_t i = 0; i < static_cast<std::size_t>(kCount); ++i) {
            if (!editBegun_[i]) continue;
            editBegun_[i] = false;
            if (editOpening_[i]) continue;  // its begin is still in the host's beginEdit and undoes itself
            Steinberg::Vst::IComponentHandler* h = editHandler_[i];
            editHandler_[i] = nullptr;
            if (h) {
                callEndEdit(h, Model::ids[i]);
                h->release();
            }
        }
        componentHandler_ = next;
        if (old) old->release();
        handlerChanging_ = false;
        return Steinberg::kResultOk;
    }

    Values values_;
    Steinberg::Vst::IComponentHandler* componentHandler_ = nullptr;
    bool initialized_ = false;
    std::uint64_t modelRevision_ = 0;
    bool handlerChanging_ = false;
    bool hostFaulted_ = false;
    bool destroyed_ = false;

private:
    struct PerformRecord {
        std::int32_t index;
        std::uint64_t generation;
        float value;
        std::uint64_t echoes;
    };

    template <class Predicate>
    static bool ask(Predicate& p) noexcept {
        try {
            return static_cast<bool>(p());
        } catch (...) {
            return false;
        }
    }

    bool beginRefused(std::int32_t index) const noexcept {
        if (hostFaulted_ || handlerChanging_ || !componentHandler_) return true;
        if (index < 0 || index >= kCount) return true;
        const auto i = static_cast<std::size_t>(index);
        return editBegun_[i] || editOpening_[i] || lastGeneration_ == std::numeric_limits<std::uint64_t>::max();
    }

    template <class Predicate>
    EditToken beginEdit(std::int32_t index, Predicate&& stillWanted, bool owned) {
        if (destroyed_) return {};
        SelfLease lease(this);
        if (beginRefused(index)) return {};
        if (owned && (!ask(stillWanted) || beginRefused(index))) return {};

        const auto i = static_cast<std::size_t>(index);
        Steinberg::Vst::IComponentHandler* h = componentHandler_;
        h->addRef();
        const std::uint64_t r0 = modelRevision_;
        const std::uint64_t g = ++lastGeneration_;
        editGeneration_[i] = g;
        editBegun_[i] = true;
        editOpening_[i] = true;
        editHandler_[i] = h;  // holds the reference just added

        bool accepted = false;
        try {
            accepted = h->beginEdit(Model::ids[i]) == Steinberg::kResultOk;
        } catch (...) {
            hostFaulted_ = true;
            accepted = false;
        }
        const bool wanted = !owned || ask(stillWanted);

        const EditToken token{this, g, index};
        if (wanted && accepted && ownsEditorEdit(token) && componentHandler_ == h && modelRevision_ == r0) {
            editOpening_[i] = false;
            return token;
        }
        // Undo: the host sees a balanced gesture on the handler that began it.
        editOpening_[i] = false;
        if (ownsEditorEdit(token)) editBegun_[i] = false;
        editHandler_[i] = nullptr;
        if (accepted) callEndEdit(h, Model::ids[i]);
        h->release();
        return {};
    }

    template <class Predicate>
    EditResult performEdit(EditToken token, float value, Predicate&& stillWanted, bool owned) {
        if (destroyed_) return {};
        SelfLease lease(this);
        if (hostFaulted_ || !ownsEditorEdit(token) || !std::isfinite(value)) return {};
        const auto i = static_cast<std::size_t>(token.index);
        if (!editHandler_[i] || editOpening_[i] || editHandler_[i] != componentHandler_) return {};
        if (owned) {
            if (!ask(stillWanted)) return {};
            if (!ownsEditorEdit(token) || editHandler_[i] != componentHandler_) return {};
        }

        const std::uint64_t r0 = modelRevision_;
        const float c = Model::clean(token.index, value);
        Steinberg::Vst::IComponentHandler* h = editHandler_[i];
        h->addRef();
        PerformRecord record{token.index, token.generation, c, 0};
        PerformRecord* previous = performRecord_;
        performRecord_ = &record;

        bool ok = false;
        bool faulted = false;
        try {
            ok = h->performEdit(Model::ids[i], static_cast<ParamValue>(c)) == Steinberg::kResultOk;
        } catch (...) {
            hostFaulted_ = true;
            faulted = true;
        }
        const bool wanted = !owned || ask(stillWanted);
        performRecord_ = previous;
        const bool handlerKept = h == componentHandler_;
        h->release();
        if (!wanted || !ok || faulted || !ownsEditorEdit(token) || !handlerKept) return {false, true, faulted};
        if (modelRevision_ == r0 + record.echoes) {
            values_[i] = c;
            ++modelRevision_;
            return {true, true, false};
        }
        return {false, true, false};
    }

    void callEndEdit(Steinberg::Vst::IComponentHandler* h, ParamID id) noexcept {
        try {
            h->endEdit(id);
        } catch (...) {
            hostFaulted_ = true;
        }
    }

    // At most 127 ASCII units, parsed whole as a finite float32.
    static bool parsePlainNumber(const char16_t* text, float& out) noexcept {
        char narrow[128];
        std::size_t n = 0;
        for (; n < 128; ++n) {
            const char16_t unit = text[n];
            if (unit == 0) break;
            if (n == 127 || unit >= 128) return false;
            narrow[n] = static_cast<char>(unit);
        }
        if (n == 0) return false;
        float parsed = 0.0f;
        const auto [end, error] = std::from_chars(narrow, narrow + n, parsed, std::chars_format::general);
        if (error != std::errc() || end != narrow + n || !std::isfinite(parsed)) return false;
        out = parsed;
        return true;
    }

    std::atomic<std::int32_t> refCount_{1};
    std::atomic<bool> destructionBegun_{false};
    std::array<bool, kCount> editBegun_;
    std::array<bool, kCount> editOpening_;
    std::array<std::uint64_t, kCount> editGeneration_;
    std::array<Steinberg::Vst::IComponentHandler*, kCount> editHandler_;
    std::uint64_t lastGeneration_ = 0;
    PerformRecord* performRecord_ = nullptr;
};
VASK_COM_CLASS_END

}  // namespace vask::foundation
