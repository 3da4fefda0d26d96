/*
 * Shows one filmstrip thumbnail in three layers: the button takes the clicks and paints nothing,
 * its content child shows the picture, and a decoration child above it paints frame, line and
 * label. bind() stores what the thumbnail stands for and repaints the decoration only when the
 * frame or label changed. The decoration holds no copy of that state but reads it from its parent
 * while painting.
 */
#include "ZorvikApp/Library/FilmstripThumbnailButton.h"

#include "ZorvikApp/Library/StripThumbnail.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/ShellText.h"

#include <QPainter>
#include <QPainterPath>

namespace zorvik::app {

namespace {

constexpr double cornerRadius = 5;
constexpr double frameWidth = 3;

// Shared by measuring and painting, so that the label's box is computed at the pixel size its text
// is drawn in.
QFont labelFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(9);
    return font;
}

} // namespace

FilmstripThumbnailButton::FilmstripThumbnailButton(StripThumbnail* content, QWidget* parent)
    : QAbstractButton(parent), content_(content),
      decoration_(new FilmstripThumbnailDecoration(this)) {
    // The button now owns the content. The content joins the children after the decoration and
    // would cover it, hence the raise that follows.
    content_->setParent(this);
    decoration_->raise();
    setFocusPolicy(Qt::NoFocus);
}

void FilmstripThumbnailButton::bind(std::int64_t item, const Photo& photo, bool current,
                                    std::optional<std::string> boundary) {
    item_ = item;
    if (!(photo_ == photo)) {
        photo_ = photo;
        setObjectName(QStringLiteral("photo.filmstrip.") + ShellText::qText(photo.path));
        // Without a slash find_last_of() gives npos, and npos + 1 wraps to 0, so the whole path
        // becomes the name; "a/b.jpg" gives "b.jpg".
        setAccessibleName(ShellText::qText(photo.path.substr(photo.path.find_last_of('/') + 1)));
    }
    if (current_ != current || boundary_ != boundary) {
        current_ = current;
        boundary_ = std::move(boundary);
        decoration_->update();
    }
}

QRect FilmstripThumbnailButton::boundaryRect() const {
    if (!boundary_) {
        return {};
    }
    const QFontMetrics metrics(labelFont(font()));
    // The extra 6 and 4 are the padding that the decoration takes off again, 3 at each side and 2
    // above and below the text.
    return {0, 0, metrics.horizontalAdvance(ShellText::qText(*boundary_)) + 6,
            metrics.height() + 4};
}

void FilmstripThumbnailButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    content_->setGeometry(rect());
    decoration_->setGeometry(rect());
    // The picture is clipped to the rounded square.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    content_->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void FilmstripThumbnailButton::paintEvent(QPaintEvent*) {
    // The picture and the decorations are children; the button itself only
    // takes the clicks.
}

void FilmstripThumbnailDecoration::paintEvent(QPaintEvent*) {
    // The cast holds only because the button creates its decoration with itself as the parent.
    const auto* button = static_cast<const FilmstripThumbnailButton*>(parentWidget());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (button->isCurrent()) {
        // Stroked inside the border.
        QPen pen(PhotoUIStyle::cobalt(), frameWidth);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path: insetting by half its width, 1.5, keeps the whole stroke
        // inside the widget, and the radius of 3.5 leaves the outer edge at 5.
        const double inset = frameWidth / 2;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                                cornerRadius - inset, cornerRadius - inset);
    }
    if (const auto& boundary = button->boundary()) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        QColor line = PhotoUIStyle::graphite();
        line.setAlphaF(0.45F);
        painter.fillRect(QRect(0, 0, 1, height()), line);
        const QRect label = button->boundaryRect();
        QColor paper = PhotoUIStyle::paper();
        paper.setAlphaF(0.85F);
        painter.fillRect(label, paper);
        painter.setFont(labelFont(font()));
        painter.setPen(PhotoUIStyle::graphite());
        painter.drawText(label.adjusted(3, 2, -3, -2), Qt::AlignLeft | Qt::AlignVCenter,
                         ShellText::qText(*boundary));
    }
}

} // namespace zorvik::app
