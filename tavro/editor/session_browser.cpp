#include "tavro/editor/session_browser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "foundation/vst_strings.h"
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

std::u16string sessionKeyLabel(SessionKey key) {
    std::u16string text = u"TAVRO ";
    for (char c : std::to_string(key)) text += static_cast<char16_t>(c);
    return text;
}

std::string sessionUtf8(std::u16string_view text) { return vask::core::toUtf8(text); }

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
    if (key == 0) return nullptr;
    for (const SessionInstance& i : list)
        if (i.key == key) return &i;
    return nullptr;
}

}  // namespace

double bandCentreHz(int band) noexcept { return 40.0 * std::pow(2.0, band / 3.0); }

std::u16string instanceLabel(const SessionInstance& instance) {
    if (!instance.alias.empty()) return instance.alias;
    if (!instance.name.empty()) return instance.name;
    return sessionKeyLabel(instance.key);
}

std::string comparisonStatus(SessionKey thisKey, SessionKey selectedKey, const SessionComparison& c) {
    if (thisKey == 0) return kNoLocalText;
    if (selectedKey == 0 || selectedKey == thisKey) return kSelectOtherText;
    if (!c.overlap.valid) return kWaitingText;
    // The band with the largest overlap, the first one on ties.
    int best = -1;
    for (int i = 0; i < kBands; ++i) {
        const float o = c.overlap.value[static_cast<std::size_t>(i)];
        if (std::isfinite(o) && (best < 0 || o > c.overlap.value[static_cast<std::size_t>(best)])) best = i;
    }
    if (best < 0 || !(c.overlap.value[static_cast<std::size_t>(best)] >= kOverlapHintThreshold)) return kNoOverlapText;
    return "Possible overlap near " + std::to_string(std::lround(bandCentreHz(best))) + " Hz";
}

void chooseCurveColours(GraphData& data, const std::vector<SessionInstance>& instances, SessionKey thisKey,
                        SessionKey selectedKey) {
    const SessionInstance* local = findSessionInstance(instances, thisKey);
    const SessionInstance* selected = findSessionInstance(instances, selectedKey);
    data.localColour = local && local->colour != 0 ? lightenedChannelColour(local->colour) : GraphData{}.localColour;
    data.selectedColour = selected && selected->colour != 0 ? lightenedChannelColour(selected->colour) : GraphData{}.selectedColour;
    if (data.selectedColour == data.localColour) data.selectedColour = kSameColourSelected;
}

void drawComparisonGraph(vp::Canvas& g, const vp::RectF& r, const GraphData& data) {
    const vp::Font font("Segoe UI", 12.0f);
    vp::TextFormat anchored = vp::TextFormat::aligned(vp::HAlign::Near, vp::VAlign::Top);
    anchored.clip = true;
    const auto text = [&](std::string_view s, float x, float y, Argb colour) {
        g.drawText(s, {x, y, 340.0f, 18.0f}, font, colour, anchored);
    };
    const float left = std::trunc(r.x), top = std::trunc(r.y);
    const float right = std::trunc(r.x + r.width), bottom = std::trunc(r.y + r.height);

    g.save();
    g.setAntialias(false);
    g.fillRect(r, kGraphBackground);
    const float x0 = left + 28, x1 = right - 12, y0 = top + 37, y1 = bottom - 27;
    const auto xOf = [&](int band) { return std::trunc(x0 + (x1 - x0) * (band + 0.5f) / kBands); };
    const auto yOf = [&](float v) { return std::trunc(y1 - (y1 - y0) * std::clamp((v + 96.0f) / 96.0f, 0.0f, 1.0f)); };

    text("Production output \xC2\xB7 dBFS RMS", x0, top + 9, kGraphText);
    for (int level : {-96, -72, -48, -24, 0}) {
        const float y = yOf(static_cast<float>(level));
        g.drawLine(x0, y + 0.5f, x1, y + 0.5f, vp::Pen(kGraphGrid, 1.0f));
        text(std::to_string(level), left + 4, y - 8, kGraphText);
    }
    const struct { int band; const char* label; } ticks[] = {{0, "40"}, {9, "320"}, {18, "2.56k"}, {27, "20k"}};
    for (const auto& t : ticks) {
        const float x = std::clamp(xOf(t.band) - 12, x0, right - 35);
        text(t.label, x, bottom - 19, kGraphText);
    }

    const SessionComparison& c = data.comparison;
    if (c.overlap.valid) {
        for (int i = 0; i < kBands; ++i) {
            const float o = c.overlap.value[static_cast<std::size_t>(i)];
            if (!(o >= kOverlapBarThreshold)) continue;
            const float h = std::trunc((y1 - y0) * 0.38f * o);
            g.fillRect({xOf(i) - 1, y1 - h, 3, h}, kOverlapBar);
        }
    }
    g.setAntialias(true);
    const auto curve = [&](const SessionComparison::Values& v, Argb colour) {
        if (!v.valid) return;
        for (int i = 1; i < kBands; ++i) {
            const float a = v.value[static_cast<std::size_t>(i - 1)], b = v.value[static_cast<std::size_t>(i)];
            if (!std::isfinite(a) || !std::isfinite(b)) continue;
            g.drawLine(xOf(i - 1), yOf(a), xOf(i), yOf(b), vp::Pen(colour, 2.0f, vp::LineCap::Round));
        }
    };
    curve(c.own, data.localColour);
    curve(c.other, data.selectedColour);
    text("Local", right - 124, top + 9, data.localColour);
    text("Selected", right - 72, top + 9, data.selectedColour);
    g.restore();
}

