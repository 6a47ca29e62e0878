#pragma once
// The ORBLEN plug-in window: every control of the editor, bound to the
// processor's parameter tree through the framework's attachments, the
// pages of one module and band at a time, the painted panels and status
// line, and the 30 Hz refresh that keeps the window in step with the
// processor.
//
// Files: orblen_editor.cpp (construction, controls, actions, destruction),
// editor_layout.cpp (resized), editor_pages.cpp (module and band pages),
// editor_painting.cpp (paint, status text, timer, view switch); the parts
// it owns: orblen_theme.* (look-and-feel), curve_view.* (curve editor),
// scope_view.* (scope, crossover display, level bar), effect_readout.*.
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "orblen/plugin/orblen_processor.h"

namespace vask::orblen {

class EffectReadout;

class OrblenEditor : public juce::AudioProcessorEditor, private juce::Timer {
public:
    class Theme;
    class Curve;
    class Scope;
    struct ModuleButtons;

    static constexpr int kDefaultWidth = 1160, kDefaultHeight = 760;
    static constexpr int kMinWidth = 920, kMinHeight = 690, kMaxWidth = 1600, kMaxHeight = 1050;

    explicit OrblenEditor(OrblenProcessor& processor);
    ~OrblenEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Pages (editor_pages.cpp).
    void selectModule(int module);
    void selectBand(int band);
    void refreshPage();
    void updateMultibandControls();
    void updateClockControls();
    void updateFollowerControls();
    void updateModeControls();
    void updateViewCaption();
    void bindCurveParameters();

    // Status and views (editor_painting.cpp).
    void updateStatusText();
    void setViewMode();
    // Keys (editor_keys.cpp). A key the host offered its view
    // (IPlugView::onKeyDown / onKeyUp: a UTF-16 character, a VST3 virtual
    // key code, VST3 modifier bits), given to the control of this editor
    // that has the keyboard focus (nothing when none has): true when that
    // control used the key. A key up counts as used when its key down was.
    bool hostKey(char16_t character, std::int16_t keyCode, std::int16_t modifiers, bool down);
    // The framework's key for a host's key; an invalid one for a key that
    // names nothing (a modifier alone, an unknown code).
    static juce::KeyPress keyPressFromHost(char16_t character, std::int16_t keyCode, std::int16_t modifiers);

    // One tick of the 30 Hz refresh: status, order, multiband sync, trigger
    // flash, scope frame, and a repaint of each display whose content
    // changed since it was painted. Returns the areas it asked to repaint
    // (editor coordinates, the views' areas included).
    juce::RectangleList<int> refresh();

private:
    friend struct OrblenEditorProbe;  // tests

    using APVTS = juce::AudioProcessorValueTreeState;
    using SliderAttachment = std::unique_ptr<APVTS::SliderAttachment>;
    using ComboBoxAttachment = std::unique_ptr<APVTS::ComboBoxAttachment>;
    using ButtonAttachment = std::unique_ptr<APVTS::ButtonAttachment>;

    void timerCallback() override { tick(); }
    // One tick of the refresh: drops the tooltip window once the mouse has
    // left or rested, then refresh(). Once the host has released the
    // plug-in, the first tick stops the refresh for good instead.
    void tick();
    // The host released the plug-in while this editor stays open (its view
    // keeps the processor alive until it goes): no more ticks, no reads of
    // the processor, the controls hidden and the window painted with its
    // background only.
    void stopForReleasedPlugin();
    bool pluginReleased = false;
    // The window's vertical blank (the framework calls it 60 to 144 times a
    // second; 100 on a display that gives no rate): a tick when one is due,
    // 30 a second on average, and the 30 Hz timer stopped from the first on.
    // The framework's window wakes for every blank anyway, so ticks taken
    // there cost no wake-up of their own, where the timer's come between
    // the blanks. Without a window (no blanks) the timer ticks. Returns
    // whether it ticked.
    bool vblankTick(double nowMs);
    static constexpr double kTickPeriodMs = 1000.0 / 30.0;
    double nextTickMs = 0.0;

    // Construction helpers (orblen_editor.cpp).
    void setUpControls();
    void setUpModuleButtons();
    void setUpKnobs();
    void addChildren();
    void loadPresetAction();
    void curveShapeAction();
    void statusRefreshAction();

    // Attachments to the parameter of the control's component ID (or of
    // the given ID), made only for parameters the tree holds.
    SliderAttachment attachSlider(juce::Slider& slider);
    ComboBoxAttachment attachComboBox(juce::ComboBox& box);
    ButtonAttachment attachButton(juce::Button& button, const juce::String& parameterId = {});

