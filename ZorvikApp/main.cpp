/*
 * Hands a Qt application to the program object and runs it.
 */
#include "ZorvikApp/Shell/ZorvikApp.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    zorvik::app::ZorvikApp program(application);
    return program.run();
}
