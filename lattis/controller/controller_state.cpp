// The controller's two states.
//
// The component state (setComponentState) is the processor's: the
// controller mirrors it - the 59 parameter values, an editor session
// derived from it, and the private settings and Time plan for the editor
// to show. The controller's own state (getState/setState) is the editor
// session record ("VLU1", session_record.h) or, from older builds, an
// earlier state document.
//
// A restore gives way to anything that changed the model or the session
// while the stream was read or a begun editor edit was being ended (a host
// echo, an editor edit, a comparison switch): it is then refused and
// nothing of it is applied.
#include <limits>
#include <system_error>

#include "lattis/controller/controller.h"
#include "lattis/controller/session_record.h"
#include "lattis/state/component_layers.h"
#include "lattis/messages/revision_counter.h"

#include "pluginterfaces/base/ibstream.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattismodule {

namespace {

using vask::lattislab::HostParameters;
namespace editor = vask::lattiseditor;

}  // namespace

// Compares the snapshot a restore took before reading its stream with the live model, under
// sessionMutex_. The restore still counts only while the session is ready and nothing terminated
// or is being destroyed, stateEpoch_ and comparisonRevision_ are unchanged, and every parameter
// value equals its saved one.
bool Controller::stateStillFresh(const Values& v0, std::uint64_t e0, std::uint64_t c0) const {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    if (terminated_.load() || destroying_ || !sessionReady_) return false;
    if (stateEpoch_ != e0 || comparisonRevision_ != c0) return false;
    for (std::size_t i = 0; i < v0.size(); ++i)
        if (!(values_[i] == v0[i])) return false;  // a NaN counts as changed
    return true;
}

// Ends the owned editor edit of each parameter in turn and checks freshness after every one, so a
// change made while any edit is ended stops the loop and refuses the whole restore.
bool Controller::endEditorEditsFresh(const Values& v0, std::uint64_t e0, std::uint64_t c0) {
    for (int i = 0; i < HostParameters::count; ++i) {
        endOwnedEditorEdit({this, editGeneration(i), i});
        if (!stateStillFresh(v0, e0, c0)) return false;
    }
    return true;
}

// Mirrors the processor's component state in a fixed order: snapshot the values, epoch and
// comparison revision, decode the stream, check, build the session data, end editor edits, check
// again, then commit. Nothing is assigned before the commit, so a refusal or exception leaves the
// model untouched.
tresult Controller::readPrivateComponentMirror(IBStream* stream) {
    if (destroying_) return kResultFalse;
    Lease lease(this);
    StateGuard guard(*this, StateGuard::Admission::Host);
    if (!guard.admitted()) return kResultFalse;
    // At kLast the restore count could not be advanced without wrapping to 0, which the observers
    // read as "nothing restored yet", so the restore is refused.
    if (terminated_.load() || destroying_ || !sessionReady_ || restoreCount_ == kLast) return kResultFalse;
    try {
        const Values v0 = values_;
        std::uint64_t e0 = 0, c0 = 0;
        {
            std::lock_guard<std::mutex> lock(sessionMutex_);
            e0 = stateEpoch_;
            c0 = comparisonRevision_;
        }
        // The commit increments the epoch, so an epoch already at kLast is refused here rather
        // than wrapped.
        if (e0 == kLast) return kResultFalse;

        lattis_midi_state::Decoded source;
        lattis_authored_time::Decoded decoded;
        if (!lattis_midi_state::readComponent(stream, source, decoded)) return kResultFalse;
        if (!stateStillFresh(v0, e0, c0)) return kResultFalse;
        const vask::lattissession::Data data = vask::lattissession::fromDocument(decoded.document);
        if (!endEditorEditsFresh(v0, e0, c0)) return kResultFalse;

        {
            std::lock_guard<std::mutex> lock(sessionMutex_);
            sessionRecord_ = data;
            // Advancing the epoch under the same lock as the record makes any other restore that
            // snapshotted the old epoch fail its freshness check.
            ++stateEpoch_;
        }
        for (int i = 0; i < HostParameters::count; ++i)
            Base::setParamNormalized(HostParameters::ids[static_cast<std::size_t>(i)],
                                     decoded.document.values[static_cast<std::size_t>(i)]);
        // These restored fields are what observePrivateBands and observePrivateRestoredTime
        // return. The count lets the editor tell a new restore from one it has already seen.
        restoredPlan_ = decoded.plan;
        restoredHasPlan_ = decoded.hasPlan;
        restoredArrangement_ = decoded.arrangement;
        restoredSettings_ = decoded.settings;
        restoredHasSettings_ = decoded.hasSettings;
        ++restoreCount_;
        return kResultOk;
    } catch (...) {
        return kResultFalse;
    }
}

