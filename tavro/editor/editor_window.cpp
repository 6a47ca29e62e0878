// The editor window object: lifetime, the window procedure's events, the
// view transform, frame composition, the resize grip, the size menu and the
// fullscreen key.
#include "tavro/editor/editor_window.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/menu.h"
#include "platform/window_system.h"
#include "tavro/controller/host.h"
#include "tavro/editor/layout.h"
#include "tavro/editor/null_host.h"
#include "tavro/pages/band_inspector_painting.h"
#include "tavro/pages/control_painting.h"
#include "tavro/pages/header_painting.h"
#include "tavro/pages/output_meter_painting.h"
#include "tavro/pages/palette.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace vp = vask::platform;

namespace {

// The live editors, to find one from its window (the view wraps the
// window's listener). UI thread only.
std::vector<EditorWindow*>& liveEditors() {
    static std::vector<EditorWindow*> editors;
    return editors;
}

int muldiv(int a, int b, int c) noexcept {
    if (c == 0) return 0;
    const long long p = static_cast<long long>(a) * b;
    const long long half = (c > 0 ? c : -c) / 2;
    return static_cast<int>(p >= 0 ? (p + half) / c : (p - half) / c);
}

int validDpi(int dpi) noexcept { return dpi > 0 ? dpi : 96; }

}  // namespace

// ---- size rules ----------------------------------------------------------------------

ViewTransform letterboxTransform(int width, int height) noexcept {
    ViewTransform t;
    const float w = static_cast<float>(std::max(0, width));
    const float h = static_cast<float>(std::max(0, height));
    t.scale = std::max(0.01f, std::min(h / kDesignHeight, w / kDesignWidth));
    t.offsetX = (w - t.scale * kDesignWidth) / 2;
    t.offsetY = (h - t.scale * kDesignHeight) / 2;
    return t;
}

int minimumEditorWidth(int dpi) noexcept { return muldiv(84000, validDpi(dpi), 9600); }
int maximumEditorWidth(int dpi) noexcept { return muldiv(168000, validDpi(dpi), 9600); }

int clampEditorWidth(int width, int dpi) noexcept {
    if (width > maximumEditorWidth(dpi)) return maximumEditorWidth(dpi);
    if (width < minimumEditorWidth(dpi)) return minimumEditorWidth(dpi);
    return width;
}

int heightForWidth(int width) noexcept { return muldiv(width, 680, 1120); }

int widthForPercent(int percent, int dpi) noexcept { return muldiv(percent * 1120, validDpi(dpi), 9600); }

// ---- lifetime ------------------------------------------------------------------------

// Counts the events in progress; the object goes after the outermost one
// once its window is gone.
EditorWindow::EditorWindow(Host* host, std::u16string_view version, const ViewCallbacks& callbacks)
    : host_(host), version_(version), callbacks_(callbacks) {
    state_.canResize = callbacks_.resize != nullptr;
    // The readouts that change every frame (a page's big value, the output
    // meter's numbers) repaint their own rows only, not the header or
    // bottom-bar controls an em beside them.
    painter_.setTextInkBounds(true);
    liveEditors().push_back(this);
}

Host& EditorWindow::host() const noexcept { return host_ ? *host_ : nullHost(); }

std::uint64_t EditorWindow::nowMs() const noexcept {
    return window_ ? window_->system().clock().tickMs() : vp::SystemClock::instance().tickMs();
}

void EditorWindow::setStatusText(std::u16string_view text) {
    if (closing_) return;
    statusLine_.set(text, nowMs());
    repaint();
}

EditorWindow::~EditorWindow() {
    auto& live = liveEditors();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    headerLayer_.reset();
    fontCache_.clear();
    eqGridLayer_.reset();
}

EditorWindow* EditorWindow::of(const vp::Window& window) noexcept {
    for (EditorWindow* e : liveEditors())
        if (e->window_ == &window) return e;
    return nullptr;
}

void EditorWindow::attach(vp::Window& window) {
    Held held(*this);
    window_ = &window;
    fontCache_.clear();
    selectFirstBand();
    if (closing_) return;
    updateViewTransform();
    onTick();
    if (!closing_ && window_) window_->setTimer(kTickTimerId, kTickPeriodMs);
}

