#include "tests/support/ChildProcess.h"

#include <QGuiApplication>
#include <QImageReader>

// The image services decode on pool threads. Without an application object
// Qt takes the first thread that creates a QObject for its main thread: a
// pool thread would then own the image-format plugins Qt loads on first use,
// and when that pool ends before the process, the plugins' destruction at
// exit frees the dead thread's data twice ("corrupted double-linked list").
// The program creates its application on the main thread first; so do the
// tests.
int main(int argc, char** argv) {
    // Test discovery runs this binary without CTest's environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    // As the program does at start-up: full-size photos exceed Qt's default.
    QImageReader::setAllocationLimit(4096);
    zorvik::test::initTests(&argc, argv);
    return zorvik::test::runTests();
}
