/*
 * Turns parsed plot options into one PNG picture. drawPlot first refuses an output that names one
 * of its inputs, then loads each audio file and text trace once into maps keyed by path. It
 * settles the time range t0..t1 from --start and --end or from the longest input. Then it paints a
 * white canvas, an optional title, and one band per panel stacked top to bottom, each with a
 * frame, axes, clipped data and a border. The helpers share only the Cairo context and set their
 * own colour, width and font before drawing; last, the surface is flushed and streamed as PNG
 * through writeOutputFile.
 */
#include "tools/plot/chart.h"

#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>

#include "tools/audio/wav_file.h"
#include "tools/options/output_file.h"
#include "tools/options/same_file.h"
#include "tools/plot/analysis.h"
#include "tools/plot/axis_ticks.h"

namespace vask::tools::plot {

namespace {

// An RGB colour with each component in 0..1, the range cairo_set_source_rgb takes.
struct Colour {
    double r, g, b;
};
// Six series colours; a file's index in its panel, or a channel number, picks one.
const Colour kPalette[] = {{0.12, 0.38, 0.72}, {0.90, 0.45, 0.10}, {0.15, 0.60, 0.25},
                           {0.75, 0.15, 0.20}, {0.50, 0.30, 0.70}, {0.40, 0.40, 0.40}};
// The modulo wraps, so a seventh series reuses the first colour instead of reading past the table.
const Colour& colour(std::size_t i) { return kPalette[i % std::size(kPalette)]; }

// Pixel margins around each panel's plot box; kLeft leaves room for the value labels, which end 6
// pixels left of the box.
constexpr int kLeft = 64;
constexpr int kRight = 16;
constexpr int kTop = 22;     // room for the panel label
constexpr int kBottom = 18;  // room for the axis numbers

// A rectangle in pixels, as top-left corner plus width and height, the form Cairo's rectangle
// calls take.
struct Box {
    double x, y, w, h;
};

// Draws one line of text with its baseline at y; alignX shifts it left by that fraction of its
// advance width, so 0 starts it at x, 0.5 centres it on x and 1.0 ends it at x.
void text(cairo_t* cr, double x, double y, const std::string& s, double size, bool bold = false,
          double alignX = 0.0) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    // The advance width is measured in the font just selected, so the shift matches the drawn
    // text.
    cairo_move_to(cr, x - alignX * e.x_advance, y);
    cairo_show_text(cr, s.c_str());
}

// Fixed-point text of v, used in error messages and spectrum labels; unlike tickLabel it keeps the
// minus sign of a negative value that rounds to zero.
std::string format(double v, int decimals) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

// A round step giving about `count` ticks over `span`.
double niceStep(double span, int count) {
    // Example: a 50 s span over 4 ticks gives raw 12.5 and p 10; the first multiplier reaching
    // 12.5 is 2, so the step is 20.
    double raw = span / std::max(count, 1);
    double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= raw) return m * p;
    // The loop already tries 10, so this is reached only when every comparison fails, as with a
    // NaN span.
    return 10 * p;
}

// Places needed to show one step: 0.5 and 0.2 give 1, 0.05 gives 2; the 1e-9 keeps a step of
// exactly 0.1 at 1 place when log10 rounds slightly past 1.
int decimalsFor(double step) { return step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9)); }

// Linear map from data values to pixels; pixelFrom may lie below pixelTo on screen, as on value
// axes. Example: Scale{-1, 1, 200, 100} puts 0 at 200 + 0.5 × (-100) = 150. from must differ from
// to, or the division gives non-finite pixels.
struct Scale {
    double from, to;    // data range
    double pixelFrom;   // pixel of `from`
    double pixelTo;     // pixel of `to`
    double operator()(double v) const { return pixelFrom + (v - from) / (to - from) * (pixelTo - pixelFrom); }
};

// Fills the plot box in light grey and writes the bold panel label 6 pixels above it, inside the
// kTop margin.
void panelFrame(cairo_t* cr, const Box& plot, const std::string& label) {
    cairo_set_source_rgb(cr, 0.975, 0.975, 0.975);
    cairo_rectangle(cr, plot.x, plot.y, plot.w, plot.h);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    text(cr, plot.x, plot.y - 6, label, 12, true);
}

