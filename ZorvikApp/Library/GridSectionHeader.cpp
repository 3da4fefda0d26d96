/*
 * Paints one section header of the photo grid and turns mouse input into callbacks that carry the
 * section's key. bind() stores the inputs, and painting, toggling and the context menu all read
 * that one stored copy. A left press followed by a left release inside the row calls toggled; a
 * context menu event opens a menu whose actions call browse or browseInNewTab. The header does not
 * flip its own chevron: that changes once bind() delivers new inputs.
 */
#include "ZorvikApp/Library/GridSectionHeader.h"

#include "ZorvikApp/Stores/Language.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/ViewKit/Symbols.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace zorvik::app {
GridSectionHeader::GridSectionHeader(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
}

void GridSectionHeader::bind(Inputs inputs) {
    if (inputs == inputs_) {
        return;
    }
    inputs_ = std::move(inputs);
    setObjectName(QString::fromStdString("grid.group." + inputs_.key));
    setAccessibleName(QString::fromStdString(inputs_.title + " " + inputs_.count));
    update();
}

QMenu* GridSectionHeader::makeContextMenu(QWidget* parent) const {
    auto* menu = new QMenu(parent);
    // The key and the callbacks are captured by value. The menu is shown without blocking, so the
    // header may be bound to another section while it is open, and the actions still act on the
    // section it was built for.
    const std::string key = inputs_.key;
    QAction* browseHere = menu->addAction(
        ShellText::qText(localized(inputs_.language, "只看本组", "Browse this group")));
    browseHere->setObjectName(QStringLiteral("grid.group.browse"));
    QObject::connect(browseHere, &QAction::triggered, menu, [call = browse, key] {
        if (call) {
            call(key);
        }
    });
    QAction* newTab = menu->addAction(ShellText::qText(
        localized(inputs_.language, "在新标签浏览此组", "Browse group in new tab")));
    newTab->setObjectName(QStringLiteral("grid.group.new-tab"));
    QObject::connect(newTab, &QAction::triggered, menu, [call = browseInNewTab, key] {
        if (call) {
            call(key);
        }
    });
    return menu;
}

void GridSectionHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = PhotoUIStyle::graphite();
    QColor secondary = ink;
    secondary.setAlphaF(0.6f);
    qreal x = 0;
    // Centred vertically: in a row 24 high the top is (24 - 11) / 2 = 6.5. The title then starts
    // at x = 11 + 8 = 19.
    const QRectF chevron(x, (height() - 11) / 2.0, 11, 11);
    Symbols::paint(painter, inputs_.collapsed ? "chevron.right" : "chevron.down", chevron,
                   secondary);
    x += 11 + 8;

    QFont title = font();
    title.setPixelSize(15);
    title.setWeight(QFont::DemiBold);
    painter.setFont(title);
    painter.setPen(ink);
    const QString titleText = QString::fromStdString(inputs_.title);
    const int titleWidth = QFontMetrics(title).horizontalAdvance(titleText);
    painter.drawText(QRectF(x, 0, titleWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleText);
    // A title 100 wide puts the count at 19 + 100 + 8 = 127; an empty title adds no gap, so the
    // count starts at 19.
    x += titleWidth + (titleText.isEmpty() ? 0 : 8);

    QFont caption = font();
    caption.setPixelSize(12);
    painter.setFont(caption);
    painter.setPen(secondary);
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(inputs_.count));
}

void GridSectionHeader::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void GridSectionHeader::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that took the press even when the pointer has left it, so
    // the rect test lets the user drag off to cancel.
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (click && toggled) {
        // Copied: the toggle re-lays out the grid, which may re-bind this
        // header to another section.
        const std::string key = inputs_.key;
        const auto call = toggled;
        call(key);
    }
}

void GridSectionHeader::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu(this);
    // The header is the menu's parent, so without this each closed menu would stay alive until the
    // header is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

} // namespace zorvik::app
