// The ORBLEN editor's layout: a fixed stack of rows whose heights are
// constants and whose widths follow the window (920 x 690 .. 1600 x 1050).
// Integer rectangle rules throughout: taking n from a side takes at most
// what is left, insets never make a size negative, divisions truncate.
#include "orblen/editor/curve_view.h"
#include "orblen/editor/effect_readout.h"
#include "orblen/editor/orblen_editor.h"
#include "orblen/editor/scope_view.h"

namespace vask::orblen {

namespace {

using Rect = juce::Rectangle<int>;

// A caption over its control: caption on top, a gap of 3, the control below.
void stack(Rect column, juce::Component& caption, juce::Component& control, int captionHeight = 16) {
    caption.setBounds(column.removeFromTop(captionHeight));
    column.removeFromTop(3);
    control.setBounds(column);
}

}  // namespace

void OrblenEditor::resized() {
    // 1. Outer stack.
    Rect area = getLocalBounds().reduced(14, 10);
    headerArea = area.removeFromTop(45);
    area.removeFromTop(5);
    globalRow = area.removeFromTop(52);
    triggerRow = area.removeFromTop(triggerControlsShown ? 46 : 0);
    area.removeFromTop(5);
    moduleStrip = area.removeFromTop(72);
    area.removeFromTop(5);
    Rect panelRow = area.removeFromTop(moduleMultiband ? 158 : 134);
    bandPanel = panelRow.removeFromLeft(std::min(panelRow.getWidth(), juce::jlimit(270, 350, 31 * area.getWidth() / 100)));
    panelRow.removeFromLeft(5);
    modulePanel = panelRow;
    area.removeFromBottom(3);
    followerRow = area.removeFromBottom(54);
    area.removeFromBottom(5);
    area.removeFromTop(5);
    viewArea = area;

    // 2. Header: the wordmark is painted in the left 320.
    {
        Rect line = headerArea.reduced(0, 7);
        line.removeFromLeft(320);
        bypassButton.setBounds(line.removeFromRight(96));
        line.removeFromRight(9);
        presetBox.setBounds(line.removeFromRight(182));
        statusLabel.setBounds(line.withTrimmedRight(8));
    }

    // 3. Global row: five columns, gaps of 7.
    {
        Rect inner = globalRow.reduced(8, 4);
        const int cw = (inner.getWidth() - 28) / 5;
        const std::pair<juce::Component*, juce::Component*> columns[] = {{&clockLabel, &clockBox},
                                                                         {&cycleLabel, &cycleBox},
                                                                         {&rateLabel, &rateSlider},
                                                                         {&mixLabel, &mixSlider},
                                                                         {&trimLabel, &trimSlider}};
        for (int i = 0; i < 5; ++i) {
            Rect column = i < 4 ? inner.removeFromLeft(std::min(cw, inner.getWidth())) : inner;
            if (i < 4) inner.removeFromLeft(7);
            stack(column, *columns[i].first, *columns[i].second);
        }
    }

    // 4. Trigger row.
    if (triggerControlsShown) {
        Rect inner = triggerRow.reduced(8, 3);
        const int tw = std::min(inner.getWidth() / 6, 140);
        stack(inner.removeFromLeft(std::min(tw, inner.getWidth())), thresholdLabel, thresholdSlider);
        inner.removeFromLeft(7);
        stack(inner.removeFromLeft(std::min(tw, inner.getWidth())), holdoffLabel, holdoffSlider);
        inner.removeFromLeft(16);
        triggerDisplay = {inner.getX(), triggerRow.getY() + 10, std::max(0, std::min(365, inner.getWidth())),
                          inner.getHeight()};
    }

    // 5. Module strip: order buttons on the top line, then twelve cells in
    // the queued order.
    {
        Rect inner = moduleStrip.reduced(5, 3);
        Rect top = inner.removeFromTop(19);
        moveDownButton.setBounds(top.removeFromRight(76));
        top.removeFromRight(4);
        moveUpButton.setBounds(top.removeFromRight(76));
        cancelOrderButton.setBounds(top.removeFromRight(180).reduced(4, 0));
        armOrderButton.setBounds(top.removeFromRight(180).reduced(4, 0));
        inner.removeFromTop(3);
        const Rect line = inner;
        const double cell = line.getWidth() / 12.0;
        for (int i = 0; i < kModuleCount; ++i) {
            const int module = queuedOrder[static_cast<std::size_t>(i)];
            if (module < 0 || module >= kModuleCount) continue;
            const int x0 = juce::roundToInt(i * cell), x1 = juce::roundToInt((i + 1) * cell);
            auto& buttons = *moduleButtons[static_cast<std::size_t>(module)];
            buttons.editButton.setBounds(line.getX() + x0 + 2, line.getY(), std::max(0, x1 - x0 - 4), line.getHeight());
            buttons.powerButton.setBounds(line.getX() + x0 + 4, line.getY() + 1, 15, 16);
            buttons.powerButton.toFront(false);
        }
    }

    // 6. Band panel.
    {
        Rect inner = bandPanel.reduced(6, 5);
        Rect top = inner.removeFromTop(22);
        multibandButton.setBounds(top.removeFromLeft(100));
        if (moduleMultiband) {
            top.removeFromLeft(4);
            const int bw = (top.getWidth() - 8) / 3;
            for (int j = 0; j < 3; ++j) {
                bandButtons[static_cast<std::size_t>(j)].setBounds(top.removeFromLeft(std::min(bw, top.getWidth())));
                if (j < 2) top.removeFromLeft(4);
            }
            const Rect block = inner.removeFromBottom(41);
            const int half = inner.getWidth() / 2;
            stack({inner.getX(), block.getY(), std::max(0, half - 3), 41}, crossLowLabel, crossLowSlider);
            stack({inner.getX() + half + 3, block.getY(), std::max(0, inner.getWidth() - half - 3), 41}, crossHighLabel,
                  crossHighSlider);
        }
        bandDisplay = inner.withTrimmedTop(4).withTrimmedBottom(3);
    }

    // 7. Module panel: switches on the top line, knobs in columns.
    {
        Rect inner = modulePanel.reduced(8, 5);
        Rect top = inner.removeFromTop(22);
        effectPowerButton.setBounds(top.removeFromRight(86));
        top.removeFromRight(5);
        if (moduleMultiband) {
            bandFxButton.setBounds(top.removeFromRight(78));
            top.removeFromRight(5);
        }
        if (modeBox.isVisible()) {
            modeBox.setBounds(top.removeFromRight(130));
            modeLabel.setBounds(top.removeFromRight(36));
        }
        Rect block(inner.getX(), modulePanel.getY() + 50, inner.getWidth(), std::max(0, modulePanel.getHeight() - 56));
        int visible = 0;
        for (const auto& k : knobs) visible += k.isVisible() ? 1 : 0;
        const int kw = inner.getWidth() / std::max(1, visible);
        for (std::size_t k = 0; k < knobs.size(); ++k) {
            if (!knobs[k].isVisible()) continue;
            const Rect column = block.removeFromLeft(std::min(kw, block.getWidth()));
            const int captionHeight = std::min(18, block.getHeight());
            knobLabels[k].setBounds(column.getX() + 4, column.getY(), std::max(0, column.getWidth() - 8), captionHeight);
            knobs[k].setBounds(column.getX() + 4, column.getY() + captionHeight, std::max(0, column.getWidth() - 8),
                               column.getHeight() - captionHeight);
        }
    }

    // 8. Follower row: four columns, then the follower display.
    {
        Rect inner = followerRow.reduced(8, 4);
        const int fw = std::min(145, (inner.getWidth() - 220) / 4);
        const std::pair<juce::Component*, juce::Component*> columns[] = {{&followerSourceLabel, &followerSourceBox},
                                                                         {&amountLabel, &amountSlider},
                                                                         {&attackLabel, &attackSlider},
                                                                         {&releaseLabel, &releaseSlider}};
        for (const auto& [caption, control] : columns) {
            const Rect column = inner.removeFromLeft(std::min(fw, inner.getWidth()));
            stack(column.withWidth(std::max(0, column.getWidth() - 5)), *caption, *control);
        }
        followerDisplay = {inner.getX() + 12, followerRow.getY() + 8, std::max(0, std::min(265, inner.getWidth() - 12)),
                           std::max(0, followerRow.getHeight() - 12)};
    }

    // 9. View area: the view bar, then the view of the current mode.
    {
        Rect inner = viewArea.reduced(7, 3);
        Rect bar = inner.removeFromTop(26);
        effectViewButton.setBounds(bar.removeFromLeft(62));
        bar.removeFromLeft(4);
        curveViewButton.setBounds(bar.removeFromLeft(62));
        bar.removeFromLeft(4);
        scopeViewButton.setBounds(bar.removeFromLeft(62));
        bar.removeFromLeft(7);
        if (viewMode == 2) {
            freezeButton.setBounds(bar.removeFromRight(75));
            bar.removeFromRight(5);
            for (int j = 2; j >= 0; --j) {
                scopeSourceButtons[static_cast<std::size_t>(j)].setBounds(bar.removeFromRight(69));
                bar.removeFromRight(5);
            }
        } else if (viewMode == 1) {
            curveShapeBox.setBounds(bar.removeFromRight(127));
            bar.removeFromRight(5);
            traceButton.setBounds(bar.removeFromRight(98));
            bar.removeFromRight(5);
            interpolationBox.setBounds(bar.removeFromRight(82));
            bar.removeFromRight(5);
            curveSourceBox.setBounds(bar.removeFromRight(113));
        }
        captionLabel.setBounds(bar.withTrimmedRight(5));
        inner.removeFromTop(3);
        inner.removeFromBottom(viewMode == 0 ? 5 : 21);
        curveEditor->setBounds(inner);
        scopeView->setBounds(inner);
        readout->setBounds(inner);
    }
}

}  // namespace vask::orblen
