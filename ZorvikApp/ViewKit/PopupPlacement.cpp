/*
 * Works out a popup's top-left corner in screen coordinates. nextTo() gathers the control's global
 * rectangle, its window and its screen, within() narrows the allowed columns, and placed() then
 * picks the row and clamps the column.
 */
#include "ZorvikApp/ViewKit/PopupPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace zorvik::app::PopupPlacement {

QPoint placed(const QRect& anchor, QSize size, int preferredLeft, int gap, const QRect& available) {
    // QRect::bottom() and right() are the last pixel inside, hence the + 1.
    const int below = anchor.bottom() + 1 + gap;
    const int above = anchor.top() - gap - size.height();
    const int lowest = available.bottom() + 1 - size.height();
    int top = below;
    // With screen rows 0 to 999, a control on rows 960 to 979, gap 4 and a popup 100 high, below
    // is 984 but lowest is 900, so the popup goes above, at 856.
    if (below > lowest) {
        top = above >= available.top() ? above : lowest;
    }
    top = std::max(top, available.top());

    const int rightmost = available.right() + 1 - size.width();
    // The left bound is applied last, so it wins when rightmost lies left of it.
    const int left = std::max(std::min(preferredLeft, rightmost), available.left());
    return {left, top};
}

QRect within(const QRect& window, const QRect& screen, QSize size) {
    const QRect covered = window.intersected(screen);
    // A window wholly off this screen gives no columns to keep to.
    if (covered.isEmpty()) {
        return screen;
    }
    QRect area = screen;
    if (size.width() <= covered.width()) {
        area.setLeft(covered.left());
        area.setRight(covered.right());
    }
    return area;
}

QPoint nextTo(const QWidget& anchor, QSize size, int offsetLeft, int gap) {
    const QRect global(anchor.mapToGlobal(QPoint(0, 0)), anchor.size());
    const QScreen* screen = anchor.screen();
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return {global.left() + offsetLeft, global.bottom() + 1 + gap};
    }
    const QWidget* window = anchor.window();
    return placed(global, size, global.left() + offsetLeft, gap,
                  within(window->frameGeometry(), screen->availableGeometry(), size));
}

} // namespace zorvik::app::PopupPlacement