void EditorWindow::abandon() noexcept {
    if (!window_ && depth_ == 0) delete this;
}

// The first band whose Frequency parameter exists becomes the selected band.
void EditorWindow::selectFirstBand() {
    constexpr tavro::params::BandSlot kFrequencySlot = 3;
    eqPage_.selectedBand = state_.selectedBand = -1;
    eqPage_.bandSelection = 0;
    if (!host_) return;
    for (std::uint32_t b = 0; b < tavro::params::kBandCount; ++b) {
        const std::int32_t id = tavro::params::bandParameterId(b, kFrequencySlot);
        if (id >= 0 && host_->hasParameter(static_cast<std::uint32_t>(id))) {
            eqPage_.selectedBand = state_.selectedBand = static_cast<std::int32_t>(b);
            eqPage_.bandSelection = 1u << b;
            return;
        }
    }
}

void EditorWindow::destroyed(vp::Window&) {
    Held held(*this);
    commitValueEntry(false);
    closing_ = true;
    if (window_) {
        window_->killTimer(kTickTimerId);
        window_->killTimer(kEqRefreshTimerId);
    }
    if (host_) host_->cancelMidiLearn();
    endGripDrag(false);
    stopBandAudition(false);
    endParameterGesture(false);
    window_ = nullptr;
}

void EditorWindow::repaint() {
    if (!closing_ && window_) window_->invalidate();
}

int EditorWindow::dpi() const noexcept { return window_ ? validDpi(window_->dpi()) : 96; }

// ---- events --------------------------------------------------------------------------

void EditorWindow::resized(vp::Window&, vp::ISize) {
    Held held(*this);
    commitValueEntry(false);
    cancelRackSlotDrag();
    stopBandAudition(false);
    endParameterGesture(false);
    updateViewTransform();
    repaint();
}

void EditorWindow::focusChanged(vp::Window&, bool focused) {
    Held held(*this);
    if (!focused) {
        cancelRackSlotDrag();
        cancelEqPointerGesture();
        endGripDrag(true);
        stopBandAudition(false);
        focusCueShown_ = false;
    }
    repaint();
}

void EditorWindow::captureLost(vp::Window&) {
    Held held(*this);
    rackDrag_ = RackTileDrag{};
    pressedRackControlHeld_ = false;
    if (gripDrag_) {
        gripDrag_ = false;
        repaint();
    }
    cancelEqPointerGesture();
    pressedControl_ = -1;
    parameterDrag_.pressedBand = -1;
    // The interaction that froze the band inspector is over, unless a menu,
    // a file dialog or a value entry (which keep it in place) took the capture.
    if (!modal_ && !menuOpen_ && !fileDialogOpen_ && !valueEntryOpen()) releaseFrozenInspector();
    auditionHold_ = false;
    if (auditionedBand_ >= 0) stopBandAudition(false);
    endViewPan(false);
    endParameterGesture(false);
    finishTransportScrub(false);
}

void EditorWindow::visibilityChanged(vp::Window&, bool visible) {
    Held held(*this);
    if (visible) repaint();
}

void EditorWindow::timer(vp::Window& w, int id) {
    Held held(*this);
    if (id == kTickTimerId && w.visible()) {
        // A rack tile held over a scroll arrow keeps scrolling.
        if (rackDrag_.held)
            rackSlotDragStep({1 + (lastPointer_.x - 1) / layout::pageScaleX, lastPointer_.y});
        if (!closing_) onTick();
    } else if (id == kEqRefreshTimerId) {
        onEqRefresh();
    }
}

bool EditorWindow::inGrip(vp::PointF d) const noexcept {
    const vp::RectF& g = layout::resizeGrip;
    return callbacks_.resize && d.x >= g.x && d.x < g.x + g.width && d.y >= g.y && d.y < g.y + g.height;
}

