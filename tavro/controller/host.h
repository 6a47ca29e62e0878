#pragma once
// tavro::ui::Host: the one way the TAVRO editor window reaches the plug-in.
// The edit controller implements it; the view hands the editor a pointer to
// it when it attaches. Every call comes on the host's UI thread.
//
// The editor calls the operations by position: their order below is binding
// (slot 0 is the destructor, then one operation per slot, 48 in all). Add
// nothing in between and change no signature without the editor.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tavro/processor/session/session_registry.h"

namespace tavro::ui {

using ParamID = std::uint32_t;
// A wide text the editor passes: a pointer and a length in UTF-16 units.
using WideView = std::u16string_view;

// The controller's copy of the newest telemetry and status, NaN and -1 for
// values that are not available. Defined with the controller's telemetry.
struct TelemetrySnapshot;

// Reference comparison settings of the A/B mixer.
struct MonitorSettings {
    std::uint8_t comparison = 0;   // comparison on when not 0
    std::uint8_t listenB = 0;      // listen to B when not 0
    std::int32_t bSource = 0;      // 0: latency-aligned unprocessed input, 1: the loaded reference track
    std::uint8_t fourthSwitch = 0; // the mixer's fourth switch when not 0
};

struct MidiAssignment {
    std::int32_t channel = 0;
    std::int32_t controller = 0;
    bool found = false;
};

struct MidiLearnStatus {
    enum State : std::int32_t {
        kIdle = 0,
        kLearning = 1,
        kLearned = 2,
        kTimedOut = 3,
        kHostRefused = 4,  // the host refused the new map
        kCleared = 5,      // an assignment was forgotten
    };
    std::int32_t state = kIdle;
    ParamID parameter = 0;
    std::int32_t channel = 0;
    std::int32_t controller = 0;
};

// One rack strip entry, in processing order.
struct RackEntry {
    std::int32_t nodeId = 0;
    std::uint32_t enableId = 0;  // enable parameter of the node's stage kind
    std::uint8_t active = 0;     // switched on (not bypassed)
    std::uint8_t pending = 0;    // a rack change sent to the processor waits for the host
    std::uint8_t stalled = 0;    // that change still waits after the restart requests
};

struct RackEntriesResult {
    std::size_t count = 0;  // entries in the rack, also beyond the capacity given
    bool ok = false;        // false: no processor connection, nothing written
};

// One band written by applyEqBands: normalized values of slots 0..22
// ("Enable" must be exactly 1).
struct EqBandRecord {
    std::int32_t band = 0;
    std::array<double, 23> values{};
};

// Which EQ a preset command acts on and the counters that tell a stale
// command from a current one.
struct EqPresetContext {
    std::int32_t node = 0;  // 0: the selection is no EQ
    std::uint64_t stateGeneration = 0;
    std::uint64_t historySerial = 0;
};

// Key of an instance in the process's session registry; 0 = none.
using SessionKey = std::uint64_t;
using SessionInstance = native::SessionInstance;
using SessionComparison = native::SessionComparison;

// setAnalyzerSources: no page or pass shows the chain spectra.
inline constexpr std::uint32_t kAnalyzerWithoutChainSpectra = 8;

class Host {
public:
    Host() = default;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // ---- slot 0 -----------------------------------------------------------------
    // The editor never deletes through this interface: the controller is
    // reference-counted.
protected:
    virtual ~Host() = default;

public:
    // ---- Parameters and gestures (slots 1-5) -------------------------------------
    virtual bool hasParameter(ParamID id) = 0;
    // Normalized value as seen for the selected rack node; 0 for no parameter.
    virtual double parameterValue(ParamID id) = 0;
    virtual void beginEdit(ParamID id) = 0;
    virtual void performEdit(ParamID id, double normalized) = 0;
    virtual void endEdit(ParamID id) = 0;

    // ---- EQ bands (slots 6-7) ----------------------------------------------------
    virtual bool isEqBandFree(std::int32_t band) = 0;
    virtual bool addEqBand(std::int32_t band, double frequency, double gain) = 0;

