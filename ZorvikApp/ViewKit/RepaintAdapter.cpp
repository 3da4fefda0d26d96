/*
 * Gathers change announcements into one queued refresh: the first sets a flag and posts a call,
 * and later ones return early until that call has run.
 */
#include "ZorvikApp/ViewKit/RepaintAdapter.h"

#include <QWidget>

namespace zorvik::app {

RepaintAdapter::RepaintAdapter(QWidget* view, std::function<void()> refresh)
    : QObject(view), view_(view), refresh_(std::move(refresh)) {}

RepaintAdapter::~RepaintAdapter() {
    clear();
}

void RepaintAdapter::watch(ChangeSignal& signal) {
    subscriptions_.push_back(signal.subscribe([this] { schedule(); }));
}

void RepaintAdapter::clear() {
    subscriptions_.clear();
}

void RepaintAdapter::schedule() {
    if (pending_) {
        return;
    }
    pending_ = true;
    // Queued on this object: destroyed with the view, the call is dropped.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the refresh runs, so a change announced during the refresh queues
            // another one.
            pending_ = false;
            if (view_.isNull()) {
                return;
            }
            if (refresh_) {
                refresh_();
            } else {
                view_->update();
            }
        },
        Qt::QueuedConnection);
}

} // namespace zorvik::app
