/*
 * Runs a modeless dialog that lists the instances the Host reports and compares this instance's
 * per-band output levels with those of a selected instance, shown as a status line and a graph.
 * Browser::open asks the window system for the dialog. init builds the controls and starts a
 * timer, and each tick calls updateComparison to reload the key, the instance list, the
 * comparison, the status text and the graph from the Host. fillSessionList lists pinned instances
 * first, filtered by the search text, and maps each row to a key through listed_. updateSelection
 * turns the chosen row into selectedKey_, which drives the pin and alias controls and the next
 * comparison. Each callback locks a reference to the browser and checks that the dialog is still
 * its own before acting. When the canvas is a pixel-aligned raster canvas, the graph is painted
 * from a cached still image with a levels layer over it.
 */
#include "tavro/editor/session_browser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "foundation/vst_strings.h"
#include "platform/raster_canvas.h"
#include "platform/window_system.h"
#include "tavro/editor/dialog_units.h"
#include "tavro/editor/text_match.h"

namespace tavro::ui::session_browser {

namespace vp = vask::platform;

namespace {

constexpr vp::Argb kGraphBackground = 0xFF181A1C;  // (24, 26, 28)
constexpr vp::Argb kGraphText = 0xFFBBBFC2;        // (187, 191, 194)
constexpr vp::Argb kGraphGrid = 0xFF383C41;        // (56, 60, 65)
constexpr vp::Argb kOverlapBar = 0xFFE3A865;       // (227, 168, 101)
constexpr vp::Argb kSameColourSelected = 0xFFDBADF3;  // (219, 173, 243)
constexpr float kOverlapHintThreshold = 0.25f;
constexpr float kOverlapBarThreshold = 0.15f;

// The fallback label is built from the numeric key, with each ASCII digit widened to a UTF-16
// unit: key 42 gives "TAVRO 42".
std::u16string sessionKeyLabel(SessionKey key) {
    std::u16string text = u"TAVRO ";
    for (char c : std::to_string(key)) text += static_cast<char16_t>(c);
    return text;
}

std::string sessionUtf8(std::u16string_view text) { return vask::core::toUtf8(text); }

// Compares in order, and only the fields the dialog shows. A reordered list therefore counts as
// changed and makes updateComparison refill the list.
bool sameSessionInstances(const std::vector<SessionInstance>& a, const std::vector<SessionInstance>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].key != b[i].key || a[i].name != b[i].name || a[i].alias != b[i].alias || a[i].colour != b[i].colour)
            return false;
    return true;
}

bool sameValues(const SessionComparison::Values& a, const SessionComparison::Values& b) noexcept {
    return a.valid == b.valid && a.value == b.value;
}

// The graph draws the same picture for both.
bool sameGraph(const GraphData& a, const GraphData& b) noexcept {
    return a.localColour == b.localColour && a.selectedColour == b.selectedColour &&
           sameValues(a.comparison.own, b.comparison.own) && sameValues(a.comparison.other, b.comparison.other) &&
           sameValues(a.comparison.overlap, b.comparison.overlap);
}

// Each channel moves a third of the way toward white, v becomes 2v/3 + 85 with integer division,
// so 0 becomes 85 and 255 stays 255. The alpha byte is forced to opaque.
vp::Argb lightenedChannelColour(std::int32_t colour) noexcept {
    const auto c = static_cast<std::uint32_t>(colour);
    std::uint32_t out = 0xFF000000u;
    for (int shift : {16, 8, 0}) {
        const std::uint32_t v = (c >> shift) & 0xFFu;
        out |= ((2 * v) / 3 + 85) << shift;
    }
    return out;
}

const SessionInstance* findSessionInstance(const std::vector<SessionInstance>& list, SessionKey key) noexcept {
    // Key 0 stands for no instance, so it never matches an entry.
    if (key == 0) return nullptr;
    for (const SessionInstance& i : list)
        if (i.key == key) return &i;
    return nullptr;
}

}  // namespace

