#pragma once
// Repaints of a window that draw only what changed. An editor that asks
// for a repaint of its whole window whenever anything moved (a meter, a
// hover) hands its whole-frame painter to DiffPainter::paint: the frame is
// first run through a DigestCanvas, compared call by call with the frame
// the back buffer shows, and rasterized only where it differs; only that
// area is sent to the screen (Window::presentOnly). The back buffer then
// equals the whole frame drawn afresh, pixel for pixel.
//
// Changes under a dialog of ours over the window (Window::hiddenByOwnDialogs)
// are not drawn: only the pieces of each changed part outside the dialog,
// the rest noted (Window::undrawnUnderDialogs) and drawn once the dialog no
// longer hides it (outside the dialog the pixels are the whole frame's).
//
// The painter must draw the same calls for the same state (no state
// changes of its own while painting). Images it draws count by their
// pixels' generation (platform/image.h), so a layer drawn anew shows as
// changed wherever it lands.
#include "platform/canvas.h"
#include "platform/digest_canvas.h"
#include "platform/window.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace vask::platform {

// Draws the frame inside `areas` of `target` (device pixels, `target`
// showing a device of `client` size) through `piece`, an image kept by the
// caller (window-sized): the areas, each with a margin, are drawn into the
// piece in one pass and only their insides copied, byte for byte as a whole
// frame of the same drawing has them (the piece's canvas clips each drawing
// call as its pixels there need, RasterCanvas::setPieceAreas). `draw` paints
// into the canvas it is given, clipped to the rectangle it is given (device
// pixels, under an identity transform; the whole device for the piece).
// `margin`: how far past each area the piece is drawn (areas closer than
// twice that apart share their margins).
inline constexpr int kPieceMargin = 4;
void drawThroughPiece(Canvas& target, std::span<const IRect> areas, ISize client, Image& piece,
                      const std::function<void(Canvas&, const IRect& clip)>& draw, int margin = kPieceMargin);

class DiffPainter {
public:
    // In WindowListener::paint: `draw` paints the whole frame onto the
    // canvas it is given (identity transform = the window's pixels). Called
    // outside the window system's paint (a print into another canvas), the
    // whole frame is drawn and nothing is remembered.
    void paint(Window& window, Canvas& target, const IRect& dirty, const std::function<void(Canvas&)>& draw);
    // The back buffer no longer shows the last frame: the next paint draws whole.
    void forget() noexcept { known_ = false; }
    // Texts' changes bounded by their ink (DigestCanvas::setTextInkBounds).
    void setTextInkBounds(bool on) noexcept { textInkBounds_ = on; }
    // Paints that drew less than the whole window (tests, benchmarks).
    std::uint64_t partialPaints() const noexcept { return partial_; }

private:
    bool known_ = false;
    std::weak_ptr<const bool> window_;  // the window whose buffer shows shown_
    ISize size_;
    std::vector<DigestCanvas::Call> shown_;
    Image piece_;
    std::uint64_t partial_ = 0;
    bool textInkBounds_ = false;
};

}  // namespace vask::platform
