#include "ZorvikApp/Program/WindowThreadPainting.h"

#include <QThreadPool>

#include <dlfcn.h>

namespace zorvik::app {
namespace {

thread_local bool windowThread = false;

using GlobalInstance = QThreadPool* (*)();

// Qt's own QThreadPool::globalInstance(), past this program's definition.
GlobalInstance qtGlobalInstance() {
    static const auto found = reinterpret_cast<GlobalInstance>(
        ::dlvsym(RTLD_NEXT, "_ZN11QThreadPool14globalInstanceEv", "Qt_6"));
    return found;
}

} // namespace

void keepPaintingOnWindowThread() {
    windowThread = true;
    (void)qtGlobalInstance();
}

} // namespace zorvik::app

// Takes the place of QtCore's definition for every library that reaches it
// through the dynamic linker (WindowThreadPainting.h says why).
QThreadPool* QThreadPool::globalInstance() {
    if (zorvik::app::windowThread) {
        return nullptr;
    }
    const zorvik::app::GlobalInstance qt = zorvik::app::qtGlobalInstance();
    return qt != nullptr ? qt() : nullptr;
}