// Bands are third-octave steps from 40 Hz: band 0 is 40 Hz, band 9 is 320 Hz, and band 27 is 20480
// Hz, which the graph labels as 20k.
double bandCentreHz(int band) noexcept { return 40.0 * std::pow(2.0, band / 3.0); }

std::u16string instanceLabel(const SessionInstance& instance) {
    if (!instance.alias.empty()) return instance.alias;
    if (!instance.name.empty()) return instance.name;
    return sessionKeyLabel(instance.key);
}

std::string comparisonStatus(SessionKey thisKey, SessionKey selectedKey, const SessionComparison& c) {
    // The checks run in order: no local key, then no other instance selected, then no valid
    // overlap yet, and only after that the overlap hint.
    if (thisKey == 0) return kNoLocalText;
    if (selectedKey == 0 || selectedKey == thisKey) return kSelectOtherText;
    if (!c.overlap.valid) return kWaitingText;
    // The band with the largest overlap, the first one on ties.
    int best = -1;
    for (int i = 0; i < kBands; ++i) {
        const float o = c.overlap.value[static_cast<std::size_t>(i)];
        // Non-finite entries are skipped. The strict comparison keeps the first of equal maxima.
        if (std::isfinite(o) && (best < 0 || o > c.overlap.value[static_cast<std::size_t>(best)])) best = i;
    }
    // The negated comparison also rejects NaN. A best overlap of 0.2 reads as no overlap, while
    // 0.3 at band 9 gives "Possible overlap near 320 Hz".
    if (best < 0 || !(c.overlap.value[static_cast<std::size_t>(best)] >= kOverlapHintThreshold)) return kNoOverlapText;
    return "Possible overlap near " + std::to_string(std::lround(bandCentreHz(best))) + " Hz";
}

void chooseCurveColours(GraphData& data, const std::vector<SessionInstance>& instances, SessionKey thisKey,
                        SessionKey selectedKey) {
    const SessionInstance* local = findSessionInstance(instances, thisKey);
    const SessionInstance* selected = findSessionInstance(instances, selectedKey);
    // A missing instance or a zero colour keeps GraphData's default colour for that curve.
    data.localColour = local && local->colour != 0 ? lightenedChannelColour(local->colour) : GraphData{}.localColour;
    data.selectedColour = selected && selected->colour != 0 ? lightenedChannelColour(selected->colour) : GraphData{}.selectedColour;
    // When both curves would share a colour, the selected curve switches to a fixed colour so the
    // two can be told apart.
    if (data.selectedColour == data.localColour) data.selectedColour = kSameColourSelected;
}

