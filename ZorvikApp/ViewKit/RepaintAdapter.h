#pragma once

#include "ZorvikCore/Runtime/Published.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QWidget;

namespace zorvik::app {

// Turns store notifications into view refreshes. Stores announce a change
// before it happens, often several in one go; a view subscribed through the
// adapter refreshes once, on the next turn of the event loop, after every
// change of that turn has landed.
//
// The refresh is `widget->update()` unless a function is given (a view that
// copies state into child widgets passes its own). Watching stops when the
// adapter is destroyed; a refresh still queued for a widget that is gone is
// dropped. Main thread only.
class RepaintAdapter final : public QObject {
    Q_OBJECT

public:
    explicit RepaintAdapter(QWidget* view, std::function<void()> refresh = {});
    ~RepaintAdapter() override;

    void watch(ChangeSignal& signal);
    template <class T>
    void watch(Published<T>& property) {
        // The subscription delivers the current value at once: not a change.
        bool initial = true;
        subscriptions_.push_back(property.subscribe([this, initial](const T&) mutable {
            if (initial) {
                initial = false;
                return;
            }
            schedule();
        }));
    }
    // Stops watching everything (for a view that moves to another store).
    void clear();

    // Whether a refresh is queued.
    bool pending() const noexcept { return pending_; }

    void schedule();

private:
    QPointer<QWidget> view_;
    std::function<void()> refresh_;
    std::vector<Subscription> subscriptions_;
    bool pending_ = false;
};

} // namespace zorvik::app
