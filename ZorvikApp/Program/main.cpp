/*
 * Sets up the allocator, then Qt, then runs the program.
 */
#include "ZorvikApp/Program/ZorvikApp.h"
#include "ZorvikApp/Shell/MemoryRelease.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    zorvik::app::MemoryRelease::configureAllocator();
    QApplication application(argc, argv);
    // Declared after `application`, so it is destroyed first.
    zorvik::app::ZorvikApp program(application);
    return program.run();
}
