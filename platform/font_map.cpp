/*
 * Builds text measurement and drawing on one lazily created Pango font map, which loads the
 * system's fonts plus an embedded fontconfig file. createContext gives contexts grayscale
 * antialiasing, no hinting and unrounded glyph positions. One shared context serves measure,
 * metrics and resolvedFamily. describe turns a Font into a Pango description, with fallbacks for
 * an empty family or an unusable size. measure keeps each thread's recent results in a ring. draw
 * takes a laid-out line from text_layouts, places it with lineOrigin, and skips it when its box
 * misses the clip or the visible callback rejects its ink box.
 */
#include "platform/font_map.h"

#include "platform/text_layouts.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <memory>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <mutex>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

namespace vask::platform::resources {
extern const unsigned char vask_fonts_conf[];
extern const unsigned long vask_fonts_conf_size;
}  // namespace vask::platform::resources

namespace vask::platform::text {

namespace {

PangoFontMap* fontMap() {
    // A function-local static, so it is initialised once even when several threads race here, and
    // it is never freed. If fontconfig fails, the map is still created, but with no private
    // configuration set on it.
    static PangoFontMap* map = [] {
        FcConfig* config = FcInitLoadConfigAndFonts();
        if (config) {
            // The std::string copy, built with the explicit size, gives fontconfig a buffer that
            // ends in a terminator.
            std::string xml(reinterpret_cast<const char*>(resources::vask_fonts_conf), resources::vask_fonts_conf_size);
            // The parse result is ignored, so a malformed embedded file leaves only the system's
            // fonts and their default aliases.
            FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcTrue);
        }
        PangoFontMap* m = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        if (m && config) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(m), config);
        if (config) FcConfigDestroy(config);  // the font map holds its own reference
        return m;
    }();
    return map;
}

// With hinting and glyph-position rounding off, widths stay fractional and do not vary with the
// device transform the text is later drawn under.
void applyOptions(PangoContext* context) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
}

// Created on first use and never freed. A null from a failed font map is cached too, so every
// later call also returns null.
PangoContext* measuringContext() {
    static PangoContext* context = createContext();
    return context;
}

// Single-paragraph mode shows newlines as glyphs instead of breaking lines, so the extents are
// always those of one line. The caller unrefs the result.
PangoLayout* singleLineLayout(PangoContext* context, const std::string& text, const Font& font) {
    PangoLayout* layout = pango_layout_new(context);
    if (!layout) return nullptr;
    PangoFontDescription* desc = describe(font);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    return layout;
}

}  // namespace

PangoContext* createContext() {
    PangoFontMap* map = fontMap();
    if (!map) return nullptr;
    PangoContext* context = pango_font_map_create_context(map);
    if (context) applyOptions(context);
    return context;
}

// Loads the font at 12 px and reads the family of the font actually chosen, after fontconfig's
// aliases apply. Returns empty when there is no context or no font loads. An empty input goes
// through describe's default family.
std::string resolvedFamily(const std::string& family) {
    PangoContext* context = measuringContext();
    if (!context) return {};
    PangoFontDescription* desc = describe(Font(family, 12));
    PangoFont* font = pango_font_map_load_font(fontMap(), context, desc);
    pango_font_description_free(desc);
    if (!font) return {};
    PangoFontDescription* actual = pango_font_describe(font);
    // Pango may report no family, hence the null check.
    std::string name = pango_font_description_get_family(actual) ? pango_font_description_get_family(actual) : "";
    pango_font_description_free(actual);
    g_object_unref(font);
    return name;
}

// Sizes outside (0, 4096), including NaN, become 12 px. Example: sizePx 13.5 gives an absolute
// size of 13.5 * 1024 = 13824 Pango units, meaning pixels rather than points. A weight with no
// case keeps the description's default.
PangoFontDescription* describe(const Font& font) {
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, font.family.empty() ? "Segoe UI" : font.family.c_str());
    const double size = font.sizePx > 0 && font.sizePx < 4096 ? font.sizePx : 12.0;
    pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
    switch (font.weight) {
        case FontWeight::Regular: pango_font_description_set_weight(desc, PANGO_WEIGHT_NORMAL); break;
        case FontWeight::Semibold: pango_font_description_set_weight(desc, PANGO_WEIGHT_SEMIBOLD); break;
        case FontWeight::Bold: pango_font_description_set_weight(desc, PANGO_WEIGHT_BOLD); break;
    }
    pango_font_description_set_style(desc, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return desc;
}

