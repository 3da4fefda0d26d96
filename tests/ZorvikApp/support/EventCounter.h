#pragma once

#include <QEvent>
#include <QObject>

namespace zorvik::test {

// Counts the events of one type that reach the objects it is installed on as
// an event filter (a restacking, a style change): for tests that a refresh
// changing nothing leaves a widget alone.
class EventCounter final : public QObject {
public:
    explicit EventCounter(QEvent::Type type) : type_(type) {}

    int count = 0;

    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == type_ ? 1 : 0;
        return false;
    }

private:
    QEvent::Type type_;
};

} // namespace zorvik::test
