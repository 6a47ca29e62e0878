#pragma once
// Command line of tools/plugin-check (see tools/README.md).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vask::pluginchecker {

struct CheckOptions {
    std::vector<std::string> bundles;
    std::vector<std::string> expectations;  // lines, see facts.h
    std::vector<int> blockSizes{1, 7, 64, 512, 4096};
    std::vector<double> sampleRates{44100.0, 48000.0, 96000.0};
    double seconds = 0.25;  // audio per processing configuration
    bool process = true;
    bool state = true;
    bool editor = false;
    bool xvfb = false;
    int editorWaitMs = 1500;
    // Open, drive and close the editor this many times (the audio of
    // --editor-audio runs across all of them).
    int editorCycles = 1;
    // After each cycle's editor closed: a plain window of the editor's size
    // stands in its place for editorClosedSettleMs, then measure-cpu runs for
    // editorClosedMs (0: not at all). The host is then measured with and
    // without the editor in one process, window after window.
    int editorClosedSettleMs = 0;
    int editorClosedMs = 0;
    // The test signal runs under the open editor in real time.
    bool editorAudio = false;
    // --editor-silence: the same thread with silence and the transport stopped.
    bool editorSilence = false;
    // The host transport's tempo (BPM).
    double tempo = 120.0;
    // The size the editor must open at ("" checks nothing), and resizes of
    // the host's editor window with the size each must end at.
    std::string editorSize;
    std::vector<std::pair<std::string, std::string>> editorResizes;  // requested, expected ("WxH")
    std::string editorScript;  // actions, ';' or newline separated
    // The X server's process (the private Xvfb), whose CPU time measure-cpu
    // reports beside the host's; 0 when unknown.
    int xServerPid = 0;
    std::string outDir = ".";
    bool printValues = false;
    std::vector<std::string> expectChanged;
    std::uint32_t seed = 1;
    bool quiet = false;
    // After every bundle, with the modules still loaded: LeakSanitizer
    // (address-sanitizer builds only).
    bool leakCheck = false;
    // A component state the state check loads first; it must come back
    // whole from the instance and then round-trip into a fresh one.
    std::vector<std::uint8_t> componentState;
    std::string componentStateFile;
    // A controller state loaded with it; it must come back whole too (and
    // then round-trip with the rest of the host state).
    std::vector<std::uint8_t> controllerState;
    std::string controllerStateFile;
    // Parameters set (title or ParamID, value text) before processing.
    std::vector<std::pair<std::string, std::string>> params;
    // Every processed output sample, and the signal between samples, must
    // stay at or below this level (dBFS).
    std::optional<double> maxPeakDb;
    // The plug-in's controller state format gives an empty chunk a meaning
    // (derived from the component state): it must leave the controller as in
    // a fresh instance given the component state alone.
    bool emptyControllerStateValid = false;
};

// "WxH" with both in 1..16384.
bool parseSize(const std::string& text, int* width = nullptr, int* height = nullptr);

bool parseCheckOptions(int argc, const char* const* argv, CheckOptions& out, std::string& error, bool& help);
const char* checkUsage();

// One editor action: click X Y [BUTTON], drag X1 Y1 X2 Y2 [STEPS], wait MS,
// key KEYS, type TEXT, scroll X Y CLICKS, await NAME [MS],
// await-output-change [MS], await-region X Y W H [MS].
struct EditorAction {
    std::string verb;
    std::vector<int> numbers;
    std::string text;
};
bool parseEditorScript(const std::string& script, std::vector<EditorAction>& actions, std::string& error);

}  // namespace vask::pluginchecker