// Valid input is returned unchanged. Otherwise GLib builds a repaired copy, and a null result
// yields an empty string.
std::string sanitize(std::string_view utf8) {
    if (g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr)) return std::string(utf8);
    gchar* valid = g_utf8_make_valid(utf8.data(), static_cast<gssize>(utf8.size()));
    std::string out = valid ? valid : "";
    g_free(valid);
    return out;
}

namespace {

struct MeasuredLine {
    std::string text;
    Font font;
    SizeF size;
};

// The sizes measured last, replaced in turn.
struct MeasureStore {
    std::array<MeasuredLine, kMeasuresKept> lines;
    // used counts filled slots, up to kMeasuresKept. next is the slot the next miss overwrites.
    std::size_t used = 0, next = 0;
};

// Per thread and allocated only on the first miss, so threads that never measure hold nothing.
std::unique_ptr<MeasureStore>& measureSlot() {
    thread_local std::unique_ptr<MeasureStore> slot;
    return slot;
}

// The size is compared exactly, so a NaN size never matches and is laid out on every call.
bool sameMeasuredFont(const Font& a, const Font& b) noexcept {
    return a.sizePx == b.sizePx && a.weight == b.weight && a.italic == b.italic && a.family == b.family;
}

}  // namespace

// A hit is found by a linear scan that compares the unsanitized text. On a miss, the sanitized
// text is laid out and its logical extents are divided by PANGO_SCALE. Example: a width of 51200
// units gives 50 px.
SizeF measure(std::string_view utf8, const Font& font) {
    PangoContext* context = measuringContext();
    if (!context || utf8.empty()) {
        // Empty text measures as zero wide and one line tall, and it is not stored. A non-empty
        // text with no context gives {0, 0}.
        return {0, utf8.empty() ? metrics(font).lineSpacing : 0};
    }
    std::unique_ptr<MeasureStore>& store = measureSlot();
    if (store)
        for (std::size_t k = 0; k < store->used; ++k)
            if (store->lines[k].text == utf8 && sameMeasuredFont(store->lines[k].font, font)) return store->lines[k].size;
    PangoLayout* layout = singleLineLayout(context, sanitize(utf8), font);
    // A failed layout returns a zero size and is not stored.
    if (!layout) return {};
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    const SizeF size{static_cast<float>(logical.width) / PANGO_SCALE, static_cast<float>(logical.height) / PANGO_SCALE};
    if (!store) store = std::make_unique<MeasureStore>();
    MeasuredLine& kept = store->lines[store->next];
    kept.text.assign(utf8);
    kept.font = font;
    kept.size = size;
    // The index wraps. With 64 kept, the 65th miss overwrites slot 0, the oldest, while used stays
    // at 64.
    store->next = (store->next + 1) % kMeasuresKept;
    store->used = std::min(store->used + 1, kMeasuresKept);
    return size;
}

std::size_t keptMeasures() {
    const std::unique_ptr<MeasureStore>& store = measureSlot();
    return store ? store->used : 0;
}

// The next measure on this thread starts with an empty store.
void releaseMeasures() noexcept { measureSlot().reset(); }

// Returns default metrics when there is no context or Pango gives no metrics. emSize is the size
// as given, not clamped the way describe clamps it.
FontMetrics metrics(const Font& font) {
    FontMetrics m;
    PangoContext* context = measuringContext();
    if (!context) return m;
    PangoFontDescription* desc = describe(font);
    PangoFontMetrics* pm = pango_context_get_metrics(context, desc, nullptr);
    pango_font_description_free(desc);
    if (!pm) return m;
    m.ascent = static_cast<float>(pango_font_metrics_get_ascent(pm)) / PANGO_SCALE;
    m.descent = static_cast<float>(pango_font_metrics_get_descent(pm)) / PANGO_SCALE;
    m.lineSpacing = static_cast<float>(pango_font_metrics_get_height(pm)) / PANGO_SCALE;
    // When Pango reports no line height, ascent plus descent stands in.
    if (m.lineSpacing <= 0) m.lineSpacing = m.ascent + m.descent;
    m.emSize = font.sizePx;
    pango_font_metrics_unref(pm);
    return m;
}