void EditorWindow::pointerDown(vp::Window&, const vp::PointerEvent& e) {
    Held held(*this);
    const vp::PointF d = transform_.toDesign({e.x, e.y});
    if (!inGrip(d)) {
        if (e.button == vp::MouseButton::Left && e.clickCount >= 2) onDoubleClick(d);
        else if (e.button == vp::MouseButton::Left) onMouseDown(d, e.modifiers);
        else if (e.button == vp::MouseButton::Right) contextMenuStep(&d);
        else if (e.button == vp::MouseButton::Middle) onMiddleButtonDown(d);
        return;
    }
    if (e.button == vp::MouseButton::Right) {
        showFullscreenMenu();
    } else if (e.button == vp::MouseButton::Left) {
        if (e.clickCount >= 2) resizeToWidth(widthForPercent(100));
        else startGripDrag(e);
    }
}

void EditorWindow::pointerMove(vp::Window& w, const vp::PointerEvent& e) {
    Held held(*this);
    if (gripDrag_) {
        updateGripDrag({e.x, e.y});
        return;
    }
    const vp::PointF d = transform_.toDesign({e.x, e.y});
    onMouseMove(d, e.modifiers);
    if (closing_) return;
    if (!w.trackingLeave()) w.trackLeave();
    w.setCursor(inGrip(d) ? vp::Cursor::ResizeNWSE : vp::Cursor::Arrow);
}

void EditorWindow::pointerUp(vp::Window&, const vp::PointerEvent& e) {
    Held held(*this);
    if (gripDrag_ && e.button == vp::MouseButton::Left) {
        updateGripDrag({e.x, e.y});
        endGripDrag(true);
        repaint();
    } else if (e.button == vp::MouseButton::Left) {
        onMouseUp(transform_.toDesign({e.x, e.y}));
    } else if (e.button == vp::MouseButton::Middle) {
        onMiddleButtonUp();
    }
}

// The pointer left the window: nothing stays hovered, and the placement
// preview goes unless a tool drag holds it.
void EditorWindow::pointerLeave(vp::Window&) {
    Held held(*this);
    hoveredControl_ = -1;
    hoveredGateHandle_ = 0;
    eqPage_.hoveredNote = -1;
    eqPage_.hintText = {};
    if (!eqPage_.toolDragActive) eqPage_.toolPointSet = false;
    repaint();
}

bool EditorWindow::wheel(vp::Window&, const vp::WheelEvent& e) {
    Held held(*this);
    return onWheel(transform_.toDesign({e.x, e.y}), e.delta, e.modifiers.shift, e.modifiers.control);
}

// A wheel step the host delivered to the view: at the pointer's position now.
bool EditorWindow::hostWheel(std::int16_t delta) {
    Held held(*this);
    if (!window_ || closing_) return false;
    const std::optional<vp::PointF> at = window_->cursorPosition();
    if (!at) return false;
    const vp::Modifiers mods = window_->modifierState();
    return onWheel(transform_.toDesign(*at), delta, mods.shift, mods.control);
}

bool EditorWindow::keyDown(vp::Window&, const vp::KeyEvent& e) {
    Held held(*this);
    if (e.key == vp::Key::F11 && valueEntryOpen()) return true;  // the box has the keys
    if (e.key == vp::Key::ContextMenu || (e.key == vp::Key::F10 && e.modifiers.shift)) {
        contextMenuStep(nullptr);  // WM_CONTEXTMENU from the keyboard
        return true;
    }
    if (e.key == vp::Key::F11) {
        // Held down, F11 toggles once: auto-repeats are swallowed.
        if (!e.repeat && !closing_ && callbacks_.toggleFullscreen) callbacks_.toggleFullscreen(callbacks_.view);
        return callbacks_.toggleFullscreen != nullptr;
    }
    return onKeyDown(e);
}

void EditorWindow::cancelInteraction() {
    Held held(*this);
    cancelRackSlotDrag();
    cancelEqPointerGesture();
    endGripDrag(true);
    stopBandAudition(false);
    repaint();
}

// ---- grip ----------------------------------------------------------------------------

void EditorWindow::startGripDrag(const vp::PointerEvent& e) {
    if (closing_ || !window_ || !callbacks_.resize || pointerGestureRunning()) return;
    window_->setFocus();
    if (!window_ || closing_) return;
    const vp::ISize client = window_->size();
    if (!window_->setCapture()) return;
    gripAnchor_ = window_->clientToScreen({static_cast<int>(std::lround(e.x)), static_cast<int>(std::lround(e.y))});
    gripStartWidth_ = gripLastWidth_ = std::min(muldiv(client.height, 1120, 680), client.width);
    gripDrag_ = true;
    window_->setCursor(vp::Cursor::ResizeNWSE);
    repaint();
}