    // ---- Telemetry, meters, noise, monitoring, reference (slots 8-15) ------------
    // Writes the whole of `out` (a blank snapshot when there is nothing to
    // show): the editor reads into the same record every tick without
    // blanking it first.
    virtual void readTelemetry(TelemetrySnapshot& out) = 0;
    virtual bool resetLoudness() = 0;
    virtual bool learnNoise(std::int32_t action) = 0;
    virtual bool setMonitoring(MonitorSettings settings) = 0;
    virtual bool loadReference(WideView path) = 0;
    virtual bool controlReference(std::uint32_t action, double seconds) = 0;
    virtual bool computeStageCurve(const double frequencies[256], float response[512]) = 0;
    // Bits 0..2 as the EQ page's analyzer asks; bit 3
    // (kAnalyzerWithoutChainSpectra): nothing shown needs the chain's input
    // and output spectra, so the processor leaves them out of its frames.
    virtual void setAnalyzerSources(std::uint32_t mask) = 0;

    // ---- MIDI learn (slots 16-21) ------------------------------------------------
    virtual bool canLearnMidi(ParamID id) = 0;
    virtual MidiAssignment midiAssignment(ParamID id) = 0;
    virtual bool beginMidiLearn(ParamID id) = 0;
    virtual void cancelMidiLearn() = 0;
    virtual bool forgetMidiAssignment(ParamID id) = 0;
    virtual MidiLearnStatus midiLearnStatus() = 0;

    // ---- Band audition (slot 22); -1 stops ----------------------------------------
    virtual bool auditionEqBand(std::int32_t band) = 0;

    // ---- Rack (slots 23-30); stage kinds named by their enable id -----------------
    virtual bool isStageInRack(ParamID enableId) = 0;
    virtual void setStageInRack(ParamID enableId, bool inRack) = 0;
    virtual RackEntriesResult rackEntries(RackEntry* entries, std::size_t capacity) = 0;
    // New node id, 0 when refused.
    virtual std::int32_t addRackStage(ParamID enableId) = 0;
    // before 0: to the end.
    virtual bool moveRackStage(std::int32_t node, std::int32_t before) = 0;
    virtual bool setRackStageActive(std::int32_t node, bool active) = 0;
    virtual bool removeRackStage(std::int32_t node) = 0;
    // node 0: no selection.
    virtual bool selectRackStage(std::int32_t node) = 0;

    // ---- A/B compare (slots 31-32) ----------------------------------------------
    // 0 = A, 1 = B, -1 = the selection is no EQ.
    virtual std::int32_t eqCompareSlot() = 0;
    virtual bool selectEqCompareSlot(std::int32_t slot) = 0;

    // ---- slot 33 ------------------------------------------------------------------
    // Edits can reach the host.
    virtual bool hasComponentHandler() = 0;

    // ---- slot 34 ------------------------------------------------------------------
    virtual bool applyEqBands(const EqBandRecord* records, std::size_t count) = 0;

    // ---- Group edits (slots 35-36); endEditGroup exactly when begin returned true --
    virtual bool beginEditGroup() = 0;
    virtual void endEditGroup() = 0;

    // ---- EQ history and presets (slots 37-41) -------------------------------------
    virtual bool canStepEqHistory(bool redo) = 0;
    virtual bool stepEqHistory(bool redo) = 0;
    virtual EqPresetContext eqPresetContext() = 0;
    virtual bool saveEqPreset(EqPresetContext context, WideView path) = 0;
    virtual bool loadEqPreset(EqPresetContext context, WideView path) = 0;

    // ---- Session browser (slots 42-46) ---------------------------------------------
    virtual bool isSessionBrowserAvailable() = 0;
    // 0 before the first telemetry frame.
    virtual SessionKey sessionKey() = 0;
    virtual std::vector<SessionInstance> sessionInstances(SessionKey key) = 0;
    virtual SessionComparison compareWithInstance(SessionKey other) = 0;
    virtual bool setSessionAlias(SessionKey key, WideView alias) = 0;

    // ---- slot 47 ------------------------------------------------------------------
    // A counter that advances after every change of what parameterValue or
    // isEqBandFree can answer (from the host, the editor, a state load, a rack
    // or band edit). Read before the values it guards; equal readings mean
    // nothing changed between them. 0: not kept, every value must be read.
    virtual std::uint64_t parameterRevision() { return 0; }
};

}  // namespace tavro::ui