void lineOrigin(const LaidOutLine& line, const RectF& box, const TextFormat& format, double& x, double& y) {
    x = box.x - line.left;
    switch (format.horizontal) {
        case HAlign::Near: break;
        case HAlign::Centre: x += (box.width - line.width) / 2; break;
        case HAlign::Far: x += box.width - line.width; break;
    }
    y = box.y;
    switch (format.vertical) {
        case VAlign::Top: break;
        case VAlign::Centre: y += (box.height - line.height) / 2; break;
        case VAlign::Bottom: y += box.height - line.height; break;
    }
}

// The ink extents are relative to the layout origin. Example: margin 2 and inkWidth 30 give a box
// 34 wide.
RectF inkBox(const LaidOutLine& line, const RectF& box, const TextFormat& format, double margin) {
    double x = 0, y = 0;
    lineOrigin(line, box, format, x, y);
    return {static_cast<float>(x + line.inkLeft - margin), static_cast<float>(y + line.inkTop - margin),
            static_cast<float>(line.inkWidth + 2 * margin), static_cast<float>(line.inkHeight + 2 * margin)};
}

// Returns -1 when ellipsis is off or the box has no positive width.
double ellipsisWidthOf(const RectF& box, const TextFormat& format) {
    return format.ellipsis && box.width > 0 ? static_cast<double>(box.width) : -1.0;
}

void draw(cairo_t* cr, std::string_view utf8, const RectF& box, const Font& font, Argb colour,
          const TextFormat& format, InkVisible visible, const void* owner) {
    // There is nothing to ink without a context or text, or with a fully transparent colour.
    if (!cr || utf8.empty() || alphaOf(colour) == 0) return;
    const LaidOutLine* line = laidOutLine(cr, utf8, font, ellipsisWidthOf(box, format));
    if (!line) return;
    const double width = line->width;
    const double height = line->height;
    double x = 0, y = 0;
    lineOrigin(*line, box, format, x, y);
    // A line whose laid-out box, grown by a margin that holds any glyph's
    // overhang, lies wholly outside the clip inks nothing: a partial repaint
    // runs every text of a frame against a small clip, and showing the
    // layout would still walk its glyphs.
    double clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;
    cairo_clip_extents(cr, &clipLeft, &clipTop, &clipRight, &clipBottom);
    // Clip extents are in user space, so the reach is in user units. Example: a 14 px font gives
    // 16 units on each side.
    const double reach = 2.0 + std::max(1.0, static_cast<double>(font.sizePx));
    const double left = x + line->left;
    if (left - reach >= clipRight || left + width + reach <= clipLeft || y - reach >= clipBottom ||
        y + height + reach <= clipTop)
        return;
    if (visible) {
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        const double scale = std::min(std::fabs(m.xx), std::fabs(m.yy));
        // Only under an axis-aligned transform can device pixels be turned into user units by one
        // scale. Example: a scale of 2 makes the 2-pixel margin 1 unit. Under rotation or shear
        // the check is skipped and the line is drawn.
        if (m.xy == 0 && m.yx == 0 && scale > 0) {
            if (!visible(owner, inkBox(*line, box, format, kInkMarginPixels / scale))) return;
        }
    }
    // Saving and restoring keeps the optional box clip and the colour from outliving this call.
    cairo_save(cr);
    if (format.clip) {
        cairo_rectangle(cr, box.x, box.y, box.width, box.height);
        cairo_clip(cr);
    }
    cairo_set_source_rgba(cr, redOf(colour) / 255.0, greenOf(colour) / 255.0, blueOf(colour) / 255.0,
                          alphaOf(colour) / 255.0);
    // Pango draws the layout with its top-left corner at the current point, the origin lineOrigin
    // computed.
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, line->layout);
    cairo_restore(cr);
}

}  // namespace vask::platform::text
