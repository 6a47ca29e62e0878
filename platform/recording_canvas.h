#pragma once
// A Canvas that writes one line of text per call, for tests that check what
// a painter asked for (order, colours, fonts, alignment) rather than pixels.
// It tracks the transform and the save stack so painters that read the
// transform work; it may also pass every call on to another canvas.
//
// Line format: the operation name, then its arguments separated by spaces;
// numbers in %g, colours as #AARRGGBB, texts in double quotes. Examples:
//   fillRect 0 0 720 460 #FF131216
//   drawText "MASS" 10 20 100 24 font="Segoe UI" 24 bold #FFF6F2F0 centre centre ellipsis
#include "platform/canvas.h"

#include <string>
#include <vector>

namespace vask::platform {

class RecordingCanvas final : public Canvas {
public:
    explicit RecordingCanvas(ISize deviceSize = {1120, 776}, Canvas* forwardTo = nullptr);

    const std::vector<std::string>& log() const noexcept { return log_; }
    void clearLog() { log_.clear(); }
    // Lines that begin with the prefix.
    std::size_t count(std::string_view prefix) const;
    // The first line that contains the text, or an empty string.
    std::string find(std::string_view text) const;

    ISize deviceSize() const override { return size_; }
    void save() override;
    void restore() override;
    void translate(float dx, float dy) override;
    void scale(float sx, float sy) override;
    void rotate(float degrees) override;
    void setTransform(const Matrix& m) override;
    Matrix transform() const override { return matrix_; }
    void clipRect(const RectF& r) override;
    void clipPath(const Path& path) override;
    bool isVisible(const RectF& r) const override;
    void setAntialias(bool on) override;
    void setCompositing(Compositing mode) override;
    void clear(Argb colour) override;
    void fillRect(const RectF& r, const Brush& brush) override;
    void fillRoundRect(const RectF& r, float radius, const Brush& brush) override;
    void fillEllipse(const RectF& bounds, const Brush& brush) override;
    void fillPolygon(std::span<const PointF> points, const Brush& brush, FillRule rule = FillRule::EvenOdd) override;
    void fillPie(const RectF& bounds, float startDegrees, float sweepDegrees, const Brush& brush) override;
    void fillPath(const Path& path, const Brush& brush) override;
    void drawLine(float x1, float y1, float x2, float y2, const Pen& pen) override;
    void drawPolyline(std::span<const PointF> points, const Pen& pen) override;
    void drawPolygon(std::span<const PointF> points, const Pen& pen) override;
    void drawRect(const RectF& r, const Pen& pen) override;
    void drawRoundRect(const RectF& r, float radius, const Pen& pen) override;
    void drawEllipse(const RectF& bounds, const Pen& pen) override;
    void drawArc(const RectF& bounds, float startDegrees, float sweepDegrees, const Pen& pen) override;
    void drawPath(const Path& path, const Pen& pen) override;
    void drawImage(const ImageView& image, const RectF& dst, const RectF& src, const ImageDrawOptions& options = {}) override;
    using Canvas::drawImage;
    void drawText(std::string_view utf8, const RectF& box, const Font& font, Argb colour, const TextFormat& format = {}) override;
    using Canvas::drawText;
    SizeF measureText(std::string_view utf8, const Font& font) override;
    using Canvas::measureText;
    FontMetrics fontMetrics(const Font& font) override;

private:
    void add(std::string line);

    ISize size_;
    Canvas* forward_;
    Matrix matrix_;
    std::vector<Matrix> saved_;
    std::vector<std::string> log_;
};

}  // namespace vask::platform