    // What the four live displays show. The timer repaints a display only
    // when its content differs from what was last painted there, so a
    // window with nothing changing costs next to nothing.
    struct TriggerContent {
        juce::String left, right;
        float fraction = 0.0f;
        bool flash = false, mark = false;
        int markX = 0;
        juce::Colour bar;
        bool operator==(const TriggerContent&) const = default;
    };
    struct BandContent {
        bool multiband = false, showLevels = false;
        std::pair<float, float> crossovers{};
        std::array<float, 3> levels{};
        float sampleRate = 0.0f;
        int band = -1;
        bool operator==(const BandContent&) const = default;
        // Everything but the levels: what the display shows below its cells.
        BandContent withoutLevels() const {
            BandContent c = *this;
            c.levels = {};
            return c;
        }
    };
    struct ViewStatusContent {
        int view = 0;
        juce::String left, right;
        juce::Colour rightColour;
        bool operator==(const ViewStatusContent&) const = default;
        // Everything but the curve view's right text (the lane's live value).
        ViewStatusContent withoutRight() const {
            ViewStatusContent c = *this;
            c.right = {};
            c.rightColour = {};
            return c;
        }
    };
    struct FollowerContent {
        juce::String text;
        bool lit = false;
        float fraction = 0.0f;
        juce::Colour colour;
        bool operator==(const FollowerContent&) const = default;
    };
    // What each text display's content is made from, bit for bit (floats
    // by their bit patterns, so -0 and 0 count apart, as their texts do).
    // The content is made again only when these change: a tick with
    // nothing changing builds no texts, and the content kept equals what
    // was painted by its texts' pointers, without comparing characters.
    struct TriggerInputs {
        bool key = false, flash = false, keyAvailable = false, waiting = false;
        std::uint32_t level = 0;
        std::uint64_t threshold = 0;
        int module = 0, displayX = 0, displayWidth = 0;
        bool operator==(const TriggerInputs&) const = default;
    };
    struct ViewStatusInputs {
        int view = 0;
        // The scope view's left text.
        bool frozen = false, noCapture = false, cycleAligned = false, keyAvailable = false;
        // The curve view's texts and colour.
        bool customCurve = false, trace = false, laneOn = false, depthOff = false, laneActive = false, blocks = false,
             mixTarget = false;
        std::uint32_t amount = 0, modulation = 0;
        int module = 0;
        bool operator==(const ViewStatusInputs&) const = default;
    };
    struct FollowerInputs {
        int source = 0, module = 0;
        bool keyAvailable = false, laneActive = false;
        std::uint32_t follower = 0;
        bool operator==(const FollowerInputs&) const = default;
    };
    // The rack status line and the effect switch's text.
    struct StatusInputs {
        int rack = 0;  // which of the texts before the order's (first match)
        std::uint32_t inputDb = 0;
        bool pending = false, armed = false, busy = false, effectOn = false;
        bool operator==(const StatusInputs&) const = default;
    };
    template <typename Inputs, typename Content>
    struct Made {
        std::optional<Inputs> inputs;
        Content content;
        template <typename Make>
        const Content& get(const Inputs& now, Make&& make) {
            if (!inputs || !(*inputs == now)) {
                content = make();
                inputs = now;
            }
            return content;
        }
    };
    struct MadeDisplays {
        Made<TriggerInputs, TriggerContent> trigger;
        Made<ViewStatusInputs, ViewStatusContent> viewStatus;
        Made<FollowerInputs, FollowerContent> follower;
    };

    struct PaintedDisplays {
        std::optional<TriggerContent> trigger;
        std::optional<BandContent> band;       // the whole band display
        std::optional<BandContent> bandCells;  // its cells (names, levels, bars)
        std::optional<ViewStatusContent> viewStatus;       // the whole status line
        std::optional<ViewStatusContent> viewStatusRight;  // the curve view's right text
        std::optional<FollowerContent> follower;
    };

