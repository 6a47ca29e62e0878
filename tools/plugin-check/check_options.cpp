/*
 * Parses the plugin-check command line into CheckOptions and checks the editor-action script.
 * parseCheckOptions walks argv once: flags set fields, valued options take the next argument
 * through tools::takeValue, numbers go through parseList with a range, and file options read and
 * check their files at once. After the loop it requires a bundle, parses the final editorScript
 * again, and refuses editor-only settings without --editor. --editor-script and --editor-actions
 * both overwrite editorScript, so the last one given wins. parseEditorScript turns ';' or newline
 * separated lines into EditorAction records (verb, integer numbers, free text).
 */
#include "check_options.h"

#include <cstdlib>
#include <sstream>

#include "facts.h"
#include "tools/options/input_file.h"
#include "tools/options/option_text.h"

namespace vask::pluginchecker {

namespace {

// Splits at commas, checks each item with tools::parseNumber and the range [min, max], then casts
// it to T, so an int list truncates: "64.9" becomes 64. Any bad item fails the whole list, and so
// does a list with no items. A trailing comma adds nothing, because getline yields no final empty
// item.
template <typename T>
bool parseList(const std::string& text, std::vector<T>& out, double min, double max) {
    // A repeated option replaces the earlier list, and the CheckOptions defaults too, rather than
    // adding to them.
    out.clear();
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, ',')) {
        double v = 0;
        if (!tools::parseNumber(item, v) || v < min || v > max) return false;
        out.push_back(static_cast<T>(v));
    }
    return !out.empty();
}

