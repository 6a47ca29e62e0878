// What the ORBLEN editor draws itself (panels, wordmark, titles, the
// trigger, band and follower read-outs and the view's status line), the
// rack status text, the 30 Hz refresh and the switch between the views.
#include <algorithm>
#include <bit>

#include "orblen/editor/curve_view.h"
#include "orblen/editor/editor_fonts.h"
#include "orblen/editor/editor_text.h"
#include "orblen/editor/effect_readout.h"
#include "orblen/editor/orblen_editor.h"
#include "orblen/editor/palette.h"
#include "orblen/editor/scope_view.h"
#include "orblen/engine/module_table.h"

namespace vask::orblen {

namespace {

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

std::uint32_t bitsOf(float v) { return std::bit_cast<std::uint32_t>(v); }
std::uint64_t bitsOf(double v) { return std::bit_cast<std::uint64_t>(v); }

}  // namespace

juce::Colour OrblenEditor::selectedColour() const { return moduleColours[static_cast<std::size_t>(selectedModule)]; }

bool OrblenEditor::laneOn() const {
    return moduleButtons[static_cast<std::size_t>(selectedModule)]->powerButton.getToggleState() &&
           (!moduleMultiband || bandFxButton.getToggleState());
}

bool OrblenEditor::orderPending() const {
    const OrderWord word = processor.engine().order().load();
    return word.queueMode() && word.queued() != word.sounding();
}

namespace {

// Keeps what a display showed when the paint covered it whole. A paint
// that covered only part of it with other content leaves nothing kept, so
// the next tick repaints it whole.
template <typename Content>
void remember(const juce::Graphics& g, juce::Rectangle<int> area, std::optional<Content>& kept, const Content& content) {
    if (g.getClipBounds().contains(area))
        kept = content;
    else if (g.clipRegionIntersects(area) && kept != content)
        kept.reset();
}

}  // namespace

void OrblenEditor::paint(juce::Graphics& g) {
    // Each piece is drawn only when it reaches into the painted area: a
    // tick repaints a few small rectangles.
    g.fillAll(windowColour);
    if (pluginReleased) return;
    if (wordmark.isValid() && g.clipRegionIntersects(headerArea)) {
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        g.drawImageWithin(wordmark, headerArea.getX(), headerArea.getY(), 290, headerArea.getHeight(),
                          juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid);
    }
    paintPanels(g);
    const LaneStatus status = processor.getLaneStatus(selectedModule, selectedBand);
    if (triggerControlsShown && g.clipRegionIntersects(triggerDisplay)) {
        const auto& trigger = madeTrigger(status);
        paintTriggerDisplay(g, trigger);
        remember(g, triggerTextArea(), painted.trigger, trigger);
    }
    if (g.clipRegionIntersects(moduleStrip)) paintStripTitle(g);
    if (g.clipRegionIntersects(bandDisplay)) {
        const auto band = bandContent(status);
        paintBandDisplay(g, band);
        remember(g, bandDisplay, painted.band, band.withoutLevels());
        remember(g, bandCellsArea(), painted.bandCells, band);
    }
    if (g.clipRegionIntersects(modulePanel)) paintModuleTitle(g);
    if (g.clipRegionIntersects(viewStatusArea())) {
        const auto& view = madeViewStatus(status);
        paintViewStatus(g, view);
        remember(g, viewStatusArea(), painted.viewStatus, view.withoutRight());
        remember(g, viewStatusRightArea(), painted.viewStatusRight, view);
    }
    if (g.clipRegionIntersects(followerDisplay)) {
        const auto& follower = madeFollower(status);
        paintFollowerDisplay(g, follower);
        remember(g, followerDisplay, painted.follower, follower);
    }
}

void OrblenEditor::paintPanels(juce::Graphics& g) {
    for (const auto* r : {&globalRow, &triggerRow, &moduleStrip, &viewArea, &bandPanel, &modulePanel, &followerRow}) {
        if (r->getWidth() <= 0 || r->getHeight() <= 0) continue;
        g.setColour(panelColour);
        g.fillRect(*r);
        g.setColour(gridColour);
        g.fillRect(r->getX(), r->getBottom() - 1, r->getWidth(), 1);
    }
}

juce::Rectangle<int> OrblenEditor::triggerTextArea() const {
    return triggerDisplay.withHeight(std::min(17, triggerDisplay.getHeight()) + 8);
}

// The band display's top strip: the band names, levels and level bars.
juce::Rectangle<int> OrblenEditor::bandCellsArea() const { return bandDisplay.withHeight(std::min(22, bandDisplay.getHeight())); }

bool OrblenEditor::triggerFlash() const { return nowMs() - lastTriggerTime < 180.0; }

OrblenEditor::TriggerContent OrblenEditor::triggerContent(const LaneStatus& status, bool flash) const {
    TriggerContent c;
    const bool key = clockBox.getSelectedId() == 4;
    const float level = key ? status.keyPeakDb : status.inputPeakDb;
    c.flash = flash;
    c.bar = c.flash ? accentColour : selectedColour();
    if (key && !status.keyAvailable) {
        c.left = "Key";
        c.right = "Key unavailable";
        return c;
    }
    c.left = juce::String(key ? "Key" : "Input") + "  " + dbfsText(level);
    c.right = c.flash ? "Triggered" : status.waitingForTrigger ? "Waiting for transient" : "Cycle running";
    c.fraction = (std::clamp(level, -60.0f, 0.0f) + 60.0f) / 60.0f;
    c.mark = true;
    const double threshold = std::clamp(thresholdSlider.getValue(), -60.0, 0.0);
    c.markX = juce::roundToInt((threshold + 60.0) / 60.0 * triggerDisplay.getWidth() + triggerDisplay.getX());
    return c;
}

void OrblenEditor::paintTriggerDisplay(juce::Graphics& g, const TriggerContent& c) {
    const auto r = triggerDisplay;
    const int th = std::min(17, r.getHeight());
    g.setFont(monoFont(11.0f));
    const int leftWidth = std::min(r.getWidth(), 120);
    g.setColour(mutedTextColour);
    g.drawText(c.left, juce::Rectangle<int>(r.getX(), r.getY(), leftWidth, th), juce::Justification::centredLeft, true);
    g.setColour(c.flash ? accentColour : mutedTextColour);
    g.drawText(c.right, juce::Rectangle<int>(r.getX() + leftWidth, r.getY(), r.getWidth() - leftWidth, th),
               juce::Justification::centredLeft, true);
    drawLevelBar(g, juce::Rectangle<int>(r.getX(), r.getY() + th, r.getWidth(), 5).toFloat(), c.fraction, c.bar);
    if (c.mark) {
        g.setColour(textColour.withAlpha(0.65f));
        g.drawVerticalLine(c.markX, static_cast<float>(r.getY() + th - 2), static_cast<float>(r.getY() + th + 7));
    }
}

void OrblenEditor::paintStripTitle(juce::Graphics& g) {
    const auto s = moduleStrip;
    g.setColour(textColour);
    g.setFont(makeFont(13.0f, juce::Font::bold));
    const juce::Rectangle<int> title(s.getX() + 5, s.getY() + 1, std::min(110, s.getWidth() - 10),
                                     std::min(20, s.getHeight() - 2));
    g.drawText(orderPending() ? "Order preview" : "Signal chain", title, juce::Justification::centredLeft, true);
    g.setColour(mutedTextColour);
    g.setFont(monoFont(10.0f));
    const int x = title.getX() + 110;
    g.drawText(juce::String(juce::CharPointer_UTF8("IN \xe2\x86\x92 OUT")),
               juce::Rectangle<int>(x, title.getY(), std::max(0, std::min(65, s.getRight() - x)), title.getHeight()),
               juce::Justification::centredLeft, true);
}

OrblenEditor::BandContent OrblenEditor::bandContent(const LaneStatus& status) const {
    BandContent c;
    c.multiband = moduleMultiband;
    if (!moduleMultiband) return c;
    c.crossovers = processor.getCrossovers(selectedModule);
    c.levels = status.bandPeakDb;
    c.sampleRate = status.sampleRate;
    c.band = selectedBand;
    c.showLevels = moduleButtons[static_cast<std::size_t>(selectedModule)]->powerButton.getToggleState();
    return c;
}

void OrblenEditor::paintBandDisplay(juce::Graphics& g, const BandContent& c) {
    const auto d = bandDisplay;
    if (c.multiband) {
        drawCrossoverDisplay(g, d, c.crossovers, c.levels, c.sampleRate, c.band, c.showLevels);
        return;
    }
    g.setColour(textColour);
    g.setFont(makeFont(14.0f, juce::Font::bold));
    g.drawText("Full range", juce::Rectangle<int>(d.getX() + 5, d.getY(), d.getWidth() - 10, std::min(20, d.getHeight())),
               juce::Justification::centredLeft, true);
    g.setColour(mutedTextColour);
    g.setFont(makeFont(12.0f));
    g.drawFittedText("Enable Multiband to assign independent effects and modulation to Low, Mid and High.",
                     juce::Rectangle<int>(d.getX() + 5, d.getY() + 20, d.getWidth() - 10,
                                          std::max(0, std::min(38, d.getHeight() - 20))),
                     juce::Justification::topLeft, 2);
}

void OrblenEditor::paintModuleTitle(juce::Graphics& g) {
    const auto p = modulePanel;
    int w = p.getWidth() - 22;
    auto reduce = [&w](int by) { w -= std::min(by, std::max(0, w)); };
    reduce(91);
    if (moduleMultiband) reduce(83);
    if (modeBox.isVisible()) reduce(166);
    const int lh = std::min(23, p.getHeight() - 10);
    const int dotColumn = std::min(w, 13);
    g.setColour(laneOn() ? selectedColour() : outlineColour);
    g.fillEllipse(static_cast<float>((dotColumn - 6) / 2 + p.getX() + 11), static_cast<float>((lh - 6) / 2 + p.getY() + 5),
                  6.0f, 6.0f);
    const ModuleInfo& row = moduleTable[static_cast<std::size_t>(selectedModule)];
    const juce::String lane = moduleMultiband && selectedBand >= 0
                                  ? juce::String(bandNames[static_cast<std::size_t>(selectedBand)]) + " band"
                                  : juce::String("Full range");
    g.setColour(selectedColour());
    g.setFont(makeFont(16.0f, juce::Font::bold));
    g.drawFittedText(juce::String(row.name) + "  /  " + lane,
                     juce::Rectangle<int>(p.getX() + 11 + dotColumn, p.getY() + 5, w - dotColumn, lh),
                     juce::Justification::centredLeft, 1);
    g.setColour(mutedTextColour);
    g.setFont(makeFont(12.0f));
    g.drawFittedText(row.description,
                     juce::Rectangle<int>(p.getX() + 23, p.getY() + 31, p.getWidth() - 46,
                                          p.getHeight() < 32 ? 0 : std::min(18, p.getHeight() - 31)),
                     juce::Justification::centredLeft, 1);
}

juce::String OrblenEditor::viewStatusRightText(const LaneStatus& status) const {
    if (!laneOn()) return "Effect bypassed";
    if (knobs[4].getValue() <= 0.0) return "Curve off (Depth 0%)";
    if (status.laneActive && status.blockCount != 0) {
        const bool mixTarget = selectedModule == module_index::kReverb || selectedModule == module_index::kDelay ||
                               (selectedModule == module_index::kTime && modeBox.getSelectedId() > 1);
        return mixTarget ? "Mix target  " + fixedText(status.amount * 100.0, 1) + "%"
                         : "Modulation  " + fixedText(status.modulation * 100.0, 1) + "%";
    }
    return "Awaiting audio";
}

juce::Rectangle<int> OrblenEditor::viewStatusArea() const { return viewArea.withTop(viewArea.getBottom() - 22); }

// The curve view's right text: the status line right of its left text's
// column (paintViewStatus).
juce::Rectangle<int> OrblenEditor::viewStatusRightArea() const {
    const auto v = viewStatusArea();
    const int lw = std::min(viewArea.getWidth() - 16, 7 * (viewArea.getWidth() - 16) / 10);
    return v.withLeft(viewArea.getX() + 8 + lw);
}

OrblenEditor::ViewStatusContent OrblenEditor::viewStatusContent(const LaneStatus& status) const {
    ViewStatusContent c;
    c.view = viewMode;
    const juce::String sep = "  /  ";
    if (viewMode == 2) {
        const ScopeFrame& f = scopeView->frame;
        c.left = scopeView->frozen ? "Frozen" + sep : juce::String();
        c.left << (f.count <= 0 ? "No capture" : f.cycleAligned ? "Cycle aligned" : "Free capture") << sep
               << "Stereo sample range";
        if (!f.keyAvailable) c.left << sep << "Key unavailable";
    } else if (viewMode == 1) {
        c.left = customCurve ? "Custom shape for this effect or band" : "Shared shape across effects";
        const ScopeFrame* trace = curveEditor->traceFrame;
        if (trace != nullptr && trace->cycleAligned && trace->count > 0)
            c.left << sep << juce::String(juce::CharPointer_UTF8("Main input waveform at \xc2\xb1" "1 full scale"));
        c.right = viewStatusRightText(status);
        c.rightColour = laneOn() && status.laneActive ? selectedColour() : mutedTextColour;
    }
    return c;
}

void OrblenEditor::paintViewStatus(juce::Graphics& g, const ViewStatusContent& c) {
    if (c.view == 0) return;
    const auto v = viewArea;
    const int vh = std::min(16, v.getHeight() - 8);
    const int y = v.getY() + 4 + (v.getHeight() - 8) - vh;
    const int x = v.getX() + 8;
    const int vw = v.getWidth() - 16;
    g.setFont(makeFont(12.0f));
    g.setColour(mutedTextColour);
    if (c.view == 2) {
        g.drawText(c.left, juce::Rectangle<int>(x, y, vw, vh), juce::Justification::centredLeft, true);
        return;
    }
    const int lw = std::min(vw, 7 * (v.getWidth() - 16) / 10);
    g.drawFittedText(c.left, juce::Rectangle<int>(x, y, lw, vh), juce::Justification::centredLeft, 1);
    g.setColour(c.rightColour);
    g.drawText(c.right, juce::Rectangle<int>(x + lw, y, vw - lw, vh), juce::Justification::centredRight, true);
}

juce::String OrblenEditor::followerText(const LaneStatus& status, bool& lit) const {
    lit = false;
    const int source = followerSourceBox.getSelectedId();
    if (source <= 1) return "Follower off";
    if (source == 3 && !status.keyAvailable) return "Key unavailable";
    if (!status.laneActive) return "Lane bypassed";
    lit = true;
    return "Detected envelope  " + fixedText(std::clamp(status.follower, 0.0f, 1.0f) * 100.0, 1) + "%";
}

OrblenEditor::FollowerContent OrblenEditor::followerContent(const LaneStatus& status) const {
    FollowerContent c;
    c.text = followerText(status, c.lit);
    c.fraction = c.lit ? std::clamp(status.follower, 0.0f, 1.0f) : 0.0f;
    c.colour = selectedColour();
    return c;
}

const OrblenEditor::TriggerContent& OrblenEditor::madeTrigger(const LaneStatus& status) {
    TriggerInputs in;
    in.key = clockBox.getSelectedId() == 4;
    in.flash = triggerFlash();
    in.keyAvailable = status.keyAvailable;
    in.waiting = status.waitingForTrigger;
    in.level = bitsOf(in.key ? status.keyPeakDb : status.inputPeakDb);
    in.threshold = bitsOf(thresholdSlider.getValue());
    in.module = selectedModule;
    in.displayX = triggerDisplay.getX();
    in.displayWidth = triggerDisplay.getWidth();
    return made.trigger.get(in, [&] { return triggerContent(status, in.flash); });
}

const OrblenEditor::ViewStatusContent& OrblenEditor::madeViewStatus(const LaneStatus& status) {
    ViewStatusInputs in;
    in.view = viewMode;
    if (viewMode == 2) {
        const ScopeFrame& f = scopeView->frame;
        in.frozen = scopeView->frozen;
        in.noCapture = f.count <= 0;
        in.cycleAligned = f.cycleAligned;
        in.keyAvailable = f.keyAvailable;
    } else if (viewMode == 1) {
        const ScopeFrame* trace = curveEditor->traceFrame;
        in.customCurve = customCurve;
        in.trace = trace != nullptr && trace->cycleAligned && trace->count > 0;
        in.laneOn = laneOn();
        in.depthOff = knobs[4].getValue() <= 0.0;
        in.laneActive = status.laneActive;
        in.blocks = status.blockCount != 0;
        in.mixTarget = selectedModule == module_index::kReverb || selectedModule == module_index::kDelay ||
                       (selectedModule == module_index::kTime && modeBox.getSelectedId() > 1);
        in.amount = bitsOf(status.amount);
        in.modulation = bitsOf(status.modulation);
        in.module = selectedModule;
    }
    return made.viewStatus.get(in, [&] { return viewStatusContent(status); });
}

const OrblenEditor::FollowerContent& OrblenEditor::madeFollower(const LaneStatus& status) {
    FollowerInputs in;
    // The box's selected ID as stored: what getSelectedId() returns for a
    // box whose text only its own selection sets, without its walk over
    // the menu's items and the comparison of texts.
    in.source = static_cast<int>(followerSourceBox.getSelectedIdAsValue().getValue());
    in.module = selectedModule;
    in.keyAvailable = status.keyAvailable;
    in.laneActive = status.laneActive;
    in.follower = bitsOf(status.follower);
    return made.follower.get(in, [&] { return followerContent(status); });
}

void OrblenEditor::paintFollowerDisplay(juce::Graphics& g, const FollowerContent& c) {
    const auto f = followerDisplay;
    const int th = std::min(16, f.getHeight());
    g.setColour(c.lit ? c.colour : mutedTextColour);
    g.setFont(monoFont(11.0f));
    g.drawText(c.text, juce::Rectangle<int>(f.getX(), f.getY(), f.getWidth(), th), juce::Justification::centredLeft, true);
    drawLevelBar(g, juce::Rectangle<int>(f.getX(), f.getY() + th + std::min(f.getHeight() - th, 8), f.getWidth(), 8).toFloat(),
                 c.fraction, c.colour);
}

void OrblenEditor::updateStatusText() {
    const LaneStatus status = processor.getLaneStatus(selectedModule, selectedBand);
    const double now = nowMs();
    if (status.blockCount != lastBlockCount) {
        lastBlockCount = status.blockCount;
        lastAudioTime = now;
    }
    const bool recent = now - lastAudioTime < 650.0;
    const bool inputPresent = recent && status.inputMeterDb > -90.0f;
    const bool changePresent = recent && status.changeMeterDb > -90.0f;
    const auto anyModuleOn = [this] {
        return std::any_of(moduleButtons.begin(), moduleButtons.end(),
                           [](const auto& b) { return b->powerButton.getToggleState(); });
    };

    // Which text, first match wins (the order's texts below replace these).
    StatusInputs in;
    if (bypassButton.getToggleState())
        in.rack = 0;
    else if (mixSlider.getValue() <= 0.0)
        in.rack = 1;
    else if (!anyModuleOn() && std::abs(trimSlider.getValue()) < 0.05)
        in.rack = 2;
    else if (changePresent)
        in.rack = 3;
    else if (inputPresent)
        in.rack = 4;
    else if (recent)
        in.rack = 5;
    else
        in.rack = 6;
    if (in.rack == 3) in.inputDb = bitsOf(status.inputMeterDb);

    const OrderWord word = processor.engine().order().load();
    const bool pending = word.queueMode() && word.queued() != word.sounding();
    cancelOrderButton.setVisible(pending);
    armOrderButton.setVisible(pending);
    armOrderButton.setEnabled(pending && !word.armed());
    in.pending = pending;
    in.armed = pending && word.armed();
    in.busy = processor.orderBusy() || processor.prepareDeferred();
    in.effectOn = effectPowerButton.getToggleState();
    // The texts are made only when what they say changed.
    if (statusShown == in) return;
    statusShown = in;

    juce::String text;
    switch (in.rack) {
        case 0: text = "Bypassed"; break;
        case 1: text = "Dry: rack mix at 0%"; break;
        case 2: text = "Dry: enable an effect"; break;
        case 3: text = "Active: input " + dbfsText(status.inputMeterDb); break;
        case 4: text = "Active: no measured change"; break;
        case 5: text = "Active: no input signal"; break;
        default: text = "Active: awaiting host audio"; break;
    }
    if (pending)
        text = word.armed() ? "Order armed: remains queued until host reset applies it"
                            : "Order preview only: audio and saved sound unchanged";
    if (in.busy) text = "Order busy/changed: retry the requested action";

    statusLabel.setText(text, juce::dontSendNotification);
    effectPowerButton.setButtonText(in.effectOn ? "Effect on" : "Effect off");
}

juce::RectangleList<int> OrblenEditor::refresh() {
    updateStatusText();

    // The strip follows the queued order; its rank is decoded only when it
    // changed.
    const std::uint32_t rank = processor.engine().order().load().queued();
    if (decodedRank != rank) {
        if (!decodeOrder(rank, decodedOrder)) decodedOrder = identityOrder();
        decodedRank = rank;
    }
    if (decodedOrder != queuedOrder) refreshPage();

    // The multiband switch follows its parameter (automation, presets).
    const bool split = multibandValue != nullptr && multibandValue->load(std::memory_order_relaxed) >= 0.5f;
    if (split != multibandButton.getToggleState()) multibandButton.setToggleState(split, juce::dontSendNotification);
    if (multibandButton.getToggleState() != moduleMultiband) updateMultibandControls();

    const LaneStatus status = processor.getLaneStatus(selectedModule, selectedBand);
    if (status.triggerCount != lastTriggerCount) {
        if (status.triggerCount > lastTriggerCount) lastTriggerTime = nowMs();
        lastTriggerCount = status.triggerCount;
    }

    juce::RectangleList<int> areas;
    // A display with a margin of 2 pixels: a shape whose antialiased edge
    // lies on the edge of the area painted comes out a shade apart from the
    // same shape painted whole (the framework's edge tables cut at the clip).
    auto ask = [this, &areas](juce::Rectangle<int> r) {
        r = r.expanded(2);
        repaint(r);
        areas.add(r);
    };
    if (viewMode == 2 || (viewMode == 1 && traceButton.getToggleState())) {
        if (scopeView->pullFrame() && viewMode == 2)
            areas.add(scopeView->lastRepaint() + scopeView->getPosition());
        auto& key = scopeSourceButtons[2];
        key.setEnabled(scopeView->frame.keyAvailable || key.getToggleState());
    }
    // The views and displays repaint when what they show changed.
    if (viewMode == 1) {
        auto curveAreas = curveEditor->refresh();
        curveAreas.offsetAll(curveEditor->getPosition());
        areas.add(curveAreas);
    } else if (viewMode == 0 && readout->refresh()) {
        areas.add(readout->getBounds());
    }
    // Each display's own rectangle, not the row or panel around it: the
    // controls there would repaint with it. New band levels alone repaint
    // the band cells, not the crossover plot under them.
    if (triggerControlsShown && painted.trigger != madeTrigger(status)) ask(triggerTextArea());
    const auto band = bandContent(status);
    if (painted.band != band.withoutLevels())
        ask(bandDisplay);
    else if (painted.bandCells != band)
        ask(bandCellsArea());
    // The curve view's live value alone repaints its text, not the line.
    const auto& view = madeViewStatus(status);
    if (painted.viewStatus != view.withoutRight())
        ask(viewStatusArea());
    else if (painted.viewStatusRight != view)
        ask(viewStatusRightArea());
    if (painted.follower != madeFollower(status)) ask(followerDisplay);
    return areas;
}

void OrblenEditor::setViewMode() {
    effectViewButton.setToggleState(viewMode == 0, juce::dontSendNotification);
    curveViewButton.setToggleState(viewMode == 1, juce::dontSendNotification);
    scopeViewButton.setToggleState(viewMode == 2, juce::dontSendNotification);

    readout->setVisible(viewMode == 0);
    captionLabel.setVisible(true);
    for (juce::Component* c : {static_cast<juce::Component*>(curveEditor.get()), static_cast<juce::Component*>(&curveShapeBox),
                               static_cast<juce::Component*>(&curveSourceBox), static_cast<juce::Component*>(&interpolationBox),
                               static_cast<juce::Component*>(&traceButton)})
        c->setVisible(viewMode == 1);
    scopeView->setVisible(viewMode == 2);
    freezeButton.setVisible(viewMode == 2);
    for (auto& b : scopeSourceButtons) b.setVisible(viewMode == 2);

    if (viewMode == 2) scopeView->pullFrame();
    curveEditor->traceFrame = traceButton.getToggleState() && !freezeButton.getToggleState() ? &scopeView->frame : nullptr;
    curveEditor->repaint();
    updateViewCaption();
    resized();
    repaint();
}

}  // namespace vask::orblen
