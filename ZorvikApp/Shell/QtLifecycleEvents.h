#pragma once

#include "ZorvikApp/Stores/LifecycleEvents.h"

#include <QObject>

namespace zorvik::app {

// Feeds the program's lifecycle events from Qt and the system: the
// application becoming active or inactive, the focus window changing,
// windows minimised and restored, and logind's PrepareForSleep on the system
// bus (without a system bus, as in containers, no sleep or wake arrives).
// Main thread only; lives as long as the program's application object.
class QtLifecycleEvents final : public QObject {
    Q_OBJECT

public:
    explicit QtLifecycleEvents(LifecycleEventHub& hub, QObject* parent = nullptr);
    ~QtLifecycleEvents() override;

    // Whether logind's sleep signal is being received.
    bool watchesSleep() const noexcept { return watchesSleep_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void prepareForSleep(bool sleeping);

private:
    LifecycleEventHub& hub_;
    bool active_ = false;
    bool watchesSleep_ = false;
};

} // namespace zorvik::app
