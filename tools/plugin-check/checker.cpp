#include "checker.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <numbers>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "editor_audio.h"
#include "host_transport.h"
#include "leak_check.h"
#include "raw_vst3.h"
#include "testsupport/quiet_child.h"
#include "tools/options/option_text.h"
#include "tools/options/output_file.h"
#include "tools/options/result_name.h"
#include "tools/options/value_reading.h"
#include "true_peak.h"
#include "x_display.h"

// The framework's blocking dispatch of one event or message (its message
// loop's step on Linux, which waits in poll() when nothing is pending).
namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace vask::pluginchecker {

namespace {

using juce::AudioPluginInstance;

std::string str(const juce::String& s) { return s.toStdString(); }

// The IComponent behind JUCE's hosted instance.
void* componentOf(AudioPluginInstance& instance) {
    struct Visitor : juce::ExtensionsVisitor {
        void* component = nullptr;
        void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
    } visitor;
    instance.getExtensions(visitor);
    return visitor.component;
}

struct Stage {
    CheckResult& result;
    bool quiet;
    void problem(const std::string& text) {
        result.problems.push_back(text);
        std::cout << "  FAIL " << text << "\n";
    }
    void note(const std::string& text) {
        result.notes.push_back(text);
        if (!quiet) std::cout << "  note " << text << "\n";
    }
    void say(const std::string& text) {
        if (!quiet) std::cout << text << "\n";
    }
};

std::unique_ptr<AudioPluginInstance> makeInstance(juce::VST3PluginFormat& format, const juce::PluginDescription& d,
                                                  double rate, int block, std::string& error) {
    juce::String message;
    auto instance = format.createInstanceFromDescription(d, rate, block, message);
    if (!instance) error = message.isEmpty() ? "JUCE could not create the instance" : str(message);
    return instance;
}

std::vector<float> paramValues(AudioPluginInstance& instance) {
    std::vector<float> values;
    for (auto* p : instance.getParameters()) values.push_back(p->getValue());
    return values;
}

juce::MemoryBlock stateOf(AudioPluginInstance& instance) {
    juce::MemoryBlock block;
    instance.getStateInformation(block);
    return block;
}

// JUCE's VST3 host state: an XML document with the component and
// controller states in base64.
juce::MemoryBlock hostState(const std::vector<std::uint8_t>& component, const juce::String& controllerBase64) {
    juce::XmlElement xml("VST3PluginState");
    juce::MemoryBlock c(component.data(), component.size());
    xml.createNewChildElement("IComponent")->addTextElement(c.toBase64Encoding());
    if (controllerBase64.isNotEmpty()) xml.createNewChildElement("IEditController")->addTextElement(controllerBase64);
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary(xml, out);
    return out;
}

juce::MemoryBlock hostStateWithController(const juce::String& componentBase64, const std::vector<std::uint8_t>& controller) {
    juce::XmlElement xml("VST3PluginState");
    xml.createNewChildElement("IComponent")->addTextElement(componentBase64);
    juce::MemoryBlock c(controller.data(), controller.size());
    xml.createNewChildElement("IEditController")->addTextElement(c.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary(xml, out);
    return out;
}

juce::String childText(const juce::MemoryBlock& state, const char* name) {
    auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    if (!xml) return {};
    if (auto* child = xml->getChildByName(name)) return child->getAllSubText();
    return {};
}

// Wakes the blocking loop below at its deadline: the timer's message is the
// wake-up, its callback has nothing to do.
class LoopDeadline : private juce::Timer {
public:
    explicit LoopDeadline(int ms) { startTimer(std::max(ms, 1)); }
    ~LoopDeadline() override { stopTimer(); }

private:
    void timerCallback() override {}
};

// Runs the message loop for `ms` the way a host's own loop runs: blocked in
// poll() until an event, a message or a timer is due. (runDispatchLoopUntil
// sleeps 1 ms between empty polls instead, waking the UI thread about a
// thousand times a second: a cost no host has, and noise larger than an idle
// editor's whole cost.)
void pump(int ms) {
    if (ms <= 0) {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(0);
        return;
    }
    const juce::uint32 end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(ms);
    LoopDeadline wake(ms);
    while (static_cast<std::int32_t>(juce::Time::getMillisecondCounter() - end) < 0)
        juce::dispatchNextMessageOnSystemQueue(false);
}

// Runs `seconds` of the test signal through the instance at one set-up;
// returns false (with a problem) when an output sample is not finite, or
// when `maxPeak` is given and a channel's sample or true peak passes it.
// After the first block and 20 ms of the message loop (where a plug-in's
// restart request reaches JUCE's host), the latency JUCE's host holds must
// be the one the plug-in reports: a host delays the dry path by what it
// read when it prepared the plug-in.
bool runAudio(AudioPluginInstance& instance, PlayHead& head, double rate, int block, double seconds, Stage& stage,
              float* peakOut = nullptr, std::optional<double> maxPeak = std::nullopt,
              double* truePeakOut = nullptr) {
    instance.setPlayHead(&head);
    head.reset(rate);
    instance.prepareToPlay(rate, block);
    const int channels = std::max(instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(std::max(channels, 1), block);
    juce::MidiBuffer midi;
    std::minstd_rand noise(7);
    // One block more than whole blocks, and a last shorter block.
    const auto total = static_cast<int64_t>(std::max(seconds * rate, 4.0 * block)) + block / 2 + 1;
    const auto beat = beatSamples(rate, head.tempo());
    const int mainIns = instance.getBusCount(true) > 0 ? instance.getChannelCountOfBus(true, 0) : 0;
    const int keyIns = instance.getBusCount(true) > 1 && instance.getBus(true, 1)->isEnabled() ? instance.getChannelCountOfBus(true, 1) : 0;
    bool ok = true;
    float peak = 0.f;
    std::vector<std::vector<float>> written(maxPeak ? static_cast<std::size_t>(instance.getTotalNumOutputChannels()) : 0u);
    for (int64_t pos = 0; pos < total && ok;) {
        const int n = static_cast<int>(std::min<int64_t>(block, total - pos));
        buffer.setSize(buffer.getNumChannels(), n, false, false, true);
        buffer.clear();
        for (int c = 0; c < mainIns; ++c) {
            int index = instance.getChannelIndexInProcessBlockBuffer(true, 0, c);
            for (int i = 0; i < n; ++i) buffer.setSample(index, i, chordSample(pos + i, rate, c, noise) + kickSample(pos + i, rate, head.tempo()));
        }
        for (int c = 0; c < keyIns; ++c) {
            int index = instance.getChannelIndexInProcessBlockBuffer(true, 1, c);
            for (int i = 0; i < n; ++i) buffer.setSample(index, i, kickSample(pos + i, rate, head.tempo()));
        }
        midi.clear();
        if (instance.acceptsMidi()) {
            for (int i = 0; i < n; ++i) {
                if ((pos + i) % beat == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 36, 1.0f), i);
                if ((pos + i) % beat == beat / 4) midi.addEvent(juce::MidiMessage::noteOff(1, 36), i);
            }
        }
        instance.processBlock(buffer, midi);
        for (int c = 0; c < instance.getTotalNumOutputChannels() && ok; ++c) {
            const float* data = buffer.getReadPointer(c);
            for (int i = 0; i < n; ++i) {
                if (!std::isfinite(data[i])) {
                    stage.problem("non-finite output at " + std::to_string(static_cast<int>(rate)) + " Hz, block size " +
                                  std::to_string(block) + ", channel " + std::to_string(c) + ", sample " +
                                  std::to_string(pos + i));
                    ok = false;
                    break;
                }
                peak = std::max(peak, std::fabs(data[i]));
            }
            if (maxPeak) written[static_cast<std::size_t>(c)].insert(written[static_cast<std::size_t>(c)].end(), data, data + n);
        }
        head.advance(n);
        if (pos == 0) {
            pump(20);
            const auto reported = processorLatency(componentOf(instance));
            if (reported && static_cast<std::uint32_t>(std::max(instance.getLatencySamples(), 0)) != *reported) {
                stage.problem("latency at " + std::to_string(static_cast<int>(rate)) + " Hz, block size " +
                              std::to_string(block) + ": the host holds " + std::to_string(instance.getLatencySamples()) +
                              " samples after a block and 20 ms of its message loop, the plug-in reports " +
                              std::to_string(*reported));
                ok = false;
            }
        }
        pos += n;
    }
    instance.releaseResources();
    if (peakOut) *peakOut = peak;
    if (maxPeak && ok) {
        const double limit = std::pow(10.0, *maxPeak / 20.0);
        double worst = 0.0;
        for (const auto& channel : written) worst = std::max(worst, truePeak(channel));
        if (truePeakOut) *truePeakOut = worst;
        // The output is float: its rounding of the limit counts as the
        // limit; the reconstruction may read up to 0.01 dB above what the
        // plug-in's own interpolators see.
        if (peak > static_cast<float>(limit) || worst > limit * 1.0011579) {
            stage.problem("output above " + std::to_string(*maxPeak) + " dBFS at " + std::to_string(static_cast<int>(rate)) +
                          " Hz, block size " + std::to_string(block) + ": sample peak " +
                          std::to_string(20.0 * std::log10(peak)) + " dBFS, true peak " +
                          std::to_string(20.0 * std::log10(worst)) + " dBFS");
            ok = false;
        }
    }
    return ok;
}

// Screen shot of the editor's area into a PNG.
bool screenshot(juce::Component& editor, const std::string& path, Stage& stage, bool& uniform) {
    auto bounds = editor.getScreenBounds();
    std::vector<std::uint8_t> rgb;
    std::string error;
    if (bounds.isEmpty() || !captureScreen(bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), rgb, error)) {
        stage.problem("screenshot: " + (error.empty() ? std::string("the editor has no area") : error));
        return false;
    }
    juce::Image image(juce::Image::RGB, bounds.getWidth(), bounds.getHeight(), false);
    {
        juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < bounds.getHeight(); ++y)
            for (int x = 0; x < bounds.getWidth(); ++x) {
                std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(bounds.getWidth()) + static_cast<std::size_t>(x)) * 3;
                pixels.setPixelColour(x, y, juce::Colour(rgb[at], rgb[at + 1], rgb[at + 2]));
            }
    }
    uniform = std::all_of(rgb.begin(), rgb.end(), [&](std::uint8_t v) { return v == rgb[0]; }) ||
              [&] {
                  for (std::size_t i = 3; i < rgb.size(); i += 3)
                      if (rgb[i] != rgb[0] || rgb[i + 1] != rgb[1] || rgb[i + 2] != rgb[2]) return false;
                  return true;
              }();
    // Encoded in memory, then written beside the old picture and renamed
    // over it: a failed write keeps the old one whole.
    juce::MemoryOutputStream png;
    if (!juce::PNGImageFormat().writeImageToStream(image, png)) {
        stage.problem("cannot encode the screenshot " + path);
        return false;
    }
    if (!vask::tools::writeOutputFile(path, std::string(static_cast<const char*>(png.getData()), png.getDataSize()),
                                      error)) {
        stage.problem(error);
        return false;
    }
    stage.say("  screenshot " + path + " (" + std::to_string(bounds.getWidth()) + "x" + std::to_string(bounds.getHeight()) + ")");
    return true;
}