// Drawn after the data, once the clip is lifted; the half-pixel inset puts the 1-pixel line on
// whole pixels instead of smearing it over two.
void panelBorder(cairo_t* cr, const Box& plot) {
    cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, plot.x + 0.5, plot.y + 0.5, plot.w - 1, plot.h - 1);
    cairo_stroke(cr);
}

// Horizontal grid lines with their values on the left.
void valueAxis(cairo_t* cr, const Box& plot, const Scale& y, const std::string& unit) {
    // About four intervals over the span; fabs keeps the step positive whichever way round from
    // and to lie.
    double step = niceStep(std::fabs(y.to - y.from), 4);
    int decimals = decimalsFor(step);
    for (double v : tickValues(y.from, y.to, step)) {
        // Rounding and then adding 0.5 centres the line on one pixel row, so it stays sharp.
        double py = std::round(y(v)) + 0.5;
        // The zero line is drawn darker; tickValues computes each tick as k × step, so a zero tick
        // is exactly 0.0 and this comparison holds.
        cairo_set_source_rgba(cr, 0, 0, 0, v == 0.0 ? 0.35 : 0.12);
        cairo_set_line_width(cr, 1.0);
        cairo_move_to(cr, plot.x, py);
        cairo_line_to(cr, plot.x + plot.w, py);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
        text(cr, plot.x - 6, py + 4, tickLabel(v, decimals, unit), 10, false, 1.0);
    }
}

// Vertical grid of a time panel: optional beat lines from the tempo grid first, then round-second
// ticks labelled under the box.
void timeAxis(cairo_t* cr, const Box& plot, const Scale& x, const PlotOptions& o) {
    if (o.gridBpm) {
        // Seconds per beat, e.g. 120 BPM gives 0.5 s; parsePlotOptions keeps gridBpm in 1..999, so
        // this never divides by zero.
        double beat = 60.0 / *o.gridBpm;
        // Index of the first beat at or after the range start, counted from gridOffset; beats
        // before the offset get negative k, and the 1e-9 keeps a beat lying exactly on x.from.
        double k0 = std::ceil((x.from - o.gridOffset) / beat - 1e-9);
        for (double k = k0;; k += 1.0) {
            double t = o.gridOffset + k * beat;
            if (t > x.to) break;
            // A bar line falls where k is a multiple of beatsPerBar; with fabs, beats before the
            // offset follow the same pattern, so with 4 beats a bar k = -4, 0 and 4 are all bars.
            bool bar = std::fmod(std::fabs(k), static_cast<double>(o.beatsPerBar)) < 0.5;
            double px = std::round(x(t)) + 0.5;
            cairo_set_source_rgba(cr, 0.1, 0.2, 0.6, bar ? 0.35 : 0.12);
            cairo_move_to(cr, px, plot.y);
            cairo_line_to(cr, px, plot.y + plot.h);
            cairo_stroke(cr);
        }
    }
    // About one labelled tick per 110 pixels and at least two: a 1400-pixel picture has a
    // 1320-pixel box and asks for 12.
    double step = niceStep(x.to - x.from, std::max(2, static_cast<int>(plot.w / 110)));
    int decimals = decimalsFor(step);
    for (double t : tickValues(x.from, x.to, step)) {
        double px = std::round(x(t)) + 0.5;
        cairo_set_source_rgba(cr, 0, 0, 0, 0.10);
        cairo_move_to(cr, px, plot.y);
        cairo_line_to(cr, px, plot.y + plot.h);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
        // The label is centred under its tick, 13 pixels below the box, in the kBottom margin.
        text(cr, px, plot.y + plot.h + 13, tickLabel(t, decimals, " s"), 10, false, 0.5);
    }
}

// A polyline with gaps at non-finite values.
void polyline(cairo_t* cr, const std::vector<double>& xs, const std::vector<double>& ys, const Colour& c,
              double width = 1.5) {
    // Points are already in pixels. A non-finite y ends the current segment, and the next finite
    // point starts a new one with move_to, so missing data shows as a break instead of a line
    // through it.
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    cairo_set_line_width(cr, width);
    bool drawing = false;
    // Walks only as far as the shorter of the two vectors.
    for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
        if (!std::isfinite(ys[i])) {
            drawing = false;
            continue;
        }
        if (drawing)
            cairo_line_to(cr, xs[i], ys[i]);
        else
            cairo_move_to(cr, xs[i], ys[i]);
        drawing = true;
    }
    // One stroke for the whole path, so every segment gets the same colour and width.
    cairo_stroke(cr);
}

