#pragma once

#include "ZorvikApp/Engine/CGSize.h"
#include "ZorvikApp/PhotoCanvas/PhotoHoldFullScreen.h"

#include "ZorvikCore/Runtime/Clock.h"
#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <QPointF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QMouseEvent;

namespace zorvik::app {

// The mouse and trackpad over the detail photo: a transparent widget on top
// of the surface and the overlay that tells a click, a double click, a drag,
// a pinch and a press-and-hold apart by fixed thresholds (in widget points,
// y downwards):
// - a press begins a drag; every move sends its offset from the press;
// - a press whose moves stay within 1 point on each axis and whose release
//   lies less than 4 points away is a click; a click on a face runs the face
//   action after the double-click interval unless another press comes first;
// - a second press within the double-click interval (Qt reports it as a
//   double-click event) less than 4 points from the first on each axis is a
//   double click: no drag, no hold, its release ignored; a third press is an
//   ordinary press;
// - each pinch step sends its factor, never below 0.01.
// A press is also handed to the hold preview (`beginHold`), which may take
// it over and then calls cancelDrag(true). The hold preview's coordinator
// lives exactly as long as this widget.
//
// Main thread only. The clock is the continuous one in the program and a
// fake one in tests.
class PhotoPointerInput final : public QWidget {
public:
    struct Drag {
        enum class Kind { began, changed, ended };
        Kind kind = Kind::began;
        // For `changed`: the offset from the press point.
        CGSize translation;
        friend bool operator==(const Drag&, const Drag&) = default;
    };

    struct Callbacks {
        std::function<void(const Drag&)> onDrag;
        std::function<void(QPointF)> doubleClick;
        // One multiplicative step of the magnification.
        std::function<void(double)> pinch;
        // Asked when a click ends: the action to run, or empty.
        std::function<std::function<void()>(QPointF)> faceClick;
    };

    PhotoPointerInput(Executor& main, Clock& clock, QWidget* parent = nullptr);
    ~PhotoPointerInput() override;

    // A different `identity` is another photo: the drag ends, a possible
    // click and a waiting face action are dropped, and the hold preview is
    // dismissed, as it is for a `fullscreen` without a bitmap.
    void configure(const std::string& identity, Callbacks callbacks,
                   std::optional<PhotoHoldFullScreen> fullscreen = std::nullopt);
    // Ends a drag in progress; with `clearClick` also forgets a possible
    // click and cancels a waiting face action.
    void cancelDrag(bool clearClick);

    // Given each press that begins a drag: the hold preview's begin().
    std::function<void(QMouseEvent&)> beginHold;
    PhotoHoldFullScreen::Coordinator& holdPreview() const noexcept { return *hold_; }

    bool dragging() const noexcept { return origin_.has_value(); }
    bool facePending() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void press(QMouseEvent& event);
    void send(const Drag& drag);
    void cancelPending();

    Executor& main_;
    Clock& clock_;
    const std::unique_ptr<PhotoHoldFullScreen::Coordinator> hold_;
    std::string identity_;
    Callbacks callbacks_;
    SharedTask<void> pendingClick_;
    std::optional<QPointF> origin_;
    std::optional<QPointF> previousClick_;
    // Click counting from event timestamps (milliseconds).
    std::optional<quint64> lastPressTime_;
    int clickCount_ = 0;
};

} // namespace zorvik::app
