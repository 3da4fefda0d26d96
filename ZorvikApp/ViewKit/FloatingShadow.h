#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QWidget>

namespace zorvik::app {

// The soft shadow under a floating panel (the review card, the decision
// dock): a sibling right behind the panel that follows its place, size,
// visibility and stacking, and paints an image of the panel's rounded shape
// blurred once per panel size. A QGraphicsDropShadowEffect on the panel draws
// the same look by rendering the whole panel into a pixmap and blurring it at
// every repaint inside it, so each read-out that filled in (a histogram, a
// score) rendered and blurred the whole panel again. With the shadow beside
// it, a repaint inside the panel repaints only what changed.
//
// Made for a panel, it lives as long as the panel and takes no input. Main
// thread only.
class FloatingShadow final : public QWidget {
public:
    struct Style {
        QColor colour;
        // How far the shadow spreads beyond the panel, in points.
        double blur = 0;
        QPointF offset;
        // The corner radius of the panel's shape.
        double radius = 0;
    };

    FloatingShadow(QWidget& panel, Style style);

    // The shadow's image for a panel of `size`: the panel's shape at the
    // centre of a margin of `blur` on every side, blurred. The last 16 made
    // are kept (panels are made anew for each photo, at a few sizes).
    static QImage render(QSize size, const Style& style, double scale);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    // Set at construction.
    QPointer<QWidget> panel_;
    const Style style_;

    // The image painted, and the panel size and scale it was made for.
    QImage image_;
    QSize imageSize_;
    double imageScale_ = 0;
};

} // namespace zorvik::app