// Drawn only for two or more series: the names are laid out right to left from the box's right
// edge on the label line above it, each with a colour swatch before it.
void legend(cairo_t* cr, const Box& plot, const std::vector<std::string>& names) {
    if (names.size() < 2) return;
    double x = plot.x + plot.w - 8;
    // The reverse loop ends the last name at the right edge, so the names still read in their
    // given order from left to right.
    for (std::size_t i = names.size(); i-- > 0;) {
        // The same font text() selects, so the measured width matches what it draws.
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 10);
        cairo_text_extents_t e;
        cairo_text_extents(cr, names[i].c_str(), &e);
        x -= e.x_advance;
        const auto& c = colour(i);
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        text(cr, x, plot.y - 6, names[i], 10);
        cairo_rectangle(cr, x - 14, plot.y - 14, 10, 8);
        cairo_fill(cr);
        // Moves past the 10-pixel swatch and the gaps on both sides of it before the previous
        // name.
        x -= 26;
    }
}

// Appends one time/value pair for each line that starts with two numbers; commas, semicolons and
// tabs count as spaces, so comma- and tab-separated files read alike. Times stay in file order.
// Fails only when the file cannot be opened or no line parses.
bool readTrace(const std::string& path, std::vector<double>& times, std::vector<double>& values, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        for (auto& ch : line)
            if (ch == ',' || ch == ';' || ch == '\t') ch = ' ';
        std::istringstream s(line);
        double t = 0, v = 0;
        // Any fields after the first two are ignored.
        if (!(s >> t >> v)) continue;  // headers and comments
        times.push_back(t);
        values.push_back(v);
    }
    // From here on the time vector is never empty, which drawPlot relies on when it calls back()
    // on it.
    if (times.empty()) {
        error = path + " holds no \"seconds value\" lines";
        return false;
    }
    return true;
}

}  // namespace