// True when the editor's area on screen holds more than one colour.
bool screenLooksDrawn(juce::Component& editor) {
    auto bounds = editor.getScreenBounds();
    std::vector<std::uint8_t> rgb;
    std::string error;
    if (bounds.isEmpty() || !captureScreen(bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), rgb, error))
        return false;
    for (std::size_t i = 3; i + 2 < rgb.size(); i += 3)
        if (rgb[i] != rgb[0] || rgb[i + 1] != rgb[1] || rgb[i + 2] != rgb[2]) return true;
    return false;
}

// Keeps the message loop going until `done` holds or `timeoutMs` passed;
// true when it held. Waiting for an effect, never for a fixed time, keeps the
// editor checks right on a loaded machine.
template <typename Done>
bool pumpUntil(Done done, int timeoutMs, int stepMs = 10) {
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(std::max(timeoutMs, 0));
    while (!done()) {
        if (juce::Time::getMillisecondCounter() >= deadline) return false;
        pump(stepMs);
    }
    return true;
}

// CPU seconds used so far by this process, by the calling thread, and by
// another process (0 when it cannot be read).
double processCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double threadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double otherProcessCpuSeconds(int pid) {
    if (pid <= 0) return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    // Fields after the command name in parentheses: state is field 3,
    // utime and stime fields 14 and 15.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// measure-cpu: the host runs for `ms` while the CPU time of the whole
// process, of its UI thread (this one: JUCE's message thread, where the
// editor paints and its timers run), of the rest (audio and JUCE's own
// threads) and of the private Xvfb is taken, in % of one core.
// `without` marks a measurement taken with the editor closed.
void measureCpu(int ms, int xServerPid, Stage& stage, bool without = false) {
    const double process0 = processCpuSeconds(), ui0 = threadCpuSeconds(), x0 = otherProcessCpuSeconds(xServerPid);
    const auto start = std::chrono::steady_clock::now();
    pump(ms);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double process = processCpuSeconds() - process0, ui = threadCpuSeconds() - ui0;
    const double x = otherProcessCpuSeconds(xServerPid) - x0;
    const auto pct = [&](double seconds) {
        std::ostringstream out;
        out << std::fixed << std::setprecision(2) << 100.0 * seconds / wall;
        return out.str();
    };
    std::ostringstream line;
    line << std::fixed << std::setprecision(1) << (without ? "  cpu without the editor over " : "  cpu over ") << wall << " s: process " << pct(process)
         << " % of a core, UI thread " << pct(ui) << " %, other threads " << pct(process - ui) << " %";
    if (xServerPid > 0) line << ", X server " << pct(x) << " %";
    stage.say(line.str());
}

// Runs xdotool with the arguments while the message loop keeps going.
bool xdotool(const juce::StringArray& args, Stage& stage) {
    std::vector<std::string> argv{"xdotool"};
    for (const auto& a : args) argv.push_back(a.toStdString());
    const pid_t child = vask::testing::spawnQuiet(argv);
    if (child < 0) {
        stage.problem("cannot run xdotool (install the xdotool package)");
        return false;
    }
    if (!pumpUntil([&] { return vask::testing::pollChild(child) != vask::testing::ChildState::running; }, 10000, 2)) {
        vask::testing::killChild(child);
        stage.problem("xdotool did not finish");
        return false;
    }
    return true;
}

int findParam(const Facts& facts, const std::string& name);
std::vector<float> paramValues(AudioPluginInstance& instance);

// A rectangle of the editor's area as 8-bit RGB rows (empty when it cannot be read).
std::vector<std::uint8_t> captureRegion(juce::Rectangle<int> area, int x, int y, int width, int height) {
    std::vector<std::uint8_t> rgb;
    std::string error;
    if (width <= 0 || height <= 0 || !captureScreen(area.getX() + x, area.getY() + y, width, height, rgb, error))
        rgb.clear();
    return rgb;
}

void runActions(const std::vector<EditorAction>& actions, juce::Rectangle<int> area, AudioPluginInstance& instance,
                const Facts& facts, Stage& stage, const EditorAudio* audio, int xServerPid) {
    const juce::Point<int> origin = area.getPosition();
    auto at = [&](int x, int y) {
        return juce::StringArray{juce::String(origin.x + x), juce::String(origin.y + y)};
    };
    // "await NAME [MS]" waits until the parameter differs from its value at
    // the previous await (or the start): the effect of the actions between.
    auto settled = paramValues(instance);
    // The rectangle X Y W H of an await-region as the screen shows it now,
    // cut to the editor (8-bit RGB rows; empty when it cannot be read).
    auto regionNow = [&](const EditorAction& a) {
        const int x0 = a.numbers[0], y0 = a.numbers[1];
        const int x1 = std::min(x0 + a.numbers[2], area.getWidth()), y1 = std::min(y0 + a.numbers[3], area.getHeight());
        if (x0 < 0 || y0 < 0 || x1 <= x0 || y1 <= y0) return std::vector<std::uint8_t>{};
        return captureRegion(area, x0, y0, x1 - x0, y1 - y0);
    };
    // What each await-region's rectangle showed before the last click,
    // drag, key, text or scroll ahead of it (by the await's step). Only
    // those rectangles are read, never the whole editor: on a loaded
    // machine a whole-window read per action and per poll costs more than
    // the actions.
    std::map<std::size_t, std::vector<std::uint8_t>> beforeLast;
    for (std::size_t step = 0; step < actions.size(); ++step) {
        const EditorAction& a = actions[step];
        if (a.verb != "wait" && a.verb.rfind("await", 0) != 0) {
            beforeLast.clear();
            for (std::size_t next = step + 1;
                 next < actions.size() && (actions[next].verb == "wait" || actions[next].verb.rfind("await", 0) == 0); ++next)
                if (actions[next].verb == "await-region") beforeLast[next] = regionNow(actions[next]);
        }
        if (a.verb == "wait") {
            pump(a.numbers[0]);
        } else if (a.verb == "measure-cpu") {
            measureCpu(a.numbers[0], xServerPid, stage);
            continue;
        } else if (a.verb == "await-region") {
            // The last action changed what the editor shows in X Y W H.
            const int timeout = a.numbers.size() > 4 ? a.numbers[4] : 10000;
            const auto seen = beforeLast.find(step);
            const std::vector<std::uint8_t> was = seen != beforeLast.end() ? seen->second : std::vector<std::uint8_t>{};
            const auto started = juce::Time::getMillisecondCounter();
            const bool changed = !was.empty() && pumpUntil([&] {
                return regionNow(a) != was;
            }, timeout);
            if (!changed)
                stage.problem("await-region " + std::to_string(a.numbers[0]) + " " + std::to_string(a.numbers[1]) + " " +
                              std::to_string(a.numbers[2]) + " " + std::to_string(a.numbers[3]) +
                              ": unchanged for " + std::to_string(timeout) + " ms");
            else
                stage.say("  region " + std::to_string(a.numbers[0]) + " " + std::to_string(a.numbers[1]) +
                          " changed after " + std::to_string(juce::Time::getMillisecondCounter() - started) + " ms");
            continue;
        } else if (a.verb == "await-output-change") {
            // The audio running under the editor departs from its input.
            const int timeout = a.numbers.empty() ? 10000 : a.numbers[0];
            if (!audio) {
                stage.problem("await-output-change needs --editor-audio");
                continue;
            }
            const std::int64_t before = audio->changedBlocks();
            const auto started = juce::Time::getMillisecondCounter();
            if (!pumpUntil([&] { return audio->changedBlocks() > before; }, timeout))
                stage.problem("await-output-change: the output followed the input for " + std::to_string(timeout) + " ms");
            else
                stage.say("  the output departed from the input after " +
                          std::to_string(juce::Time::getMillisecondCounter() - started) + " ms");
            continue;
        } else if (a.verb == "await") {
            const int index = findParam(facts, a.text);
            const int timeout = a.numbers.empty() ? 10000 : a.numbers[0];
            if (index < 0) {
                stage.problem("await: no parameter \"" + a.text + "\"");
                continue;
            }
            const auto i = static_cast<std::size_t>(index);
            const auto started = juce::Time::getMillisecondCounter();
            if (!pumpUntil([&] { return std::fabs(instance.getParameters()[index]->getValue() - settled[i]) >= 1e-6f; }, timeout))
                stage.problem("await: \"" + a.text + "\" did not change within " + std::to_string(timeout) + " ms");
            else
                stage.say("  \"" + a.text + "\" changed after " +
                          std::to_string(juce::Time::getMillisecondCounter() - started) + " ms");
            settled = paramValues(instance);
            continue;
        } else if (a.verb == "click") {
            juce::StringArray args("mousemove");
            args.addArray(at(a.numbers[0], a.numbers[1]));
            xdotool(args, stage);
            pump(30);
            // "--delay 0": xdotool otherwise sleeps 100 ms after the click.
            xdotool({"click", "--delay", "0", juce::String(a.numbers.size() > 2 ? a.numbers[2] : 1)}, stage);
        } else if (a.verb == "drag") {
            int steps = a.numbers.size() > 4 ? std::max(1, a.numbers[4]) : 12;
            juce::StringArray down("mousemove");
            down.addArray(at(a.numbers[0], a.numbers[1]));
            xdotool(down, stage);
            pump(30);
            xdotool({"mousedown", "1"}, stage);
            for (int s = 1; s <= steps; ++s) {
                int x = a.numbers[0] + (a.numbers[2] - a.numbers[0]) * s / steps;
                int y = a.numbers[1] + (a.numbers[3] - a.numbers[1]) * s / steps;
                juce::StringArray move("mousemove");
                move.addArray(at(x, y));
                pump(15);
                xdotool(move, stage);
            }
            pump(30);
            xdotool({"mouseup", "1"}, stage);
        } else if (a.verb == "scroll") {
            juce::StringArray move("mousemove");
            move.addArray(at(a.numbers[0], a.numbers[1]));
            xdotool(move, stage);
            const int clicks = a.numbers[2];
            const juce::String wheel = clicks > 0 ? "5" : "4";
            // The notches 100 ms apart (xdotool's default), without the
            // 100 ms xdotool would sleep after the last one.
            juce::StringArray notches;
            if (std::abs(clicks) > 1) notches.addArray({"click", "--repeat", juce::String(std::abs(clicks) - 1), wheel});
            notches.addArray({"click", "--delay", "0", wheel});
            if (clicks != 0) xdotool(notches, stage);
        } else if (a.verb == "key") {
            xdotool({"key", juce::String(a.text)}, stage);
        } else if (a.verb == "type") {
            xdotool({"type", "--", juce::String(a.text)}, stage);  // "--": text may start with "-"
        }
        // An await that follows pumps until the effect shows; otherwise the
        // editor gets a moment before the next action.
        const bool awaited = step + 1 < actions.size() && actions[step + 1].verb.rfind("await", 0) == 0;
        if (!awaited) pump(40);
    }
}

int findParam(const Facts& facts, const std::string& name) {
    for (const auto& p : facts.params)
        if (p.title == name) return p.index;
    char* end = nullptr;
    unsigned long id = std::strtoul(name.c_str(), &end, 0);
    if (!name.empty() && end == name.c_str() + name.size())
        for (const auto& p : facts.params)
            if (p.id == id) return p.index;
    return -1;
}

void printValues(AudioPluginInstance& instance, const Facts& facts) {
    auto params = instance.getParameters();
    for (int i = 0; i < params.size() && i < static_cast<int>(facts.params.size()); ++i)
        std::cout << "  value " << i << " [" << facts.params[static_cast<std::size_t>(i)].id << "] "
                  << facts.params[static_cast<std::size_t>(i)].title << " = " << params[i]->getValue() << " ("
                  << str(params[i]->getText(params[i]->getValue(), 64)) << ")\n";
}

}  // namespace

