#pragma once
// What a drawing of one or two layers does to the opaque pixels of its box,
// kept as numbers per pixel, so that it can be made again over other pixels
// without drawing.
//
// A layer of solid colour composited through a coverage (a fill, an
// antialiased edge, the glyphs of a line of text) sets each channel d of
// an opaque pixel to a + d * b / 255 (rounded as 8-bit compositing rounds a
// product: (t + (t >> 8)) >> 8 with t = d * b + 128), a and b the pixel's
// own for that channel: a is what the layer leaves over black, a + b what
// it leaves over white. Each layer is drawn over black and over white to
// read them; the whole drawing is then made over pixels of every colour
// and compared with what the numbers give (`learn` checks it twice). A
// drawing whose layers composite any other way fails that check and is
// drawn as before.
#include "platform/image.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vask::platform {

class LayerBlend {
public:
    static constexpr int kMaxLayers = 2;

    // Learns a drawing over a box of `width` x `height` pixels:
    // `drawLayer(layer, over, out)` draws layer `layer` (0 .. layers - 1)
    // alone over the box filled with the opaque pixel `over` (black or
    // white), `drawAll(under, out)` the whole drawing over the box holding
    // `under`, each leaving the box's pixels in `out`. False, with nothing
    // learnt, when a call fails, a result is not opaque, or the numbers do
    // not give the whole drawing over two boxes of pixels of every colour.
    using DrawLayer = std::function<bool(int layer, std::uint32_t over, const ImageView& out)>;
    using DrawAll = std::function<bool(const ImageView& under, const ImageView& out)>;
    bool learn(int width, int height, int layers, const DrawLayer& drawLayer, const DrawAll& drawAll);

    // The drawing made over the box's pixels, in place. False, with nothing
    // written, when a pixel it changes is not opaque or the box's size is
    // not the learnt one.
    bool apply(const ImageView& box) const noexcept;

    // Whether the numbers give `drawn` (the drawing made over `under`).
    bool matches(const ImageView& under, const ImageView& drawn) const;

    bool learnt() const noexcept { return width_ > 0; }
    void clear() noexcept;

private:
    bool learnLayers(int width, int height, int layers, const DrawLayer& drawLayer);

    int width_ = 0, height_ = 0, layers_ = 0;
    // A run a row over the pixels some layer changes (from the first to
    // the last, widened to whole eights where the row has room; the pixels
    // between that no layer changes keep their colour); the run's pixels'
    // numbers from `first` on in a_ and b_ of each layer, as pixels: a with
    // an alpha of 255, b with one of 0 (the alpha then stays 255).
    // Each whole eight of a run's pixels (from its start) has in
    // blockLayers_[block + i] a bit for each layer that changes one of
    // them: the layers that leave all eight as they are are passed over.
    struct Run {
        int y, x, length;
        std::size_t first, block;
    };
    std::vector<Run> runs_;
    std::vector<std::uint8_t> blockLayers_;
    std::vector<std::uint32_t> a_[kMaxLayers], b_[kMaxLayers];
};

}  // namespace vask::platform
