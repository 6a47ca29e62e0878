/*
 * Implements the recording host handler. Each callback first checks the calling thread with
 * onHostThread, then tracks nesting with a DepthGuard, then updates the protocol state it keeps:
 * open gestures per parameter, group depth, restart flags and the dirty state. It then records a
 * Call and hands it to the optional script through finish. performEdit and createContextMenu
 * record the call themselves, because they act after the script answers. The inspection methods
 * only read the recorded calls, and clear resets the logs and state.
 */
#include "hosting/component_handler.h"

#include "hosting/host_thread.h"

#include <algorithm>

namespace vask::hosting {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {
// Sets only kind, ID and value; callers fill flags, text or gestureOpen afterwards, and every
// other field keeps its default.
ComponentHandler::Call makeCall(ComponentHandler::Kind kind, ParamID id = 0, ParamValue value = 0) {
    ComponentHandler::Call call;
    call.kind = kind;
    call.id = id;
    call.value = value;
    return call;
}

// Counts the nesting of handler calls for the lifetime of one call.
struct DepthGuard {
    int& depth;
    // Raises maxDepth to the new depth. For example, a beginEdit whose script re-enters
    // performEdit reaches depth 2, so maxDepth becomes 2. The destructor lowers depth again when
    // the call returns, also when the script throws.
    DepthGuard(int& d, int& maxDepth) : depth(d) { maxDepth = std::max(maxDepth, ++depth); }
    ~DepthGuard() { --depth; }
};
}  // namespace

// obj is nulled before the iid check, so every failure after the null test leaves the caller a
// null pointer. Versions 2 and 3 answer kNoInterface before the generic lookup whenever they are
// switched off.
tresult PLUGIN_API ComponentHandler::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!iid) return kInvalidArgument;
    if (!offer2_ && sameIid(iid, IComponentHandler2::iid)) return kNoInterface;
    if (!offer3_ && sameIid(iid, IComponentHandler3::iid)) return kNoInterface;
    return queryInterfaces<IComponentHandler, IComponentHandler2, IComponentHandler3>(this, iid, obj);
}

// Accepts the thread that constructed the handler and any HostThread. A call from elsewhere only
// bumps the atomic counter, the one member written from foreign threads.
bool ComponentHandler::onHostThread() {
    if (std::this_thread::get_id() == owner_ || HostThread::onOne()) return true;
    ++fromOtherThreads_;
    return false;
}

