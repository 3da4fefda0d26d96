/*
 * Turns a left-button drag on the title into one window move. A press records the pointer
 * position, moves measure the distance from it, and either the start of the move or the release
 * clears it, so an empty pressedAt_ means there is no drag to begin.
 */
#include "ZorvikApp/WindowShell/WindowTitle.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>

#include <utility>

namespace zorvik::app {

WindowTitle::WindowTitle(QWidget* parent, StartMove startMove)
    : QLabel(QStringLiteral("Zorvik"), parent), startMove_(std::move(startMove)) {
    if (!startMove_) {
        startMove_ = [](QWindow& window) {
            window.startSystemMove();
        };
    }
}

void WindowTitle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    pressedAt_ = event->globalPosition().toPoint();
    event->accept();
}

void WindowTitle::mouseMoveEvent(QMouseEvent* event) {
    if (!pressedAt_ || !(event->buttons() & Qt::LeftButton)) {
        // A move without the left button held drops a stale press, so it cannot start a drag
        // later.
        pressedAt_.reset();
        QLabel::mouseMoveEvent(event);
        return;
    }
    event->accept();
    // The distance is horizontal plus vertical travel: with a drag distance of 10, 6 across and 3
    // down waits, 6 and 4 starts.
    if ((event->globalPosition().toPoint() - *pressedAt_).manhattanLength() <
        QApplication::startDragDistance()) {
        return;
    }
    // Once per press: the manager's move follows the pointer from here.
    pressedAt_.reset();
    // The handle is null until the top-level widget has a native window.
    if (QWindow* handle = window()->windowHandle()) {
        startMove_(*handle);
    }
}

void WindowTitle::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && pressedAt_) {
        pressedAt_.reset();
        event->accept();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

} // namespace zorvik::app
