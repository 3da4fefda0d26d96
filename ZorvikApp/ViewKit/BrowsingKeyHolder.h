#pragma once

#include <QWidget>

namespace zorvik::app::BrowsingKeyHolder {

// The widgets that hold the browsing keys of a project window (Return,
// Home, End, the arrows): the photo grid and the detail screen. Each marks
// itself, so that the window's frame leaves them their click focus while
// every other control gives it up, and so that a text field the user
// leaves with Esc can hand the keys back to the one on show.

inline constexpr char property[] = "zorvikHoldsBrowsingKeys";

inline void mark(QWidget& widget) {
    widget.setProperty(property, true);
}

inline bool holds(const QWidget& widget) {
    return widget.property(property).toBool();
}

// The visible holder within `root`, if any.
inline QWidget* shownIn(QWidget& root) {
    for (QWidget* each : root.findChildren<QWidget*>()) {
        if (holds(*each) && each->isVisible()) {
            return each;
        }
    }
    return nullptr;
}

} // namespace zorvik::app::BrowsingKeyHolder