// ---- the browser ---------------------------------------------------------------------

std::shared_ptr<Browser> Browser::create(vp::Window& owner, Host& host) {
    return std::shared_ptr<Browser>(new Browser(owner, host));
}

Browser::Browser(vp::Window& owner, Host& host) : owner_(&owner), ownerToken_(owner.lifetimeToken()), host_(&host) {}

Browser::~Browser() {
    // The dialog goes silently with its object: no callback reaches this one.
    dialog_ = nullptr;
    modeless_.reset();
}

bool Browser::ownerAlive() const noexcept { return !ownerToken_.expired() && owner_->alive(); }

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
    modeless_.reset();  // a closed dialog's object
    const double scale = owner_->system().contentScale();
    vp::DialogSpec spec{kTitle, dialogUnitSize(493, 232, scale)};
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
    if (ownerAlive() && !owner_->visible()) modeless_->dialog().window().setVisible(false);
    return true;
}

void Browser::close() {
    const auto keep = weak_from_this().lock();
    if (isOpen()) dialog_->end(vp::kIdCancel);
}

bool Browser::init(vp::Dialog& d) {
    const auto keep = weak_from_this().lock();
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
    if (dialog_ != &d) return false;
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
    if (!ownerAlive()) {
        d.end(vp::kIdCancel);
        return;
    }
    if (id == kRefreshTimer) updateComparison(d, false);
}

void Browser::destroyed(vp::Dialog& d) {
    const auto keep = weak_from_this().lock();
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
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1 && pinnedOnly_) break;
        for (const SessionInstance& instance : instances_) {
            if (pinned(instance.key) != (pass == 0)) continue;
            const std::u16string label = instanceLabel(instance);
            if (!search.empty() && !containsIgnoringCase(label, search) && !containsIgnoringCase(instance.name, search))
                continue;
            std::u16string text = label;
            if (instance.key == thisKey_) text += u"  (this instance)";
            if (pass == 0) text = u"\u2605  " + text;
            const int index = d.addItem(kInstanceList, sessionUtf8(text), static_cast<std::intptr_t>(listed_.size()));
            if (index < 0) continue;
            listed_.push_back(instance.key);
            if (instance.key == selectedKey_ && selectedKey_ != 0) d.setSelection(kInstanceList, index);
        }
    }
    updateSelection(d);
}

void Browser::updateSelection(vp::Dialog& d) {
    const int index = d.selection(kInstanceList);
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
    fillSessionList(d);
}

void Browser::saveAlias(vp::Dialog& d) {
    if (selectedKey_ == 0) return;
    const std::u16string alias = dialogEditText(d, kAliasEdit, kMaxTextUnits);
    const bool saved = host_->setSessionAlias(selectedKey_, alias);
    if (saved && stillOurs(d)) updateComparison(d, true);
}

void Browser::updateComparison(vp::Dialog& d, bool force) {
    if (!stillOurs(d)) return;
    thisKey_ = host_->sessionKey();
    if (!stillOurs(d)) return;
    std::vector<SessionInstance> list = host_->sessionInstances(thisKey_);
    if (!stillOurs(d)) return;
    if (force || !sameSessionInstances(list, instances_)) {
        instances_ = std::move(list);
        std::erase_if(pinned_, [this](SessionKey k) { return !listed(k); });
        fillSessionList(d);
    }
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
    if (force || !graphShown_ || !sameGraph(*graphShown_, graph)) {
        d.invalidate(kGraph);
        graphShown_ = graph;
    }
}

void Browser::drawGraph(vp::Canvas& canvas, const vp::RectF& r) const {
    GraphData data;
    data.comparison = comparison_;
    chooseCurveColours(data, instances_, thisKey_, selectedKey_);
    drawComparisonGraph(canvas, r, data);
}

}  // namespace tavro::ui::session_browser
