#include "orblen/editor/effect_readout.h"

#include <cmath>

#include "orblen/dsp/reverb_module.h"
#include "orblen/editor/editor_fonts.h"
#include "orblen/editor/editor_text.h"
#include "orblen/editor/palette.h"
#include "orblen/engine/module_table.h"
#include "orblen/plugin/orblen_processor.h"

namespace vask::orblen {

namespace {

const std::array<const char*, 12> readoutTitles{"",
                                                "Echo timing",
                                                "Stereo spread",
                                                "Stereo position",
                                                "Gain setting",
                                                "Filter settings",
                                                "Modulation settings",
                                                "Drive settings",
                                                "Digital reduction",
                                                "Noise texture",
                                                "Playback settings",
                                                "Dynamics settings"};

void drawReadoutText(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> r, float height,
                     juce::Colour colour, juce::Justification justification, bool bold) {
    g.setColour(colour);
    g.setFont(makeFont(height, bold ? juce::Font::bold : juce::Font::plain));
    g.drawFittedText(text, r, justification, 1, 0.82f);
}

// A value by its unit text.
juce::String valueText(float v, const juce::String& unit) {
    if (unit == "%") return fixedText(v, 0) + "%";
    if (unit == " ms") return millisecondsText(v) + " ms";
    if (unit == " Hz") return frequencyText(v);
    if (unit == " bits") return fixedText(v, 0) + " bits";
    return fixedText(v, 2) + unit;
}

}  // namespace

EffectReadout::EffectReadout(OrblenProcessor& processor) : processor_(processor) {
    setComponentID("effect-display");
    setInterceptsMouseClicks(false, false);
    setModule(0, -1, juce::Colour(0xffa6d581u));
}

void EffectReadout::setModule(int module, int band, juce::Colour colour) {
    if (module < 0 || module >= kModuleCount || band < -1 || band > 2) return;
    colour_ = colour;
    if (module != module_ || band != band_) {
        module_ = module;
        band_ = band;
        static const std::array<const char*, 5> keys{"a", "b", "c", "d", "mode"};
        auto& tree = processor_.parameters();
        for (std::size_t k = 0; k < keys.size(); ++k)
            values_[k] = tree.getRawParameterValue(juce::String(makeParameterId(module, band, keys[k])));
        setTitle(juce::String(moduleTable[static_cast<std::size_t>(module)].name) + " settings");
    }
    repaint();
}

float EffectReadout::valueOf(int key) const {
    const auto* v = values_[static_cast<std::size_t>(key)];
    return v != nullptr ? v->load(std::memory_order_relaxed) : 0.0f;
}

int EffectReadout::modeIndex() const {
    const int count = moduleTable[static_cast<std::size_t>(module_)].modeCount;
    if (values_[4] == nullptr || count <= 0) return 0;
    return std::clamp(static_cast<int>(values_[4]->load(std::memory_order_relaxed)), 0, count - 1);
}

juce::String EffectReadout::title() const {
    return module_ >= 0 ? readoutTitles[static_cast<std::size_t>(module_)] : "";
}

std::vector<EffectReadout::Row> EffectReadout::rows() const {
    if (module_ == module_index::kReverb) return reverbRows();
    if (module_ == module_index::kWidth || module_ == module_index::kPan) return stereoRows();
    return moduleRows();
}

std::vector<EffectReadout::Row> EffectReadout::reverbRows() const {
    const float t = reverbDecaySeconds(valueOf(1) / 100.0f);
    return {{"Nominal RT60", fixedText(t, 2) + " s"},
            {"Pre-delay", millisecondsText(valueOf(3)) + " ms"},
            {"Damping", fixedText(valueOf(2), 0) + "%"},
            {"Base mix", fixedText(valueOf(0), 0) + "%"}};
}

std::vector<EffectReadout::Row> EffectReadout::stereoRows() const {
    const float a = valueOf(0);
    if (module_ == module_index::kPan) {
        const juce::String position =
            std::fabs(a) < 0.1f ? juce::String("Center")
                                : fixedText(std::fabs(a), 0) + "%" + (a < 0.0f ? " left" : " right");
        return {{"Set position", position}, {"Routing", modeIndex() == 1 ? "Stereo Pan" : "Balance"}};
    }
    const float b = valueOf(1);
    return {{"Set width", fixedText(a, 0) + "%"}, {"Mono below", b > 0.0f ? frequencyText(b) : juce::String("Off")}};
}

std::vector<EffectReadout::Row> EffectReadout::moduleRows() const {
    const ModuleInfo& info = moduleTable[static_cast<std::size_t>(module_)];
    const int mode = modeIndex();
    std::vector<Row> out;
    if (module_ == module_index::kDelay) {
        const bool synced = mode == 2 || mode == 3;
        Row first{synced ? "Synced repeat" : "Repeat interval", {}};
        if (!synced)
            first.value = millisecondsText(valueOf(1)) + " ms";
        else if (processor_.getLaneStatus(module_, band_).blockCount != 0)
            first.value = millisecondsText(processor_.cycleMs()) + " ms";
        else
            first.value = "Awaiting timing";
        out.push_back(first);
    }
    if (info.modeCount > 0) out.push_back({"Mode", info.modeNames[static_cast<std::size_t>(mode)]});
    for (int k = 0; k < 4; ++k) {
        const juce::String name = info.parameterNames[static_cast<std::size_t>(k)];
        if (name.isEmpty()) continue;
        juce::String label = name;
        if (module_ == module_index::kDelay) {
            if (k == 1) continue;
            if (k == 0) label = "Base mix";
        }
        if (module_ == module_index::kTime) {
            const juce::String modeName = info.modeNames[static_cast<std::size_t>(mode)];
            if (k == 2 && modeName != "Pitch" && modeName != "Tape") continue;
            if (k == 3 && modeName != "Pitch") continue;
        }
        out.push_back({label, valueText(valueOf(k), info.units[static_cast<std::size_t>(k)])});
    }
    if (out.size() > 5) out.resize(5);
    return out;
}

void drawReadoutRows(juce::Graphics& g, juce::Rectangle<int> r, const std::vector<EffectReadout::Row>& rows,
                     juce::Colour accent) {
    const int n = static_cast<int>(rows.size());
    if (n < 1) return;
    const int h = std::min(r.getHeight(), 62);
    const int top = r.getY() + (r.getHeight() - h) / 2;
    const int w = (r.getWidth() - 6 * n + 6) / n;
    const int gap = std::max(0, h - 8);
    const int labelH = std::min(gap, 16);
    int x = r.getX();
    for (int i = 0; i < n; ++i) {
        const int cw = i == n - 1 ? r.getRight() - x : w;
        const juce::Rectangle<int> cell(x, top, cw, h);
        const auto box = cell.toFloat().reduced(0.5f);
        g.setColour(fieldColour);
        g.fillRoundedRectangle(box, 4.0f);
        g.setColour(gridColour);
        g.drawRoundedRectangle(box, 4.0f, 1.0f);
        const auto& row = rows[static_cast<std::size_t>(i)];
        drawReadoutText(g, row.label, juce::Rectangle<int>(x + 9, top + 4, std::max(0, cw - 18), labelH), 12.0f,
                        mutedTextColour, juce::Justification::centredLeft, false);
        drawReadoutText(g, row.value,
                        juce::Rectangle<int>(x + 9, top + labelH + 4, std::max(0, cw - 18), gap - labelH),
                        h > 51 ? 20.0f : 15.0f, i == 0 ? accent : textColour, juce::Justification::centredLeft, true);
        x += cw + 6;
    }
}

EffectReadout::Shown EffectReadout::shown() const {
    Shown s;
    s.module = module_;
    s.band = band_;
    s.colour = colour_;
    for (std::size_t k = 0; k < values_.size(); ++k)
        s.values[k] = values_[k] != nullptr ? values_[k]->load(std::memory_order_relaxed) : 0.0f;
    if (module_ == module_index::kDelay) {
        s.timed = processor_.getLaneStatus(module_, band_).blockCount != 0;
        s.cycleMs = processor_.cycleMs();
    }
    s.bounds = getLocalBounds();
    return s;
}

bool EffectReadout::refresh() {
    if (painted_ == shown()) return false;
    repaint();
    return true;
}

void EffectReadout::paint(juce::Graphics& g) {
    // What this paint shows, when it covers the whole component; a partial
    // paint of other content leaves nothing kept (the next refresh repaints).
    if (const auto now = shown(); g.getClipBounds().contains(getLocalBounds()))
        painted_ = now;
    else if (painted_ != now)
        painted_.reset();
    const int w = getWidth() - 20;
    const int hc = std::max(0, getHeight() - 6);
    if (hc <= 47 || w <= 219 || module_ < 0) return;
    const int x = 10;
    if (module_ == module_index::kReverb) {
        paintReverb(g, juce::Rectangle<int>(x, 3, w, hc >= 112 ? hc - 16 : hc));
        if (hc >= 112)
            drawReadoutText(g, "Mix sets the reverb amount. At 0% Orblen Depth, the curve leaves Mix alone.",
                            juce::Rectangle<int>(x, getHeight() - 3 - 16, w, 16), 11.0f, mutedTextColour,
                            juce::Justification::centredLeft, false);
        return;
    }
    drawReadoutText(g, title(), juce::Rectangle<int>(x, 3, w, 19), 13.0f, colour_, juce::Justification::centredLeft,
                    true);
    const juce::Rectangle<int> content(x, 25, w, getHeight() - 28);
    if (module_ == module_index::kWidth || module_ == module_index::kPan)
        paintStereo(g, content);
    else
        drawReadoutRows(g, content, moduleRows(), colour_);
}

void EffectReadout::paintReverb(juce::Graphics& g, juce::Rectangle<int> r) const {
    const auto rowsOfReverb = reverbRows();
    if (r.getHeight() <= 87) {
        drawReadoutRows(g, r, rowsOfReverb, colour_);
        return;
    }
    const int h = r.getHeight() >= 140 ? 48 : 40;
    drawReadoutRows(g, r.withTop(r.getBottom() - h), rowsOfReverb, colour_);
    const int hh = std::min(r.getHeight() - h, 18);
    drawReadoutText(g, "Decay guide", juce::Rectangle<int>(r.getX(), r.getY(), std::min(r.getWidth(), 100), hh), 12.0f,
                    textColour, juce::Justification::centredLeft, true);
    drawReadoutText(g, "Modeled at nominal RT60",
                    juce::Rectangle<int>(r.getX() + std::min(r.getWidth(), 100), r.getY(),
                                         std::max(0, r.getWidth() - 100), hh),
                    11.0f, mutedTextColour, juce::Justification::centredLeft, false);
    const int pw = std::max(0, r.getWidth() - 79);
    const int ph = std::max(0, (r.getHeight() - h - hh) - 24);
    if (pw <= 0 || ph <= 0) return;
    const float left = static_cast<float>(r.getX() + 40), top = static_cast<float>(r.getY() + hh + 3);
    const float pwf = static_cast<float>(pw), phf = static_cast<float>(ph);
    const float right = left + pwf, bottom = top + phf;
    g.setColour(fieldColour);
    g.fillRect(left, top, pwf, phf);
    g.setFont(makeFont(10.0f));
    const char* labels[3] = {"0 dB", "-30 dB", "-60 dB"};
    for (int i = 0; i < 3; ++i) {
        const float y = top + phf * static_cast<float>(i) / 2.0f;
        g.setColour(gridColour);
        g.drawHorizontalLine(juce::roundToInt(y), left, right);
        if (i == 1 && ph < 31) continue;
        g.setColour(mutedTextColour);
        g.drawText(labels[i], juce::Rectangle<float>(left - 40.0f, y - 7.0f, 36.0f, 14.0f),
                   juce::Justification::centredRight, false);
    }
    const float t = reverbDecaySeconds(valueOf(1) / 100.0f);
    const float predelay = valueOf(3) / 1000.0f;
    const float total = t + predelay;
    const float x0 = total > 0.0f ? left + pwf * predelay / total : left;
    juce::Path area;
    area.startNewSubPath(x0, top);
    area.lineTo(right, bottom);
    area.lineTo(x0, bottom);
    area.closeSubPath();
    g.setGradientFill(juce::ColourGradient(colour_.withAlpha(0.28f), x0, top, colour_.withAlpha(0.03f), right, bottom,
                                           false));
    g.fillPath(area);
    g.setColour(colour_);
    g.drawLine(x0, top, right, bottom, 1.6f);
    g.fillEllipse(right - 3.0f, bottom - 3.0f, 6.0f, 6.0f);
    g.setColour(colour_.withAlpha(0.64f));
    g.drawVerticalLine(juce::roundToInt(x0), top, bottom);
    const float y = bottom + 4.0f;
    g.setColour(mutedTextColour);
    g.drawText("0 s", juce::Rectangle<float>(left, y, 32.0f, 14.0f), juce::Justification::centredLeft, false);
    g.setColour(colour_);
    if (x0 > left + 42.0f)
        g.drawText("Pre-delay", juce::Rectangle<float>(x0 - 28.0f, y, 56.0f, 14.0f), juce::Justification::centred, false);
    g.drawText(fixedText(total, 2) + " s", juce::Rectangle<float>(right - 60.0f, y, 60.0f, 14.0f),
               juce::Justification::centredRight, false);
}

void EffectReadout::paintStereo(juce::Graphics& g, juce::Rectangle<int> r) const {
    const auto stereo = stereoRows();
    if (r.getHeight() <= 87) {
        drawReadoutRows(g, r, stereo, colour_);
        return;
    }
    const bool pan = module_ == module_index::kPan;
    const int rowsHeight = r.getHeight() >= 140 ? 48 : 40;
    drawReadoutRows(g, r.withTop(r.getBottom() - rowsHeight), stereo, colour_);
    const float a = valueOf(0);
    const float p = pan ? std::clamp(a / 100.0f, -1.0f, 1.0f) : std::clamp(a * 0.005f, 0.0f, 1.0f);
    const int mh = std::min(r.getHeight() - rowsHeight, 77);
    const int gw = std::min(r.getWidth() - 16, 650);
    const float cx = static_cast<float>(r.getX() + (r.getWidth() - gw) / 2) + static_cast<float>(gw) / 2.0f;
    const float span = 0.47f * static_cast<float>(gw);
    const float y0 = static_cast<float>(r.getY() + (r.getHeight() - rowsHeight - mh) / 2 + 4) +
                     static_cast<float>(std::max(0, mh - 4)) * 0.42f;
    g.setColour(gridColour.brighter(0.25f));
    g.drawLine(cx - span, y0, cx + span, y0, 2.0f);
    g.setColour(colour_);
    if (pan) {
        g.drawLine(cx, y0, cx + p * span, y0, 4.0f);
        g.fillEllipse(cx + p * span - 5.0f, y0 - 5.0f, 10.0f, 10.0f);
    } else {
        g.drawLine(cx - p * span, y0, cx + p * span, y0, 4.0f);
        g.fillEllipse(cx - p * span - 4.0f, y0 - 4.0f, 8.0f, 8.0f);
        g.fillEllipse(cx + p * span - 4.0f, y0 - 4.0f, 8.0f, 8.0f);
    }
    g.setColour(textColour.withAlpha(0.65f));
    const std::vector<float> ticks = pan ? std::vector<float>{-1, 0, 1} : std::vector<float>{-1, -0.5f, 0, 0.5f, 1};
    for (const float t : ticks) g.drawLine(cx + t * span, y0 + 6.0f, cx + t * span, y0 + 10.0f, 1.0f);
    g.setColour(mutedTextColour);
    g.setFont(makeFont(11.0f));
    const float ly = y0 + 11.0f;
    if (pan) {
        g.drawText("Left", juce::Rectangle<float>(cx - span, ly, 45.0f, 13.0f), juce::Justification::centredLeft, false);
        g.drawText("Center", juce::Rectangle<float>(cx - 35.0f, ly, 70.0f, 13.0f), juce::Justification::centred, false);
        g.drawText("Right", juce::Rectangle<float>(cx + span - 45.0f, ly, 45.0f, 13.0f),
                   juce::Justification::centredRight, false);
    } else {
        g.drawText("200%", juce::Rectangle<float>(cx - span, ly, 45.0f, 13.0f), juce::Justification::centredLeft, false);
        g.drawText("200%", juce::Rectangle<float>(cx + span - 45.0f, ly, 45.0f, 13.0f),
                   juce::Justification::centredRight, false);
        for (const float side : {-0.5f, 0.5f})
            g.drawText("100%", juce::Rectangle<float>(cx + side * span - 36.0f, ly, 72.0f, 13.0f),
                       juce::Justification::centred, false);
        g.drawText("0% (mono)", juce::Rectangle<float>(cx - 45.0f, ly, 90.0f, 13.0f), juce::Justification::centred,
                   false);
    }
}

}  // namespace vask::orblen
