#pragma once
// The Time workspace's record and everything pure about it: the draft plan
// the user edits (a slice map over the captured beat), the queries that
// decide which actions are enabled and which texts show, the edits, the
// layout and hit tests, the slice menu and the drawing. Nothing here talks
// to the controller: the view (lattis/editor/time_workspace.cpp) fills the
// record from the controller's Time records and sends what the user
// prepares. Geometry is in logical units of the 1120 x 776 design.
//
// The controller's Time record (lattis_fixed_control::Packet) names its
// words after the exchange: `sequence` is the request number, `revision`
// the processor's plan revision, `planRevision` the revision of the
// prepared or running bank (0 none), `processingEpoch` the processor's
// clock value (bit 0 set while it runs), `installState` 1 when no plan is
// installed, `arrangementRevision` the stage count. In the plan, `onTrigger`
// marks an edited plan (it waits for a trigger) and `offset` is the slot.
#include <array>
#include <cstdint>

#include "lattis/editor/shared_canvas.h"
#include "lattis/messages/time_records.h"
#include "lattis/processor/time/time_plan.h"
#include "lattis/render/palette.h"
#include "lattis/render/rect.h"

namespace vask::timeprepare {

using Plan = lattis_new_time::Plan;
using Record = lattis_fixed_control::Packet;
using Trigger = lattis_fixed_trigger::Packet;
using lattisrender::Rect;

// Action codes: buttons, hit results, focus targets.
namespace action {
inline constexpr int none = -99;
inline constexpr int close = -2;
inline constexpr int open = -1;
inline constexpr int reread = 0;
inline constexpr int prepare = 1;
inline constexpr int timeOnOff = 2;
inline constexpr int direction = 3;
inline constexpr int duplicate = 4;
inline constexpr int landing = 5;
inline constexpr int startMinus = 6;
inline constexpr int startPlus = 7;
inline constexpr int output = 8;
inline constexpr int mapToggle = 10;
inline constexpr int map = 11;
inline constexpr int tempo = 12;
inline constexpr int arrangement = 13;
inline constexpr int options = 14;
inline constexpr int back = 15;
inline constexpr int preview = 16;
}  // namespace action

// The captured length in samples of a plan (0 when its rate, tempo or beats
// are not allowed).
std::uint64_t bankLength(const Plan& plan) noexcept;

struct State {
    bool open = false;
    bool optionsOpen = false;
    bool focusVisible = false;
    bool working = false;
    bool connecting = false;
    bool setupNeeded = false;
    bool draftEdited = false;
    bool hasDraft = false;
    std::uint64_t activatedRevision = 0;
    bool triggerReadWanted = false;
    bool triggerPending = false;
    bool triggerUnavailable = false;
    Trigger trigger{};
    std::uint64_t restoreSeen = 0;
    std::uint64_t restoreAcknowledged = 0;
    bool restoreConflict = false;
    int focus = -1;
    int latchedKey = 0;
    int selected = 0;
    Record record{};
    Plan draft{};
    double seenSampleRate = 0;
    std::uint64_t minSpan = 0;
    bool dawTrigger = false;
    bool arrangementDirty = false;
    bool stagingSent = false;
    bool savedForActivation = false;
    bool saveNotConfirmed = false;
    int previewPhase = 0;  // 0 none, 1 requested, 2 queued, 3 processed, 4 did not run, 5 not confirmed

    // ---- queries ----
    bool editable() const noexcept;
    bool hasMap() const noexcept;
    // Sum of the used slices' lengths of a valid mapped draft, else 0.
    std::uint64_t total() const noexcept;
    // The output axis in samples: 0 without a draft or a bank, else the
    // largest of the bank, the total rounded up to whole banks and minSpan.
    std::uint64_t outputSpan() const noexcept;
    float outputX(double t) const noexcept;
    bool canPreview() const noexcept;
    bool canPrepare() const noexcept;
    // canPrepare as a plain prepare of a plan not yet running.
    bool plainPrepareAvailable() const noexcept;
    bool offersCheckSetup() const noexcept;
    int emptyAction() const noexcept;
    bool enabled(int code) const noexcept;
    // The primary button's code: 2 "Enable Time", 0 "Check setup", else 1.
    int primaryCode() const noexcept;
    // Next Tab target; -2 when the focus leaves the workspace.
    int nextFocus(bool backward) const noexcept;