// A text file named on the command line (an editor script), refused with
// its name and the cause (missing, a folder, empty, over 1 MB).
bool readTextFile(const std::string& path, const std::string& what, std::string& out, std::string& error) {
    std::vector<std::uint8_t> bytes;
    // The size cap passed here is 1 << 20 bytes; the bytes are then copied unchanged into the
    // string.
    if (!tools::readInputFile(path, what, std::size_t{1} << 20, bytes, error)) return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace

const char* checkUsage() {
    // The defaults shown in parentheses are the CheckOptions initializers (block sizes, rates,
    // seconds, tempo, editor wait, seed, out-dir); keep the two in step.
    return R"(usage: plugin-check [options] BUNDLE.vst3...
Loads each bundle through JUCE's VST3 hosting and checks it: classes, buses and
parameters (printed), processing at every block size and sample rate with finite
output, a state round trip into a fresh instance, and empty, random and truncated
states that must leave the previous state in place.
  --expect LINE            assert a fact (repeatable), e.g. params=59, classes=2,
                           class=0;Audio Module Class;NAME;SUBCATS;VENDOR;VERSION;SDK,
                           bus=in;audio;1;Kick Key;2;aux, param=3;Depth;dB;0;0.6667;ID,
                           editor=yes; empty fields check nothing, "-" is the empty text
  --expect-file FILE       expectation lines from a file ('#' comments)
  --block-sizes LIST       (1,7,64,512,4096)
  --tempo BPM              the host transport's tempo (120), 4/4, playing from the start
  --sample-rates LIST      (44100,48000,96000)
  --seconds S              audio per configuration (0.25)
  --no-process, --no-state skip those stages
  --editor                 open the editor, wait, save OUT_DIR/<name>-editor.png
  --xvfb                   start a private Xvfb for the editor and stop it afterwards
  --editor-audio           run the test signal under the open editor in real time (512-sample
                           blocks at 48 kHz, transport playing) on an audio thread of its own
  --editor-silence         the same with silence, no MIDI and the transport stopped (an idle host)
  --editor-wait MS         longest wait for the editor to be mapped and drawn before the
                           screenshot (1500)
  --editor-cycles N        open, drive (the actions, resizes) and close the editor N times
                           (1..1000, default 1); --editor-audio runs across all of them;
                           screenshots of the first and the last
  --editor-closed SETTLE,MS
                           after each cycle's close, a plain host window of the editor's
                           size stands in its place; SETTLE ms later measure-cpu runs for
                           MS with no editor (its line says "without the editor")
  --editor-size WxH        the editor must open at this size
  --editor-resize WxH=WxH  resize the host's editor window to the first size; it must
                           end at the second (the plug-in's limits; repeatable)
  --editor-script FILE     editor actions from a file, then OUT_DIR/<name>-editor-after.png
  --editor-actions TEXT    the same inline, ';' separated: click X Y [BUTTON] | drag X1 Y1 X2 Y2
                           [STEPS] | key KEYS | type TEXT | scroll X Y CLICKS | await NAME [MS]
                           (coordinates inside the editor; await keeps the editor running until
                           the parameter NAME changed since the last await, at most MS (10000);
                           wait MS runs it for a fixed time, which a loaded machine can outrun;
                           await-output-change [MS] waits until the --editor-audio output departs
                           from its input, at most MS (10000); await-region X Y W H [MS] waits until
                           the last click, drag, key, text or scroll changed that part of the
                           editor, at most MS (10000); measure-cpu MS runs it for MS and prints
                           the CPU time of the host process, its UI thread, the other threads
                           and the private Xvfb over that time, in % of one core)
  --print-values           print every parameter value (after the editor actions)
  --expect-changed NAME    the parameter (title or ParamID) must change during the
                           editor actions (repeatable)
  --out-dir DIR            where screenshots go (.)
  --seed N                 seed of the random states (1)
  --component-state FILE   load this component state (1 byte to 16 MB) before the state
                           check; it must come back byte for byte and round-trip into a
                           fresh instance
  --controller-state FILE  load this controller state with the component state (which it
                           needs); it must be taken and come back byte for byte
  --param NAME=TEXT        set a parameter (title or ParamID) from its value text before
                           processing (repeatable); a text the plug-in cannot read fails
  --max-peak DBFS          every output sample and the true peak between samples (8x
                           reconstruction) must stay at or below this level
  --empty-controller-state-valid
                           an empty controller state is a valid one: it must leave the
                           instance as a fresh one given the component state alone
  --leak-check             after the last bundle, while the modules are still loaded, run
                           LeakSanitizer (address-sanitizer builds; set ASAN_OPTIONS
                           leak_check_at_exit=0 to skip the second check after unloading)
  --quiet                  print only problems and the verdict
)";
}

// Splits at the first 'x'. Each side must parse as exactly one number in 1..16384, so "800x600"
// gives 800 and 600, while "1,2x3" fails on the width count. The outputs are written only on
// success. Callers that pass no pointers use it only to validate.
bool parseSize(const std::string& text, int* width, int* height) {
    const auto x = text.find('x');
    if (x == std::string::npos) return false;
    std::vector<int> w, h;
    if (!parseList(text.substr(0, x), w, 1, 16384) || !parseList(text.substr(x + 1), h, 1, 16384) || w.size() != 1 ||
        h.size() != 1)
        return false;
    if (width) *width = w[0];
    if (height) *height = h[0];
    return true;
}

// Options may come in any order. Every argument that does not start with '-' is a bundle.
bool parseCheckOptions(int argc, const char* const* argv, CheckOptions& o, std::string& error, bool& help) {
    help = false;
    // Reads the argument after argv[i] through tools::takeValue, which gets i by reference and
    // shares the error string with the caller.
    auto value = [&](int& i, std::string& out) { return tools::takeValue(argc, argv, i, out, error); };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string v;
        // Help returns at once: later arguments are ignored and no bundle is required.
        if (a == "--help" || a == "-h") {
            help = true;
            return true;
        } else if (a == "--expect") {
            // Each expectation line is checked here, before any bundle loads, and is kept as its
            // raw text.
            if (!value(i, v) || !parseExpectation(v, error)) return false;
            o.expectations.push_back(v);
        } else if (a == "--expect-file") {
            if (!value(i, v) || !readExpectationFile(v, o.expectations, error)) return false;
        } else if (a == "--block-sizes") {
            if (!value(i, v) || !parseList(v, o.blockSizes, 1, 65536)) {
                error = "--block-sizes wants a list of 1..65536";
                return false;
            }
        } else if (a == "--sample-rates") {
            if (!value(i, v) || !parseList(v, o.sampleRates, 8000, 384000)) {
                error = "--sample-rates wants a list of 8000..384000";
                return false;
            }
        } else if (a == "--seconds") {
            std::vector<double> s;
            // Single-value options reuse parseList and then require exactly one item, so "0.5,1"
            // is refused.
            if (!value(i, v) || !parseList(v, s, 0.001, 60) || s.size() != 1) {
                error = "--seconds wants 0.001..60";
                return false;
            }
            o.seconds = s[0];
        } else if (a == "--no-process") {
            o.process = false;
        } else if (a == "--no-state") {
            o.state = false;
        } else if (a == "--editor") {
            o.editor = true;
        } else if (a == "--xvfb") {
            o.xvfb = true;
        } else if (a == "--editor-audio") {
            o.editorAudio = true;
        } else if (a == "--editor-silence") {
            // Silence runs on the same editor-audio thread, so it also switches editorAudio on.
            o.editorAudio = true;
            o.editorSilence = true;
        } else if (a == "--tempo") {
            std::vector<double> t;
            if (!value(i, v) || !parseList(v, t, 20, 300) || t.size() != 1) {
                error = "--tempo wants 20..300 BPM";
                return false;
            }
            o.tempo = t[0];
        } else if (a == "--editor-wait") {
            std::vector<int> w;
            if (!value(i, v) || !parseList(v, w, 0, 60000) || w.size() != 1) {
                error = "--editor-wait wants 0..60000 ms";
                return false;
            }
            o.editorWaitMs = w[0];
        } else if (a == "--editor-cycles") {
            std::vector<int> n;
            if (!value(i, v) || !parseList(v, n, 1, 1000) || n.size() != 1) {
                error = "--editor-cycles wants 1..1000";
                return false;
            }
            o.editorCycles = n[0];
        } else if (a == "--editor-closed") {
            std::vector<int> n;
            // Exactly two items: SETTLE may be 0, but MS must be at least 1. For example
            // "500,2000" gives a 500 ms settle and a 2000 ms measurement. A nonzero MS later
            // requires --editor.
            if (!value(i, v) || !parseList(v, n, 0, 600000) || n.size() != 2 || n[1] < 1) {
                error = "--editor-closed wants SETTLE,MS (ms, MS at least 1)";
                return false;
            }
            o.editorClosedSettleMs = n[0];
            o.editorClosedMs = n[1];
        } else if (a == "--editor-size") {
            // The size is stored as the text given and only validated here.
            if (!value(i, o.editorSize) || !parseSize(o.editorSize)) {
                error = "--editor-size wants WxH";
                return false;
            }
        } else if (a == "--editor-resize") {
            if (!value(i, v)) return false;
            const auto equals = v.find('=');
            // The value splits at the first '='; both halves must be valid sizes. The pair is
            // stored as text, requested then expected.
            if (equals == std::string::npos || !parseSize(v.substr(0, equals)) || !parseSize(v.substr(equals + 1))) {
                error = "--editor-resize wants WxH=WxH";
                return false;
            }
            o.editorResizes.emplace_back(v.substr(0, equals), v.substr(equals + 1));
        } else if (a == "--editor-script") {
            // A script file is read and parsed here, so a bad line is reported with the file
            // behind it. A file holding only comments or blank lines is refused.
            if (!value(i, v) || !readTextFile(v, "the editor script", o.editorScript, error)) return false;
            std::vector<EditorAction> actions;
            if (!parseEditorScript(o.editorScript, actions, error)) return false;
            if (actions.empty()) {
                error = "the editor script " + v + " holds no actions";
                return false;
            }
        } else if (a == "--editor-actions") {
            // Inline actions are stored unparsed; the parse after the loop checks them.
            if (!value(i, o.editorScript)) return false;
        } else if (a == "--print-values") {
            o.printValues = true;
        } else if (a == "--expect-changed") {
            if (!value(i, v)) return false;
            o.expectChanged.push_back(v);
        } else if (a == "--out-dir") {
            if (!value(i, o.outDir)) return false;
        } else if (a == "--seed") {
            std::vector<double> s;
            // The range goes up to 4294967295 so that every uint32 seed fits; the cast drops any
            // fraction.
            if (!value(i, v) || !parseList(v, s, 0, 4294967295.0) || s.size() != 1) {
                error = "--seed wants a number";
                return false;
            }
            o.seed = static_cast<std::uint32_t>(s[0]);
        } else if (a == "--component-state") {
            if (!value(i, o.componentStateFile) ||
                !tools::readStateFile(o.componentStateFile, "the component state", o.componentState, error))
                return false;
        } else if (a == "--controller-state") {
            if (!value(i, o.controllerStateFile) ||
                !tools::readStateFile(o.controllerStateFile, "the controller state", o.controllerState, error))
                return false;
        } else if (a == "--param") {
            if (!value(i, v)) return false;
            const auto eq = v.find('=');
            // The value splits at the first '=', so TEXT may itself hold '=' and may be empty, as
            // in "Gain=". An empty NAME is refused.
            if (eq == std::string::npos || eq == 0) {
                error = "--param wants NAME=TEXT";
                return false;
            }
            o.params.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (a == "--max-peak") {
            std::vector<double> p;
            if (!value(i, v) || !parseList(v, p, -200.0, 40.0) || p.size() != 1) {
                error = "--max-peak wants a level in dBFS";
                return false;
            }
            o.maxPeakDb = p[0];
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--leak-check") {
            o.leakCheck = true;
        } else if (a == "--empty-controller-state-valid") {
            o.emptyControllerStateValid = true;
        } else if (!a.empty() && a[0] == '-') {
            error = "unknown option " + a;
            return false;
        } else {
            o.bundles.push_back(a);
        }
    }
    // Only checked once the loop is over, so a missing bundle is reported after every option has
    // been accepted.
    if (o.bundles.empty()) {
        error = "no bundle given";
        return false;
    }
    std::vector<EditorAction> actions;
    // A second parse checks --editor-actions text and whichever script text ended up last. It
    // returns its own error.
    if (!parseEditorScript(o.editorScript, actions, error)) return false;
    // These settings only act inside the editor stage, so they need --editor. --editor-audio,
    // --editor-wait, --xvfb and --print-values are not part of this test.
    if ((!o.editorScript.empty() || !o.expectChanged.empty() || !o.editorSize.empty() || !o.editorResizes.empty() ||
         o.editorCycles != 1 || o.editorClosedMs > 0) &&
        !o.editor) {
        error = "editor actions need --editor";
        return false;
    }
    return true;
}

// Every call clears `actions` first. An empty script succeeds with no actions.
bool parseEditorScript(const std::string& script, std::vector<EditorAction>& actions, std::string& error) {
    actions.clear();
    // Replacing ';' with a newline makes inline and file scripts parse the same way. As a result,
    // key and type text cannot hold ';'.
    std::string normalised = script;
    for (auto& c : normalised)
        if (c == ';') c = '\n';
    std::stringstream lines(normalised);
    std::string line;
    while (std::getline(lines, line)) {
        auto hash = line.find('#');
        // '#' starts a comment anywhere on a line, so key and type text cannot hold '#' either.
        // Lines left blank are skipped by the failed read of the verb.
        if (hash != std::string::npos) line.resize(hash);
        std::stringstream words(line);
        EditorAction action;
        if (!(words >> action.verb)) continue;
        // For example, "await Mix Level 500" gives the text "Mix Level" and the numbers {500}.
        // "await Mix 0" keeps "Mix 0" as the name, because 0 is not a valid deadline. "await 2000"
        // has no space, so "2000" is the name.
        if (action.verb == "await") {
            // await NAME [MS]: NAME may hold spaces; a last word that is a
            // number is the deadline.
            std::getline(words >> std::ws, action.text);
            while (!action.text.empty() && action.text.back() == ' ') action.text.pop_back();
            const auto space = action.text.rfind(' ');
            if (space != std::string::npos) {
                char* end = nullptr;
                const std::string last = action.text.substr(space + 1);
                const long ms = std::strtol(last.c_str(), &end, 10);
                // The last word counts as a deadline only when it is an entire base-10 number in
                // 1..600000; otherwise it stays part of the name.
                if (!last.empty() && end == last.c_str() + last.size() && ms > 0 && ms <= 600000) {
                    action.numbers.push_back(static_cast<int>(ms));
                    action.text.resize(space);
                }
            }
            if (action.text.empty()) {
                error = "await needs a parameter title or ID";
                return false;
            }
            actions.push_back(action);
            continue;
        }
        // The rest of the line after the verb is kept verbatim, except for the whitespace that
        // std::ws skips at its start.
        if (action.verb == "key" || action.verb == "type") {
            std::getline(words >> std::ws, action.text);
            if (action.text.empty()) {
                error = action.verb + " needs text";
                return false;
            }
            actions.push_back(action);
            continue;
        }
        long n = 0;
        std::string word;
        while (words >> word) {
            char* end = nullptr;
            n = std::strtol(word.c_str(), &end, 10);
            // Every remaining word must be an entire base-10 integer within ±100000; a word such
            // as "10px" fails here.
            if (end != word.c_str() + word.size() || n < -100000 || n > 100000) {
                error = "bad number in editor action: " + line;
                return false;
            }
            action.numbers.push_back(static_cast<int>(n));
        }
        std::size_t count = action.numbers.size();
        // The verb and number count must fit one of these forms: click 2–3, drag 4–5, wait 1 at or
        // above 0, measure-cpu 1 above 0, scroll 3, await-output-change at most 1, await-region
        // 4–5 with W and H above 0. An unknown verb matches none of them, so "scroll 5 5" and
        // "hover 1 2" both fail.
        bool ok = (action.verb == "click" && (count == 2 || count == 3)) ||
                  (action.verb == "drag" && (count == 4 || count == 5)) ||
                  (action.verb == "wait" && count == 1 && action.numbers[0] >= 0) ||
                  (action.verb == "measure-cpu" && count == 1 && action.numbers[0] > 0) ||
                  (action.verb == "scroll" && count == 3) ||
                  (action.verb == "await-output-change" && count <= 1) ||
                  (action.verb == "await-region" && (count == 4 || count == 5) && action.numbers[2] > 0 &&
                   action.numbers[3] > 0);
        if (!ok) {
            error = "unknown or malformed editor action: " + line;
            return false;
        }
        actions.push_back(action);
    }
    return true;
}

}  // namespace vask::pluginchecker
