#pragma once

#include <QLabel>
#include <QPoint>

#include <functional>
#include <optional>

class QWindow;

namespace zorvik::app {

// The product title at the top left of a project window. The window manager
// keeps its own title bar on Linux (a frameless window would lose its close
// and minimise buttons), so the frame does not reach into it; dragging the
// title still moves the window, and nothing else of the top bar does.
//
// The move is handed to the window manager once the pointer has moved the
// drag distance with the left button held, never at the press: a plain click
// moves nothing. Asked at the press, the manager starts its move after the
// button may already be up (a quick click, a busy machine), and its move then
// follows the pointer with no button held and takes the keyboard (Return ends
// it), so the photos lose Return until the next click.
//
// Main thread only.
class WindowTitle final : public QLabel {
public:
    // Starts the window manager's move of `window`.
    using StartMove = std::function<void(QWindow& window)>;

    // `startMove` defaults to QWindow::startSystemMove().
    explicit WindowTitle(QWidget* parent, StartMove startMove = {});

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    StartMove startMove_;
    // Where the left button went down on the title, while it is held and no
    // move was asked for yet.
    std::optional<QPoint> pressedAt_;
};

} // namespace zorvik::app
