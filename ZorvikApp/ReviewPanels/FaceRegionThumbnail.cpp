/*
 * Draws one face as a square cut from a shared bitmap, or an open ring while there is nothing to
 * cut. The setters only store their input and ask for a repaint; the square is worked out anew at
 * each paint, so bitmap and region may come in either order.
 */
#include "ZorvikApp/ReviewPanels/FaceRegionThumbnail.h"

#include "ZorvikApp/ViewKit/PhotoUIStyle.h"

#include <QPainter>
#include <QPainterPath>

namespace zorvik::app {

FaceRegionThumbnail::FaceRegionThumbnail(QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
}

void FaceRegionThumbnail::setBitmap(std::shared_ptr<const ThumbnailBitmap> bitmap) {
    // The same bitmap handed over again costs no repaint.
    if (bitmap != bitmap_) {
        bitmap_ = std::move(bitmap);
        update();
    }
}

void FaceRegionThumbnail::setRegion(const FaceAnalysisRegion& region) {
    region_ = region;
    update();
}

std::optional<CGRect> FaceRegionThumbnail::crop() const {
    if (!bitmap_ || bitmap_->image().isNull()) {
        return std::nullopt;
    }
    const QImage& image = bitmap_->image();
    return region_.squareCrop(
        CGSize{static_cast<double>(image.width()), static_cast<double>(image.height())});
}

void FaceRegionThumbnail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(0, 0, side, side), 4, 4);
    painter.setClipPath(frame);
    const auto square = crop();
    // Written as a negation so that a width that is not a number also gets the placeholder.
    if (!square || !(square->width > 0)) {
        painter.fillRect(rect(), QColor(255, 255, 255, 15));
        QColor ink = PhotoUIStyle::graphite();
        ink.setAlphaF(0.5F);
        painter.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
        // Qt counts angles in sixteenths of a degree: from the top, 270 degrees clockwise, leaving
        // the upper left quarter open.
        painter.drawArc(QRectF(side / 2.0 - 6, side / 2.0 - 6, 12, 12), 90 * 16, -270 * 16);
        return;
    }
    // Exactly the crop square fills the frame, read from the shared bitmap
    // through a source rectangle.
    painter.drawImage(QRectF(0, 0, side, side), bitmap_->image(),
                      QRectF(square->x, square->y, square->width, square->height));
}

} // namespace zorvik::app