void EditorWindow::updateGripDrag(vp::PointF client) {
    if (!gripDrag_ || !window_) return;
    const vp::IPoint p =
        window_->clientToScreen({static_cast<int>(std::lround(client.x)), static_cast<int>(std::lround(client.y))});
    const int dx = p.x - gripAnchor_.x;
    const int dyAsWidth = muldiv(p.y - gripAnchor_.y, 1120, 680);
    const int step = std::abs(dx) >= std::abs(dyAsWidth) ? dx : dyAsWidth;
    const int w = clampEditorWidth(gripStartWidth_ + step, dpi());
    if (w != gripLastWidth_) {
        gripLastWidth_ = w;
        resizeToWidth(w);
    }
}

void EditorWindow::endGripDrag(bool releaseCapture) {
    if (!gripDrag_) return;
    gripDrag_ = false;
    if (releaseCapture && window_ && window_->hasCapture()) window_->releaseCapture();
    repaint();
}

// ---- size ----------------------------------------------------------------------------

int EditorWindow::widthForPercent(int percent) const noexcept { return tavro::ui::widthForPercent(percent, dpi()); }

void EditorWindow::resizeToWidth(int width) {
    if (!callbacks_.resize || closing_ || !window_) return;
    const int w = clampEditorWidth(width, dpi());
    const int h = heightForWidth(w);
    const vp::ISize client = window_->size();
    if (client.width != w || client.height != h) callbacks_.resize(callbacks_.view, w, h);
}

vp::Menu EditorWindow::sizeMenu() const {
    vp::Menu menu;
    const bool fullscreen = callbacks_.isFullscreen && callbacks_.isFullscreen(callbacks_.view);
    const int clientWidth = window_ ? window_->size().width : 0;
    for (int percent : {75, 85, 100, 125, 150})
        menu.add(percent, std::to_string(percent) + "%", !fullscreen, widthForPercent(percent) == clientWidth);
    if (callbacks_.toggleFullscreen) {
        menu.addSeparator();
        menu.add(kFullscreenCommand, fullscreen ? "Exit fullscreen   F11" : "Fullscreen   F11");
    }
    return menu;
}

void EditorWindow::showFullscreenMenu() {
    if (!callbacks_.resize || gripDrag_ || closing_ || !window_ || menuOpen_) return;
    const vp::Menu menu = sizeMenu();
    const vp::PointF corner = transform_.toClient({1119, 635});
    menuOpen_ = true;
    const int command = window_->system().showMenu(
        *window_, menu, {static_cast<int>(std::lround(corner.x)), static_cast<int>(std::lround(corner.y))},
        vp::MenuAnchor::BottomRight);
    menuOpen_ = false;
    if (command == 0 || closing_ || !window_) return;
    if (command == kFullscreenCommand) {
        if (callbacks_.toggleFullscreen) callbacks_.toggleFullscreen(callbacks_.view);
    } else {
        resizeToWidth(widthForPercent(command));
    }
}

void EditorWindow::updateViewTransform() {
    if (!window_) return;
    const vp::ISize client = window_->size();
    transform_ = letterboxTransform(client.width, client.height);
    headerLayer_.reset();
    eqGridLayer_.reset();
}

// ---- frame ---------------------------------------------------------------------------

void EditorWindow::paint(vp::Window& window, vp::Canvas& canvas, const vp::IRect& dirty) {
    Held held(*this);
    paintingWindow_ = true;
    // The response is sampled once, before the frame is looked at and drawn;
    // the whole frame is then drawn only where it differs from the one shown
    // (the meters, a moving spectrum, a hovered control).
    if (state_.page == PageKind::Eq) refreshEqResponse();
    if (!closing_) painter_.paint(window, canvas, dirty, [this](vp::Canvas& c) { paintFrame(c); });
    ++framesPainted_;
    paintingWindow_ = false;
}

