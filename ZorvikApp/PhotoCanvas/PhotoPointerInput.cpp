/*
 * Sorts left-button and native gesture events into the callbacks given to configure(). A press
 * sets origin_, which marks an open drag: moves and releases are ignored without it, and closing
 * the drag clears it and sends `ended`. previousClick_ keeps the spot of a first press, for both
 * the double-click test and the face click. A face action waits in pendingClick_ on the main
 * executor until the double-click interval has passed or the next press cancels it.
 */
#include "ZorvikApp/PhotoCanvas/PhotoPointerInput.h"

#include "ZorvikCore/Runtime/CancellationError.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointer>
#include <QStyleHints>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zorvik::app {

namespace {

constexpr double clickSlop = 4;
constexpr double dragSlop = 1;

std::chrono::milliseconds doubleClickInterval() {
    return std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

// The deadline is taken at the release, not when the task first runs.
Task<void> afterInterval(Clock& clock, Clock::TimePoint deadline, std::function<void()> action) {
    co_await clock.sleepUntil(deadline);
    // Stops a task cancelled after its sleep had ended but before it resumed, so that its action
    // does not run.
    co_await this_task::checkCancellation();
    action();
}

} // namespace

PhotoPointerInput::PhotoPointerInput(Executor& main, Clock& clock, QWidget* parent)
    : QWidget(parent), main_(main), clock_(clock),
      hold_(std::make_unique<PhotoHoldFullScreen::Coordinator>(
          PhotoHoldFullScreen::Environment::system(clock, DisplayResourceLedger::shared()))) {
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    setObjectName(QStringLiteral("photo.pointer"));
    hold_->setView(this);
    hold_->start();
    // The guarded pointer lets a copy of this function outlive the coordinator and then do
    // nothing.
    beginHold = [hold = QPointer<PhotoHoldFullScreen::Coordinator>(hold_.get())](QMouseEvent& e) {
        if (hold) {
            hold->begin(e);
        }
    };
}

PhotoPointerInput::~PhotoPointerInput() {
    cancelPending();
    hold_->stop();
}

void PhotoPointerInput::configure(const std::string& identity, Callbacks callbacks,
                                  std::optional<PhotoHoldFullScreen> fullscreen) {
    if (identity != identity_ || !fullscreen || !fullscreen->bitmap) {
        hold_->dismiss();
    }
    if (identity != identity_) {
        // Runs before the callbacks are replaced, so `ended` reaches the photo whose drag it was.
        cancelDrag(true);
        identity_ = identity;
    }
    hold_->configuration = std::move(fullscreen);
    callbacks_ = std::move(callbacks);
}

bool PhotoPointerInput::facePending() const {
    // A finished task stays in pendingClick_ until the next cancelPending(), so its presence alone
    // does not mean that an action waits.
    return pendingClick_ && !pendingClick_.isDone();
}

void PhotoPointerInput::cancelPending() {
    if (pendingClick_) {
        pendingClick_.cancel();
        pendingClick_ = {};
    }
}

void PhotoPointerInput::cancelDrag(bool clearClick) {
    if (clearClick) {
        previousClick_.reset();
        cancelPending();
    }
    if (origin_) {
        // Cleared before sending, so a callback that calls cancelDrag() again does not send a
        // second `ended`.
        origin_.reset();
        send({Drag::Kind::ended, {}});
    }
}

void PhotoPointerInput::send(const Drag& drag) {
    if (callbacks_.onDrag) {
        // A copy: the callback may configure this view again.
        const auto onDrag = callbacks_.onDrag;
        onDrag(drag);
    }
}

void PhotoPointerInput::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    press(*event);
}

// Qt sends this in place of the second press of a double click.
void PhotoPointerInput::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
}

void PhotoPointerInput::press(QMouseEvent& event) {
    const quint64 time = event.timestamp();
    // Each press is compared with the one before it: with an interval of 400 ms, presses at 1000,
    // 1300 and 1600 count 1, 2, 3. The order check keeps the unsigned difference from wrapping.
    if (lastPressTime_ && time >= *lastPressTime_ &&
        std::chrono::milliseconds(time - *lastPressTime_) <= doubleClickInterval()) {
        ++clickCount_;
    } else {
        clickCount_ = 1;
    }
    lastPressTime_ = time;

    cancelPending();
    // A drag still open here got no release; it ends first, so each `began` follows a closed drag.
    if (origin_) {
        origin_.reset();
        send({Drag::Kind::ended, {}});
    }
    const QPointF p = event.position();
    if (clickCount_ == 2 && previousClick_ && std::abs(previousClick_->x() - p.x()) < clickSlop &&
        std::abs(previousClick_->y() - p.y()) < clickSlop) {
        previousClick_.reset();
        if (callbacks_.doubleClick) {
            const auto doubleClick = callbacks_.doubleClick;
            doubleClick(p);
        }
        // origin_ is still empty here, which is what makes the moves and the release of this press
        // do nothing.
        return;
    }
    if (clickCount_ == 1) {
        previousClick_ = p;
    } else {
        // A quick press too far from the first, or a third one, still drags, but its release is no
        // face click.
        previousClick_.reset();
    }
    origin_ = p;
    send({Drag::Kind::began, {}});
    // Comes last because the hold may call cancelDrag(true), which needs origin_ set to end the
    // drag just begun.
    if (beginHold) {
        const auto hold = beginHold;
        hold(event);
    }
}

void PhotoPointerInput::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!origin_) {
        return;
    }
    const QPointF p = event->position();
    // A NaN offset would slip through the comparisons below and reach the callback.
    if (!std::isfinite(p.x()) || !std::isfinite(p.y())) {
        return;
    }
    const CGSize d{p.x() - origin_->x(), p.y() - origin_->y()};
    if (std::abs(d.width) > dragSlop || std::abs(d.height) > dragSlop) {
        // Not restored when the pointer returns: one move by (1.5, 0) rules out the click, while
        // (1, 1) does not.
        previousClick_.reset();
    }
    send({Drag::Kind::changed, d});
}

void PhotoPointerInput::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    if (!origin_) {
        return;
    }
    const QPointF p = event->position();
    // Straight-line distance: a release (3, 3) away is 4.24 points off and no click, though the
    // per-axis double-click test would accept it.
    const double distance = std::hypot(p.x() - origin_->x(), p.y() - origin_->y());
    if (previousClick_ && distance < clickSlop && callbacks_.faceClick) {
        const auto faceClick = callbacks_.faceClick;
        if (std::function<void()> action = faceClick(p)) {
            pendingClick_ = spawn(main_, afterInterval(clock_, clock_.now() + doubleClickInterval(),
                                                       std::move(action)));
        }
    }
    origin_.reset();
    send({Drag::Kind::ended, {}});
}

bool PhotoPointerInput::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            if (callbacks_.pinch) {
                const auto pinch = callbacks_.pinch;
                // A value of 0.05 gives 1.05; -1.2 would give -0.2 and is raised to 0.01.
                pinch(std::max(1 + gesture->value(), 0.01));
            }
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void PhotoPointerInput::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A hidden widget may not get the release that would end the drag.
    cancelDrag(true);
    hold_->dismiss();
}

} // namespace zorvik::app
