#include "ZorvikApp/Shell/MainThreadExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <deque>

namespace zorvik::app {

MainThreadExecutor::~MainThreadExecutor() {
    close();
}

MainThreadExecutor& MainThreadExecutor::lasting() {
    // Never destroyed, so threads still running at exit can post to it too;
    // a few bytes per program object made.
    static auto* const executors = new std::deque<MainThreadExecutor>();
    return executors->emplace_back();
}

void MainThreadExecutor::close() noexcept {
    std::lock_guard lock(state_->mutex);
    state_->open = false;
}

void MainThreadExecutor::post(Job job) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->open) {
            return;
        }
    }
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
