#include "orblen/editor/scope_view.h"

#include <cmath>
#include <complex>
#include <cstring>

#include "orblen/editor/editor_fonts.h"
#include "orblen/editor/float_fingerprint.h"
#include "orblen/editor/editor_text.h"
#include "orblen/editor/palette.h"

namespace vask::orblen {

OrblenEditor::Scope::Scope(OrblenProcessor& p) : processor(p) {
    frame.count = 0;
    frame.columns = ScopeFrame::kMaxColumns;
    // It paints the view panel's ground itself, so a new frame repaints the
    // scope alone, not the editor behind it.
    setOpaque(true);
}

OrblenEditor::Scope::~Scope() = default;

bool OrblenEditor::Scope::pullFrame() {
    // Frames of a capture in progress arrive 30 times a second during a
    // clock's first cycle (after every start or locate), each with a few
    // more columns; later ones once per cycle, whole.
    const std::optional<Shown> before = painted_;
    const bool taken = !frozen && processor.scope().takeFrame(frame);
    lastRepaint_ = {};
    if (!taken) return false;
    // Hidden (the curve view takes the frames for its trace): nothing to
    // repaint, and nothing shown to keep; showing the view paints it whole.
    if (!isVisible()) {
        painted_.reset();
        return true;
    }
    const Shown now = shown();
    Shown settled = now;
    if (before) {
        settled.count = before->count;
        settled.settledHash = before->settledHash;
    }
    if (before && settled == *before && before->count > 0 && now.count >= before->count &&
        columnsHash(before->count - 1) == before->settledHash) {
        lastRepaint_ = columnStrip(before->count - 1, now.count - 1).getIntersection(getLocalBounds());
        painted_ = now;
    } else {
        lastRepaint_ = getLocalBounds();
    }
    repaint(lastRepaint_);
    return true;
}

// FNV-1a over the bit patterns of the first columns' ranges.
std::uint64_t OrblenEditor::Scope::columnsHash(int columns) const {
    FloatFingerprint h;
    for (int j = 0; j < std::min(columns, ScopeFrame::kMaxColumns); ++j) {
        const ScopePoint& p = frame.points[static_cast<std::size_t>(j)];
        for (const float v : {p.inMin, p.inMax, p.outMin, p.outMax, p.keyMin, p.keyMax}) h.mix(v);
    }
    return h.value();
}

OrblenEditor::Scope::Shown OrblenEditor::Scope::shown() const {
    Shown s;
    s.columns = std::clamp(frame.columns, 1, ScopeFrame::kMaxColumns);
    s.count = std::max(0, std::min(s.columns, frame.count));
    s.scale = scaleOf();
    s.sources = sources;
    s.frozen = frozen;
    s.keyAvailable = frame.keyAvailable;
    s.cycleAligned = frame.cycleAligned;
    s.cycleSeconds = frame.cycleSeconds;
    s.settledHash = columnsHash(std::max(0, s.count - 1));
    s.bounds = getLocalBounds();
    return s;
}

juce::Rectangle<int> OrblenEditor::Scope::columnStrip(int first, int last) const {
    const auto b = getLocalBounds().toFloat();
    const float left = b.getX() + 31.0f, top = b.getY() + 12.0f;
    const float pw = std::max(0.0f, b.getWidth() - 41.0f), ph = std::max(0.0f, b.getHeight() - 40.0f);
    const float cw = pw / static_cast<float>(std::clamp(frame.columns, 1, ScopeFrame::kMaxColumns));
    // The centre line joins a column to the one before it; its joins and
    // the range strokes reach a few pixels further.
    const float x0 = left + static_cast<float>(std::max(0, first - 1)) * cw - 6.0f;
    const float x1 = left + static_cast<float>(last + 1) * cw + 6.0f;
    return juce::Rectangle<float>(x0, top - 2.0f, x1 - x0, ph + 4.0f).getSmallestIntegerContainer();
}

int OrblenEditor::Scope::scaleOf() const {
    const int n = std::clamp(frame.columns, 1, ScopeFrame::kMaxColumns);
    const int c = std::max(0, std::min(n, frame.count));
    float u = 1.0f;
    for (int j = 0; j < c; ++j) {
        const ScopePoint& p = frame.points[static_cast<std::size_t>(j)];
        if (sources[0]) u = std::max({u, std::fabs(p.inMin), std::fabs(p.inMax)});
        if (sources[1]) u = std::max({u, std::fabs(p.outMin), std::fabs(p.outMax)});
        if (sources[2] && frame.keyAvailable) u = std::max({u, std::fabs(p.keyMin), std::fabs(p.keyMax)});
    }
    return static_cast<int>(std::ceil(u));
}

juce::String OrblenEditor::Scope::emptyMessage() const {
    const int c = std::max(0, std::min(std::clamp(frame.columns, 1, ScopeFrame::kMaxColumns), frame.count));
    const bool drawable = sources[0] || sources[1] || (sources[2] && frame.keyAvailable);
    if (c > 0 && drawable) return {};
    if (c == 0) return frozen ? "No captured audio in this frame" : "Waiting for audio data";
    return sources[2] ? "External key unavailable" : "Choose a signal to display";
}

juce::String scopeTimeLabel(double t) {
    if (t <= 0.0) return "0";
    if (t < 0.999) return fixedText(t * 1000.0, t < 0.01 ? 1 : 0) + " ms";
    return fixedText(t, 2) + " s";
}

void OrblenEditor::Scope::paint(juce::Graphics& g) {
    // A paint of the whole view is kept as what is shown; a partial one
    // that finds anything changed but the columns it covers keeps nothing
    // (the next frame repaints the whole).
    if (g.getClipBounds().contains(getLocalBounds()))
        painted_ = shown();
    else if (painted_ && !(*painted_ == shown()))
        painted_.reset();
    const auto b = getLocalBounds().toFloat();
    const float left = b.getX() + 31.0f, top = b.getY() + 12.0f;
    const float pw = std::max(0.0f, b.getWidth() - 41.0f), ph = std::max(0.0f, b.getHeight() - 40.0f);
    const float bottom = top + ph;
    const juce::Rectangle<float> back(left - 6.0f, top - 8.0f, pw + 12.0f, ph + 16.0f);
    g.fillAll(panelColour);
    g.setColour(fieldColour);
    g.fillRoundedRectangle(back, 6.0f);
    g.setColour(gridColour);
    g.drawRoundedRectangle(back, 6.0f, 1.0f);

    const int n = std::clamp(frame.columns, 1, ScopeFrame::kMaxColumns);
    const int c = std::max(0, std::min(n, frame.count));
    const int scale = scaleOf();
    g.setFont(monoFont(10.0f));

    // Time grid.
    const double span = frame.cycleSeconds;
    for (int i = 0; i <= 4; ++i) {
        const float x = static_cast<float>(juce::roundToInt(left + pw * static_cast<float>(i) / 4.0f));
        g.setColour(gridColour);
        g.drawVerticalLine(static_cast<int>(x), top, bottom);
        if (span > 0.0 && i % 2 == 0) {
            const juce::String label = scopeTimeLabel(i * span / 4.0);
            g.setColour(mutedTextColour);
            const float y = bottom + 10.0f;
            if (i == 0)
                g.drawText(label, juce::Rectangle<float>(x + 2.0f, y, 63.0f, 14.0f), juce::Justification::centredLeft, false);
            else if (i == 2)
                g.drawText(label, juce::Rectangle<float>(x - 31.5f, y, 63.0f, 14.0f), juce::Justification::centred, false);
            else
                g.drawText(label, juce::Rectangle<float>(x - 63.0f, y, 63.0f, 14.0f), juce::Justification::centredRight, false);
        }
    }
    // Amplitude grid.
    for (int i = -1; i <= 1; ++i) {
        const float y = bottom - static_cast<float>(i + 1) * ph / 2.0f;
        g.setColour(i == 0 ? outlineColour : gridColour);
        g.drawHorizontalLine(juce::roundToInt(y), left, left + pw);
        g.setColour(mutedTextColour);
        g.drawText((i == 1 ? "+" : "") + juce::String(i * scale), juce::Rectangle<float>(0.0f, y - 7.0f, 22.0f, 14.0f),
                   juce::Justification::centredRight, false);
    }

    const juce::String message = emptyMessage();
    if (message.isNotEmpty()) {
        g.setColour(mutedTextColour);
        g.setFont(makeFont(13.0f));
        g.drawText(message, juce::Rectangle<float>(left, top, pw, ph), juce::Justification::centred, true);
        return;
    }
    const float cw = pw / static_cast<float>(n);
    const float d = static_cast<float>(scale);
    auto yOf = [&](float v) { return bottom - (std::clamp(v / d, -1.0f, 1.0f) + 1.0f) * ph / 2.0f; };
    // Only the columns that reach the painted area, with a few to spare so
    // the centre line's joins inside it are the ones a whole paint draws.
    const auto clip = g.getClipBounds().toFloat();
    const float reach = 4.0f * cw + 8.0f;
    const int firstColumn = std::clamp(static_cast<int>(std::floor((clip.getX() - reach - left) / cw)), 0, c);
    const int endColumn = std::clamp(static_cast<int>(std::ceil((clip.getRight() + reach - left) / cw)), firstColumn, c);
    for (int s = 0; s < 3; ++s) {
        if (!sources[static_cast<std::size_t>(s)] || (s == 2 && !frame.keyAvailable)) continue;
        juce::Path range, centre;
        for (int j = firstColumn; j < endColumn; ++j) {
            const ScopePoint& p = frame.points[static_cast<std::size_t>(j)];
            const float lower = s == 0 ? p.inMin : s == 1 ? p.outMin : p.keyMin;
            const float upper = s == 0 ? p.inMax : s == 1 ? p.outMax : p.keyMax;
            const float x = left + (static_cast<float>(j) + 0.5f) * cw;
            const float y0 = yOf(upper);
            const float y1 = std::max(yOf(lower), y0 + 0.8f);
            range.startNewSubPath(x, y0);
            range.lineTo(x, y1);
            const float mid = (y0 + y1) / 2.0f;
            if (j == firstColumn)
                centre.startNewSubPath(x, mid);
            else
                centre.lineTo(x, mid);
        }
        const juce::Colour colour = scopeSourceColours[static_cast<std::size_t>(s)];
        g.setColour(colour.withAlpha(0.38f));
        g.strokePath(range, juce::PathStrokeType(std::max(0.85f, 0.75f * cw)));
        g.setColour(colour.withAlpha(0.9f));
        g.strokePath(centre, juce::PathStrokeType(1.15f));
    }
}

void drawLevelBar(juce::Graphics& g, juce::Rectangle<float> r, float fraction, juce::Colour colour) {
    g.setColour(fieldColour);
    g.fillRoundedRectangle(r, 2.5f);
    const float w = std::clamp(fraction, 0.0f, 1.0f) * r.getWidth();
    if (w > 0.0f) {
        g.setColour(colour);
        g.fillRoundedRectangle(r.withWidth(w), 2.5f);
    }
}

double crossoverDisplayTop(float sampleRate) {
    const double fs = std::max(static_cast<double>(sampleRate), 8000.0);
    return std::min(0.49 * fs, 20000.0);
}

juce::String crossoverTopLabel(double fmax) {
    return fmax >= 1000.0 ? fixedText(fmax / 1000.0, 2) + " kHz" : fixedText(fmax, 0) + " Hz";
}

void drawCrossoverDisplay(juce::Graphics& g, juce::Rectangle<int> r, std::pair<float, float> crossovers,
                          const std::array<float, 3>& levels, float sampleRate, int selectedBand, bool showLevels) {
    g.setColour(fieldColour);
    g.fillRoundedRectangle(r.toFloat(), 5.0f);
    g.setFont(monoFont(10.0f));

    // Band cells.
    const int iw = std::max(0, r.getWidth() - 16);
    const int cellWidth = iw / 3;
    int x = r.getX() + 8, rest = iw;
    for (int i = 0; i < 3; ++i) {
        const int w = std::min(cellWidth, rest);
        const float level = levels[static_cast<std::size_t>(i)];
        juce::String text = bandNames[static_cast<std::size_t>(i)];
        if (showLevels) text << " " << (level > -119.9f ? fixedText(level, 1) : minusInfinity());
        g.setColour(i == selectedBand ? bandColours[static_cast<std::size_t>(i)] : mutedTextColour);
        g.drawText(text, juce::Rectangle<int>(x + 3, r.getY() + 4, w - 6, 13), juce::Justification::centred, true);
        drawLevelBar(g, juce::Rectangle<int>(x + 3, r.getY() + 18, w - 6, 3).toFloat(),
                     (std::clamp(level, -60.0f, 0.0f) + 60.0f) / 60.0f, bandColours[static_cast<std::size_t>(i)]);
        x += w;
        rest -= w;
    }

    // Response plot (not when only the cells above it are repainted).
    const int ph = std::max(0, r.getHeight() - 43);
    if (ph < 6 || !g.clipRegionIntersects(r.withTrimmedTop(26))) return;
    const float left = static_cast<float>(r.getX() + 8), top = static_cast<float>(r.getY() + 27);
    const float pw = static_cast<float>(iw), phf = static_cast<float>(ph);
    const double fs = std::max(static_cast<double>(sampleRate), 8000.0);
    const double ny = 0.49 * fs;
    const double fmax = std::min(ny, 20000.0);
    const double span = std::log(fmax / 20.0);
    const double pi = juce::MathConstants<double>::pi;
    const double tl = std::tan(pi * std::min(ny, static_cast<double>(crossovers.first)) / fs);
    const double th = std::tan(pi * std::min(ny, static_cast<double>(crossovers.second)) / fs);
    std::array<juce::Path, 3> paths;
    auto dbOf = [](double m) { return m > 0.0 ? std::max(-30.0, 20.0 * std::log10(m)) : -30.0; };
    for (int j = 0; j <= 88; ++j) {
        const double f = 20.0 * std::exp(span * j / 88.0);
        const double t = std::tan(pi * std::min(ny, f) / fs);
        const std::complex<double> lp1 = 1.0 / std::complex<double>(1.0, t / tl);
        const std::complex<double> lp2 = 1.0 / std::complex<double>(1.0, t / th);
        const double mags[3] = {std::abs(lp1), std::abs(lp2 - lp1), std::abs(1.0 - lp2)};
        const float px = left + pw * static_cast<float>(j) / 88.0f;
        for (int b = 0; b < 3; ++b) {
            const float py = top - static_cast<float>(dbOf(mags[b])) * phf / 30.0f;
            if (j == 0)
                paths[static_cast<std::size_t>(b)].startNewSubPath(px, py);
            else
                paths[static_cast<std::size_t>(b)].lineTo(px, py);
        }
    }
    g.setColour(gridColour);
    g.drawHorizontalLine(juce::roundToInt(top), left, left + pw);
    g.drawHorizontalLine(juce::roundToInt(top + phf), left, left + pw);
    g.setColour(outlineColour);
    for (const float crossover : {crossovers.first, crossovers.second}) {
        const double f = std::clamp(static_cast<double>(crossover), 20.0, fmax);
        const int mx = juce::roundToInt(left + pw * static_cast<float>(std::log(f / 20.0) / span));
        g.drawVerticalLine(mx, top, top + phf);
    }
    for (int b = 0; b < 3; ++b) {
        const bool selected = b == selectedBand;
        g.setColour(bandColours[static_cast<std::size_t>(b)].withAlpha(selected ? 1.0f : 0.6f));
        g.strokePath(paths[static_cast<std::size_t>(b)], juce::PathStrokeType(selected ? 1.8f : 1.2f));
    }
    const float y = top + phf + 1.0f;
    g.setColour(mutedTextColour);
    g.drawText("20 Hz", juce::Rectangle<float>(left, y, 50.0f, 13.0f), juce::Justification::centredLeft, false);
    g.drawText(showLevels ? "Band input dBFS" : "Crossover response", juce::Rectangle<float>(left, y, pw, 13.0f),
               juce::Justification::centred, false);
    g.drawText(crossoverTopLabel(fmax), juce::Rectangle<float>(left + pw - 51.0f, y, 51.0f, 13.0f),
               juce::Justification::centredRight, false);
}

}  // namespace vask::orblen