CheckResult checkBundle(const std::string& bundle, const CheckOptions& o) {
    CheckResult result;
    Stage stage{result, o.quiet};
    const auto started = std::chrono::steady_clock::now();
    namespace fs = std::filesystem;
    fs::path bundlePath = fs::absolute(bundle);
    std::string name = bundlePath.filename().empty() ? bundlePath.parent_path().stem().string() : bundlePath.stem().string();
    std::cout << "plugin-check: " << bundlePath.string() << "\n";
    // The closing line, on every way out.
    const auto verdict = [&]() {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::cout << "plugin-check: " << name << ": " << (result.problems.empty() ? "PASS" : "FAIL") << " ("
                  << vask::tools::counted(result.problems.size(), "problem") << ", " << std::fixed << std::setprecision(1)
                  << seconds << " s)\n"
                  << std::defaultfloat;
        return result;
    };
    std::error_code missing;
    if (!fs::exists(bundlePath, missing)) {
        stage.problem("no bundle at " + bundlePath.string() + " (the path does not exist)");
        return verdict();
    }
    // A file where a bundle (a folder) belongs.
    if (!fs::is_directory(bundlePath, missing) && bundlePath.extension() != ".so") {
        stage.problem(bundlePath.string() + " is a file, not a VST3 bundle (a folder NAME.vst3 holding "
                      "Contents/x86_64-linux/NAME.so)");
        return verdict();
    }

    // A folder that is no bundle: name the bundles it holds.
    if (fs::is_directory(bundlePath, missing) && !fs::exists(bundlePath / "Contents", missing)) {
        std::vector<std::string> inside;
        for (const auto& entry : fs::directory_iterator(bundlePath, missing))
            if (entry.path().extension() == ".vst3") inside.push_back(entry.path().filename().string());
        std::sort(inside.begin(), inside.end());
        std::string list;
        for (const auto& b : inside) list += (list.empty() ? "" : ", ") + b;
        stage.problem(bundlePath.string() + (inside.empty() ? " is a folder but no VST3 bundle (it has no Contents)"
                                                            : " is a folder of " + std::to_string(inside.size()) +
                                                                  " bundles, not a bundle; give them one by one: " + list));
        return verdict();
    }

    // Load through JUCE.
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundlePath.string());
    if (types.isEmpty()) {
        stage.problem("JUCE found no plug-in in the bundle");
        return verdict();
    }
    std::string error;
    auto instance = makeInstance(format, *types[0], 48000.0, 512, error);
    if (!instance) {
        stage.problem("loading failed: " + error);
        return verdict();
    }
    const auto& d = *types[0];
    stage.say("  JUCE: \"" + str(d.name) + "\" by " + str(d.manufacturerName) + " " + str(d.version) + ", category \"" +
              str(d.category) + "\", " + std::to_string(types.size()) + " audio class(es)");

    // Classes (raw factory) and buses (raw component).
    fs::path library = bundlePath / "Contents" / "x86_64-linux" / (bundlePath.stem().string() + ".so");
    if (!listClasses(library.string(), result.facts.factory, result.facts.classes, error)) stage.problem(error);
    stage.say("  factory: vendor \"" + result.facts.factory.vendor + "\", flags " + std::to_string(result.facts.factory.flags));
    for (std::size_t i = 0; i < result.facts.classes.size(); ++i) {
        const auto& c = result.facts.classes[i];
        stage.say("  class " + std::to_string(i) + ": \"" + c.category + "\" \"" + c.name + "\" subcategories \"" +
                  c.subCategories + "\" vendor \"" + c.vendor + "\" version \"" + c.version + "\" sdk \"" + c.sdkVersion +
                  "\" cid " + c.cid);
    }
    result.facts.buses = listBuses(componentOf(*instance));
    for (const auto& b : result.facts.buses)
        stage.say(std::string("  bus ") + (b.input ? "in " : "out ") + (b.audio ? "audio " : "event ") + std::to_string(b.index) +
                  ": \"" + b.name + "\" " + std::to_string(b.channels) + " ch " + (b.main ? "main" : "aux") +
                  (b.defaultActive ? " default-active" : ""));

    // Parameters.
    auto params = instance->getParameters();
    auto* bypass = instance->getBypassParameter();
    for (int i = 0; i < params.size(); ++i) {
        auto* p = params[i];
        ParamRow row;
        row.index = i;
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p))
            row.id = static_cast<std::uint32_t>(std::stoul(str(hosted->getParameterID())));
        row.title = str(p->getName(1024));
        row.units = str(p->getLabel());
        row.steps = p->isDiscrete() ? p->getNumSteps() - 1 : 0;
        row.defaultValue = p->getDefaultValue();
        row.automatable = p->isAutomatable();
        row.bypass = p == bypass;
        result.facts.params.push_back(row);
        if (!o.quiet)
            std::cout << "  param " << i << " [" << row.id << "] \"" << row.title << "\" units \"" << row.units << "\" steps "
                      << row.steps << " default " << row.defaultValue << " (" << str(p->getText(p->getDefaultValue(), 64))
                      << ")" << (row.automatable ? "" : " not-automatable") << (row.bypass ? " bypass" : "") << "\n";
    }
    // Latency as a DAW reads it: after activation (a plug-in may know it only
    // then, and announce it with restartComponent(kLatencyChanged)).
    instance->prepareToPlay(48000.0, 512);
    if (auto latency = processorLatency(componentOf(*instance))) result.facts.latency = static_cast<long>(*latency);
    else result.facts.latency = instance->getLatencySamples();
    instance->releaseResources();
    stage.say("  " + std::to_string(params.size()) + " parameters, latency " + std::to_string(*result.facts.latency) +
              " samples at 48000 Hz after activation");

    // Settings asked for on the command line, set as a host sets them
    // before playback (from their value texts).
    for (const auto& [name, text] : o.params) {
        const int index = findParam(result.facts, name);
        if (index < 0) {
            stage.problem("--param: no parameter \"" + name + "\"");
            continue;
        }
        auto* p = params[index];
        const auto& row = result.facts.params[static_cast<std::size_t>(index)];
        // JUCE asks the plug-in to read the text; when the plug-in cannot,
        // JUCE takes the digits of the text as the normalized value. Such a
        // value, one outside 0..1, or a text the plug-in shows back as
        // something else is refused, as render refuses it.
        const float v = p->getValueForText(juce::String(text));
        const float digits = juce::String(text).retainCharacters("-0123456789.").getFloatValue();
        const std::string shown = v >= 0.0f && v <= 1.0f ? str(p->getText(v, 64)) : std::string();
        auto reading = shown.empty() ? vask::tools::TextReading::NotUnderstood
                                     : vask::tools::readingOf(text, v, shown, row.steps, str(p->getText(0.0f, 64)),
                                                              str(p->getText(1.0f, 64)));
        const auto givenNumber = vask::tools::leadingNumber(text), shownNumber = vask::tools::leadingNumber(shown);
        if ((reading == vask::tools::TextReading::Understood || reading == vask::tools::TextReading::Snapped) &&
            v == digits && givenNumber && shownNumber &&
            std::fabs(*givenNumber - *shownNumber) > 1e-6 + 0.05 * std::max(std::fabs(*givenNumber), std::fabs(*shownNumber)))
            reading = vask::tools::TextReading::NotUnderstood;  // JUCE's fallback, not the plug-in's reading
        if (reading == vask::tools::TextReading::NotUnderstood) {
            const int steps = row.steps;
            stage.problem("--param: " + row.title + " does not take \"" + text + "\"" +
                          (shown.empty() ? std::string() : " (the plug-in read it as \"" + shown + "\")") +
                          "; it takes texts like " +
                          vask::tools::exampleTexts(steps, row.defaultValue,
                                                    [&](double x) { return str(p->getText(static_cast<float>(x), 64)); }));
            continue;
        }
        if (reading == vask::tools::TextReading::Clamped)
            stage.say("  warning: " + row.title + " \"" + text + "\" is out of range; used \"" + shown + "\"");
        else if (reading == vask::tools::TextReading::Snapped)
            stage.say("  warning: " + row.title + " \"" + text + "\" lies between its steps; snapped to the nearest, \"" +
                      shown + "\"");
        p->setValue(v);
        stage.say("  set " + row.title + " = " + text + " (" + shown + ", " + std::to_string(v) + ")");
    }

    // Processing at every block size and sample rate.
    PlayHead head(o.tempo);
    if (o.process) {
        int configurations = 0;
        float overallPeak = 0.f;
        double overallTruePeak = 0.0;
        for (double rate : o.sampleRates)
            for (int block : o.blockSizes) {
                float peak = 0.f;
                double truePeakValue = 0.0;
                if (runAudio(*instance, head, rate, block, o.seconds, stage, &peak, o.maxPeakDb, &truePeakValue))
                    ++configurations;
                overallPeak = std::max(overallPeak, peak);
                overallTruePeak = std::max(overallTruePeak, truePeakValue);
            }
        stage.say("  processing: " + std::to_string(configurations) + "/" +
                  std::to_string(o.sampleRates.size() * o.blockSizes.size()) + " configurations finite, with the latency the host holds" +
                  (o.maxPeakDb ? " and under " + std::to_string(*o.maxPeakDb) + " dBFS" : std::string()) +
                  ", output peak " + std::to_string(overallPeak) +
                  (o.maxPeakDb ? ", true peak " + std::to_string(20.0 * std::log10(overallTruePeak)) + " dBFS"
                               : std::string()) +
                  ", latency " + std::to_string(instance->getLatencySamples()) + " samples");
    }

    // State: non-default values, round trip into a fresh instance, then bad
    // states that must change nothing.
    if (o.state) {
        // A given component state first: loaded through the host, it must
        // come back whole (every layer of it restored).
        // A state the plug-in refuses is reported as refused (its result
        // code), not as a state that came back changed.
        int refusedWith = kResultOk;
        if (!o.componentState.empty()) {
            refusedWith = setComponentState(componentOf(*instance), o.componentState);
            if (refusedWith != kResultOk)
                stage.problem("the plug-in refused the component state of " + o.componentStateFile + " (" +
                              std::to_string(o.componentState.size()) + " bytes; setState returned " +
                              vask::tools::resultName(refusedWith) + ")");
        }
        if (!o.componentState.empty() && refusedWith == kResultOk) {
            juce::MemoryBlock controllerGiven(o.controllerState.data(), o.controllerState.size());
            auto given = hostState(o.componentState, o.controllerState.empty() ? juce::String()
                                                                                : controllerGiven.toBase64Encoding());
            instance->setStateInformation(given.getData(), static_cast<int>(given.getSize()));
            // A controller state the plug-in refuses is reported as refused,
            // with setState's result code, as for the component state.
            const int controllerRefusal =
                o.controllerState.empty() ? kResultOk
                                          : setControllerState(library.string(), componentOf(*instance),
                                                               o.componentState, o.controllerState);
            if (controllerRefusal != kResultOk)
                stage.problem("the plug-in refused the controller state of " + o.controllerStateFile + " (" +
                              std::to_string(o.controllerState.size()) + " bytes; setState returned " +
                              vask::tools::resultName(controllerRefusal) + ")");
            if (!o.controllerState.empty() && controllerRefusal == kResultOk) {
                juce::MemoryBlock controllerBack;
                controllerBack.fromBase64Encoding(childText(stateOf(*instance), "IEditController"));
                if (!(controllerBack == controllerGiven))
                    stage.problem("the controller state of " + o.controllerStateFile + " did not come back whole (" +
                                  std::to_string(controllerBack.getSize()) + " of " +
                                  std::to_string(o.controllerState.size()) + " bytes)");
                else
                    stage.say("  controller state of " + o.controllerStateFile + ": restored whole (" +
                              std::to_string(controllerBack.getSize()) + " bytes)");
            }
            auto back = componentState(componentOf(*instance));
            if (!back || *back != o.componentState)
                stage.problem("the component state of " + o.componentStateFile + " did not come back whole (" +
                              std::to_string(back ? back->size() : 0) + " of " +
                              std::to_string(o.componentState.size()) + " bytes)");
            else
                stage.say("  component state of " + o.componentStateFile + ": restored whole (" +
                          std::to_string(back->size()) + " bytes)");
        }
        for (int i = 0; i < params.size(); ++i) {
            const auto& row = result.facts.params[static_cast<std::size_t>(i)];
            if (!row.automatable || row.bypass) continue;
            float v = row.steps > 0 ? static_cast<float>((i + 1) % (row.steps + 1)) / static_cast<float>(row.steps)
                                    : static_cast<float>(0.15 + 0.7 * std::fmod(0.618034 * (i + 1), 1.0));
            params[i]->setValue(v);
        }
        // The processor takes the values in its next blocks.
        runAudio(*instance, head, 48000.0, 512, 0.05, stage);
        auto stateA = stateOf(*instance);
        // JUCE caches the values it set; loading the state back makes it
        // read what the controller really holds (after the plug-in's own
        // rounding), which is what a fresh instance must show.
        instance->setStateInformation(stateA.getData(), static_cast<int>(stateA.getSize()));
        auto valuesA = paramValues(*instance);
        auto rawA = componentState(componentOf(*instance));
        if (!rawA) stage.problem("getState of the component failed");

        auto fresh = makeInstance(format, d, 48000.0, 512, error);
        if (!fresh) {
            stage.problem("second instance: " + error);
        } else {
            fresh->setStateInformation(stateA.getData(), static_cast<int>(stateA.getSize()));
            runAudio(*fresh, head, 48000.0, 512, 0.02, stage);
            auto stateB = stateOf(*fresh);
            auto valuesB = paramValues(*fresh);
            int differing = 0;
            for (std::size_t i = 0; i < valuesA.size() && i < valuesB.size(); ++i)
                if (std::fabs(valuesA[i] - valuesB[i]) > 1e-6f) {
                    if (differing++ < 5)
                        stage.problem("state round trip: parameter " + std::to_string(i) + " \"" + result.facts.params[i].title +
                                      "\" is " + std::to_string(valuesB[i]) + ", saved " + std::to_string(valuesA[i]));
                }
            auto rawB = componentState(componentOf(*fresh));
            if (rawA && rawB && *rawA != *rawB)
                stage.problem("state round trip: the component state differs (" + std::to_string(rawA->size()) + " vs " +
                              std::to_string(rawB->size()) + " bytes)");
            else if (!(stateA == stateB))
                stage.problem("state round trip: the controller state differs");
            else if (differing == 0)
                stage.say("  state round trip: equal (" + std::to_string(rawA ? rawA->size() : 0) + " component bytes)");

            // Bad states into the fresh instance, which now holds state A.
            if (rawA) {
                const auto controllerText = childText(stateA, "IEditController");
                std::mt19937 random(o.seed);
                auto randomBytes = [&](std::size_t n) {
                    std::vector<std::uint8_t> bytes(n);
                    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
                    return bytes;
                };
                struct Case {
                    std::string what;
                    std::vector<std::uint8_t> bytes;
                    bool truncated;
                };
                std::vector<Case> cases;
                cases.push_back({"empty state", {}, false});
                for (std::size_t n : {1u, 3u, 16u, 64u, 256u, 4096u, 65536u, 1u << 20})
                    cases.push_back({std::to_string(n) + " random bytes", randomBytes(n), false});
                for (std::size_t n : {24u, 256u, 65536u}) {
                    auto bytes = randomBytes(n);
                    std::copy(rawA->begin(), rawA->begin() + static_cast<long>(std::min<std::size_t>(16, rawA->size())), bytes.begin());
                    cases.push_back({std::to_string(n) + " bytes of a valid head and noise", bytes, false});
                }
                std::set<std::size_t> cuts{1, 2, 3, 4, 7, 8, 12, 16, 20, 24, 32};
                const std::size_t size = rawA->size();
                for (std::size_t n : {size / 4, size / 2, size * 3 / 4, size - 8, size - 4, size - 2, size - 1}) cuts.insert(n);
                for (int k = 0; k < 8 && size > 1; ++k) cuts.insert(1 + random() % (size - 1));
                for (std::size_t n : cuts)
                    if (n > 0 && n < size)
                        cases.push_back({"state cut to " + std::to_string(n) + " of " + std::to_string(size) + " bytes",
                                         std::vector<std::uint8_t>(rawA->begin(), rawA->begin() + static_cast<long>(n)), true});

                int refused = 0, acceptedShort = 0;
                void* component = componentOf(*fresh);
                for (const auto& c : cases) {
                    // Direct call first: its result tells a refusal from a
                    // state the plug-in took as valid.
                    int r = setComponentState(component, c.bytes);
                    auto after = componentState(component);
                    if (after && *after != *rawA) {
                        if (r == kResultOk && c.truncated) {
                            ++acceptedShort;
                            stage.note("accepted the " + c.what + " as a valid state");
                        } else {
                            stage.problem(c.what + ": the component state changed (setState returned " + std::to_string(r) + ")");
                        }
                        setComponentState(component, *rawA);
                        fresh->setStateInformation(stateA.getData(), static_cast<int>(stateA.getSize()));
                        continue;
                    }
                    // The host path: component and controller both see it.
                    auto wrapped = hostState(c.bytes, controllerText);
                    fresh->setStateInformation(wrapped.getData(), static_cast<int>(wrapped.getSize()));
                    auto stateNow = stateOf(*fresh);
                    auto valuesNow = paramValues(*fresh);
                    if (!(stateNow == stateA) || valuesNow != valuesA) {
                        stage.problem(c.what + " through the host: the state or the parameters changed");
                        fresh->setStateInformation(stateA.getData(), static_cast<int>(stateA.getSize()));
                        continue;
                    }
                    ++refused;
                }
                // Bad controller states with a valid component state: each is
                // refused, so the instance ends as that component state alone
                // leaves it (a controller may derive its own state from the
                // component state, e.g. an editor session).
                const auto componentText = childText(stateA, "IComponent");
                int controllerCases = 0;
                if (controllerText.isNotEmpty()) {
                    juce::XmlElement componentOnly("VST3PluginState");
                    componentOnly.createNewChildElement("IComponent")->addTextElement(componentText);
                    juce::MemoryBlock baseline;
                    juce::AudioProcessor::copyXmlToBinary(componentOnly, baseline);
                    fresh->setStateInformation(baseline.getData(), static_cast<int>(baseline.getSize()));
                    const auto expected = stateOf(*fresh);
                    juce::MemoryBlock controllerBytes;
                    controllerBytes.fromBase64Encoding(controllerText);
                    std::vector<std::vector<std::uint8_t>> bad{{}, randomBytes(7), randomBytes(4096)};
                    if (controllerBytes.getSize() > 1)
                        bad.emplace_back(static_cast<const std::uint8_t*>(controllerBytes.getData()),
                                         static_cast<const std::uint8_t*>(controllerBytes.getData()) + controllerBytes.getSize() / 2);
                    for (const auto& bytes : bad) {
                        auto wrapped = hostStateWithController(componentText, bytes);
                        if (bytes.empty() && o.emptyControllerStateValid) {
                            // A valid chunk: compared with a new instance given the
                            // component state alone, then the instance is put back.
                            auto another = makeInstance(format, d, 48000.0, 512, error);
                            if (!another) {
                                stage.problem("instance for the empty controller state: " + error);
                                continue;
                            }
                            another->setStateInformation(baseline.getData(), static_cast<int>(baseline.getSize()));
                            fresh->setStateInformation(wrapped.getData(), static_cast<int>(wrapped.getSize()));
                            if (!(stateOf(*fresh) == stateOf(*another)))
                                stage.problem("the empty controller state does not leave the state of a new instance");
                            fresh->setStateInformation(stateA.getData(), static_cast<int>(stateA.getSize()));
                            fresh->setStateInformation(baseline.getData(), static_cast<int>(baseline.getSize()));
                            ++controllerCases;
                            continue;
                        }
                        fresh->setStateInformation(wrapped.getData(), static_cast<int>(wrapped.getSize()));
                        if (!(stateOf(*fresh) == expected)) {
                            stage.problem("a bad controller state of " + std::to_string(bytes.size()) + " bytes changed the state");
                            fresh->setStateInformation(baseline.getData(), static_cast<int>(baseline.getSize()));
                        }
                        ++controllerCases;
                    }
                    fresh->setStateInformation(stateA.getData(), static_cast<int>(stateA.getSize()));
                }
                stage.say("  bad states: " + std::to_string(refused) + "/" + std::to_string(cases.size()) +
                          " component states refused with the state kept" +
                          (acceptedShort ? ", " + std::to_string(acceptedShort) + " shortened states accepted as valid" : "") +
                          ", " + std::to_string(controllerCases) + " bad controller states");
                // Still alive and processing.
                runAudio(*fresh, head, 48000.0, 512, 0.02, stage);
            }
        }
    }

    // Editor.
    if (o.editor) {
        result.facts.hasEditor = instance->hasEditor();
        if (!*result.facts.hasEditor) {
            stage.say("  editor: none");
        } else {
            // Live audio under the editor, from before it first shows to after it last closes.
            std::unique_ptr<EditorAudio> audio;
            if (o.editorAudio)
                audio = std::make_unique<EditorAudio>(*instance, o.tempo, static_cast<int>(result.facts.latency.value_or(0)),
                                                      o.editorSilence);
            std::vector<EditorAction> actions;
            parseEditorScript(o.editorScript, actions, error);
            int closed = 0;
            std::size_t heapAfterFirst = 0, heapAfterLast = 0;
            // With --editor-closed every opening starts from the state the
            // first began with, so the actions bring each to the same place
            // (a click that switches a module on or adds one would otherwise
            // undo or repeat itself from one opening to the next).
            juce::MemoryBlock startState;
            if (o.editorClosedMs > 0) instance->getStateInformation(startState);
            for (int cycle = 1; cycle <= o.editorCycles; ++cycle) {
                const bool first = cycle == 1, last = cycle == o.editorCycles;
                const std::string which = o.editorCycles > 1 ? " (cycle " + std::to_string(cycle) + ")" : "";
                if (!first && startState.getSize() > 0) {
                    instance->setStateInformation(startState.getData(), static_cast<int>(startState.getSize()));
                    pump(300);
                }
                std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
                if (!editor) {
                    stage.problem("editor: createEditor returned nothing" + which);
                    break;
                }
                editor->setTopLeftPosition(0, 0);
                editor->addToDesktop(0);
                editor->setVisible(true);
                // The editor is ready when its window and every window the
                // plug-in put inside it are mapped and something is drawn.
                bool uniform = true;
                const bool shown = pumpUntil([&] {
                    if (!editor->isShowing() || editor->getPeer() == nullptr) return false;
                    if (!windowTreeViewable(reinterpret_cast<unsigned long>(editor->getPeer()->getNativeHandle()))) return false;
                    return screenLooksDrawn(*editor);
                }, o.editorWaitMs);
                if (!shown) stage.note("editor: not seen drawn within " + std::to_string(o.editorWaitMs) + " ms" + which);
                const std::string opened = std::to_string(editor->getWidth()) + "x" + std::to_string(editor->getHeight());
                if (first) stage.say("  editor: opened at " + opened);
                if (!o.editorSize.empty() && opened != o.editorSize)
                    stage.problem("editor: opened at " + opened + ", expected " + o.editorSize + which);
                fs::create_directories(o.outDir);
                if (first || last) {
                    const std::string shot =
                        (fs::path(o.outDir) / (name + (first ? "-editor.png" : "-editor-last.png"))).string();
                    if (screenshot(*editor, shot, stage, uniform) && uniform)
                        stage.problem("editor: the screenshot is one flat colour (nothing drawn?)" + which);
                }
                if (!actions.empty()) {
                    auto before = paramValues(*instance);
                    runActions(actions, editor->getScreenBounds(), *instance, result.facts, stage, audio.get(), o.xServerPid);
                    // Every expected change, within a deadline.
                    pumpUntil([&] {
                        const auto now = paramValues(*instance);
                        for (const auto& wanted : o.expectChanged) {
                            const int index = findParam(result.facts, wanted);
                            if (index >= 0 && std::fabs(before[static_cast<std::size_t>(index)] -
                                                         now[static_cast<std::size_t>(index)]) < 1e-6f)
                                return false;
                        }
                        return true;
                    }, 10000);
                    if (first || last)
                        screenshot(*editor, (fs::path(o.outDir) / (name + "-editor-after.png")).string(), stage, uniform);
                    auto after = paramValues(*instance);
                    for (const auto& wanted : o.expectChanged) {
                        int index = findParam(result.facts, wanted);
                        if (index < 0)
                            stage.problem("--expect-changed: no parameter \"" + wanted + "\"");
                        else if (std::fabs(before[static_cast<std::size_t>(index)] - after[static_cast<std::size_t>(index)]) < 1e-6f)
                            stage.problem("the editor actions did not change \"" + wanted + "\" (still " +
                                          std::to_string(after[static_cast<std::size_t>(index)]) + ")" + which);
                        else if (first)
                            stage.say("  \"" + wanted + "\" changed from " + std::to_string(before[static_cast<std::size_t>(index)]) +
                                      " to " + std::to_string(after[static_cast<std::size_t>(index)]));
                    }
                }
                // Host-side resizes pass through the plug-in's size constraint.
                for (const auto& [requested, expected] : o.editorResizes) {
                    int w = 0, h = 0;
                    parseSize(requested, &w, &h);
                    editor->setSize(w, h);
                    const std::string now = std::to_string(editor->getWidth()) + "x" + std::to_string(editor->getHeight());
                    if (first) stage.say("  editor: resized to " + requested + ", now " + now);
                    if (now != expected)
                        stage.problem("editor: resized to " + requested + " ends at " + now + ", expected " + expected + which);
                }
                if (o.printValues && last) printValues(*instance, result.facts);
                const juce::Rectangle<int> place = editor->getBounds();
                editor.reset();
                pump(o.editorCycles > 1 ? 30 : 100);
                ++closed;
                if (o.editorClosedMs > 0) {
                    // The host with its window and no editor: a plain window
                    // where the editor was, so the host's own window work
                    // (its peer and its refresh timer) stays what it was.
                    juce::Component standIn;
                    standIn.setOpaque(true);
                    standIn.setBounds(place);
                    standIn.addToDesktop(0);
                    standIn.setVisible(true);
                    pump(o.editorClosedSettleMs);
                    measureCpu(o.editorClosedMs, o.xServerPid, stage, true);
                }
                // The heap after each closing: memory kept per cycle shows as growth.
                if (o.leakCheck && first) heapAfterFirst = heapBytesInUse();
                if (o.leakCheck && last) heapAfterLast = heapBytesInUse();
            }
            if (o.editorCycles > 1)
                stage.say("  editor: " + std::to_string(closed) + " of " + std::to_string(o.editorCycles) +
                          " open, drive and close cycles");
            if (o.leakCheck && leakCheckAvailable())
                stage.say("  editor: heap in use after the first cycle " + std::to_string(heapAfterFirst) +
                          " bytes, after the last " + std::to_string(heapAfterLast) + " bytes");
            if (audio) {
                stage.say("  editor audio: " + std::to_string(audio->blocks()) + " blocks at " +
                          std::to_string(o.tempo) + " BPM, " + std::to_string(audio->changedBlocks()) +
                          " departed from the input");
                if (audio->nonFinite() != 0)
                    stage.problem("editor audio: " + std::to_string(audio->nonFinite()) + " non-finite output samples");
                audio.reset();
            }
        }
    } else if (o.printValues) {
        printValues(*instance, result.facts);
    }

    for (const auto& p : checkExpectations(o.expectations, result.facts)) stage.problem("expected " + p);
    instance.reset();
    return verdict();
}

}  // namespace vask::pluginchecker
