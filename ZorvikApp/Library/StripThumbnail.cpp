#include "ZorvikApp/Library/StripThumbnail.h"

#include "ZorvikApp/WindowShell/PhotoUIStyle.h"

#include <QPainter>

namespace zorvik::app {

StripThumbnail::StripThumbnail(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StripThumbnail::bind(const std::shared_ptr<TabStore>&, const Photo& photo,
                          const std::string&) {
    photo_ = photo;
    update();
}

void StripThumbnail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), PhotoUIStyle::raised());
}

} // namespace zorvik::app
