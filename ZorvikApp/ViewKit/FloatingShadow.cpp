/*
 * Paints a soft rounded shadow in a widget of its own, a sibling stacked under the panel it
 * belongs to. Events filtered from the panel lead to follow(), which copies the panel's parent,
 * place, visibility and stacking. Painting asks render() for an image only when the panel's size
 * or the pixel ratio has changed. render() looks in a list of images shared by all shadows before
 * it draws and blurs a new one. That list has no lock, so rendering must stay on one thread.
 */
#include "ZorvikApp/ViewKit/FloatingShadow.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zorvik::app {

namespace {

// One pass of a box blur of `radius` over the alpha plane `alpha` (`width`
// by `height`), along rows or columns; `line` is scratch of the longer side.
void boxBlur(std::vector<int>& alpha, int width, int height, int radius, bool rows,
             std::vector<int>& line) {
    // Keeps a running sum over the window, so the cost per pixel does not grow with the radius.
    // Positions past either end count as zero while the divisor stays the full window: with radius
    // 1, 0 0 90 0 0 becomes 0 30 30 30 0.
    const int lines = rows ? height : width;
    const int length = rows ? width : height;
    const int window = 2 * radius + 1;
    const std::size_t step = rows ? 1 : static_cast<std::size_t>(width);
    for (int l = 0; l < lines; ++l) {
        const std::size_t first =
            rows ? static_cast<std::size_t>(l) * static_cast<std::size_t>(width)
                 : static_cast<std::size_t>(l);
        // The results overwrite `alpha` in place, yet the sum must later subtract original values
        // already passed, hence the copy.
        for (int at = 0; at < length; ++at) {
            line[static_cast<std::size_t>(at)] = alpha[first + static_cast<std::size_t>(at) * step];
        }
        int sum = 0;
        for (int at = 0; at <= radius && at < length; ++at) {
            sum += line[static_cast<std::size_t>(at)];
        }
        for (int at = 0; at < length; ++at) {
            alpha[first + static_cast<std::size_t>(at) * step] = sum / window;
            const int leaving = at - radius;
            const int entering = at + radius + 1;
            sum -= leaving >= 0 ? line[static_cast<std::size_t>(leaving)] : 0;
            sum += entering < length ? line[static_cast<std::size_t>(entering)] : 0;
        }
    }
}

struct CachedImage {
    QSize size;
    double scale = 0;
    QRgb colour = 0;
    double blur = 0;
    QPointF offset;
    double radius = 0;
    QImage image;
};

// The last images made: the card and the dock are made anew for each photo,
// at the few sizes their content gives them.
std::vector<CachedImage>& cache() {
    static std::vector<CachedImage> images;
    return images;
}

} // namespace

FloatingShadow::FloatingShadow(QWidget& panel, Style style)
    : QWidget(panel.parentWidget()), panel_(&panel), style_(std::move(style)) {
    // The shadow reaches past the panel on every side; without this it would take clicks meant for
    // the widgets beneath that margin.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    panel.installEventFilter(this);
    // The shadow is a child of the panel's parent, not of the panel, so the panel's destruction
    // would otherwise leave it behind.
    connect(&panel, &QObject::destroyed, this, [this] {
        hide();
        deleteLater();
    });
    // The filter sees only later events, so the panel's present state is taken over here.
    follow();
}

QImage FloatingShadow::render(QSize size, const Style& style, double scale) {
    std::vector<CachedImage>& images = cache();
    for (const CachedImage& cached : images) {
        if (cached.size == size && cached.scale == scale && cached.colour == style.colour.rgba() &&
            cached.blur == style.blur && cached.offset == style.offset &&
            cached.radius == style.radius) {
            return cached.image;
        }
    }
    const double margin = std::ceil(style.blur);
    const QSize points(size.width() + 2 * static_cast<int>(margin),
                       size.height() + 2 * static_cast<int>(margin));
    QImage shape(points * scale, QImage::Format_Alpha8);
    shape.setDevicePixelRatio(scale);
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(margin, margin) + style.offset, QSizeF(size)),
                            style.radius, style.radius);
        painter.fillPath(path, Qt::black);
    }
    const int width = shape.width();
    const int height = shape.height();
    std::vector<int> alpha(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // Read row by row because QImage pads its scan lines, while `alpha` is packed without gaps.
    for (int y = 0; y < height; ++y) {
        const uchar* row = shape.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            alpha[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)] = row[x];
        }
    }
    // Three box passes each way come close to a Gaussian blur reaching
    // about `blur` points.
    const int radius = std::max(1, static_cast<int>(std::lround(style.blur * scale / 3)));
    std::vector<int> line(static_cast<std::size_t>(std::max(width, height)));
    // A blur of 24 at scale 2 gives radius 16; three passes spread the edge 48 pixels, the 24
    // points of the margin.
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(alpha, width, height, radius, true, line);
        boxBlur(alpha, width, height, radius, false, line);
    }
    QImage image(shape.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    const QColor& colour = style.colour;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // The shape's coverage times the colour's own alpha, premultiplied.
            const int a = alpha[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(x)] *
                          colour.alpha() / 255;
            // With coverage 128 and colour alpha 100, `a` is 50, and a red of 200 is stored as 39.
            row[x] =
                qRgba(colour.red() * a / 255, colour.green() * a / 255, colour.blue() * a / 255, a);
        }
    }
    // Drops the image made first, not the one least recently used: a hit does not reorder the
    // list.
    if (images.size() >= 16) {
        images.erase(images.begin());
    }
    images.push_back(
        {size, scale, style.colour.rgba(), style.blur, style.offset, style.radius, image});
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
    // Comes first because setParent() moves the widget to (0, 0) and can hide it, and stackUnder()
    // works only between siblings.
    if (parentWidget() != panel_->parentWidget()) {
        setParent(panel_->parentWidget());
    }
    const int margin = static_cast<int>(std::ceil(style_.blur));
    // Must round the blur up as render() does, so that the image lines up with the panel. A 200 by
    // 50 panel at (100, 100) with blur 12.5 gives 226 by 76 at (87, 87).
    const QRect place = panel_->geometry().adjusted(-margin, -margin, margin, margin);
    if (geometry() != place) {
        setGeometry(place);
    }
    // Asks about visibility relative to the parent, so hiding the whole parent does not count as
    // hiding the panel. A panel without a parent gets no shadow.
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
