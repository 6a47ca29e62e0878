#include "platform/diff_painter.h"

#include "platform/raster_canvas.h"

#include <algorithm>
#include <utility>

namespace vask::platform {

namespace {

RectF toRectF(const IRect& r) noexcept {
    return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width), static_cast<float>(r.height)};
}

bool covers(const IRect& outer, const IRect& inner) noexcept { return inner.empty() || intersect(outer, inner) == inner; }

}  // namespace

void drawThroughPiece(Canvas& target, std::span<const IRect> areas, ISize client, Image& piece,
                      const std::function<void(Canvas&, const IRect& clip)>& draw, int margin) {
    const IRect device{0, 0, client.width, client.height};
    IRect outer;
    std::vector<IRect> grown;
    for (const IRect& a : areas) {
        const IRect g = intersect({a.x - margin, a.y - margin, a.width + 2 * margin, a.height + 2 * margin}, device);
        if (g.empty()) continue;
        outer = unite(outer, g);
        grown.push_back(g);
    }
    if (outer.empty()) return;
    // The piece holds the whole window's pixels, from its corner on: Cairo's
    // device coordinates are the whole frame's (its gradients round with the
    // device offset) and it cuts figures at the same device edges.
    if (piece.width() < client.width || piece.height() < client.height)
        piece = Image::create(std::max(client.width, piece.width()), std::max(client.height, piece.height()));
    if (!piece.valid()) {
        for (const IRect& a : areas) draw(target, a);
        return;
    }
    {
        // One pass for every area (a painter may keep what it drew last);
        // the canvas clips each drawing so that the areas' pixels come out
        // as the whole frame's (RasterCanvas::setPieceAreas).
        RasterCanvas canvas(piece.view());
        canvas.setPieceAreas(grown);
        // Only the areas are copied: what reaches none of them may be left out.
        canvas.setShownAreas(areas);
        draw(canvas, device);
        canvas.flush();
    }
    ImageDrawOptions copy;
    copy.interpolation = Interpolation::Nearest;
    target.save();
    target.resetTransform();
    target.setCompositing(Compositing::SourceCopy);
    for (const IRect& a : areas) {
        const IRect inner = intersect(a, outer);
        if (inner.empty()) continue;
        target.drawImage(std::as_const(piece).view(), toRectF(inner),
                         RectF{static_cast<float>(inner.x), static_cast<float>(inner.y),
                               static_cast<float>(inner.width), static_cast<float>(inner.height)},
                         copy);
    }
    target.restore();
}

void DiffPainter::paint(Window& window, Canvas& target, const IRect& dirty, const std::function<void(Canvas&)>& draw) {
    if (!window.painting()) {
        // Another canvas (a print of the window, a test's): the whole frame.
        draw(target);
        return;
    }
    const ISize size = window.size();
    const IRect client{0, 0, size.width, size.height};
    DigestCanvas digest(size);
    digest.setTextInkBounds(textInkBounds_);
    draw(digest);
    std::vector<DigestCanvas::Call> calls = digest.calls();

    const std::shared_ptr<const bool> shownIn = window_.lock();
    if (!known_ || size != size_ || !shownIn || shownIn != window.lifetimeToken().lock()) {
        // The buffer's content is unknown: the whole frame, once the
        // repainted area is the whole window.
        draw(target);
        known_ = covers(dirty, client);
        if (known_) {
            shown_ = std::move(calls);
            size_ = size;
            window_ = window.lifetimeToken();
            window.setUndrawnUnderDialogs({});
        } else {
            window.invalidate();
        }
        return;
    }
    std::vector<IRect> parts = DigestCanvas::changedAreas(shown_, calls);
    // What was left undrawn under a dialog that no longer hides it all.
    const IRect hidden = window.hiddenByOwnDialogs();
    IRect undrawn = window.undrawnUnderDialogs();
    if (!covers(hidden, undrawn)) {
        parts.push_back(undrawn);
        undrawn = {};
    }
    for (IRect& p : parts) p = intersect(p, client);
    std::erase_if(parts, [](const IRect& p) { return p.empty(); });
    parts = DigestCanvas::mergeAreas(std::move(parts), 6);
    if (!hidden.empty()) {
        // Changes under a dialog of ours are not drawn (nobody sees them)
        // but noted, and drawn once the dialog no longer hides them.
        // Only the pieces of each part outside the dialog are drawn; more
        // than can be shown each by itself are joined by the side of the
        // dialog they lie on (a union of pieces above it stays above it).
        std::vector<IRect> open;
        for (const IRect& p : parts) {
            undrawn = unite(undrawn, intersect(p, hidden));
            subtractRect(p, hidden, [&open](const IRect& piece) { open.push_back(piece); });
        }
        if (open.size() > Window::kPresentParts) {
            IRect side[4];
            for (const IRect& r : open) {
                const int s = r.bottom() <= hidden.y ? 0 : r.y >= hidden.bottom() ? 1 : r.right() <= hidden.x ? 2 : 3;
                side[s] = unite(side[s], r);
            }
            open.clear();
            for (const IRect& r : side)
                if (!r.empty()) open.push_back(r);
        }
        parts = std::move(open);
    }
    IRect changed;
    for (const IRect& p : parts) changed = unite(changed, p);
    if (changed.empty()) {
        window.presentOnly(IRect{});
        if (!hidden.empty()) {
            shown_ = std::move(calls);
            window.setUndrawnUnderDialogs(undrawn);
        }
        return;
    }
    if (!covers(dirty, changed)) {
        // A change outside the repainted area (the frame moved since the
        // repaint was asked for): drawn by the repaint that covers it.
        window.presentOnly(IRect{});
        window.invalidate(changed);
        return;
    }
    const auto clipped = [&](Canvas& canvas, const IRect& clip) {
        canvas.save();
        canvas.resetTransform();
        canvas.clipRect(toRectF(clip));
        draw(canvas);
        canvas.restore();
    };
    if (changed == client && hidden.empty()) {
        clipped(target, client);
        window.presentOnly(changed);
    } else {
        drawThroughPiece(target, parts, size, piece_, clipped);
        ++partial_;
        window.presentOnly(parts);  // each part by itself, not the rectangle around them
    }
    shown_ = std::move(calls);
    window.setUndrawnUnderDialogs(undrawn);
}

}  // namespace vask::platform