void EditorWindow::paintEditor(vp::Canvas& target) {
    const vp::ISize device = target.deviceSize();
    if (device.width <= 0 || device.height <= 0) return;
    if (state_.page == PageKind::Eq) {
        refreshEqResponse();
        if (closing_) return;
    }
    paintFrame(target);
}

namespace {

// The parts of `outer` (user units of `frame`) around the whole device
// pixels lying a pixel inside `inner` (user units of `innerTransform`):
// four bands whose inner edges lie on whole device pixels, so an opaque
// drawing of `inner` covers whole every pixel between them. False when a
// transform is not axis-aligned or the inside is too small to leave out.
bool bandsAroundInside(const vp::RectF& outer, const vp::Matrix& frame, const vp::RectF& inner,
                       const vp::Matrix& innerTransform, std::array<vp::RectF, 4>& bands) {
    const auto axisAligned = [](const vp::Matrix& m) { return m.m12 == 0 && m.m21 == 0 && m.m11 > 0 && m.m22 > 0; };
    if (!axisAligned(frame) || !axisAligned(innerTransform)) return false;
    const vp::Matrix& m = innerTransform;
    const double il = std::ceil(inner.x * m.m11 + m.dx) + 1, it = std::ceil(inner.y * m.m22 + m.dy) + 1;
    const double ir = std::floor((static_cast<double>(inner.x) + inner.width) * m.m11 + m.dx) - 1;
    const double ib = std::floor((static_cast<double>(inner.y) + inner.height) * m.m22 + m.dy) - 1;
    if (!(ir - il >= 2) || !(ib - it >= 2)) return false;
    // The inside in `frame`'s units (the frame's transform maps it onto those whole pixels).
    const auto x = [&](double d) { return static_cast<float>((d - frame.dx) / frame.m11); };
    const auto y = [&](double d) { return static_cast<float>((d - frame.dy) / frame.m22); };
    const float hl = std::max(x(il), outer.x), ht = std::max(y(it), outer.y);
    const float hr = std::min(x(ir), outer.right()), hb = std::min(y(ib), outer.bottom());
    bands = {vp::RectF{outer.x, outer.y, outer.width, ht - outer.y},
             vp::RectF{outer.x, hb, outer.width, outer.bottom() - hb},
             vp::RectF{outer.x, ht, hl - outer.x, hb - ht},
             vp::RectF{hr, ht, outer.right() - hr, hb - ht}};
    return true;
}

// The letterbox colour around the design surface. The frame begins with an
// opaque fill of the whole surface, so only the pixels it does not cover
// whole need the letterbox under them: the bands outside it and its edge
// pixels (a surface on fractional pixels covers those in part).
void clearLetterbox(vp::Canvas& target, const vp::ISize& device, const ViewTransform& view) {
    const vp::Matrix identity{};
    const vp::Matrix m = target.transform();
    const bool deviceUnits = m.m11 == 1 && m.m12 == 0 && m.m21 == 0 && m.m22 == 1 && m.dx == 0 && m.dy == 0;
    const vp::Matrix design{view.scale, 0, 0, view.scale, view.offsetX, view.offsetY};
    std::array<vp::RectF, 4> bands;
    if (!deviceUnits ||
        !bandsAroundInside({0, 0, static_cast<float>(device.width), static_cast<float>(device.height)}, identity,
                           {0, 0, kDesignWidth, kDesignHeight}, design, bands)) {
        target.clear(kLetterboxColour);
        return;
    }
    for (const vp::RectF& band : bands) {
        if (!(band.width > 0) || !(band.height > 0) || !target.isVisible(band)) continue;
        target.save();
        target.clipRect(band);
        target.clear(kLetterboxColour);
        target.restore();
    }
}

}  // namespace

void EditorWindow::paintFrame(vp::Canvas& target) {
    const vp::ISize device = target.deviceSize();
    if (device.width <= 0 || device.height <= 0) return;
    target.save();
    clearLetterbox(target, device, transform_);
    target.setAntialias(true);
    target.translate(transform_.offsetX, transform_.offsetY);
    target.scale(transform_.scale, transform_.scale);
    Canvas frame{&target, 1.0f, state_.page == PageKind::Eq ? &fontCache_ : nullptr};
    paintAll(frame);
    target.restore();
}

