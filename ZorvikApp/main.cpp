#include "ZorvikApp/Shell/PickerWindow.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zorvik"));
    QApplication::setOrganizationName(QStringLiteral("Zorvik"));
    // The program quits when its last window closes; later the picker stays
    // available on reopen.
    QApplication::setQuitOnLastWindowClosed(true);

    zorvik::app::PickerWindow picker;
    picker.show();
    return QApplication::exec();
}