// Returns false with error set at the first failure; warnings from reading audio are appended only
// when warnings is not null.
bool drawPlot(const PlotOptions& o, std::string& error, std::vector<std::string>* warnings) {
    // The picture never lands on a file it draws.
    {
        // Every file of every panel, tagged with the option that named it, so a clash message can
        // point at that option.
        std::vector<NamedPath> inputs;
        for (const auto& p : o.panels)
            for (const auto& f : p.files) inputs.push_back({panelOption(p.kind), f});
        const std::string clash = outputClash(inputs, {{"--output", o.output}});
        if (!clash.empty()) {
            error = clash;
            return false;
        }
    }
    // Load every audio file once.
    std::map<std::string, Audio> audio;
    // The longest input, in seconds, becomes the default end of the range.
    double longest = 0.0;
    for (const auto& p : o.panels) {
        // Trace files are text, read in the next loop, and are not loaded as audio.
        if (p.kind == PanelSpec::Kind::Trace) continue;
        for (const auto& f : p.files) {
            // A file named in several panels is read once and shared through the map.
            if (audio.count(f)) continue;
            Audio a;
            std::string warning;
            // The first file that cannot be read ends the whole plot with its error.
            if (!readInputAudio(f, a, error, warning)) return false;
            if (!warning.empty() && warnings) warnings->push_back(warning);
            longest = std::max(longest, a.seconds());
            audio.emplace(f, std::move(a));
        }
    }
    std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> traces;
    for (const auto& p : o.panels) {
        if (p.kind != PanelSpec::Kind::Trace) continue;
        // A trace panel always holds exactly one file, as parsePlotOptions requires.
        auto& t = traces[p.files[0]];
        if (!readTrace(p.files[0], t.first, t.second, error)) return false;
        // back() is the time on the last line the trace parsed.
        longest = std::max(longest, t.first.back());
    }
    const double t0 = o.start.value_or(0.0);
    // Without --end the range runs to the longest input, or to one second past the start when
    // nothing lasts beyond it.
    const double t1 = o.end.value_or(longest > t0 ? longest : t0 + 1.0);
    // Catches an --end at or before the default start of 0, which parsePlotOptions lets through
    // when --start is absent; the negated test also catches NaN.
    if (!(t1 > t0)) {
        error = "empty time range";
        return false;
    }
    // A file that ends before the range starts would be drawn as a flat
    // line, as if it were silent there.
    auto endsBefore = [&](const std::string& file, double seconds) {
        // Only a positive start can lie past a file's end; a file that ends exactly at t0 counts
        // as ending before it.
        if (t0 <= 0.0 || seconds > t0) return false;
        error = "the time range starts at " + format(t0, 3) + " s, after the end of " + file + " (" +
                format(seconds, 3) + " s): nothing of it would be drawn; give a --start before " + format(seconds, 3);
        return true;
    };
    for (const auto& [file, a] : audio)
        if (endsBefore(file, a.seconds())) return false;
    for (const auto& [file, trace] : traces)
        if (endsBefore(file, trace.first.back())) return false;

    // 6 pixels of top padding without a title, 30 with one; the title's baseline sits at 21.
    const int titleHeight = o.title.empty() ? 6 : 30;
    // Each panel takes panelHeight pixels, margins included: three panels of 200 under a title
    // make 630.
    const int height = titleHeight + static_cast<int>(o.panels.size()) * o.panelHeight;
    // unique_ptrs with Cairo's destroy functions release surface and context on every early
    // return; declared later, the context is destroyed first.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, o.width, height), cairo_surface_destroy);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()), cairo_destroy);
    cairo_t* cr = context.get();
    // RGB24 has no alpha channel, so the whole canvas is painted white before anything else.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    if (!o.title.empty()) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        text(cr, kLeft, 21, o.title, 15, true);
    }

    for (std::size_t index = 0; index < o.panels.size(); ++index) {
        const auto& p = o.panels[index];
        // Band index times panelHeight, then kTop, kBottom, kLeft and kRight margins off that
        // band: a width of 1400 gives a 1320-pixel box and a height of 200 gives 160.
        const Box plot{static_cast<double>(kLeft), titleHeight + static_cast<double>(index) * o.panelHeight + kTop,
                       static_cast<double>(o.width - kLeft - kRight), static_cast<double>(o.panelHeight - kTop - kBottom)};
        panelFrame(cr, plot, p.label);
        // Every time panel uses this same scale, so one second lands on the same pixel column in
        // every panel.
        const Scale x{t0, t1, plot.x, plot.x + plot.w};
        // Saved so that cairo_restore can drop the data clip before the legend and border are
        // drawn.
        cairo_save(cr);

        // Spectrum panels use a log frequency axis instead of time and finish with their own
        // restore, legend and border, then skip the shared ending with continue.
        if (p.kind == PanelSpec::Kind::Spectrum) {
            double nyquist = 0.0, top = -200.0;
            std::vector<Spectrum> spectra;
            for (const auto& f : p.files) {
                const Audio& a = audio.at(f);
                // The time range in frames at this file's own sample rate; a negative time clamps
                // to frame 0.
                Range r{static_cast<std::size_t>(std::max(0.0, t0 * a.sampleRate)),
                        static_cast<std::size_t>(std::max(0.0, t1 * a.sampleRate))};
                spectra.push_back(magnitudeSpectrum(a, r));
                nyquist = std::max(nyquist, a.sampleRate / 2.0);
                for (double v : spectra.back().db) top = std::max(top, v);
            }
            // The scale's top is the loudest bin plus 3 dB, rounded up to a multiple of 10, and it
            // spans 100 dB: a peak at -20 dB gives -17, so the scale runs from -110 to -10.
            double hi = std::ceil((top + 3.0) / 10.0) * 10.0;
            const Scale y{hi - 100.0, hi, plot.y + plot.h, plot.y};
            // Frequencies run from 20 Hz to the highest Nyquist among the files, at least 40 Hz so
            // log(f1 / f0) stays positive.
            const double f0 = 20.0, f1 = std::max(nyquist, 40.0);
            // Log mapping with f0 at the left edge and f1 at the right; with f1 at 20000 Hz, 632
            // Hz sits in the middle.
            auto fx = [&](double f) { return plot.x + std::log(f / f0) / std::log(f1 / f0) * plot.w; };
            valueAxis(cr, plot, y, " dB");
            // Labelled lines in 1-2-5 steps; the list ascends, so the loop stops at the first one
            // above f1.
            for (double decade : {20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
                if (decade > f1) break;
                double px = std::round(fx(decade)) + 0.5;
                cairo_set_source_rgba(cr, 0, 0, 0, 0.10);
                cairo_move_to(cr, px, plot.y);
                cairo_line_to(cr, px, plot.y + plot.h);
                cairo_stroke(cr);
                cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
                text(cr, px, plot.y + plot.h + 13,
                     decade >= 1000 ? format(decade / 1000, 0) + " kHz" : format(decade, 0) + " Hz", 10, false, 0.5);
            }
            // Curves are clipped to the box, so bins below or above the scale do not spill into
            // the margins.
            cairo_rectangle(cr, plot.x, plot.y, plot.w, plot.h);
            cairo_clip(cr);
            for (std::size_t s = 0; s < spectra.size(); ++s) {
                std::vector<double> xs, ys;
                // Starts at bin 1, past the DC bin, and skips bins under 20 Hz, which would lie
                // left of the axis.
                for (std::size_t k = 1; k < spectra[s].db.size(); ++k) {
                    double f = static_cast<double>(k) * spectra[s].binHz;
                    if (f < f0) continue;
                    xs.push_back(fx(f));
                    // Levels are held 10 dB under the bottom of the scale, just outside the clip,
                    // so very quiet bins run along the bottom edge instead of reaching far below
                    // it.
                    ys.push_back(y(std::max(spectra[s].db[k], hi - 110.0)));
                }
                polyline(cr, xs, ys, colour(s), 1.2);
            }
            // Lifts the clip so the legend above the box is not cut away.
            cairo_restore(cr);
            std::vector<std::string> names;
            for (const auto& f : p.files) names.push_back(baseName(f));
            legend(cr, plot, names);
            panelBorder(cr, plot);
            continue;
        }

        // One column per pixel of box width.
        const int columns = static_cast<int>(plot.w);
        if (p.kind == PanelSpec::Kind::Wave) {
            const Audio& a = audio.at(p.files[0]);
            Range r{static_cast<std::size_t>(std::max(0.0, t0 * a.sampleRate)),
                    static_cast<std::size_t>(std::max(0.0, t1 * a.sampleRate))};
            // The scale spans at least ±1.0 and widens to the peak from measure when that is
            // larger, so louder material still fits.
            double peak = std::max(1.0, measure(a).peak);
            const Scale y{-peak, peak, plot.y + plot.h, plot.y};
            valueAxis(cr, plot, y, "");
            timeAxis(cr, plot, x, o);
            cairo_rectangle(cr, plot.x, plot.y, plot.w, plot.h);
            cairo_clip(cr);
            // Columns map the requested range even where the file is shorter.
            const double framesPerColumn = (t1 - t0) * a.sampleRate / columns;
            for (int c = 0; c < a.channelCount(); ++c) {
                const Colour& col = colour(static_cast<std::size_t>(c));
                // The first channel is drawn more opaque; later channels overlay it more faintly.
                cairo_set_source_rgba(cr, col.r, col.g, col.b, c == 0 ? 0.55 : 0.40);
                auto extents = columnExtents(a.channels[static_cast<std::size_t>(c)], r, columns);
                for (int k = 0; k < columns; ++k) {
                    auto from = static_cast<double>(r.begin) + framesPerColumn * k;
                    // Columns past the file's last frame stay empty instead of being drawn as
                    // silence.
                    if (from >= static_cast<double>(a.frames())) break;
                    double top = y(extents[static_cast<std::size_t>(k)].max);
                    double bottom = y(extents[static_cast<std::size_t>(k)].min);
                    // Each column is a 1-pixel-wide bar from max down to min, at least one pixel
                    // tall so flat audio still shows.
                    cairo_rectangle(cr, plot.x + k, top, 1.0, std::max(1.0, bottom - top));
                }
                // One fill per channel covers all of its column rectangles.
                cairo_fill(cr);
            }
            // RMS over all channels, mirrored.
            auto window = static_cast<std::size_t>(std::max(1.0, o.windowMs * a.sampleRate / 1000.0));
            // One RMS value per column, at least one frame apart, so the envelope has about as
            // many points as the waveform has columns.
            auto hop = static_cast<std::size_t>(std::max(1.0, framesPerColumn));
            auto rms = rmsEnvelope(a, r, window, hop);
            std::vector<double> xs, up, down;
            for (std::size_t i = 0; i < rms.size(); ++i) {
                // Each value sits at the centre of its window: with r.begin 0, hop 364 and a
                // 480-frame window at 48000 Hz, value 2 lands at (728 + 240) / 48000 ≈ 0.0202 s.
                double t = (static_cast<double>(r.begin + i * hop) + window / 2.0) / a.sampleRate;
                xs.push_back(x(t));
                up.push_back(y(rms[i]));
                down.push_back(y(-rms[i]));
            }
            // The RMS is drawn in near-black above the zero line and mirrored below it.
            polyline(cr, xs, up, {0.05, 0.05, 0.05}, 1.0);
            polyline(cr, xs, down, {0.05, 0.05, 0.05}, 1.0);
        } else if (p.kind == PanelSpec::Kind::Envelope) {
            // dB from the floor at the bottom (default -60) up to 0 at the top.
            const Scale y{o.dbFloor, 0.0, plot.y + plot.h, plot.y};
            valueAxis(cr, plot, y, " dB");
            timeAxis(cr, plot, x, o);
            cairo_rectangle(cr, plot.x, plot.y, plot.w, plot.h);
            cairo_clip(cr);
            for (std::size_t fi = 0; fi < p.files.size(); ++fi) {
                const Audio& a = audio.at(p.files[fi]);
                Range r{static_cast<std::size_t>(std::max(0.0, t0 * a.sampleRate)),
                        std::min(a.frames(), static_cast<std::size_t>(std::max(0.0, t1 * a.sampleRate)))};
                auto window = static_cast<std::size_t>(std::max(1.0, o.windowMs * a.sampleRate / 1000.0));
                // Four values per window: a 10 ms window at 48000 Hz is 480 frames, giving a hop
                // of 120.
                auto hop = std::max<std::size_t>(1, window / 4);
                auto rms = rmsEnvelope(a, r, window, hop);
                std::vector<double> xs, ys;
                for (std::size_t i = 0; i < rms.size(); ++i) {
                    xs.push_back(x((static_cast<double>(r.begin + i * hop) + window / 2.0) / a.sampleRate));
                    // Levels are held 1 dB under the floor, just past the clipped bottom edge, so
                    // quiet stretches run along the bottom instead of dropping far below the
                    // scale.
                    ys.push_back(y(std::max(toDb(rms[i]), o.dbFloor - 1.0)));
                }
                polyline(cr, xs, ys, colour(fi));
            }
            // The clip is lifted for the legend, then the state is saved again so the restore
            // shared by every branch stays paired.
            cairo_restore(cr);
            cairo_save(cr);
            std::vector<std::string> names;
            for (const auto& f : p.files) names.push_back(baseName(f));
            legend(cr, plot, names);
        } else if (p.kind == PanelSpec::Kind::Gain || p.kind == PanelSpec::Kind::Trace) {
            std::vector<double> times, values;
            if (p.kind == PanelSpec::Kind::Gain) {
                const Audio& out = audio.at(p.files[0]);
                const Audio& in = audio.at(p.files[1]);
                // Rates are compared rounded to whole hertz, since both files are windowed with
                // the same frame numbers.
                if (std::lround(out.sampleRate) != std::lround(in.sampleRate)) {
                    error = "--gain files differ in sample rate";
                    return false;
                }
                Range r{static_cast<std::size_t>(std::max(0.0, t0 * in.sampleRate)),
                        std::min({in.frames(), out.frames(), static_cast<std::size_t>(std::max(0.0, t1 * in.sampleRate))})};
                auto window = static_cast<std::size_t>(std::max(1.0, o.windowMs * in.sampleRate / 1000.0));
                auto hop = std::max<std::size_t>(1, window / 4);
                // Uses the default -70 dB input floor, so quiet input shows as gaps.
                values = gainTrace(out, in, r, window, hop);
                for (std::size_t i = 0; i < values.size(); ++i)
                    times.push_back((static_cast<double>(r.begin + i * hop) + window / 2.0) / in.sampleRate);
            } else {
                times = traces.at(p.files[0]).first;
                values = traces.at(p.files[0]).second;
            }
            // Starts inverted so the first finite value in range sets both ends; with no such
            // value, lo stays above hi.
            double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
            for (std::size_t i = 0; i < values.size(); ++i) {
                // Only points inside the time range set the scale, so loud parts outside the view
                // do not flatten the rest.
                if (!std::isfinite(values[i]) || times[i] < t0 || times[i] > t1) continue;
                lo = std::min(lo, values[i]);
                hi = std::max(hi, values[i]);
            }
            if (p.kind == PanelSpec::Kind::Gain) {
                if (o.gainRange) {
                    lo = o.gainRange->first;
                    hi = o.gainRange->second;
                } else {
                    // The automatic gain scale snaps outward to 3 dB steps, always reaches past 0
                    // dB to at least -1..1, and stays within -60..24 dB: data from -4.2 to 2.1
                    // gives -6..3, and no finite data gives -1..1.
                    lo = std::max(-60.0, std::min(-1.0, std::floor(lo / 3.0) * 3.0));
                    hi = std::min(24.0, std::max(1.0, std::ceil(hi / 3.0) * 3.0));
                }
            } else if (!(lo < hi)) {
                double centre = lo <= hi ? lo : 0.0;
                lo = centre - 1.0;
                hi = centre + 1.0;
            } else {
                // Otherwise 5% padding on each side keeps the extremes off the border.
                double pad = (hi - lo) * 0.05;
                lo -= pad;
                hi += pad;
            }
            const Scale y{lo, hi, plot.y + plot.h, plot.y};
            valueAxis(cr, plot, y, p.kind == PanelSpec::Kind::Gain ? " dB" : "");
            timeAxis(cr, plot, x, o);
            cairo_rectangle(cr, plot.x, plot.y, plot.w, plot.h);
            cairo_clip(cr);
            std::vector<double> xs, ys;
            for (std::size_t i = 0; i < values.size(); ++i) {
                xs.push_back(x(times[i]));
                // Values past the scale are clamped 1 unit beyond its edge so the line runs along
                // the clipped border; non-finite values become NaN, which polyline draws as gaps.
                ys.push_back(std::isfinite(values[i]) ? y(std::clamp(values[i], lo - 1.0, hi + 1.0))
                                                      : std::numeric_limits<double>::quiet_NaN());
            }
            // Gain uses the red palette entry and traces the green one.
            polyline(cr, xs, ys, colour(p.kind == PanelSpec::Kind::Gain ? 3 : 2));
        }
        // Pairs with the save before the branches, or with the envelope branch's re-save, lifting
        // the clip before the border is drawn.
        cairo_restore(cr);
        panelBorder(cr, plot);
    }
    // Completes pending drawing on the surface before its pixels are encoded.
    cairo_surface_flush(surface.get());
    // Written beside the old picture and renamed over it at the end.
    struct PngSink {
        // The descriptor handed over by writeOutputFile, and the errno of a failed write, 0 while
        // none has failed.
        int fd;
        int failure = 0;
    };
    return writeOutputFile(
        o.output,
        [&](int fd, std::string& why) {
            PngSink sink{fd};
            const cairo_status_t status = cairo_surface_write_to_png_stream(
                surface.get(),
                [](void* closure, const unsigned char* data, unsigned int length) {
                    auto* into = static_cast<PngSink*>(closure);
                    while (length > 0) {
                        // write may take fewer bytes than asked; the loop advances through the
                        // buffer until all are written and retries when a signal interrupts it.
                        const ssize_t n = ::write(into->fd, data, length);
                        if (n < 0) {
                            if (errno == EINTR) continue;
                            into->failure = errno;
                            return CAIRO_STATUS_WRITE_ERROR;
                        }
                        data += n;
                        length -= static_cast<unsigned int>(n);
                    }
                    return CAIRO_STATUS_SUCCESS;
                },
                &sink);
            if (status == CAIRO_STATUS_SUCCESS) return true;
            // A Cairo error other than a failed write has no errno, so Cairo's own text becomes
            // the reason; a failed write leaves why empty and puts its error in errno instead.
            if (sink.failure == 0) why = cairo_status_to_string(status);
            errno = sink.failure;
            return false;
        },
        error);
}

}  // namespace vask::tools::plot