// Restores the controller's own state with the same snapshot, check and commit order as the
// component mirror. It never advances restoreCount_, so it has no limit on that count.
tresult Controller::readPrivateEditorState(IBStream* stream) {
    if (destroying_) return kResultFalse;
    Lease lease(this);
    StateGuard guard(*this, StateGuard::Admission::Host);
    if (!guard.admitted()) return kResultFalse;
    if (terminated_.load() || destroying_ || !sessionReady_) return kResultFalse;
    try {
        const Values v0 = values_;
        std::uint64_t e0 = 0, c0 = 0;
        {
            std::lock_guard<std::mutex> lock(sessionMutex_);
            e0 = stateEpoch_;
            c0 = comparisonRevision_;
        }
        if (e0 == kLast) return kResultFalse;

        vask::lattissession::Read read;
        if (!vask::lattissession::read(stream, read)) return kResultFalse;
        if (!stateStillFresh(v0, e0, c0)) return kResultFalse;
        if (!endEditorEditsFresh(v0, e0, c0)) return kResultFalse;
        {
            std::lock_guard<std::mutex> lock(sessionMutex_);
            sessionRecord_ = read.data;
            ++stateEpoch_;
        }
        // A session record carries only the editor session, so the parameters keep their current
        // values.
        if (read.fromRecord) return kResultOk;
        // An earlier document carries the parameter values too.
        for (int i = 0; i < HostParameters::count; ++i)
            Base::setParamNormalized(HostParameters::ids[static_cast<std::size_t>(i)],
                                     read.document.values[static_cast<std::size_t>(i)]);
        return kResultOk;
    } catch (...) {
        return kResultFalse;
    }
}

tresult PLUGIN_API Controller::setComponentState(IBStream* stream) {
    const tresult result = readPrivateComponentMirror(stream);
    // timeTrigger_ is cleared only when the restore was applied. A refused restore leaves it as it
    // was.
    if (result == kResultOk) timeTrigger_ = false;
    return result;
}

tresult PLUGIN_API Controller::setState(IBStream* stream) {
    const tresult result = readPrivateEditorState(stream);
    if (result == kResultOk) timeTrigger_ = false;
    return result;
}

// The session record is copied under the lock, then encoded into a fixed kSize buffer and written
// outside the lock.
tresult PLUGIN_API Controller::getState(IBStream* stream) {
    vask::lattissession::Data data;
    try {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        data = sessionRecord_;
    } catch (...) {
        return kResultFalse;
    }
    if (!stream) return kResultFalse;
    std::array<std::uint8_t, vask::lattissession::Codec::kSize> bytes{};
    if (!vask::lattissession::Codec::encode(data, bytes)) return kResultFalse;
    try {
        std::size_t written = 0;
        // IBStream::write may take fewer bytes than asked, so writing repeats until the buffer is
        // done. For example, with a 64-byte record written as 40 and then 24 bytes, written goes
        // 0, 40, 64. A count below 1 or above what remains fails instead of looping forever or
        // overrunning.
        while (written < bytes.size()) {
            const auto remaining = static_cast<int32>(bytes.size() - written);
            int32 count = 0;
            if (stream->write(bytes.data() + written, remaining, &count) != kResultOk) return kResultFalse;
            if (count < 1 || count > remaining) return kResultFalse;
            written += static_cast<std::size_t>(count);
        }
    } catch (...) {
        return kResultFalse;
    }
    return kResultOk;
}

editor::RestoredBands Controller::observePrivateBands() {
    if (destroying_) return {};
    Lease lease(this);
    StateGuard guard(*this, StateGuard::Admission::Claim);
    if (!guard.admitted()) return {};
    if (terminated_.load() || destroying_ || !sessionReady_ || restoreCount_ == 0) return {};
    editor::RestoredBands bands;
    bands.settings = restoredSettings_;
    bands.restoreCount = restoreCount_;
    // Status is 2 when the restored settings have a nonzero mode, 3 when settings were present
    // with mode 0, and 1 when the state carried no settings.
    bands.status = restoredSettings_.mode != 0 ? 2 : restoredHasSettings_ ? 3 : 1;
    return bands;
}

editor::RestoredTime Controller::observePrivateRestoredTime() {
    if (destroying_) return {};
    Lease lease(this);
    StateGuard guard(*this, StateGuard::Admission::Owner);
    if (!guard.admitted()) return {};
    if (terminated_.load() || destroying_ || !sessionReady_ || restoreCount_ == 0) return {};
    // Until a first restore, this returns an empty record. After one, the leading true marks the
    // record valid, beside whether the restored state carried a plan.
    return {true, restoredHasPlan_, restoreCount_, restoredPlan_, restoredArrangement_};
}

}  // namespace lattismodule
