#include "ZorvikApp/ViewKit/FrameParts.h"

#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/Symbols.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPalette>

namespace zorvik::app {

namespace FrameParts {

namespace {

QWidget* line(QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, PhotoUIStyle::line());
    widget->setPalette(palette);
    return widget;
}

} // namespace

QWidget* horizontalDivider(QWidget* parent) {
    QWidget* widget = line(parent);
    widget->setFixedHeight(1);
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return widget;
}

QWidget* verticalRule(int height, QWidget* parent) {
    QWidget* widget = line(parent);
    widget->setFixedSize(1, height);
    return widget;
}

QLabel* symbolLabel(std::string_view symbol, int side, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(Symbols::pixmap(symbol, side, colour, label->devicePixelRatioF()));
    label->setFixedSize(side, side);
    return label;
}

} // namespace FrameParts

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(text_, mode_, width());
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
    mode_ = mode;
    update();
}

void ElidedLabel::setTextColour(const QColor& colour) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, colour);
    setPalette(palette);
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(text_) + 2, metrics.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    // On the label font's own baseline, centred by its own line height: a
    // character the font lacks (a Chinese folder name) comes from a fallback
    // font with a taller line, and centring that line pushed the rest down,
    // its underscores below the label's edge.
    const QFontMetrics metrics = fontMetrics();
    const int baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    painter.drawText(QPoint(0, baseline), shownText());
}

} // namespace zorvik::app
