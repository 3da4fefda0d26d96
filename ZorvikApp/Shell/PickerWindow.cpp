/*
 * Builds a window with an empty central widget and one quit action, which sits in no menu and is
 * reached by its shortcut alone.
 */
#include "ZorvikApp/Shell/PickerWindow.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QWidget>

namespace zorvik::app {

PickerWindow::PickerWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Zorvik"));
    setObjectName(QStringLiteral("picker"));
    resize(defaultWidth, defaultHeight);
    setCentralWidget(new QWidget(this));

    auto* quit = new QAction(QStringLiteral("Quit Zorvik"), this);
    quit->setObjectName(QStringLiteral("menu.quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    // Queued, so the quit is carried out from the event loop after the shortcut's own handling has
    // returned.
    connect(quit, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);
    addAction(quit);
}

} // namespace zorvik::app