namespace {

// Where the graph's parts lie in a rectangle `r` (device pixels of the canvas).
struct GraphPlaces {
    float left, top, right, bottom;
    float x0, x1, y0, y1;  // the plot
    // All edges are truncated to whole pixels. The plot is inset 28 px on the left for level
    // labels, 12 px on the right, 37 px at the top for the title and legend, and 27 px at the
    // bottom for band labels.
    explicit GraphPlaces(const vp::RectF& r)
        : left(std::trunc(r.x)), top(std::trunc(r.y)), right(std::trunc(r.x + r.width)),
          bottom(std::trunc(r.y + r.height)), x0(left + 28), x1(right - 12), y0(top + 37), y1(bottom - 27) {}
    // Splits the plot width into kBands equal slots and places band i at the truncated centre of
    // its slot.
    float xOf(int band) const { return std::trunc(x0 + (x1 - x0) * (band + 0.5f) / kBands); }
    // Puts -96 dB at the plot bottom and 0 dB at the top, clamping levels outside that range, so
    // -48 dB lands halfway up.
    float yOf(float v) const { return std::trunc(y1 - (y1 - y0) * std::clamp((v + 96.0f) / 96.0f, 0.0f, 1.0f)); }
    // The height of band i's overlap bar, 0 for none.
    float barHeight(const SessionComparison& c, int band) const {
        if (!c.overlap.valid) return 0.0f;
        const float o = c.overlap.value[static_cast<std::size_t>(band)];
        if (!(o >= kOverlapBarThreshold)) return 0.0f;
        // At full overlap (1.0) a bar reaches 38% of the plot height. Below the bar threshold, or
        // for NaN, there is no bar.
        return std::trunc((y1 - y0) * 0.38f * o);
    }
    // Whether the curve of `v` has a segment from band i - 1 to band i.
    static bool hasSegment(const SessionComparison::Values& v, int band) {
        // Both end levels must be finite, so a single non-finite level leaves a gap on each side
        // of its band.
        return v.valid && std::isfinite(v.value[static_cast<std::size_t>(band - 1)]) &&
               std::isfinite(v.value[static_cast<std::size_t>(band)]);
    }
};

void graphText(vp::Canvas& g, std::string_view s, float x, float y, Argb colour) {
    // Each label uses a fixed 12-point font and is clipped to a 340 by 18 box whose top-left
    // corner is at (x, y).
    const vp::Font font("Segoe UI", 12.0f);
    vp::TextFormat anchored = vp::TextFormat::aligned(vp::HAlign::Near, vp::VAlign::Top);
    anchored.clip = true;
    g.drawText(s, {x, y, 340.0f, 18.0f}, font, colour, anchored);
}

// The parts that do not move with the levels: background, title, grid and
// its labels, the band labels, the legend. Ends with antialiasing on.
void drawGraphStill(vp::Canvas& g, const vp::RectF& r, const GraphData& data) {
    const GraphPlaces p(r);
    // Antialiasing stays off for the background, grid and labels. Each grid line is drawn half a
    // pixel below its truncated row.
    g.setAntialias(false);
    g.fillRect(r, kGraphBackground);
    graphText(g, "Production output \xC2\xB7 dBFS RMS", p.x0, p.top + 9, kGraphText);
    for (int level : {-96, -72, -48, -24, 0}) {
        const float y = p.yOf(static_cast<float>(level));
        g.drawLine(p.x0, y + 0.5f, p.x1, y + 0.5f, vp::Pen(kGraphGrid, 1.0f));
        graphText(g, std::to_string(level), p.left + 4, y - 8, kGraphText);
    }
    const struct { int band; const char* label; } ticks[] = {{0, "40"}, {9, "320"}, {18, "2.56k"}, {27, "20k"}};
    for (const auto& t : ticks) {
        // A tick label starts 12 px left of its band's x. It is clamped to start no earlier than
        // the plot and no later than 35 px before the right edge.
        const float x = std::clamp(p.xOf(t.band) - 12, p.x0, p.right - 35);
        graphText(g, t.label, x, p.bottom - 19, kGraphText);
    }
    // The legend lies above the plot, where no bar or curve reaches.
    g.setAntialias(true);
    graphText(g, "Local", p.right - 124, p.top + 9, data.localColour);
    graphText(g, "Selected", p.right - 72, p.top + 9, data.selectedColour);
}

// What moves with the levels: the overlap bars and the two curves.
void drawGraphLevels(vp::Canvas& g, const vp::RectF& r, const GraphData& data) {
    const GraphPlaces p(r);
    const SessionComparison& c = data.comparison;
    g.setAntialias(false);
    for (int i = 0; i < kBands; ++i)
        if (const float h = p.barHeight(c, i); h > 0.0f) g.fillRect({p.xOf(i) - 1, p.y1 - h, 3, h}, kOverlapBar);
    g.setAntialias(true);
    // Draws each segment on its own with round caps, skipping any segment that hasSegment rejects.
    const auto curve = [&](const SessionComparison::Values& v, Argb colour) {
        for (int i = 1; i < kBands; ++i) {
            if (!GraphPlaces::hasSegment(v, i)) continue;
            const float a = v.value[static_cast<std::size_t>(i - 1)], b = v.value[static_cast<std::size_t>(i)];
            g.drawLine(p.xOf(i - 1), p.yOf(a), p.xOf(i), p.yOf(b), vp::Pen(colour, 2.0f, vp::LineCap::Round));
        }
    };
    // The own curve is drawn first, so the selected curve lies on top where the two cross.
    curve(c.own, data.localColour);
    curve(c.other, data.selectedColour);
}

}  // namespace

