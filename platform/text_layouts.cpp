/*
 * Keeps Pango layouts of single lines per thread so repeated draws of one label reuse a single
 * shaping. laidOutLine reaches the thread's LineStore through store(), which creates it on first
 * use. find() hashes the text, font, ellipsis width and the transform's linear part, scans a
 * parallel hash array, and confirms a candidate field by field. On a miss it lays the line out
 * with a PangoContext kept for that transform. Lines and contexts are each evicted least recently
 * used by one shared counter; releaseKeptLines destroys the store.
 */
#include "platform/text_layouts.h"

#include "platform/font_map.h"

#include <cairo.h>
#include <cstdint>
#include <memory>
#include <pango/pangocairo.h>
#include <string>
#include <vector>

namespace vask::platform::text {

namespace {

// The linear part of a Cairo transform.
struct LinearPart {
    // The defaults are the identity; translation is left out so draws at different positions share
    // layouts.
    double xx = 1, yx = 0, xy = 0, yy = 1;
    bool operator==(const LinearPart&) const = default;
};

struct KeptLine {
    std::string utf8;
    Font font;
    // Compared exactly, so two different negative widths keep separate entries although neither
    // ellipsises.
    double ellipsisWidth = -1;
    LinearPart linear;
    LaidOutLine line;
    std::uint64_t lastUse = 0;
};

struct KeptContext {
    LinearPart linear;
    PangoContext* context = nullptr;
    std::uint64_t lastUse = 0;
};

constexpr std::size_t kKeptContexts = 8;

std::uint64_t mix(std::uint64_t h, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Each byte is folded in by xor then multiply, so both content and order change the hash.
    for (std::size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
    return h;
}

std::uint64_t lineHash(std::string_view utf8, const Font& font, double ellipsisWidth, const LinearPart& linear) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    h = mix(h, utf8.data(), utf8.size());
    h = mix(h, font.family.data(), font.family.size());
    h = mix(h, &font.sizePx, sizeof font.sizePx);
    // Weight times two plus italic puts both into one int so either one tells entries apart.
    const int style = static_cast<int>(font.weight) * 2 + (font.italic ? 1 : 0);
    h = mix(h, &style, sizeof style);
    h = mix(h, &ellipsisWidth, sizeof ellipsisWidth);
    return mix(h, &linear, sizeof linear);
}

bool sameFont(const Font& a, const Font& b) {
    return a.sizePx == b.sizePx && a.weight == b.weight && a.italic == b.italic && a.family == b.family;
}

class LineStore {
public:
    LineStore() {
        // Reserving full capacity means freeSlot's emplace_back never reallocates, so pointers
        // handed out stay valid until their slot is reused.
        lines_.reserve(kKeptLines);
        hashes_.reserve(kKeptLines);
    }
    ~LineStore() {
        // The store holds one reference to each kept layout and context and drops them here.
        for (KeptLine& kept : lines_)
            if (kept.line.layout) g_object_unref(kept.line.layout);
        for (KeptContext& kept : contexts_)
            if (kept.context) g_object_unref(kept.context);
        if (scratch_) cairo_destroy(scratch_);
        if (scratchSurface_) cairo_surface_destroy(scratchSurface_);
    }
    LineStore(const LineStore&) = delete;
    LineStore& operator=(const LineStore&) = delete;

    const LaidOutLine* find(cairo_t* cr, std::string_view utf8, const Font& font, double ellipsisWidth) {
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        const LinearPart linear{m.xx, m.yx, m.xy, m.yy};
        const std::uint64_t hash = lineHash(utf8, font, ellipsisWidth, linear);
        // The hashes side by side: a look-up reads them, not every kept line.
        for (std::size_t i = 0; i < hashes_.size(); ++i) {
            // A differing hash rules a line out cheaply; an equal one is still confirmed field by
            // field, since different keys can share a hash.
            if (hashes_[i] != hash) continue;
            KeptLine& kept = lines_[i];
            if (kept.ellipsisWidth == ellipsisWidth && kept.linear == linear && kept.utf8 == utf8 &&
                sameFont(kept.font, font)) {
                // Refreshing recency makes this line the last candidate for eviction.
                kept.lastUse = ++uses_;
                return &kept.line;
            }
        }
        PangoContext* context = contextFor(cr, linear);
        if (!context) return nullptr;
        LaidOutLine line;
        if (!layOut(context, utf8, font, ellipsisWidth, line)) return nullptr;
        // A slot is taken only after a layout succeeds, so a failed layout never evicts a kept
        // line.
        const std::size_t index = freeSlot();
        KeptLine& slot = lines_[index];
        hashes_[index] = hash;
        slot.utf8.assign(utf8);
        slot.font = font;
        slot.ellipsisWidth = ellipsisWidth;
        slot.linear = linear;
        slot.line = line;
        slot.lastUse = ++uses_;
        return &slot.line;
    }

    std::size_t size() const noexcept { return lines_.size(); }

