#include "ZorvikApp/Shell/MainThreadExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <memory>

namespace zorvik::app {

void MainThreadExecutor::post(Job job) {
    // Qt copies the functor it queues; a shared holder keeps the move-only
    // job in one place.
    auto held = std::make_shared<Job>(std::move(job));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [held] { (*held)(); }, Qt::QueuedConnection);
}

bool MainThreadExecutor::isCurrent() const noexcept {
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

} // namespace zorvik::app