void drawComparisonGraph(vp::Canvas& g, const vp::RectF& r, const GraphData& data) {
    // save and restore keep the antialias setting of the two passes from reaching the caller's
    // canvas.
    g.save();
    drawGraphStill(g, r, data);
    drawGraphLevels(g, r, data);
    g.restore();
}

vp::IRect graphChangedArea(const vp::IRect& r, const GraphData& before, const GraphData& after) {
    // A change of either colour repaints the whole control, because the legend and whole curves
    // change with it.
    if (before.localColour != after.localColour || before.selectedColour != after.selectedColour) return r;
    const GraphPlaces p(vp::RectF{static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                                  static_cast<float>(r.height)});
    // The union box starts empty. The first add sets it, and each later add widens it.
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool any = false;
    const auto add = [&](float ax, float ay, float bx, float by) {
        if (!any) {
            x0 = ax, y0 = ay, x1 = bx, y1 = by;
            any = true;
            return;
        }
        x0 = std::min(x0, ax), y0 = std::min(y0, ay), x1 = std::max(x1, bx), y1 = std::max(y1, by);
    };
    for (int i = 0; i < kBands; ++i) {
        const float hb = p.barHeight(before.comparison, i), ha = p.barHeight(after.comparison, i);
        if (hb == ha) continue;
        // The taller of the two bars covers both.
        add(p.xOf(i) - 1, p.y1 - std::max(hb, ha), p.xOf(i) + 2, p.y1);
    }
    // A segment (its round caps included) lies within a pixel of its end points' box; one more for the antialiasing.
    const auto segments = [&](const SessionComparison::Values& b, const SessionComparison::Values& a) {
        for (int i = 1; i < kBands; ++i) {
            const bool was = GraphPlaces::hasSegment(b, i), is = GraphPlaces::hasSegment(a, i);
            const auto ys = [&](const SessionComparison::Values& v) {
                return std::pair{p.yOf(v.value[static_cast<std::size_t>(i - 1)]), p.yOf(v.value[static_cast<std::size_t>(i)])};
            };
            // An unchanged segment is skipped, and a segment absent both times adds nothing. A
            // segment that appears or vanishes adds only the box of the side where it exists, and
            // a moved segment adds both its old and new boxes.
            if (was && is && ys(b) == ys(a)) continue;
            if (!was && !is) continue;
            const auto box = [&](const SessionComparison::Values& v) {
                const auto [ya, yb] = ys(v);
                add(p.xOf(i - 1) - 2, std::min(ya, yb) - 2, p.xOf(i) + 2, std::max(ya, yb) + 2);
            };
            if (was) box(b);
            if (is) box(a);
        }
    };
    segments(before.comparison.own, after.comparison.own);
    segments(before.comparison.other, after.comparison.other);
    // When nothing moved, an empty rectangle comes back and updateComparison invalidates nothing.
    if (!any) return {};
    // floor and ceil widen the box to cover partly touched pixels, and the result is clipped to
    // the control's bounds.
    const vp::IRect box{static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)),
                        static_cast<int>(std::ceil(x1) - std::floor(x0)), static_cast<int>(std::ceil(y1) - std::floor(y0))};
    return vp::intersect(box, r);
}

// ---- the browser ---------------------------------------------------------------------

std::shared_ptr<Browser> Browser::create(vp::Window& owner, Host& host) {
    // The browser is always built inside a shared_ptr, so weak_from_this().lock() in each method
    // returns a reference that keeps the browser alive until that call returns.
    return std::shared_ptr<Browser>(new Browser(owner, host));
}

Browser::Browser(vp::Window& owner, Host& host) : owner_(&owner), ownerToken_(owner.lifetimeToken()), host_(&host) {}

