#pragma once
// A Delegate whose display data the test sets: parameter values, what each
// poll returns and copies, the telemetry route and the block meter. It
// counts the calls the refresh makes, records the edit gestures (a change
// writes its value, as a controller does) and can run a hook inside a poll
// (a host that re-enters the view). Every other slot answers its empty form.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lattis/controller/delegate.h"
#include "lattis/processor/parameters.h"

namespace lattis_editor_test {

namespace editor = vask::lattiseditor;

class FakeDelegate final : public editor::Delegate {
public:
    FakeDelegate() : values(vask::lattislab::Parameters::defaults()) {}
    ~FakeDelegate() override = default;

    // What the polls hand out.
    editor::ParameterValues values;
    bool scopeAnswer = false;
    vask::foundation::ScopeSnapshot scope{};
    float scopeRate = 48000.0f;
    bool historyAnswer = false;
    vask::foundation::ScopeSnapshot history{};
    bool syncAnswer = false;
    vask::lattiswave::Snapshot sync{};
    bool kickAnswer = false;
    vask::lattiskick::Snapshot kick{};
    editor::PrivateTelemetryRoute route{};
    editor::PrivateBlockMeter meter{};
    std::function<void()> insidePoll;

    // Edit gestures, in order; `acceptBegin` false refuses every begin.
    struct Edit {
        char kind = 'b';  // 'b' begin, 'c' change, 'e' end
        int index = 0;
        float value = 0;
        bool operator==(const Edit&) const = default;
    };
    std::vector<Edit> edits;
    bool acceptBegin = true;
    std::function<void(int)> onBegin;

    // The Time slots: what they answer (every request refused unless set).
    // A request that is sent replaces the Time record by `timeAnswer`.
    editor::RestoredTime restoredTime{};
    // The bands observation (status 0: none held, which the actual cut
    // read-out shows as "No data"; 1: full band).
    editor::RestoredBands bands{};
    lattis_fixed_control::Packet timeRecord{};
    lattis_fixed_control::Packet timeAnswer{};
    bool timeRefreshOk = false, timeAdvanceOk = true, timePrepareOk = false, timeStageOk = false;
    bool previewBeginOk = false, previewSendOk = false;
    std::optional<lattis_edited_preview::Packet> previewReceipt;
    std::optional<lattis_edited_preview::Completion> previewCompletion;
    int completionReads = 0;
    bool timeSent(bool ok) {
        if (ok) timeRecord = timeAnswer;
        return ok;
    }

    // What the refresh did.
    int polls = 0, historyPolls = 0, syncPolls = 0, kickPolls = 0;
    int lastHistorySpan = 0;
    int retains = 0, relinquishes = 0;

    // A scope of `count` points whose newest has point number `newest`.
    static vask::foundation::ScopeSnapshot scopeOf(std::uint32_t count, std::uint64_t newest, float gain = 0.5f) {
        vask::foundation::ScopeSnapshot s{};
        s.count = count;
        for (std::uint32_t i = 0; i < count && i < vask::foundation::ScopeSnapshot::kMaxPoints; ++i) {
            auto& p = s.points[i];
            p.point = newest - (count - 1 - i);
            p.inputMin = -0.5f;
            p.inputMax = 0.5f;
            p.outputMin = -0.25f;
            p.outputMax = 0.25f;
            p.gainMin = gain;
            p.gainMax = 1.0f;
        }
        return s;
    }
    // A route of a running full-band processor (it answers with scope data).
    static editor::PrivateTelemetryRoute liveRoute(std::uint64_t session = 7) {
        return {true, session, 3, true, 0, true};
    }

