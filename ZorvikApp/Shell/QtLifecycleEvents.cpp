/*
 * Translates Qt signals, window state events and a D-Bus signal into LifecycleEvent values sent to
 * the hub. The constructor sets up all the sources; afterwards each handler sends straight to the
 * hub. Only the application's active state is remembered here, to leave out repeats.
 */
#include "ZorvikApp/Shell/QtLifecycleEvents.h"

#include <QApplication>
#include <QDBusConnection>
#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>

namespace zorvik::app {

QtLifecycleEvents::QtLifecycleEvents(LifecycleEventHub& hub, QObject* parent)
    : QObject(parent), hub_(hub) {
    // The starting state is the baseline, so the first signal counts only if it differs.
    active_ = QGuiApplication::applicationState() == Qt::ApplicationActive;
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                const bool active = state == Qt::ApplicationActive;
                // Qt has several states that aren't active. Going from active to inactive sends
                // one resign event; going on from inactive to hidden sends none.
                if (active == active_) {
                    return;
                }
                active_ = active;
                hub_.send(active ? LifecycleEvent::applicationDidBecomeActive
                                 : LifecycleEvent::applicationDidResignActive);
            });
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        hub_.send(window != nullptr ? LifecycleEvent::windowDidBecomeKey
                                    : LifecycleEvent::windowDidResignKey);
    });
    qApp->installEventFilter(this);

    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        watchesSleep_ = system.connect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
            this, SLOT(prepareForSleep(bool)));
    }
}

QtLifecycleEvents::~QtLifecycleEvents() {
    if (qApp != nullptr) {
        qApp->removeEventFilter(this);
    }
}

bool QtLifecycleEvents::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // The cast drops events addressed to a QWindow, so a state change seen by both the widget
        // and its native window is sent once.
        if (widget != nullptr && widget->isWindow()) {
            const auto* change = static_cast<QWindowStateChangeEvent*>(event);
            // The event carries the old state and the widget already has the new one. Maximising a
            // normal window leaves both flags false and sends nothing.
            const bool was = change->oldState().testFlag(Qt::WindowMinimized);
            const bool is = widget->windowState().testFlag(Qt::WindowMinimized);
            if (is && !was) {
                hub_.send(LifecycleEvent::windowDidMiniaturize);
            } else if (was && !is) {
                hub_.send(LifecycleEvent::windowDidDeminiaturize);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

// logind emits true before the system suspends and false after it resumes.
void QtLifecycleEvents::prepareForSleep(bool sleeping) {
    hub_.send(sleeping ? LifecycleEvent::systemWillSleep : LifecycleEvent::systemDidWake);
}

} // namespace zorvik::app