Browser::~Browser() {
    // The dialog goes silently with its object: no callback reaches this one.
    dialog_ = nullptr;
    modeless_.reset();
}

// The lifetime token is checked before owner_ is dereferenced.
bool Browser::ownerAlive() const noexcept { return !ownerToken_.expired() && owner_->alive(); }

// Fails for any dialog other than the current one, and for any dialog once the owner is gone.
bool Browser::stillOurs(const vp::Dialog& d) const noexcept { return dialog_ == &d && ownerAlive(); }

bool Browser::isOpen() const { return dialog_ && modeless_ && modeless_->isOpen(); }

vp::Dialog* Browser::dialog() const { return isOpen() ? dialog_ : nullptr; }

bool Browser::open() {
    const auto keep = weak_from_this().lock();
    if (!ownerAlive()) return false;
    if (isOpen()) {
        modeless_->activate();
        return true;
    }
    // Drops the object of a dialog that has already closed before asking for a new one.
    modeless_.reset();  // a closed dialog's object
    const double scale = owner_->system().contentScale();
    // The dialog is 493 by 232 dialog units, converted with the owner's content scale.
    vp::DialogSpec spec{kTitle, dialogUnitSize(493, 232, scale)};
    // An exception from openModeless is treated as a failure, the same as a null result or a
    // dialog that is not open.
    try {
        modeless_ = owner_->system().openModeless(owner_, spec, *this);
    } catch (...) {
        modeless_.reset();
    }
    if (!modeless_ || !modeless_->isOpen()) {
        modeless_.reset();
        dialog_ = nullptr;
        return false;
    }
    // When the owner window is hidden, the new dialog is hidden too.
    if (ownerAlive() && !owner_->visible()) modeless_->dialog().window().setVisible(false);
    return true;
}

void Browser::close() {
    const auto keep = weak_from_this().lock();
    if (isOpen()) dialog_->end(vp::kIdCancel);
}

bool Browser::init(vp::Dialog& d) {
    const auto keep = weak_from_this().lock();
    // dialog_ is set first so that callbacks arriving while the controls are built pass their
    // dialog_ checks. The cached graph and status are cleared so the first update sets both again.
    dialog_ = &d;
    graphShown_.reset();
    statusShown_.reset();
    const double s = d.system().contentScale();
    const auto at = [s](int l, int t, int r, int b) { return dialogUnitRect(l, t, r, b, s); };
    vp::EditOptions search;
    search.maxLength = kMaxTextUnits;
    search.cueBanner = "Find an instance";
    vp::EditOptions alias;
    alias.maxLength = kMaxTextUnits;
    // Only the search edit, the list, the graph and Close are essential. If any of them or the
    // timer fails, init clears dialog_ and fails, while the other controls may fail without
    // effect.
    bool essential = d.addEdit(kSearchEdit, at(8, 8, 149, 22), search);
    essential = d.addList(kInstanceList, at(8, 32, 149, 152)) && essential;
    d.addCheckBox(kPinnedOnlyBox, at(8, 22, 147, 32), "Pinned only", pinnedOnly_);
    d.addButton(kPinButton, at(106, 155, 149, 169), "Pin");
    d.addStatic(-1, at(8, 175, 39, 187), "Alias");
    d.addEdit(kAliasEdit, at(37, 171, 149, 185), alias);
    d.addButton(kSaveAliasButton, at(91, 188, 149, 203), "Save alias");
    essential = d.addCustom(kGraph, at(158, 8, 484, 187),
                            [this](vp::Canvas& canvas, const vp::RectF& r) { drawGraph(canvas, r); }) &&
                essential;
    d.addStatic(kStatusText, at(158, 190, 484, 204), "");
    d.addStatic(-1, at(8, 210, 365, 225), "Same host process \xC2\xB7 Spectral overlap is advisory");
    essential = d.addButton(kCloseButton, at(429, 207, 484, 225), "Close", true) && essential;
    if (!essential || !d.setTimer(kRefreshTimer, kRefreshPeriodMs)) {
        dialog_ = nullptr;
        return false;
    }
    updateComparison(d, true);
    // destroyed clears dialog_, so if the dialog went away during the first update, init reports
    // failure.
    if (dialog_ != &d) return false;
    // Focus goes to the search box only while the owner window is visible.
    if (ownerAlive() && owner_->visible()) d.setFocus(kSearchEdit);
    return true;
}