    // Painting pieces (editor_painting.cpp).
    void paintPanels(juce::Graphics& g);
    bool triggerFlash() const;
    TriggerContent triggerContent(const LaneStatus& status, bool flash) const;
    BandContent bandContent(const LaneStatus& status) const;
    ViewStatusContent viewStatusContent(const LaneStatus& status) const;
    FollowerContent followerContent(const LaneStatus& status) const;
    // The same contents, made again only when their inputs changed.
    const TriggerContent& madeTrigger(const LaneStatus& status);
    const ViewStatusContent& madeViewStatus(const LaneStatus& status);
    const FollowerContent& madeFollower(const LaneStatus& status);
    void paintTriggerDisplay(juce::Graphics& g, const TriggerContent& c);
    void paintStripTitle(juce::Graphics& g);
    void paintBandDisplay(juce::Graphics& g, const BandContent& c);
    void paintModuleTitle(juce::Graphics& g);
    void paintViewStatus(juce::Graphics& g, const ViewStatusContent& c);
    void paintFollowerDisplay(juce::Graphics& g, const FollowerContent& c);
    juce::Rectangle<int> triggerTextArea() const;
    juce::Rectangle<int> bandCellsArea() const;
    juce::Rectangle<int> viewStatusArea() const;
    juce::Rectangle<int> viewStatusRightArea() const;
    bool laneOn() const;
    bool orderPending() const;
    juce::String viewStatusRightText(const LaneStatus& status) const;
    juce::String followerText(const LaneStatus& status, bool& lit) const;
    juce::Colour selectedColour() const;

    // 1-6: the processor, artwork, look-and-feel and the larger parts.
    OrblenProcessor& processor;
    juce::Image wordmark;
    std::unique_ptr<Theme> theme;
    std::unique_ptr<Curve> curveEditor;
    std::unique_ptr<Scope> scopeView;
    std::unique_ptr<EffectReadout> readout;
    // 7-8: the signal-chain strip.
    std::array<std::unique_ptr<ModuleButtons>, 12> moduleButtons;
    ModuleOrderArray queuedOrder{};

    // 9: controls.
    juce::ComboBox presetBox, clockBox, cycleBox, curveShapeBox, modeBox;
    juce::Label clockLabel, cycleLabel, rateLabel, mixLabel, trimLabel, modeLabel;
    juce::Slider rateSlider, mixSlider, trimSlider;
    juce::ToggleButton bypassButton;
    juce::Label statusLabel;
    juce::ToggleButton effectPowerButton{"Effect on"};
    juce::TextButton effectViewButton{"Effect"}, curveViewButton{"Orblen"}, scopeViewButton{"Scope"};
    juce::Label captionLabel;
    juce::ToggleButton freezeButton{"Freeze"};
    juce::ToggleButton traceButton{"Input trace"};
    std::array<juce::TextButton, 3> scopeSourceButtons{juce::TextButton{"Input"}, juce::TextButton{"Output"},
                                                       juce::TextButton{"Key"}};
    juce::Slider thresholdSlider, holdoffSlider;
    juce::Label thresholdLabel, holdoffLabel;
    juce::TextButton moveUpButton{"Move up"}, moveDownButton{"Move down"}, cancelOrderButton{"Cancel queued order"},
        armOrderButton{"Apply on next reset"};
    juce::ToggleButton multibandButton{"Multiband"};
    juce::ToggleButton bandFxButton{"Band FX"};
    std::array<juce::TextButton, 3> bandButtons{juce::TextButton{"Low"}, juce::TextButton{"Mid"},
                                                juce::TextButton{"High"}};
    juce::Slider crossLowSlider, crossHighSlider;
    juce::Label crossLowLabel, crossHighLabel;
    juce::ComboBox curveSourceBox, interpolationBox, followerSourceBox;
    juce::Label followerSourceLabel, amountLabel, attackLabel, releaseLabel;
    juce::Slider amountSlider, attackSlider, releaseSlider;
    std::array<juce::Slider, 5> knobs;
    std::array<juce::Label, 5> knobLabels;

    // 10: attachments, destroyed before the controls.
    ComboBoxAttachment clockAttachment, cycleAttachment;
    ComboBoxAttachment modeAttachment;
    SliderAttachment rateAttachment, mixAttachment, trimAttachment;
    ButtonAttachment bypassAttachment, effectPowerAttachment;
    std::array<SliderAttachment, 5> knobAttachments;
    SliderAttachment thresholdAttachment, holdoffAttachment, crossLowAttachment, crossHighAttachment;
    ComboBoxAttachment curveSourceAttachment, interpolationAttachment, followerSourceAttachment;
    ButtonAttachment multibandAttachment, bandEnabledAttachment;
    SliderAttachment amountAttachment, attackAttachment, releaseAttachment;

    // 11: layout rectangles (editor_layout.cpp).
    juce::Rectangle<int> headerArea, globalRow, triggerRow, triggerDisplay, moduleStrip, viewArea, bandPanel,
        bandDisplay, modulePanel, followerRow, followerDisplay;