// Records before running the script, so the log keeps the call even if the script throws; the
// script's result becomes the callback's result.
tresult ComponentHandler::finish(const Call& call) {
    calls_.push_back(call);
    if (script) return script(call);
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::beginEdit(ParamID id) {
    if (!onHostThread()) return kResultFalse;
    DepthGuard guard(depth_, maxDepth_);
    // open_ counts open gestures per ID, and the post-increment tests the old count. A second
    // beginEdit for one ID (1 → 2) logs an error but still nests, so two endEdits are then needed
    // to close it.
    if (open_[id]++ > 0) errors_.push_back("beginEdit twice for " + std::to_string(id));
    return finish(makeCall(Kind::BeginEdit, id));
}

tresult PLUGIN_API ComponentHandler::performEdit(ParamID id, ParamValue valueNormalized) {
    if (!onHostThread()) return kResultFalse;
    DepthGuard guard(depth_, maxDepth_);
    Call call = makeCall(Kind::PerformEdit, id, valueNormalized);
    // A performEdit with no open gesture is still recorded, echoed and passed to the script; it is
    // only flagged.
    call.gestureOpen = gestureOpen(id);
    if (!call.gestureOpen) errors_.push_back("performEdit outside a gesture for " + std::to_string(id));
    calls_.push_back(call);
    // Keep the controller alive across the echo: it may be released from it.
    // The exact echo comes first, then the script; a float host echoes the
    // edits it accepted, after deciding.
    if (echo_ && !echoFloat_) {
        IPtr<IEditController> controller(echo_);
        controller->setParamNormalized(id, valueNormalized);
    }
    // The script sees the call already recorded. Any result other than kResultOk returns here, so
    // the edit is neither kept for takeEdits nor given the float echo.
    const tresult result = script ? script(call) : kResultOk;
    if (result != kResultOk) return result;
    edits_.push_back({id, valueNormalized});
    if (echo_ && echoFloat_) {
        IPtr<IEditController> controller(echo_);
        // Rounding through float changes the value: 0.1 comes back as 0.100000001490116…, so the
        // controller receives a slightly different double than it sent.
        controller->setParamNormalized(id, static_cast<double>(static_cast<float>(valueNormalized)));
    }
    return result;
}

tresult PLUGIN_API ComponentHandler::endEdit(ParamID id) {
    if (!onHostThread()) return kResultFalse;
    DepthGuard guard(depth_, maxDepth_);
    auto it = open_.find(id);
    // Both an end with no entry and an end after the count reached zero are errors; the count
    // never goes below zero.
    if (it == open_.end() || it->second == 0)
        errors_.push_back("endEdit without beginEdit for " + std::to_string(id));
    else
        --it->second;
    return finish(makeCall(Kind::EndEdit, id));
}

tresult PLUGIN_API ComponentHandler::restartComponent(int32 flags) {
    if (!onHostThread()) return kResultFalse;
    DepthGuard guard(depth_, maxDepth_);
    // Flags accumulate by OR: 0x1 then 0x4 give 5, and only clear resets them.
    restartFlags_ |= flags;
    Call call = makeCall(Kind::RestartComponent);
    call.flags = flags;
    return finish(call);
}

tresult PLUGIN_API ComponentHandler::setDirty(TBool state) {
    if (!onHostThread()) return kResultFalse;
    DepthGuard guard(depth_, maxDepth_);
    // Any nonzero TBool counts as dirty; the raw value stays in call.flags.
    dirty_ = state != 0;
    Call call = makeCall(Kind::SetDirty);
    call.flags = state;
    return finish(call);
}

tresult PLUGIN_API ComponentHandler::requestOpenEditor(FIDString name) {
    if (!onHostThread()) return kResultFalse;
    DepthGuard guard(depth_, maxDepth_);
    Call call = makeCall(Kind::RequestOpenEditor);
    // A null name is recorded as an empty string, so text is always a valid string.
    call.text = name ? name : "";
    return finish(call);
}

tresult PLUGIN_API ComponentHandler::startGroupEdit() {
    if (!onHostThread()) return kResultFalse;
    DepthGuard guard(depth_, maxDepth_);
    // Group edits nest; finishGroupEdit lowers the count and flags an unmatched finish without
    // going negative.
    ++groupDepth_;
    return finish(makeCall(Kind::StartGroupEdit));
}

tresult PLUGIN_API ComponentHandler::finishGroupEdit() {
    if (!onHostThread()) return kResultFalse;
    DepthGuard guard(depth_, maxDepth_);
    if (groupDepth_ == 0)
        errors_.push_back("finishGroupEdit without startGroupEdit");
    else
        --groupDepth_;
    return finish(makeCall(Kind::FinishGroupEdit));
}

IContextMenu* PLUGIN_API ComponentHandler::createContextMenu(IPlugView* /*plugView*/, const ParamID* paramID) {
    if (!onHostThread()) return nullptr;
    DepthGuard guard(depth_, maxDepth_);
    Call call = makeCall(Kind::CreateContextMenu);
    // Without a parameter pointer the call keeps ID 0, so count(Kind::CreateContextMenu, 0) also
    // counts menus opened for no parameter.
    if (paramID) call.id = *paramID;
    calls_.push_back(call);
    if (script) {
        // A script result other than kResultOk refuses the menu.
        if (script(call) != kResultOk) return nullptr;
    }
    // The script is asked first, then refuseMenus_; either refusal returns null with the call
    // already recorded.
    if (refuseMenus_) return nullptr;
    try {
        // Building, filling and storing the menu may throw; the catch turns any failure into a
        // refused menu instead of an exception crossing the interface.
        auto menu = ContextMenu::create(paramID ? std::optional<ParamID>(*paramID) : std::nullopt);
        for (const auto& item : hostMenuItems) menu->addHostItem(item.name, item.tag, item.flags);
        menu->choose(menuChoice);
        menus_.push_back(menu);
        // This extra reference belongs to the plug-in, so the menu outlives the local IPtr and
        // stays alive while the plug-in holds it, independent of menus_.
        menu->addRef();  // the caller's reference
        return menu.get();
    } catch (...) {
        return nullptr;
    }
}

std::size_t ComponentHandler::count(Kind kind) const {
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.kind == kind; }));
}

std::size_t ComponentHandler::count(Kind kind, ParamID id) const {
    return static_cast<std::size_t>(std::count_if(
        calls_.begin(), calls_.end(), [&](const Call& c) { return c.kind == kind && c.id == id; }));
}

// Scans from the newest call back, so the most recent performEdit for the ID wins, including one
// the script refused.
std::optional<ParamValue> ComponentHandler::lastPerformed(ParamID id) const {
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
        if (it->kind == Kind::PerformEdit && it->id == id) return it->value;
    return std::nullopt;
}

bool ComponentHandler::gestureOpen(ParamID id) const {
    auto it = open_.find(id);
    return it != open_.end() && it->second > 0;
}

// The swap hands the buffer over and leaves edits_ empty, so each accepted edit is returned by
// exactly one takeEdits call.
std::vector<ComponentHandler::Edit> ComponentHandler::takeEdits() {
    std::vector<Edit> out;
    out.swap(edits_);
    return out;
}

void ComponentHandler::clear() {
    calls_.clear();
    edits_.clear();
    open_.clear();
    errors_.clear();
    menus_.clear();
    restartFlags_ = 0;
    dirty_.reset();
    groupDepth_ = 0;
    // maxDepth_ restarts at the current depth rather than zero, because calls still on the stack
    // are at least that deep.
    maxDepth_ = depth_;
}

}  // namespace vask::hosting