void Browser::command(vp::Dialog& d, int id, vp::Notification code) {
    const auto keep = weak_from_this().lock();
    if (dialog_ != &d) return;
    switch (id) {
        case kCloseButton:
            d.end(vp::kIdCancel);
            break;
        case kSearchEdit:
            if (code == vp::Notification::TextChanged) fillSessionList(d);
            break;
        case kInstanceList:
            if (code == vp::Notification::SelectionChanged) updateSelection(d);
            break;
        case kPinnedOnlyBox:
            if (code == vp::Notification::Clicked) {
                // The checkbox state is read back from the dialog before the list is refilled.
                pinnedOnly_ = d.checked(kPinnedOnlyBox);
                fillSessionList(d);
            }
            break;
        case kPinButton:
            if (code == vp::Notification::Clicked) togglePin(d);
            break;
        case kSaveAliasButton:
            if (code == vp::Notification::Clicked) saveAlias(d);
            break;
        default:
            break;
    }
}

void Browser::timer(vp::Dialog& d, int id) {
    const auto keep = weak_from_this().lock();
    if (dialog_ != &d) return;
    // Once the owner dies, the next timer tick ends the dialog.
    if (!ownerAlive()) {
        d.end(vp::kIdCancel);
        return;
    }
    if (id == kRefreshTimer) updateComparison(d, false);
}

void Browser::destroyed(vp::Dialog& d) {
    const auto keep = weak_from_this().lock();
    // The timer is killed for any dialog that reports its destruction. dialog_ is cleared only
    // when it points at that dialog.
    d.killTimer(kRefreshTimer);
    if (dialog_ == &d) dialog_ = nullptr;
}

bool Browser::listed(SessionKey key) const noexcept { return findSessionInstance(instances_, key) != nullptr; }

bool Browser::pinned(SessionKey key) const noexcept {
    return key != 0 && std::find(pinned_.begin(), pinned_.end(), key) != pinned_.end();
}

void Browser::fillSessionList(vp::Dialog& d) {
    ++listFills_;
    const std::u16string search = dialogEditText(d, kSearchEdit, kMaxTextUnits);
    d.clearItems(kInstanceList);
    listed_.clear();
    // Pass 0 lists pinned instances with a star in front, and pass 1 lists the rest. Pass 1 is
    // skipped while Pinned only is on.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1 && pinnedOnly_) break;
        for (const SessionInstance& instance : instances_) {
            if (pinned(instance.key) != (pass == 0)) continue;
            const std::u16string label = instanceLabel(instance);
            // An empty search matches everything. Otherwise the text must appear, ignoring case,
            // in the shown label or the instance name.
            if (!search.empty() && !containsIgnoringCase(label, search) && !containsIgnoringCase(instance.name, search))
                continue;
            std::u16string text = label;
            if (instance.key == thisKey_) text += u"  (this instance)";
            if (pass == 0) text = u"\u2605  " + text;
            // The item data is the row's slot in listed_, not the key. A failed add (negative
            // index) leaves listed_ unchanged, so slots stay aligned with item data.
            const int index = d.addItem(kInstanceList, sessionUtf8(text), static_cast<std::intptr_t>(listed_.size()));
            if (index < 0) continue;
            listed_.push_back(instance.key);
            // The previous selection is reselected if it is still listed. updateSelection then
            // reads it back and sets selectedKey_ to 0 if it was filtered out.
            if (instance.key == selectedKey_ && selectedKey_ != 0) d.setSelection(kInstanceList, index);
        }
    }
    updateSelection(d);
}

