/*
 * Paints one photo where a render geometry places it and follows a shared pan state. update()
 * takes a bitmap with its geometry and observe() subscribes to a pan; both lead to apply(), which
 * stores a changed geometry and requests a repaint. paintEvent() works out the photo's rectangle
 * from the stored geometry and draws only its dirty part. Pans are ignored until update() has set
 * a geometry, and stop() drops the image, the geometry and the subscription together.
 */
#include "ZorvikApp/PhotoCanvas/PhotoLayerSurface.h"

#include "ZorvikApp/Stores/PhotoPanState.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>

namespace zorvik::app {

namespace {

// The formats QPainter draws from without converting on every paint.
QImage paintFormat(const QImage& image) {
    if (image.format() == QImage::Format_RGB32 ||
        image.format() == QImage::Format_ARGB32_Premultiplied) {
        return image;
    }
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

// Compares the address of the pixels, not their content, so it stays cheap on every refresh. Two
// null images do not count as the same.
bool sameImage(const QImage& a, const QImage& b) {
    return !a.isNull() && !b.isNull() && a.constBits() == b.constBits() && a.size() == b.size();
}

} // namespace

PhotoLayerSurface::PhotoLayerSurface(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt must fill in the parent's background first, because paintEvent() leaves the area around
    // the photo untouched.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setObjectName(QStringLiteral("photo.surface"));
}

PhotoLayerSurface::~PhotoLayerSurface() = default;

void PhotoLayerSurface::update(const std::shared_ptr<const ThumbnailBitmap>& bitmap,
                               const PhotoRenderGeometry& geometry) {
    const QImage image = bitmap ? bitmap->image() : QImage();
    if (!sameImage(image, source_)) {
        // The original is kept for the next comparison, since `painted_` may be a converted copy
        // at another address.
        source_ = image;
        painted_ = image.isNull() ? QImage() : paintFormat(image);
        if (!image.isNull()) {
            ++conversions_;
        }
        // Applied again even when equal to the last geometry.
        geometry_.reset();
        QWidget::update();
    }
    apply(geometry);
}

void PhotoLayerSurface::observe(const std::shared_ptr<PhotoPanState>& pan) {
    // A null pan keeps the current subscription, and so does the pan already observed.
    if (!pan || observed_.lock() == pan) {
        return;
    }
    observed_ = pan;
    QPointer<PhotoLayerSurface> self(this);
    subscription_ = pan->value.subscribe([self](const CGSize& value) {
        if (!self || !self->geometry_) {
            return;
        }
        // Changed in a copy: apply() compares with `geometry_`, so editing that in place would
        // look like no change and skip the repaint.
        PhotoRenderGeometry moved = *self->geometry_;
        moved.pan = value;
        self->apply(moved);
    });
}

void PhotoLayerSurface::stop() {
    subscription_.cancel();
    observed_.reset();
    source_ = QImage();
    painted_ = QImage();
    geometry_.reset();
    QWidget::update();
}

void PhotoLayerSurface::apply(const PhotoRenderGeometry& geometry) {
    if (geometry_ && *geometry_ == geometry) {
        return;
    }
    geometry_ = geometry;
    ++applications_;
    // When the geometry yields no uniforms for the whole image, photoRect() answers nothing and no
    // photo is drawn.
    hidden_ = !geometry.uniforms({0, 0, geometry.image.width, geometry.image.height});
    QWidget::update();
}

std::optional<QRectF> PhotoLayerSurface::photoRect() const {
    if (!geometry_ || hidden_ || painted_.isNull()) {
        return std::nullopt;
    }
    const PhotoRenderGeometry& g = *geometry_;
    const double s = g.drawnScale();
    const QSizeF size(g.image.width * s, g.image.height * s);
    // Qt's y grows downwards, like the geometry's pan.
    const QPointF centre(g.viewport.width * 0.5 + g.pan.width,
                         g.viewport.height * 0.5 + g.pan.height);
    return QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size);
}

void PhotoLayerSurface::paintEvent(QPaintEvent* event) {
    const std::optional<QRectF> target = photoRect();
    if (!target) {
        return;
    }
    // Only the part of the photo inside the dirty area: at zoom 4 of a large
    // image that is a small source rectangle, scaled once.
    const QRectF visible = target->intersected(QRectF(event->rect()));
    if (visible.isEmpty()) {
        return;
    }
    // Bitmap pixels per drawn point, as the bitmap need not have the drawn size. With 2000 pixels
    // over 800 points it is 2.5, so a dirty area starting 100 points in reads from pixel 250.
    const double sx = painted_.width() / target->width();
    const double sy = painted_.height() / target->height();
    QRectF source((visible.left() - target->left()) * sx, (visible.top() - target->top()) * sy,
                  visible.width() * sx, visible.height() * sy);
    // Rounding can push the rectangle slightly past the bitmap's edge.
    source = source.intersected(QRectF(painted_.rect()));
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(visible, painted_, source);
}

} // namespace zorvik::app
