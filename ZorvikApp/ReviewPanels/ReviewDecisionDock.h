#pragma once

#include "ZorvikApp/Engine/Photo.h"

#include "ZorvikCore/Runtime/Executor.h"

#include <QFrame>

#include <memory>
#include <string>

class QPushButton;
class QSlider;
class QToolButton;

namespace zorvik::app {

class RepaintAdapter;
class TabStore;
class UserPreferences;

// The floating bar at the bottom of the detail view: Pick, Skip and Clear
// for the photo on show, Undo of the project's last decision, Previous and
// Next, and the zoom read-out whose popover holds Fit, zoom out, the
// logarithmic zoom slider, zoom in and the presets 25 % ... 400 %.
//
// Keeps only whether the popover is open; every value is read from the tab
// store and its project store at each refresh, every action goes to them.
// Refreshes when the tab, the project (busy, scanning, undo state) or the
// "language" preference change. The slider sets the scale only when the
// user moves it: a position synced from the tab is quantised, and setting it
// back would leave fit and rescale the pan.
//
// Main thread only.
class ReviewDecisionDock final : public QFrame {
public:
    // Undo runs as a task on `main`.
    ReviewDecisionDock(std::shared_ptr<TabStore> tab, Photo photo, UserPreferences& preferences,
                       Executor& main, QWidget* parent = nullptr);
    ~ReviewDecisionDock() override;

    // The photo Pick, Skip and Clear decide on from now (the detail screen
    // keeps one dock and hands it each photo it steps to); another photo
    // closes the zoom popover. Refreshes now.
    void setPhoto(const Photo& photo);
    const Photo& photo() const noexcept { return photo_; }

    // Reads the stores again now (also done once per event-loop turn after
    // a change).
    void refresh();

    bool zoomOpen() const;
    void setZoomOpen(bool open);

    // For tests.
    QPushButton* pick() const noexcept { return pick_; }
    QPushButton* skip() const noexcept { return skip_; }
    QPushButton* clear() const noexcept { return clear_; }
    QToolButton* undo() const noexcept { return undo_; }
    QToolButton* previous() const noexcept { return previous_; }
    QToolButton* next() const noexcept { return next_; }
    QToolButton* zoomValue() const noexcept { return zoomValue_; }
    QFrame* popover() const noexcept { return popover_; }
    QSlider* slider() const noexcept { return slider_; }

private:
    std::string language() const;
    void fit();
    void userMovedSlider(int position);

    // Set at construction.
    const std::shared_ptr<TabStore> tab_;
    UserPreferences& preferences_;
    Executor& main_;
    QPushButton* pick_;
    QPushButton* skip_;
    QPushButton* clear_;
    QToolButton* undo_;
    QToolButton* previous_;
    QToolButton* next_;
    QToolButton* zoomValue_;
    QFrame* popover_;
    QPushButton* fitButton_;
    QToolButton* zoomOut_;
    QSlider* slider_;
    QToolButton* zoomIn_;
    std::unique_ptr<RepaintAdapter> adapter_;

    // Main thread only.
    Photo photo_;
};

} // namespace zorvik::app
