#include "ZorvikApp/ViewKit/FloatingShadow.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zorvik::app {

namespace {

// One pass of a box blur of `radius` pixels over the alpha of `image`
// (premultiplied ARGB32, every pixel of one colour), along rows or columns.
void boxBlur(QImage& image, int radius, bool rows) {
    const int width = image.width();
    const int height = image.height();
    const int lines = rows ? height : width;
    const int length = rows ? width : height;
    const int window = 2 * radius + 1;
    std::vector<int> alpha(static_cast<std::size_t>(length));
    for (int line = 0; line < lines; ++line) {
        auto pixel = [&](int at) -> QRgb& {
            const int x = rows ? at : line;
            const int y = rows ? line : at;
            return reinterpret_cast<QRgb*>(image.scanLine(y))[x];
        };
        for (int at = 0; at < length; ++at) {
            alpha[static_cast<std::size_t>(at)] = qAlpha(pixel(at));
        }
        int sum = 0;
        for (int at = -radius; at <= radius; ++at) {
            sum += at >= 0 && at < length ? alpha[static_cast<std::size_t>(at)] : 0;
        }
        for (int at = 0; at < length; ++at) {
            const int value = sum / window;
            const QRgb colour = pixel(at);
            // Premultiplied: the colour channels scale with the alpha.
            const int from = qAlpha(colour);
            auto scaled = [&](int channel) {
                return from == 0 ? 0 : channel * value / from;
            };
            pixel(at) =
                qRgba(scaled(qRed(colour)), scaled(qGreen(colour)), scaled(qBlue(colour)), value);
            const int leaving = at - radius;
            const int entering = at + radius + 1;
            sum -= leaving >= 0 ? alpha[static_cast<std::size_t>(leaving)] : 0;
            sum += entering < length ? alpha[static_cast<std::size_t>(entering)] : 0;
        }
    }
}

} // namespace

FloatingShadow::FloatingShadow(QWidget& panel, Style style)
    : QWidget(panel.parentWidget()), panel_(&panel), style_(std::move(style)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    panel.installEventFilter(this);
    connect(&panel, &QObject::destroyed, this, [this] {
        hide();
        deleteLater();
    });
    follow();
}

QImage FloatingShadow::render(QSize size, const Style& style, double scale) {
    const double margin = std::ceil(style.blur);
    const QSize points(size.width() + 2 * static_cast<int>(margin),
                       size.height() + 2 * static_cast<int>(margin));
    QImage image(points * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(QPointF(margin, margin) + style.offset, QSizeF(size)),
                             style.radius, style.radius);
        painter.fillPath(shape, style.colour);
    }
    // Three box passes each way come close to a Gaussian blur reaching
    // about `blur` points.
    const int radius = std::max(1, static_cast<int>(std::lround(style.blur * scale / 3)));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(image, radius, true);
        boxBlur(image, radius, false);
    }
    return image;
}

bool FloatingShadow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ZOrderChange:
        case QEvent::ParentChange:
            follow();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FloatingShadow::follow() {
    if (!panel_) {
        return;
    }
    if (parentWidget() != panel_->parentWidget()) {
        setParent(panel_->parentWidget());
    }
    const int margin = static_cast<int>(std::ceil(style_.blur));
    const QRect place = panel_->geometry().adjusted(-margin, -margin, margin, margin);
    if (geometry() != place) {
        setGeometry(place);
    }
    const bool shown = panel_->isVisibleTo(panel_->parentWidget()) && parentWidget() != nullptr;
    if (isVisibleTo(parentWidget()) != shown) {
        setVisible(shown);
    }
    if (shown) {
        stackUnder(panel_);
    }
}

void FloatingShadow::paintEvent(QPaintEvent*) {
    if (!panel_) {
        return;
    }
    const double scale = devicePixelRatioF();
    if (image_.isNull() || imageSize_ != panel_->size() || imageScale_ != scale) {
        image_ = render(panel_->size(), style_, scale);
        imageSize_ = panel_->size();
        imageScale_ = scale;
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), image_);
}

} // namespace zorvik::app