    // ---- edits (each needs editable() and keeps the draft unless the
    // edited copy is a valid plan; a change sets draftEdited) ----
    void change(int code) noexcept;
    void toggleMap() noexcept;
    void moveStart(std::int64_t delta) noexcept;
    void stepTempo(int delta) noexcept;
    bool resizeSelected(std::int64_t delta) noexcept;
    bool deleteSelected() noexcept;
    bool selectAt(float x) noexcept;

private:
    // Replaces the draft by `edited` when it is valid; true when it did.
    bool adopt(const Plan& edited) noexcept;
};

// Status text of the "Time controls" panel and its prepare label.
struct PanelTexts {
    const char* status = "";
    const char* prepareLabel = "Prepare";
};
PanelTexts panelTexts(const State& s) noexcept;

// ---- comparisons ----
bool sameSlicePlan(const Plan& a, const Plan& b) noexcept;
bool sameSliceAuthority(const State& a, const State& b) noexcept;
bool sameDragAuthority(const State& a, const State& b) noexcept;

// ---- layout ----
inline constexpr Rect mapGraph{0, 132, 1120, 490};
inline constexpr Rect middle = mapGraph;
// The output axis's label, right of the column where the first slice's
// start handle sits (0..44) when the slice reads the bank from its start.
inline constexpr Rect outputTimeLabel{56, 576, 280, 42};
inline constexpr Rect emptyPrompt{112, 354, 936, 42};
inline constexpr Rect emptyActionButton{422, 408, 276, 64};
inline constexpr Rect optionsArea{576, 70, 544, 510};
inline constexpr Rect optionsToggle{1032, 81, 74, 46};
inline constexpr Rect previewButton{590, 138, 250, 48};
inline constexpr Rect prepare{856, 138, 250, 48};
inline constexpr Rect landing{590, 194, 250, 48};
inline constexpr Rect mapToggle{590, 250, 250, 48};
inline constexpr Rect arrangementToggle{856, 250, 250, 48};
inline constexpr Rect tempoMinus{590, 472, 54, 48};
inline constexpr Rect tempoLabel{644, 472, 408, 48};
inline constexpr Rect tempoPlus{1052, 472, 54, 48};
inline constexpr Rect tempoControl{590, 472, 516, 48};
inline constexpr Rect back{590, 526, 250, 46};
inline constexpr Rect timeOnOffButton{856, 194, 250, 48};
inline constexpr Rect rereadButton{590, 306, 250, 48};
inline constexpr Rect duplicateButton{856, 306, 250, 48};
inline constexpr Rect directionButton{590, 362, 250, 48};
inline constexpr Rect startMinusButton{590, 418, 120, 46};
inline constexpr Rect startPlusButton{720, 418, 120, 46};
inline constexpr Rect outputButton{856, 418, 250, 46};

constexpr bool contains(const Rect& r, float x, float y) noexcept {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// The two drag handles of the selected slice and the points on the slice
// line they belong to.
struct SliceHandles {
    bool valid = false;
    Rect start{};
    Rect end{};
    float startX = 0, startY = 0, endX = 0, endY = 0;
};
SliceHandles sliceHandles(const State& s) noexcept;
// 0 the start handle, 1 the end handle, -1 none.
int sliceHandleAt(const State& s, float x, float y) noexcept;
// The action code under a point (-99 none).
int hitAction(const State& s, float x, float y) noexcept;
// y of a source sample of a bank (bank length above 1).
float sourceY(double sample, std::uint64_t bank) noexcept;

// The small menu of the selected slice.
struct SliceMenu {
    bool open = false;
    Rect area{};
    int keyRow = -1;
    int hoverRow = -1;
    State state{};

    static constexpr std::array<std::int64_t, 4> steps{-1, 1, -64, 64};
    static constexpr std::array<const char*, 5> labels{"Shorten 1 sample", "Lengthen 1 sample", "Shorten 64 samples",
                                                       "Lengthen 64 samples", "Delete slice"};
    static constexpr float titleHeight = 32;
    static constexpr float rowHeight = 44;
    bool enabled(int row) const noexcept;
    // The row (0..4) under a point, -1 none.
    int rowAt(float x, float y) const noexcept;
};

// ---- drawing ----
void render(lattiseditor::SharedGdiCanvas& canvas, const State& s, const appearance::Palette& palette, bool limitHit);
void renderSliceMenu(lattiseditor::SharedGdiCanvas& canvas, const SliceMenu& menu, const appearance::Palette& palette);

}  // namespace vask::timeprepare

namespace vask::timeslicegesture {

struct LogicalPoint {
    double x = 0, y = 0;
};

// 0 moves the source start (dragged vertically), 1 trims the length
// (dragged horizontally).
enum class Axis : int { start = 0, length = 1 };

// A running slice drag: the plan it began from, the plan it has made.
struct Drag {
    lattis_new_time::Plan origin{};
    lattis_new_time::Plan current{};
    std::int64_t index = 0;
    std::uint64_t bankLength = 0;
    std::uint64_t total = 0;
    LogicalPoint pressPoint{};
    LogicalPoint extent{1120, 490};
    std::uint64_t span = 0;
    Axis axis = Axis::start;
    bool active = false;
    bool changed = false;

    // Moves to a logical point: 0 nothing (no drag, or a coordinate not
    // finite), 1 applied, 2 clamped or refused.
    int move(LogicalPoint point) noexcept;
};

}  // namespace vask::timeslicegesture