    lattis_midi_control::Packet observePrivateMidiKick() override { return {}; }
    bool refreshPrivateMidiKick() override { return false; }
    bool advancePrivateMidiKick() override { return true; }
    bool configurePrivateMidiKick(lattis_midi_control::Packet, bool, int) override { return false; }
    editor::RestoredTime observePrivateRestoredTime() override { return restoredTime; }
    lattis_fixed_trigger::Packet observePrivateFixedTrigger() override { return {}; }
    bool readPrivateFixedTrigger() override { return false; }
    bool submitPrivateFixedTrigger(lattis_fixed_trigger::Packet) override { return false; }
    lattis_fixed_control::Packet observePrivateFixedTime() override { return timeRecord; }
    bool refreshPrivateFixedTime() override { return timeSent(timeRefreshOk); }
    bool advancePrivateFixedTime() override { return timeAdvanceOk; }
    bool preparePrivateFixedTime(lattis_fixed_control::Packet, lattis_new_time::Plan) override {
        return timeSent(timePrepareOk);
    }
    bool beginEditedTimePreview(std::uint64_t, std::uint64_t) override { return previewBeginOk; }
    bool abandonEditedTimePreview(std::uint64_t, std::uint64_t, bool) override { return false; }
    bool sendEditedTimePreview(std::uint64_t, std::uint64_t, lattis_fixed_control::Packet, lattis_new_time::Plan) override {
        return previewSendOk;
    }
    std::optional<lattis_edited_preview::Packet> editedTimePreviewReceipt() override { return previewReceipt; }
    bool readEditedTimePreviewCompletion(std::uint64_t, std::uint64_t) override {
        ++completionReads;
        return true;
    }
    std::optional<lattis_edited_preview::Completion> editedTimePreviewCompletion() override { return previewCompletion; }
    bool stagePrivateArrangement(lattis_fixed_control::Packet, lattis_new_time::Plan, bool) override {
        return timeSent(timeStageOk);
    }
    void retain() override { ++retains; }
    void relinquish() override { ++relinquishes; }
    editor::ParameterValues parameters() const override { return values; }
    bool begin(int index) override {
        edits.push_back({'b', index, 0});
        if (onBegin) onBegin(index);
        return acceptBegin;
    }
    bool change(int index, float normalized) override {
        edits.push_back({'c', index, normalized});
        values[static_cast<std::size_t>(index)] = normalized;
        return true;
    }
    void end(int index) override { edits.push_back({'e', index, 0}); }
    bool poll(vask::foundation::ScopeSnapshot& s, float& rate) override {
        ++polls;
        if (insidePoll) insidePoll();
        if (!scopeAnswer) return false;
        s = scope;
        rate = scopeRate;
        return true;
    }
    bool connected() const override { return true; }
    bool pollSync(vask::lattiswave::Snapshot& w) override {
        ++syncPolls;
        if (!syncAnswer) return false;
        w = sync;
        return true;
    }
    bool pollHistory(vask::foundation::ScopeSnapshot& h, float& rate, int spanMs) override {
        ++historyPolls;
        lastHistorySpan = spanMs;
        if (!historyAnswer) return false;
        h = history;
        rate = scopeRate;
        return true;
    }
    editor::RestoredBands observePrivateBands() override { return bands; }
    editor::PrivateTelemetryRoute observePrivateTelemetryRoute() override { return route; }
    editor::PrivateBlockMeter observePrivateBlockMeter() override { return meter; }
    editor::ActiveDepthState observePrivateActiveDepth() override { return {}; }
    bool readPrivateActiveDepth(int) override { return false; }
    bool submitPrivateActiveDepth(lattis_active_depth::Packet, float) override { return false; }
    editor::BandEditStatus observePrivateBandEdit() override { return {}; }
    bool advancePrivateBandEdit() override { return false; }
    bool refreshPrivateBandEdit() override { return false; }
    bool requestPrivateSyncCurveEdit(lattis_snapshot::Header, int, lattis_private::CurveEdit, int, float) override {
        return false;
    }
    bool requestPrivateSyncNodeMove(lattis_snapshot::Header, int, int, float, float) override { return false; }
    bool requestPrivateSyncNodeCut(lattis_snapshot::Header, int, int, float) override { return false; }
    bool requestPrivateStagedSyncCurve(lattis_snapshot::Header, int, lattis_private::StagedCurveEdit, int, float,
                                       float) override {
        return false;
    }
    bool requestPrivateReturnFullBand(lattis_snapshot::Header, bool) override { return false; }
    bool requestPrivateBandSetup(lattis_snapshot::Header) override { return false; }
    bool requestPrivateNextSyncActivation(lattis_snapshot::Header, bool) override { return false; }
    bool requestPrivateSyncBandDepth(lattis_snapshot::Header, int, float) override { return false; }
    bool captureOffsetContext(editor::OffsetEditContext&) override { return false; }
    editor::OffsetEditResult commitOffset(editor::OffsetEditContext, float, void*, editor::Liveness) override { return {}; }
    bool pollKick(vask::lattiskick::Snapshot& w) override {
        ++kickPolls;
        if (!kickAnswer) return false;
        w = kick;
        return true;
    }
    // The host's parameter menu: what it answers, and what it was asked.
    vask::foundation::hostmenu::Result hostMenu{false, -1};
    int hostMenuParameter = -1;
    std::vector<std::string> hostMenuTitles;
    vask::foundation::hostmenu::Result showHostParameterMenu(int index, Steinberg::IPlugView*, int, int,
                                                             const vask::foundation::hostmenu::Entry* entries, int count,
                                                             void*, editor::Liveness) override {
        hostMenuParameter = index;
        hostMenuTitles.clear();
        for (int i = 0; i < count; ++i) hostMenuTitles.push_back(entries[i].title);
        return hostMenu;
    }
};

}  // namespace lattis_editor_test
