/*
 * Assembles the picker window; Qt's parent ownership then deletes the view and the menu bar with
 * it.
 */
#include "ZorvikApp/Program/PickerWindow.h"

#include "ZorvikApp/Shell/ProjectCommands.h"
#include "ZorvikApp/WindowShell/ProjectPickerView.h"

#include <QMenuBar>

namespace zorvik::app {

PickerWindow::PickerWindow(ProjectPickerView* view, ProjectCommands* commands, QWidget* parent)
    : QMainWindow(parent), view_(view) {
    setWindowTitle(QStringLiteral("Zorvik"));
    setObjectName(QStringLiteral("picker"));
    // Closing deletes the window, so a pointer kept to it must be one that notices, such as
    // QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setCentralWidget(view);
    if (commands != nullptr) {
        setMenuBar(commands->makeMenuBar(*this));
    }
    resize(defaultWidth, defaultHeight);
}

} // namespace zorvik::app
