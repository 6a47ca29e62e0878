/*
 * Parses the plot command line into PlotOptions and names panels and files for messages and
 * labels. parsePlotOptions walks argv once: each panel option appends a PanelSpec with its files
 * split at commas and a default label, --label renames the latest panel, and a repeated value
 * option overwrites the earlier one. After the loop it checks what needs the whole line: an output
 * name ending in .png, at least one panel, and limits that apply to defaults or join two options.
 * The drawing code also uses baseName and panelOption, for legends and clash messages.
 */
#include "tools/plot/plot_options.h"

#include <cctype>
#include <cmath>
#include <sstream>

#include "tools/options/option_text.h"

namespace vask::tools::plot {

// Text after the last '/', or the whole path when it has none; a path ending in '/' gives an empty
// name.
std::string baseName(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool hasPngExtension(const std::string& path) {
    const std::string name = baseName(path);
    // A name of just ".png" has no stem and is refused; case is ignored, so OUT.PNG passes.
    if (name.size() <= 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png";
}

// The option that creates each kind of panel, used to name an input in a clash message.
const char* panelOption(PanelSpec::Kind kind) {
    switch (kind) {
        case PanelSpec::Kind::Wave: return "--wave";
        case PanelSpec::Kind::Envelope: return "--envelope";
        case PanelSpec::Kind::Gain: return "--gain";
        case PanelSpec::Kind::Trace: return "--trace";
        case PanelSpec::Kind::Spectrum: return "--spectrum";
    }
    return "--wave";
}

namespace {

// Wave and trace panels are labelled by their file name, gain panels as OUT / IN, and the others
// by their files joined with commas.
std::string defaultLabel(const PanelSpec& p) {
    std::string names;
    for (const auto& f : p.files) names += (names.empty() ? "" : ", ") + baseName(f);
    switch (p.kind) {
        case PanelSpec::Kind::Wave: return baseName(p.files[0]);
        case PanelSpec::Kind::Envelope: return "RMS envelope: " + names;
        case PanelSpec::Kind::Gain: return "gain " + baseName(p.files[0]) + " / " + baseName(p.files[1]);
        case PanelSpec::Kind::Trace: return baseName(p.files[0]);
        case PanelSpec::Kind::Spectrum: return "spectrum: " + names;
    }
    return names;
}
}  // namespace

const char* plotUsage() {
    return R"(usage: plot --output OUT.png PANEL... [options]   (the picture is PNG; OUT must end in .png)
panels (stacked top to bottom in the order given; --label names the panel before it):
  --wave FILE              waveform (min/max per pixel, channels overlaid) with its RMS
  --envelope FILE[,FILE]   RMS envelope in dBFS, files overlaid
  --gain OUT,IN            level ratio OUT/IN in dB over short windows (the gain a
                           plug-in applied); gaps where IN is below -70 dBFS
  --trace FILE             a text trace: lines of "seconds value" (or comma separated)
  --spectrum FILE[,FILE]   averaged magnitude spectrum of the time range, overlaid
  --label TEXT             label of the panel given just before
options:
  --start S --end S        time range in seconds (default: the whole of the longest file)
  --width PX               picture width, 200..20000 (1400)
  --panel-height PX        height of each panel, 60..2000 (200)
  --title TEXT             a title line
  --window-ms MS           window of envelopes and gain traces, 0 < MS <= 10000 (10)
  --db-floor DB            bottom of dB scales (-60)
  --gain-range LO,HI       dB range of gain panels (default: from the data)
  --grid-bpm BPM           beat lines (bars darker) at this tempo
  --grid-offset S          time of the first beat (0)
  --beats-per-bar N        1..32 (4)
)";
}

// Stops at the first error with error set; help is set and true returned as soon as --help or -h
// appears, without checking the rest.
bool parsePlotOptions(int argc, const char* const* argv, PlotOptions& o, std::string& error, bool& help) {
    help = false;
    auto value = [&](int& i, std::string& out) { return takeValue(argc, argv, i, out, error); };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string v;
        double d = 0;
        using Kind = PanelSpec::Kind;
        auto panel = [&](Kind kind, std::size_t minFiles, std::size_t maxFiles) {
            if (!value(i, v)) return false;
            PanelSpec p;
            p.kind = kind;
            p.files = splitAt(v, ',');
            if (p.files.size() < minFiles || p.files.size() > maxFiles) {
                // The message gives an exact count, such as "--gain takes 2 file(s)", or a range
                // such as "1..8".
                error = a + " takes " + (minFiles == maxFiles ? std::to_string(minFiles) : "1.." + std::to_string(maxFiles)) +
                        " file(s)";
                return false;
            }
            for (const auto& f : p.files)
                if (f.empty()) {
                    error = a + ": empty file name";
                    return false;
                }
            // Set here so that a later --label can replace it.
            p.label = defaultLabel(p);
            o.panels.push_back(p);
            return true;
        };
        if (a == "--help" || a == "-h") {
            help = true;
            return true;
        } else if (a == "--output") {
            if (!value(i, o.output)) return false;
        } else if (a == "--title") {
            if (!value(i, o.title)) return false;
        } else if (a == "--wave") {
            if (!panel(Kind::Wave, 1, 1)) return false;
        } else if (a == "--envelope") {
            if (!panel(Kind::Envelope, 1, 8)) return false;
        } else if (a == "--gain") {
            if (!panel(Kind::Gain, 2, 2)) return false;
        } else if (a == "--trace") {
            if (!panel(Kind::Trace, 1, 1)) return false;
        } else if (a == "--spectrum") {
            if (!panel(Kind::Spectrum, 1, 8)) return false;
        } else if (a == "--label") {
            if (!value(i, v)) return false;
            if (o.panels.empty()) {
                // A label that comes before any panel has nothing to name.
                error = "--label comes after the panel it names";
                return false;
            }
            // Only the latest panel is renamed; a second --label after it replaces the first.
            o.panels.back().label = v;
        } else if (a == "--start" || a == "--end" || a == "--window-ms" || a == "--db-floor" || a == "--grid-bpm" ||
                   a == "--grid-offset") {
            if (!value(i, v) || !parseNumber(v, d)) {
                error = a + " wants a number";
                return false;
            }
            // A repeated option overwrites the earlier value; the last one given counts.
            if (a == "--start") o.start = d;
            else if (a == "--end") o.end = d;
            else if (a == "--window-ms") o.windowMs = d;
            else if (a == "--db-floor") o.dbFloor = d;
            else if (a == "--grid-bpm") o.gridBpm = d;
            else o.gridOffset = d;
        } else if (a == "--width" || a == "--panel-height" || a == "--beats-per-bar") {
            // The picture's limits: Cairo draws up to 32767 pixels a side;
            // these keep a picture of many panels well inside that.
            const int lo = a == "--width" ? 200 : (a == "--panel-height" ? 60 : 1);
            // Width 200..20000, panel height 60..2000, beats per bar 1..32; a number with a
            // fraction is refused.
            const int hi = a == "--width" ? 20000 : (a == "--panel-height" ? 2000 : 32);
            if (!value(i, v) || !parseNumber(v, d) || d < lo || d > hi || d != std::floor(d)) {
                error = a + " wants a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                        (v.empty() ? std::string() : " (not " + v + ")");
                return false;
            }
            if (a == "--width") o.width = static_cast<int>(d);
            else if (a == "--panel-height") o.panelHeight = static_cast<int>(d);
            else o.beatsPerBar = static_cast<int>(d);
        } else if (a == "--gain-range") {
            if (!value(i, v)) return false;
            auto parts = splitAt(v, ',');
            double lo = 0, hi = 0;
            // Needs two numbers with LO strictly below HI, so a gain panel's scale never has zero
            // height.
            if (parts.size() != 2 || !parseNumber(parts[0], lo) || !parseNumber(parts[1], hi) || lo >= hi) {
                error = "--gain-range wants LO,HI";
                return false;
            }
            o.gainRange = std::make_pair(lo, hi);
        } else {
            error = unrecognisedArgument(a);
            return false;
        }
    }
    if (o.output.empty()) {
        error = "--output is missing";
        return false;
    }
    // The picture is a PNG; a name that says otherwise would mislead.
    if (!hasPngExtension(o.output)) {
        error = "--output " + o.output + " does not end in .png; plot writes PNG pictures only";
        return false;
    }
    if (o.panels.empty()) {
        error = "give at least one panel";
        return false;
    }
    // Checked after the loop, so the default and any value given face the same limit, and the
    // message quotes the number as read.
    if (o.windowMs <= 0 || o.windowMs > 10000) {
        std::ostringstream given;
        given << o.windowMs;
        error = "--window-ms wants more than 0 and at most 10000 ms (not " + given.str() + ")";
        return false;
    }
    if (o.width < 200 || o.panelHeight < 60) {
        error = "the picture is too small (width >= 200, panel height >= 60)";
        return false;
    }
    // Keeps a beat, 60 / BPM seconds, finite and no shorter than about 0.06 s.
    if (o.gridBpm && (*o.gridBpm < 1 || *o.gridBpm > 999)) {
        error = "--grid-bpm wants 1..999";
        return false;
    }
    // Checked only when both are given; a lone --end at or before the default start of 0 is caught
    // by drawPlot.
    if (o.start && o.end && *o.end <= *o.start) {
        error = "--end must be after --start";
        return false;
    }
    return true;
}

}  // namespace vask::tools::plot
