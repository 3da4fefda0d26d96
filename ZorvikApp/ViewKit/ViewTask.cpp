/*
 * Keeps at most one current run for a view: restart, a hide event on the owner and the destructor
 * go through cancel, which stops the run and drops its handle and key.
 */
#include "ZorvikApp/ViewKit/ViewTask.h"

#include <QEvent>
#include <QWidget>

#include <utility>

namespace zorvik::app {

ViewTask::ViewTask(Executor& main, QWidget* owner) : main_(main), owner_(owner) {
    if (owner != nullptr) {
        owner->installEventFilter(this);
    }
}

ViewTask::~ViewTask() {
    cancel();
}

void ViewTask::restart(std::string key, Task<void> run) {
    cancel();
    // Stored after cancel, which resets the key.
    key_ = std::move(key);
    current_ = spawn(main_, std::move(run));
}

void ViewTask::cancel() noexcept {
    if (current_) {
        current_.cancel();
        current_ = {};
    }
    key_.reset();
}

bool ViewTask::isRunning() const {
    return current_ && !current_.isDone();
}

bool ViewTask::eventFilter(QObject* watched, QEvent* event) {
    if (watched == owner_ && event->type() == QEvent::Hide) {
        cancel();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace zorvik::app