namespace {

// The EQ page's grid layer is copied over the whole page (every whole device
// pixel of it replaced): the page background under those pixels never
// shows, and its gradient costs more than anything else in a repaint of a
// moving trace. It is drawn around them: four bands of the same gradient,
// their inner edges a pixel inside the copy on whole device pixels (their
// own edge pixels replaced too), the edge pixels the copy covers in part
// drawn as before.
void paintBackgroundAroundCopy(const Canvas& c, const vp::RectF& r, const vp::Matrix& frame, const vp::Matrix& page) {
    std::array<vp::RectF, 4> bands;
    if (!bandsAroundInside(r, frame, layout::pageSpace, page, bands)) {
        c.fillGradientRoundRect(r, 0, palette::pageTop, palette::pageBottom, palette::none, 0);
        return;
    }
    const vp::Brush brush = vp::Brush::vertical(r, palette::pageTop, palette::pageBottom);
    for (const vp::RectF& band : bands) {
        if (!(band.width > 0) || !(band.height > 0)) continue;
        vp::Path path;
        path.addRect(band);
        c.graphics->fillPath(path, brush);
    }
}

// The window's background colour under the frame. The page background is
// opaque (the EQ page's bands and grid copy replace every whole pixel of
// it as well), so the colour is filled only around its inside: four bands
// whose inner edges lie a pixel inside it on whole device pixels, so the
// pixels the page covers in part keep the colour under them.
void paintWindowBackgroundAround(const Canvas& c, const vp::RectF& window, const vp::RectF& page,
                                 const vp::Matrix& frame) {
    std::array<vp::RectF, 4> bands;
    if (!bandsAroundInside(window, frame, page, frame, bands)) {
        c.fillRect(window, palette::windowBackground);
        return;
    }
    for (const vp::RectF& band : bands)
        if (band.width > 0 && band.height > 0) c.fillRect(band, palette::windowBackground);
}

}  // namespace

void EditorWindow::paintAll(Canvas& c) {
    vp::Canvas& g = *c.graphics;
    const vp::RectF pageBackground{1, 62, 1118 * layout::pageScaleX, 573};
    paintWindowBackgroundAround(c, {0, 0, kDesignWidth, kDesignHeight}, pageBackground, g.transform());

    // Header.
    if (state_.page == PageKind::Eq)
        c.paintHeaderCached(headerLayer_, layout::header, transform_.scale, 1.0f, nullptr,
                            [this](Canvas& layer) { paintHeader(layer); });
    else
        paintHeader(c);

    // Page background and the page transform (page space drawn stretched).
    const vp::Matrix frameTransform = g.transform();
    g.save();
    g.translate(1 - layout::pageScaleX, 62 - 96 * layout::pageScaleY);
    g.scale(layout::pageScaleX, layout::pageScaleY);
    const vp::Matrix pageTransform = g.transform();
    g.restore();
    if (state_.page == PageKind::Eq)
        paintBackgroundAroundCopy(c, pageBackground, frameTransform, pageTransform);
    else
        c.fillGradientRoundRect(pageBackground, 0, palette::pageTop, palette::pageBottom, palette::none, 0);
    g.save();
    g.setTransform(pageTransform);
    g.clipRect(layout::pageSpace);
    // The page list (no overlay) gives the page controls and the bar's controls whatever overlay is open.
    publishEqPage();
    const std::vector<Control> pageControls = model().layoutPageControls();
    // Page and bottom-bar controls take hover, press and focus looks only
    // while no overlay is open (the indexes then refer to this list).
    const ControlPaintContext controlContext = paintContext();
    const bool interactive = state_.overlay == OverlayMode::None;
    {
        Canvas page{&g, layout::pageScaleY, state_.page == PageKind::Eq ? &fontCache_ : nullptr};
        paintStagePage(page);
        if (state_.page == PageKind::Eq) paintEqGraphPage(page);
        // EQ page: the band inspector's frame after the page painter, under its controls.
        if (state_.page == PageKind::Eq) paintBandInspectorFrame(page, eqPage(), eqPage_, *telemetry_);
        paintControlList(controlContext, page, pageControls, ControlPass::pageSpace, interactive);
    }
    g.restore();

    // Bottom bar.
    c.fillGradientRoundRect(layout::bottomBar, 0, palette::panelTop, palette::panelBottom, palette::none, 0);
    c.drawLine({1, 635}, {1119, 635}, palette::separator, 1);

    paintControlList(controlContext, c, pageControls, ControlPass::windowSpace, interactive);

    paintStatusReadout(c);

    // Overlays, laid out over the full width and drawn compressed like the page.
    if (state_.overlay == OverlayMode::Rack || state_.overlay == OverlayMode::AddModule) {
        g.save();
        g.translate(1 - layout::pageScaleX, 0);
        g.scale(layout::pageScaleX, 1);
        const RackPaintContext rackContext = rackPaintContext();
        paintRackStrip(c, model().layoutRackPanel(), rackContext);
        if (state_.overlay == OverlayMode::AddModule) paintAddModulePopup(c, rackContext);
        g.restore();
    }
    if (state_.overlay == OverlayMode::Advanced) {
        g.save();
        g.translate(1 - layout::pageScaleX, 0);
        g.scale(layout::pageScaleX, 1);
        paintAdvancedRow(controlContext, c, model().layoutStageControls());
        g.restore();
    }

    paintMidiLearnStatus(c, midiLearnStatus_, midiLearnExpiryMs_);
    paintOutputMeter(c, *telemetry_, &outputMeterStill_);

    // Frame.
    c.drawRoundRect({0.5f, 0.5f, 1119, 679}, 2, palette::none, palette::separator, 1);
}

