/*
 * Runs a project window from attachment to its store until it reports itself closed. attach
 * registers the window and subscribes to the store; each store change then queues refresh, which
 * sets the title and restores the saved frame. Move and resize events go the other way, through
 * recordGeometry into the store's session. A close takes two passes through closeEvent: the first
 * is ignored and starts closeSequence, which calls close again once allowedClose_ is set, and the
 * second is accepted.
 */
#include "ZorvikApp/Shell/ProjectWindow.h"

#include "ZorvikApp/Shell/WindowBridge.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/ViewKit/ShellText.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <QCloseEvent>
#include <QPointer>

#include <exception>

namespace zorvik::app {

ProjectWindow::ProjectWindow(WindowID id, Environment environment, QWidget* parent)
    : QMainWindow(parent), id_(id), environment_(std::move(environment)) {
    setObjectName(QStringLiteral("project.window"));
    setWindowTitle(QStringLiteral("Zorvik"));
    // An accepted close deletes the window, which is why the callbacks and the close coroutine
    // hold it through a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(defaultWidth, defaultHeight);
}

ProjectWindow::~ProjectWindow() {
    WindowBridge::detach(id_, this);
    if (store_ && store_->requestClose) {
        store_->requestClose = nullptr;
    }
}

void ProjectWindow::attach(std::shared_ptr<WindowStore> store) {
    if (store_ == store) {
        refresh();
        return;
    }
    store_ = std::move(store);
    // Registration comes before evaluateLifecycle, so the evaluation already finds this window
    // attached.
    WindowBridge::attach(id_, this);
    if (environment_.evaluateLifecycle) {
        environment_.evaluateLifecycle();
    }
    QPointer<ProjectWindow> self(this);
    store_->requestClose = [self] {
        if (self) {
            self->close();
        }
    };
    storeSubscription_ = store_->willChange.subscribe([self] {
        // After the change has landed.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self) {
                    self->refresh();
                }
            },
            Qt::QueuedConnection);
    });
    refresh();
}

void ProjectWindow::refresh() {
    if (!store_) {
        return;
    }
    const std::shared_ptr<ProjectStore>& project = store_->project.value();
    if (!project) {
        return;
    }
    setWindowTitle(ShellText::qText(SourcePaths::lastComponent(project->rootPath())));
    const ProjectID shown = project->definition->id;
    if (restoredProject_ == shown) {
        return;
    }
    // Set before the geometry is looked at: it marks the project as handled even without a saved
    // frame, and recordGeometry writes nothing until it is set.
    restoredProject_ = shown;
    const std::optional<WindowGeometry>& geometry = store_->session().geometry;
    if (!geometry) {
        // With nothing to restore, the present frame becomes the baseline, and only a departure
        // from it is recorded.
        knownFrame_ = QRect(pos(), size());
        return;
    }
    // The frame this sets is not a change of the user's: not recorded.
    restoring_ = true;
    const QRect fitted = WindowBridge::frame(*geometry, *this);
    resize(fitted.size());
    if (WindowBridge::positionsSupported()) {
        move(fitted.topLeft());
    }
    knownFrame_ = QRect(pos(), size());
    restoring_ = false;
}

// Writes a user's move or resize into the session. Two comparisons hold back needless writes: one
// against the last known frame, one against the geometry already in the session.
void ProjectWindow::recordGeometry() {
    if (restoring_ || !restoredProject_ || !store_ || store_->isClosing()) {
        return;
    }
    const QRect current(pos(), size());
    if (knownFrame_ == current) {
        return;
    }
    knownFrame_ = current;
    // A full copy is changed and handed back, so the session's other fields keep their values.
    WindowSessionSnapshot session = store_->session();
    const QRect frame = frameGeometry();
    WindowGeometry geometry;
    if (WindowBridge::positionsSupported()) {
        geometry.x = frame.x();
        geometry.y = frame.y();
    } else if (session.geometry) {
        // Where positions can't be read, the saved one is carried over; a resize from 1440 to 1200
        // wide then changes the width and leaves x and y alone.
        geometry.x = session.geometry->x;
        geometry.y = session.geometry->y;
    }
    // The size the window asks for is its client size; the frame's offset
    // is the window manager's.
    geometry.width = width();
    geometry.height = height();
    if (session.geometry == geometry) {
        return;
    }
    session.geometry = geometry;
    store_->setSession(std::move(session));
}

void ProjectWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    recordGeometry();
}

void ProjectWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    recordGeometry();
}

void ProjectWindow::closeEvent(QCloseEvent* event) {
    // Without a store there is nothing to save, so the window closes at once, and finishClose then
    // skips the closed callback.
    if (allowedClose_ || !store_) {
        event->accept();
        finishClose();
        return;
    }
    event->ignore();
    if (store_->isClosing()) {
        return;
    }
    store_->setIsClosing(true);
    store_->switchToken = UUID::random();
    spawnDetached(environment_.main, closeSequence(QPointer<ProjectWindow>(this), store_));
}

// The window may be destroyed during any co_await, so it is tested again before each use, while
// the shared pointer keeps the store alive to the end.
Task<void> ProjectWindow::closeSequence(QPointer<ProjectWindow> window,
                                        std::shared_ptr<WindowStore> store) {
    // Waiting first keeps the save from running while a tab mutation is still under way.
    if (SharedTask<void> mutation = store->tabMutation()) {
        try {
            co_await mutation;
        } catch (...) {
            // The mutation reported its own failure; the close goes on.
        }
    }
    std::exception_ptr failure;
    try {
        co_await store->flush();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Read before the count goes up. First failure: the count is 0, again is false, and the
        // close is called off. Second failure: the count is 1, again is true, and control falls
        // through to closing the project.
        const bool again = window && window->failedCloseSaves_ > 0;
        if (window) {
            ++window->failedCloseSaves_;
        }
        if (!again) {
            store->setIsClosing(false);
            if (const auto& project = store->project.value()) {
                project->error = errorDescription(failure);
            }
            co_return;
        }
        // A second failing save in a row: the window no longer traps its
        // user. The project is closed (its file queue paused, so operations
        // resume at the next opening) and the session saved last stays.
    }
    // The local shared pointer keeps the project alive while its close is awaited, even if the
    // store lets go of it.
    if (const std::shared_ptr<ProjectStore> project = store->project.value()) {
        co_await project->close();
    }
    if (window) {
        window->allowedClose_ = true;
        window->close();
    }
}

void ProjectWindow::finishClose() {
    // Lets the closed callback start once, even if Qt delivers a further close event.
    if (closedReported_) {
        return;
    }
    closedReported_ = true;
    WindowBridge::detach(id_, this);
    if (store_) {
        store_->requestClose = nullptr;
        storeSubscription_.cancel();
        if (environment_.closed) {
            spawnDetached(environment_.main, environment_.closed(id_));
        }
    }
}

} // namespace zorvik::app
