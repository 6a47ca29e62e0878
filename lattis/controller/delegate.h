#pragma once
// The interface through which the LATTIS editor reaches its controller,
// and the records it passes. The editor calls every operation on the
// host's UI thread through the virtual table; the controller implements it
// (lattismodule::Controller). The slot order is fixed (it is the order of
// declaration below, destructor included).
//
// A feature that is not available (not connected, not built into this
// controller) answers false, an empty optional or the record's empty form.
#include <array>
#include <cstdint>
#include <optional>

#include "foundation/host_menu.h"
#include "foundation/scope_snapshot.h"
#include "lattis/messages/active_depth_record.h"
#include "lattis/messages/midi_source_record.h"
#include "lattis/messages/settings_records.h"
#include "lattis/messages/time_records.h"
#include "lattis/processor/engine/kick_wave.h"
#include "lattis/processor/engine/sync_wave.h"
#include "lattis/processor/private/curve_edits.h"
#include "lattis/processor/private/settings.h"
#include "lattis/processor/time/time_plan.h"
#include "pluginterfaces/gui/iplugview.h"

namespace vask::lattiseditor {

using ParameterValues = std::array<float, 59>;

// A non-throwing function of the caller's context pointer: whether the
// caller (the editor window that asked) is still alive and wants the answer.
using Liveness = bool (*)(void* context);

// The state a typed Sync Offset value was entered against.
struct OffsetEditContext {
    ParameterValues values{};
    std::uint64_t stateEpoch = 0;
    bool comparisonSlot = false;
    std::uint64_t comparisonRevision = 0;
};

struct OffsetEditResult {
    bool committed = false;  // the value was stored
    bool sent = false;       // the host's performEdit was called
    bool faulted = false;    // a host call threw
};

// The private settings of the last mirrored component state. status 0:
// nothing to report; 1 full band without a settings layer; 2 bands; 3 full
// band with a settings layer.
struct RestoredBands {
    std::int32_t status = 0;
    lattis_private::Settings settings{};
    std::uint64_t restoreCount = 0;
};

// The Time plan of the last mirrored component state.
struct RestoredTime {
    bool valid = false;
    bool hasPlan = false;
    std::uint64_t restoreCount = 0;
    lattis_new_time::Plan plan{};
    bool arrangement = false;
};

// What the editor learns about the processor that answered last.
struct PrivateTelemetryRoute {
    bool valid = false;
    std::uint64_t processorSession = 0;
    std::uint64_t processorGeneration = 0;
    bool active = false;
    std::uint64_t runtimeMode = 0;
    bool live = false;
};

// The decoded block meter of the private runtime.
struct PrivateBlockMeter {
    bool valid = false;
    PrivateTelemetryRoute route{};
    std::uint64_t totalSamples = 0;
    float sampleRate = 0.0f;
    std::int32_t blockSize = 0;
    std::int32_t channels = 0;
    std::array<float, 2> inputPeaks{};
    std::array<float, 2> outputPeaks{};
    bool inputMeasured = false;
    bool outputMeasured = false;
    std::int32_t nonFiniteMask = 0;
};

// The processor's settings as last read. state 0 none, 1 requested,
// 2 received and replaceable, 3 received and not replaceable.
struct PrivateSettingsSnapshot {
    std::int32_t state = 0;
    lattis_snapshot::Header header{};
    lattis_private::Settings settings{};
};

struct BandEditStatus {
    std::int32_t stage = 0;
    PrivateSettingsSnapshot snapshot{};
    std::uint64_t status = 0;
    std::uint64_t revision = 0;
    bool curveEditable = false;
    bool canStage = false;
    bool canUnstage = false;
    bool canReturnFullBand = false;
    bool canCancelFullBand = false;
    bool stagedEditable = false;
};

struct ActiveDepthState {
    lattis_active_depth::Packet packet{};
    bool replied = false;  // the packet is the processor's reply, not the pending request
};

class Delegate {
public:
    // 0..3: KICK MIDI source
    virtual lattis_midi_control::Packet observePrivateMidiKick() = 0;
    virtual bool refreshPrivateMidiKick() = 0;
    virtual bool advancePrivateMidiKick() = 0;
    virtual bool configurePrivateMidiKick(lattis_midi_control::Packet cached, bool enabled, int channel) = 0;
    // 4: Time plan of the last component state
    virtual RestoredTime observePrivateRestoredTime() = 0;
    // 5..11: Time trigger and Time control
    virtual lattis_fixed_trigger::Packet observePrivateFixedTrigger() = 0;
    virtual bool readPrivateFixedTrigger() = 0;
    virtual bool submitPrivateFixedTrigger(lattis_fixed_trigger::Packet packet) = 0;
    virtual lattis_fixed_control::Packet observePrivateFixedTime() = 0;
    virtual bool refreshPrivateFixedTime() = 0;
    virtual bool advancePrivateFixedTime() = 0;
    virtual bool preparePrivateFixedTime(lattis_fixed_control::Packet packet, lattis_new_time::Plan plan) = 0;
    // 12..17: edited previews
    virtual bool beginEditedTimePreview(std::uint64_t owner, std::uint64_t token) = 0;
    virtual bool abandonEditedTimePreview(std::uint64_t owner, std::uint64_t token, bool flag) = 0;
    virtual bool sendEditedTimePreview(std::uint64_t owner, std::uint64_t token, lattis_fixed_control::Packet packet,
                                       lattis_new_time::Plan plan) = 0;
    virtual std::optional<lattis_edited_preview::Packet> editedTimePreviewReceipt() = 0;
    virtual bool readEditedTimePreviewCompletion(std::uint64_t owner, std::uint64_t token) = 0;
    virtual std::optional<lattis_edited_preview::Completion> editedTimePreviewCompletion() = 0;
    // 18: staged arrangement
    virtual bool stagePrivateArrangement(lattis_fixed_control::Packet packet, lattis_new_time::Plan plan,
                                         bool secondKind) = 0;

protected:
    // 19, 20: the object is released through relinquish(), never deleted
    // through this interface.
    virtual ~Delegate() = default;

public:
    // 21..26: lifetime, values and edit gestures
    virtual void retain() = 0;
    virtual void relinquish() = 0;
    virtual ParameterValues parameters() const = 0;
    virtual bool begin(int index) = 0;
    virtual bool change(int index, float normalized) = 0;
    virtual void end(int index) = 0;
    // 27..30: displays
    virtual bool poll(vask::foundation::ScopeSnapshot& scope, float& sampleRate) = 0;
    virtual bool connected() const = 0;
    virtual bool pollSync(vask::lattiswave::Snapshot& wave) = 0;
    virtual bool pollHistory(vask::foundation::ScopeSnapshot& history, float& sampleRate, int spanMs) = 0;
    // 31..33: private settings of the last state, telemetry route and meter
    virtual RestoredBands observePrivateBands() = 0;
    virtual PrivateTelemetryRoute observePrivateTelemetryRoute() = 0;
    virtual PrivateBlockMeter observePrivateBlockMeter() = 0;
    // 34..36: active depth of the running SYNC bands
    virtual ActiveDepthState observePrivateActiveDepth() = 0;
    virtual bool readPrivateActiveDepth(int band) = 0;
    virtual bool submitPrivateActiveDepth(lattis_active_depth::Packet packet, float depth) = 0;
    // 37..47: band edits against the confirmed settings snapshot
    virtual BandEditStatus observePrivateBandEdit() = 0;
    virtual bool advancePrivateBandEdit() = 0;
    virtual bool refreshPrivateBandEdit() = 0;
    virtual bool requestPrivateSyncCurveEdit(lattis_snapshot::Header header, int band, lattis_private::CurveEdit edit,
                                             int point, float time) = 0;
    virtual bool requestPrivateSyncNodeMove(lattis_snapshot::Header header, int band, int point, float time,
                                            float cut) = 0;
    virtual bool requestPrivateSyncNodeCut(lattis_snapshot::Header header, int band, int point, float cut) = 0;
    virtual bool requestPrivateStagedSyncCurve(lattis_snapshot::Header header, int band,
                                               lattis_private::StagedCurveEdit edit, int point, float time,
                                               float cut) = 0;
    virtual bool requestPrivateReturnFullBand(lattis_snapshot::Header header, bool cancel) = 0;
    virtual bool requestPrivateBandSetup(lattis_snapshot::Header header) = 0;
    virtual bool requestPrivateNextSyncActivation(lattis_snapshot::Header header, bool toBands) = 0;
    virtual bool requestPrivateSyncBandDepth(lattis_snapshot::Header header, int band, float depth) = 0;
    // 48, 49: typed Sync Offset entry
    virtual bool captureOffsetContext(OffsetEditContext& context) = 0;
    virtual OffsetEditResult commitOffset(OffsetEditContext context, float normalized, void* caller,
                                          Liveness alive) = 0;
    // 50: kick wave
    virtual bool pollKick(vask::lattiskick::Snapshot& wave) = 0;
    // 51: the host's context menu of a parameter with entries of the editor's own
    virtual vask::foundation::hostmenu::Result showHostParameterMenu(int index, Steinberg::IPlugView* view, int x, int y,
                                                                     const vask::foundation::hostmenu::Entry* entries,
                                                                     int count, void* caller, Liveness alive) = 0;
};

}  // namespace vask::lattiseditor