    // A Cairo context on a pixel of an image surface (the font options of
    // every image surface) under the linear part of `m`.
    cairo_t* scratchUnder(const Matrix& m) {
        if (!scratch_) {
            scratchSurface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
            scratch_ = cairo_create(scratchSurface_);
            // On failure scratch_ stays set, so later calls skip creation and return null from the
            // status check below.
            if (cairo_status(scratch_) != CAIRO_STATUS_SUCCESS) return nullptr;
        }
        cairo_matrix_t cm;
        // Translation is zero because only m11, m12, m21 and m22 affect layout, in Cairo's xx, yx,
        // xy, yy order.
        cairo_matrix_init(&cm, m.m11, m.m12, m.m21, m.m22, 0, 0);
        cairo_set_matrix(scratch_, &cm);
        return cairo_status(scratch_) == CAIRO_STATUS_SUCCESS ? scratch_ : nullptr;
    }

private:
    // A context set up for this transform (font loading and glyph
    // positions follow it); kept, so that its lines stay laid out.
    PangoContext* contextFor(cairo_t* cr, const LinearPart& linear) {
        for (KeptContext& kept : contexts_) {
            if (kept.linear == linear) {
                kept.lastUse = ++uses_;
                return kept.context;
            }
        }
        PangoContext* context = createContext();
        if (!context) return nullptr;
        // Copies cr's transform and font options into the new context so layouts made with it
        // match drawing under cr.
        pango_cairo_update_context(cr, context);
        KeptContext* slot = nullptr;
        if (contexts_.size() < kKeptContexts) {
            slot = &contexts_.emplace_back();
        } else {
            slot = &contexts_[0];
            for (KeptContext& kept : contexts_)
                if (kept.lastUse < slot->lastUse) slot = &kept;
            g_object_unref(slot->context);  // its lines hold their own references
        }
        *slot = {linear, context, ++uses_};
        return context;
    }

    static bool layOut(PangoContext* context, std::string_view utf8, const Font& font, double ellipsisWidth,
                       LaidOutLine& line) {
        PangoLayout* layout = pango_layout_new(context);
        if (!layout) return false;
        PangoFontDescription* desc = describe(font);
        pango_layout_set_font_description(layout, desc);
        // The layout copies the description, so it is freed right away.
        pango_font_description_free(desc);
        // Single-paragraph mode keeps line separators in the text from breaking the layout into
        // several lines.
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        const std::string text = sanitize(utf8);
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
        PangoRectangle ink{}, logical{};
        pango_layout_get_extents(layout, &ink, &logical);
        // Ellipsising is set only when the natural width is wider; e.g. 130 units against a limit
        // of 100 sets a width of 100 * PANGO_SCALE with the end cut and measures again, while a
        // line of 80 stays whole.
        if (ellipsisWidth >= 0 && static_cast<double>(logical.width) / PANGO_SCALE > ellipsisWidth) {
            pango_layout_set_width(layout, static_cast<int>(ellipsisWidth * PANGO_SCALE));
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
            pango_layout_get_extents(layout, &ink, &logical);
        }
        line.layout = layout;
        line.left = static_cast<double>(logical.x) / PANGO_SCALE;
        line.width = static_cast<double>(logical.width) / PANGO_SCALE;
        line.height = static_cast<double>(logical.height) / PANGO_SCALE;
        line.inkLeft = static_cast<double>(ink.x) / PANGO_SCALE;
        line.inkTop = static_cast<double>(ink.y) / PANGO_SCALE;
        line.inkWidth = static_cast<double>(ink.width) / PANGO_SCALE;
        line.inkHeight = static_cast<double>(ink.height) / PANGO_SCALE;
        return true;
    }

    // The index of a slot for a new line: a new one, or the least recently used one emptied.
    std::size_t freeSlot() {
        // Until kKeptLines lines are held a slot is appended, and hashes_ grows with it so indices
        // stay paired.
        if (lines_.size() < kKeptLines) {
            lines_.emplace_back();
            hashes_.push_back(0);
            return lines_.size() - 1;
        }
        std::size_t oldest = 0;
        for (std::size_t i = 1; i < lines_.size(); ++i)
            if (lines_[i].lastUse < lines_[oldest].lastUse) oldest = i;
        // Drops the store's reference to the evicted layout; find overwrites the other fields.
        if (lines_[oldest].line.layout) g_object_unref(lines_[oldest].line.layout);
        lines_[oldest].line = {};
        return oldest;
    }

    std::vector<KeptLine> lines_;
    std::vector<std::uint64_t> hashes_;  // of lines_[i]'s text, font, ellipsis width and transform
    std::vector<KeptContext> contexts_;
    std::uint64_t uses_ = 0;
    cairo_surface_t* scratchSurface_ = nullptr;
    cairo_t* scratch_ = nullptr;
};

// Made on first use, so that releasing a thread's store never makes one.
std::unique_ptr<LineStore>& storeSlot() {
    // Each thread gets its own store, destroyed at thread exit or by releaseKeptLines.
    thread_local std::unique_ptr<LineStore> lines;
    return lines;
}

LineStore& store() {
    std::unique_ptr<LineStore>& lines = storeSlot();
    if (!lines) lines = std::make_unique<LineStore>();
    return *lines;
}

}  // namespace

const LaidOutLine* laidOutLine(cairo_t* cr, std::string_view utf8, const Font& font, double ellipsisWidth) {
    if (!cr) return nullptr;
    return store().find(cr, utf8, font, ellipsisWidth);
}

const LaidOutLine* laidOutLine(const Matrix& transform, std::string_view utf8, const Font& font, double ellipsisWidth) {
    LineStore& lines = store();
    cairo_t* cr = lines.scratchUnder(transform);
    if (!cr) return nullptr;
    return lines.find(cr, utf8, font, ellipsisWidth);
}

std::size_t keptLines() {
    const std::unique_ptr<LineStore>& lines = storeSlot();
    // Reads the slot without creating a store, so it reports 0 after a release.
    return lines ? lines->size() : 0;
}

void releaseKeptLines() noexcept {
    // Destroying the store unrefs every kept layout and context and frees the scratch surface.
    storeSlot().reset();
    releaseMeasures();
}

}  // namespace vask::platform::text
