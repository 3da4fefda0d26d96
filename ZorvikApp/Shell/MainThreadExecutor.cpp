#include "ZorvikApp/Shell/MainThreadExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace zorvik::app {

MainThreadExecutor::~MainThreadExecutor() {
    std::lock_guard lock(state_->mutex);
    state_->open = false;
}

void MainThreadExecutor::post(Job job) {
    // Qt copies the functor it queues; a shared holder keeps the move-only
    // job in one place.
    auto held = std::make_shared<Job>(std::move(job));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [state = state_, held] {
            {
                std::lock_guard lock(state->mutex);
                if (!state->open) {
                    return;
                }
            }
            (*held)();
        },
        Qt::QueuedConnection);
}

bool MainThreadExecutor::isCurrent() const noexcept {
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

} // namespace zorvik::app
