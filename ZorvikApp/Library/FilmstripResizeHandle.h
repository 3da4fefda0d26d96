#pragma once

#include "ZorvikApp/Stores/Language.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace zorvik::app {

// The grip above the filmstrip that resizes its thumbnails: dragging up
// grows them by one device pixel per pixel dragged, down shrinks them,
// always within 128 ... 512. It edits the detail screen's filmstrip size
// through `read` and `write`; every drag step restarts from the size at the
// drag's start with the total translation, so returning to the start point
// returns to the start size. The vertical-resize cursor shows over the grip
// only; as an accessibility element it steps the size by 32 ("<n> px").
//
// Main thread only.
class FilmstripResizeHandle final : public QWidget {
    Q_OBJECT

public:
    static constexpr int height = 8;
    static constexpr double step = 32;

    using Read = std::function<double()>;
    using Write = std::function<void(double)>;

    FilmstripResizeHandle(Read read, Write write, QWidget* parent = nullptr);
    ~FilmstripResizeHandle() override;

    // The interface language, a "language" preference value.
    void setLanguage(const std::string& language);

    // The accessibility actions: the clamped size ± 32, clamped again.
    void increment();
    void decrement();
    // "<n> px" of the clamped size, n truncated toward zero.
    QString valueText() const;

    // The display scale the drag converts with; the window's device pixel
    // ratio unless set (tests set scales the screen cannot have).
    void setDisplayScale(std::optional<double> scale) { displayScale_ = scale; }
    // The size at the start of the drag in progress, clamped.
    const std::optional<double>& origin() const noexcept { return origin_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double scale() const;

    // Set at construction.
    const Read read_;
    const Write write_;

    std::optional<double> displayScale_;
    std::optional<double> origin_;
    std::optional<QPointF> pressedAt_;
    bool dragging_ = false;
    std::string language_{defaultLanguagePreference};
};

} // namespace zorvik::app