void Browser::updateSelection(vp::Dialog& d) {
    const int index = d.selection(kInstanceList);
    // Starts from 0, so no selection, an out-of-range slot or an unknown key all leave the pin and
    // alias controls disabled.
    selectedKey_ = 0;
    if (index >= 0) {
        const std::intptr_t slot = d.itemData(kInstanceList, index);
        if (slot >= 0 && static_cast<std::size_t>(slot) < listed_.size())
            selectedKey_ = listed_[static_cast<std::size_t>(slot)];
    }
    const SessionInstance* selected = findSessionInstance(instances_, selectedKey_);
    d.setEnabled(kPinButton, selected != nullptr);
    d.setEnabled(kAliasEdit, selected != nullptr);
    d.setEnabled(kSaveAliasButton, selected != nullptr);
    d.setText(kAliasEdit, selected ? sessionUtf8(selected->alias) : std::string());
    d.setText(kPinButton, selected && pinned(selectedKey_) ? "Unpin" : "Pin");
}

void Browser::togglePin(vp::Dialog& d) {
    if (selectedKey_ == 0) return;
    const auto it = std::find(pinned_.begin(), pinned_.end(), selectedKey_);
    if (it != pinned_.end())
        pinned_.erase(it);
    else
        pinned_.push_back(selectedKey_);
    // Refilling moves the instance between the pinned and unpinned groups and updates the Pin
    // button's text.
    fillSessionList(d);
}

void Browser::saveAlias(vp::Dialog& d) {
    if (selectedKey_ == 0) return;
    const std::u16string alias = dialogEditText(d, kAliasEdit, kMaxTextUnits);
    // A successful save forces a full update so the new alias shows in the list. stillOurs is
    // checked because the host call may have ended the dialog.
    const bool saved = host_->setSessionAlias(selectedKey_, alias);
    if (saved && stillOurs(d)) updateComparison(d, true);
}

void Browser::updateComparison(vp::Dialog& d, bool force) {
    // Each Host call is followed by a stillOurs check, since the dialog or its owner may be gone
    // when the call returns.
    if (!stillOurs(d)) return;
    thisKey_ = host_->sessionKey();
    if (!stillOurs(d)) return;
    std::vector<SessionInstance> list = host_->sessionInstances(thisKey_);
    if (!stillOurs(d)) return;
    if (force || !sameSessionInstances(list, instances_)) {
        instances_ = std::move(list);
        // Pins of instances the Host no longer reports are dropped when the list is replaced.
        std::erase_if(pinned_, [this](SessionKey k) { return !listed(k); });
        fillSessionList(d);
    }
    // Uses selectedKey_ as it stands after any refill, which may have reset it to 0.
    comparison_ = host_->compareWithInstance(selectedKey_);
    if (!stillOurs(d)) return;
    std::string status = comparisonStatus(thisKey_, selectedKey_, comparison_);
    if (force || statusShown_ != status) {
        d.setText(kStatusText, status);
        statusShown_ = std::move(status);
    }
    GraphData graph;
    graph.comparison = comparison_;
    chooseCurveColours(graph, instances_, thisKey_, selectedKey_);
    // On the first update, or when forced, the whole control is invalidated. Otherwise only the
    // area that changed is invalidated, and only when the picture differs.
    if (force || !graphShown_) {
        d.invalidate(kGraph);
    } else if (!sameGraph(*graphShown_, graph)) {
        // Only the pixels of the bars and curve segments that moved.
        const vp::IRect changed = graphChangedArea(d.controlBounds(kGraph), *graphShown_, graph);
        if (!changed.empty()) d.window().invalidate(changed);
    }
    // Kept as the picture the next update compares against.
    graphShown_ = graph;
}