// What the control painters read, filled once per paint.
ControlPaintContext EditorWindow::paintContext() const {
    ControlPaintContext context;
    context.host = &host();
    context.telemetry = telemetry_.get();
    context.state = &state_;
    context.hoveredIndex = hoveredControl_;
    context.pressedIndex = pressedControl_;
    context.focusIndex = focusedControl_;
    context.focusShown = focusCueShown_;
    context.resizeDragging = gripDrag_;
    context.bandSelectionMask = eqPage_.bandSelection;
    context.bandDynamicsShown = eqPage_.inspectorExpanded;
    context.bandAuditionRunning = auditionedBand_ >= 0;
    context.bandsFullNotice = eqPage_.bandsFullNotice;
    if (eqPage_.viewSpan < 1.0) {
        context.viewLeftHz = 20.0 * std::pow(1000.0, eqPage_.viewStart);
        context.viewRightHz = 20.0 * std::pow(1000.0, eqPage_.viewStart + eqPage_.viewSpan);
    }
    context.gestureParameter = parameterDrag_.count > 0 ? parameterDrag_.ids[0] : 0;
    context.showInputTrace = analyzer_.showInputTrace;
    context.showOutputTrace = analyzer_.showOutputTrace;
    context.showKeyTrace = analyzer_.showKeyTrace;
    context.noiseGuideShown = noiseLearn_.guideShown;
    return context;
}

// What the rack strip and the add-module popup read beyond the control context.
RackPaintContext EditorWindow::rackPaintContext() const {
    RackPaintContext context;
    context.base = paintContext();
    context.selectedRackNode = selectedRackNode_;
    context.drag = rackDrag_;
    return context;
}

void EditorWindow::paintHeader(Canvas& c) { ui::paintHeader(c, version_); }

void EditorWindow::paintStatusReadout(Canvas& c) {
    const vp::RectF& r = layout::statusReadout;
    c.drawLine({r.x + 0.5f, 1}, {r.x + 0.5f, 61}, palette::separator, 1);
    std::u16string rate = u"\u2014 kHz";
    if (telemetry_->rate > 0) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g kHz", telemetry_->rate / 1000.0);
        rate.clear();
        for (const char* p = buffer; *p; ++p) rate.push_back(static_cast<char16_t>(*p));
    }
    c.drawText({r.x, 6, r.width, 27}, rate, 15, palette::text, kAlignCentre, 0, u"Bahnschrift");
    const char16_t* channels = telemetry_->channels == 1   ? u"Mono"
                               : telemetry_->channels == 2 ? u"Stereo"
                                                          : u"Awaiting audio";
    c.drawText({r.x, 33, r.width, 20}, channels, 11, palette::textMuted, kAlignCentre, 0, u"Segoe UI");
}

}  // namespace tavro::ui