    // 12: page state.
    int selectedModule = 0;
    int selectedBand = -1;
    int viewMode = 0;  // 0 effect view, 1 curve view, 2 scope view
    bool triggerControlsShown = false, moduleMultiband = false, customCurve = false;
    double lastTriggerTime = -1000.0, lastAudioTime = -1000.0;
    std::int32_t lastTriggerCount = 0, lastBlockCount = 0;

    // What the live displays showed when last painted whole, and their
    // contents with the inputs they were made from.
    PaintedDisplays painted;
    MadeDisplays made;
    // The inputs of the rack status text last set (none before the first).
    std::optional<StatusInputs> statusShown;
    // The queued order's rank a tick last read and its order (a rank
    // decodes to the same order every time).
    std::optional<std::uint32_t> decodedRank;
    ModuleOrderArray decodedOrder{};
    // The split switch's parameter value (the selected module's), found
    // again when the module changes.
    std::atomic<float>* multibandValue = nullptr;

    // 13: tooltips after 650 ms. The framework's tooltip window polls the
    // mouse (its own timer and the desktop's global mouse timer, each
    // asking the X server where the pointer is) as long as it exists, so
    // it exists only while the mouse moves over the editor: `pointerWatch`
    // (a listener on the editor and every child) makes it at any mouse
    // event there, and a tick drops it once the mouse is outside (not from
    // the exit event itself, which may come from the tooltip window), or
    // once the mouse has rested for `kTooltipRestMs` with no tip showing:
    // by then the window has either shown the tip under the pointer or
    // found none to show (no tip, or the process not in front), and its
    // polls would find nothing new until the mouse moves again. The window
    // is taken off the desktop's global mouse listeners (whose 10 Hz timer
    // runs while it has any) and `pointerWatch` passes it the events it
    // listens for, all of which come from this editor's own components
    // while it shows a tip.
    struct PointerWatch : juce::MouseListener {
        explicit PointerWatch(OrblenEditor& e) : editor(e) {}
        void mouseEnter(const juce::MouseEvent& e) override;
        void mouseMove(const juce::MouseEvent&) override { editor.showTooltips(); }
        void mouseDown(const juce::MouseEvent& e) override;
        void mouseUp(const juce::MouseEvent&) override { editor.showTooltips(); }
        void mouseDrag(const juce::MouseEvent&) override { editor.showTooltips(); }
        void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
        OrblenEditor& editor;
    };
    // The tip delay, two of the window's 123 ms polls, and as much again to
    // spare: the window has decided by then.
    static constexpr double kTooltipRestMs = 1500.0;
    void showTooltips();
    void dropIdleTooltips();
    // Whether the framework delivers the mouse's events to this editor or a
    // child (tests, which have no mouse, replace it).
    std::function<bool()> mouseIsOverEditor;
    double lastPointerEventMs = 0.0;
    PointerWatch pointerWatch{*this};
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;

    // 14: the keyboard for what the user clicked last. A window manager
    // that focuses the host's window on a click (openbox, and the host's
    // own embedding) moves the X focus away from the editor's window and
    // back within the click; the framework then hands the keyboard back to
    // the control that had it before the click (the view button clicked
    // last, say), although the click has since given it to an opened value
    // box or to the curve, which are not told they lost it. On every focus
    // change the keeper gives the keyboard back to the control that owns
    // it: an open value box, else the curve after a click on it (until it
    // is told it lost the focus, or the mouse goes down elsewhere), as long
    // as the focus stays in this editor.
    struct KeyboardKeeper : juce::FocusChangeListener {
        explicit KeyboardKeeper(OrblenEditor& e) : editor(e) {}
        void globalFocusChanged(juce::Component*) override { editor.keepKeyboard(); }
        OrblenEditor& editor;
    };
    void keepKeyboard();
    // The text box of a slider of this editor that is being edited, or null.
    juce::TextEditor* openValueBox() const;
    KeyboardKeeper keyboardKeeper{*this};
    // The codes of the keys whose key down a control used (their key up
    // counts as used too).
    std::vector<std::int16_t> keysDownUsed;
    std::vector<char16_t> charactersDownUsed;

    // Refresh ticks on the window's vertical blank (vblankTick); destroyed
    // first.
    juce::VBlankAttachment vblank;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OrblenEditor)
};

// One module's buttons on the signal-chain strip: the edit button selects
// the module, the power switch sits in its top-left corner.
struct OrblenEditor::ModuleButtons {
    juce::TextButton editButton;
    juce::ToggleButton powerButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> powerAttachment;
};

// What the curve moves in each module.
extern const std::array<const char*, 12> mixTargetNames;
// Band names "Low", "Mid", "High".
extern const std::array<const char*, 3> bandNames;

}  // namespace vask::orblen