void Browser::drawGraph(vp::Canvas& canvas, const vp::RectF& r) {
    GraphData data;
    data.comparison = comparison_;
    chooseCurveColours(data, instances_, thisKey_, selectedKey_);
    // From kept pixels when the graph lies on whole device pixels of a
    // raster canvas (the dialog's back buffer): the still parts drawn once,
    // the bars and curves drawn over a copy of them whenever they changed,
    // each stroke whole (a stroke cut by a smaller repaint's clip comes out
    // a level apart here and there), and the paint copies what it needs.
    const vp::Matrix m = canvas.transform();
    const vp::IRect box{static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width), static_cast<int>(r.height)};
    // Holds only when the transform is a pure whole-pixel translation and r lies on whole
    // coordinates, so cached pixels map one to one onto the device.
    const bool whole = m.m11 == 1.0 && m.m12 == 0.0 && m.m21 == 0.0 && m.m22 == 1.0 && m.dx == std::trunc(m.dx) &&
                       m.dy == std::trunc(m.dy) && r.x == static_cast<float>(box.x) && r.y == static_cast<float>(box.y) &&
                       r.width == static_cast<float>(box.width) && r.height == static_cast<float>(box.height);
    // Draws directly when the canvas is not a raster canvas, the placement is fractional, the box
    // is empty or the images cannot be made.
    if (!whole || box.empty() || !dynamic_cast<vp::RasterCanvas*>(&canvas) || !updateGraphPixels(r, m, data)) {
        drawComparisonGraph(canvas, r, data);
        return;
    }
    vp::ImageDrawOptions copy;
    copy.interpolation = vp::Interpolation::Nearest;
    canvas.save();
    // graphBox_ is in device pixels, so the transform is reset and the whole cached image is
    // copied there with nearest-pixel sampling.
    canvas.resetTransform();
    canvas.drawImage(std::as_const(graphPixels_).view(),
                     vp::RectF{static_cast<float>(graphBox_.x), static_cast<float>(graphBox_.y),
                               static_cast<float>(graphBox_.width), static_cast<float>(graphBox_.height)},
                     vp::RectF{0, 0, static_cast<float>(graphBox_.width), static_cast<float>(graphBox_.height)}, copy);
    canvas.restore();
}

bool Browser::updateGraphPixels(const vp::RectF& r, const vp::Matrix& m, const GraphData& data) {
    const vp::IRect device{static_cast<int>(r.x + m.dx), static_cast<int>(r.y + m.dy), static_cast<int>(r.width),
                           static_cast<int>(r.height)};
    const std::pair colours{data.localColour, data.selectedColour};
    // The still layer is rebuilt when it is missing, when the device box moved or changed size, or
    // when the legend colours changed. A rebuild also discards the levels cache.
    if (!graphStill_.valid() || graphBox_ != device || graphStillColours_ != colours) {
        graphPixelsFor_.reset();
        graphStill_ = vp::Image::create(device.width, device.height);
        graphPixels_ = vp::Image::create(device.width, device.height);
        if (!graphStill_.valid() || !graphPixels_.valid()) {
            graphStill_ = {};
            graphPixels_ = {};
            return false;
        }
        vp::RasterCanvas still(graphStill_.view(), {device.x, device.y});
        still.setTransform(m);
        // The still layer is drawn with the same rectangle and transform a direct paint would use.
        drawGraphStill(still, r, data);
        still.flush();
        graphBox_ = device;
        graphStillColours_ = colours;
        ++graphStillBuilds_;
    }
    // When the data matches what graphPixels_ was last drawn for, the cached image is reused as it
    // is.
    if (graphPixelsFor_ && sameGraph(*graphPixelsFor_, data)) return true;
    // Starts from a fresh copy of the still pixels, so the bars and curves are drawn whole over a
    // clean background each time.
    std::copy_n(graphStill_.pixels(), static_cast<std::size_t>(device.width) * static_cast<std::size_t>(device.height),
                graphPixels_.pixels());
    vp::RasterCanvas levels(graphPixels_.view(), {device.x, device.y});
    levels.setTransform(m);
    drawGraphLevels(levels, r, data);
    levels.flush();
    graphPixelsFor_ = data;
    return true;
}

}  // namespace tavro::ui::session_browser
