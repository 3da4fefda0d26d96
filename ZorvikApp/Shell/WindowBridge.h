#pragma once

#include "ZorvikCore/ProjectModel/StableID.h"
#include "ZorvikCore/ProjectModel/WindowSessionSnapshot.h"

#include <QRect>
#include <QSize>

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace zorvik::app {

// The registry of open project windows, keyed by the window identifier's
// lowercase text, and the window operations the rest of the program needs:
// whether a project window is open, bringing one forward, which project
// window has the focus, and fitting a saved frame onto a screen.
//
// Entries hold the window weakly (QPointer): a window destroyed without
// unregistering counts as absent everywhere. Main thread only.
namespace WindowBridge {

// Registers `window` under `id` (an earlier entry under the same key is
// replaced) and removes it again.
void attach(const WindowID& id, QWidget* window);
void detach(const WindowID& id, const QWidget* window = nullptr);

// True when a still existing window is registered under `id`.
bool contains(const WindowID& id);
// The registered window, or null.
QWidget* window(const WindowID& id);
// Un-minimises the registered window, raises it and gives it the keyboard
// focus; nothing without a registered, existing window.
void activate(const WindowID& id);
// The registry key of the project window that has the focus: the active
// window or, for a dialog or popup in front of one, the project window it
// belongs to (walking parents and transient parents). None otherwise.
std::optional<std::string> focusedWindowID();
// The registry key of `widget`'s window, looking through dialogs and child
// windows to their project window.
std::optional<std::string> owner(const QWidget* widget);

// A screen as frame fitting sees it: the area windows may use.
struct Screen {
    QRect available;
};

// Fits a saved frame onto a screen: the first of `screens` whose area meets
// `saved`, else `current` (the window's own screen), else the first screen;
// without screens `saved` is returned unchanged. The size grows to `minimum`
// and then shrinks to the screen's area (on a screen smaller than the
// minimum the screen wins); the place is moved inside the area.
QRect fitFrame(const QRect& saved, const std::vector<Screen>& screens,
               std::optional<std::size_t> current, QSize minimum);

// fitFrame() over the program's screens (QGuiApplication::screens()) with
// `window`'s screen and minimum size.
QRect frame(const WindowGeometry& geometry, const QWidget& window);

// Whether window positions can be read and set (not on Wayland, where only
// sizes are recorded and applied).
bool positionsSupported();

} // namespace WindowBridge

} // namespace zorvik::app
