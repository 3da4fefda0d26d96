/*
 * Keeps a process-wide map from window identifier text to a weak window pointer and answers
 * questions about windows from it. attach() and detach() maintain the map, and window() is the
 * lookup that contains() and activate() build on. owner() searches the other way, from a widget to
 * its key, and focusedWindowID() applies that to the active window. Apart from the map, frame()
 * gathers the screens from Qt and leaves the arithmetic to fitFrame(), whose result depends on its
 * arguments alone.
 */
#include "ZorvikApp/Shell/WindowBridge.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <map>

namespace zorvik::app::WindowBridge {

namespace {

std::map<std::string, QPointer<QWidget>>& registry() {
    static std::map<std::string, QPointer<QWidget>> windows;
    return windows;
}

std::string key(const WindowID& id) {
    return id.description();
}

// Casting NaN, an infinity or a value beyond int's range would be undefined, so the first two give
// 0 and the rest is held within a billion either way before rounding: 10.5 gives 11.
int clampToInt(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    return static_cast<int>(std::lround(std::clamp(value, -1.0e9, 1.0e9)));
}

} // namespace

void attach(const WindowID& id, QWidget* window) {
    registry()[key(id)] = window;
}

// A null `window` removes the entry whichever window it holds, and an entry whose window is
// already destroyed goes whoever asks.
void detach(const WindowID& id, const QWidget* window) {
    auto& windows = registry();
    const auto entry = windows.find(key(id));
    if (entry == windows.end()) {
        return;
    }
    // A window that closes after another took its identifier's place leaves
    // the newer entry alone.
    if (window == nullptr || entry->second.isNull() || entry->second.data() == window) {
        windows.erase(entry);
    }
}

QWidget* window(const WindowID& id) {
    const auto& windows = registry();
    const auto entry = windows.find(key(id));
    return entry == windows.end() ? nullptr : entry->second.data();
}

bool contains(const WindowID& id) {
    return window(id) != nullptr;
}

void activate(const WindowID& id) {
    QWidget* target = window(id);
    if (target == nullptr) {
        return;
    }
    // showNormal() also makes the window visible, so a minimised one needs no show() after it.
    if (target->isMinimized()) {
        target->showNormal();
    } else if (!target->isVisible()) {
        target->show();
    }
    target->raise();
    target->activateWindow();
}

// Climbs from window to window until one is registered: for a message box over a dialog over a
// project window, the third round finds the key. A destroyed window's entry reads as null and
// cannot match, because `current` is not null inside the loop.
std::optional<std::string> owner(const QWidget* widget) {
    const QWidget* current = widget == nullptr ? nullptr : widget->window();
    while (current != nullptr) {
        for (const auto& [name, registered] : registry()) {
            if (registered.data() == current) {
                return name;
            }
        }
        const QWidget* next = current->parentWidget();
        if (next == nullptr) {
            // A dialog made without a parent widget but shown for a window.
            const QWindow* handle = current->windowHandle();
            const QWindow* parentHandle = handle == nullptr ? nullptr : handle->transientParent();
            if (parentHandle != nullptr) {
                // The transient parent is a QWindow, not a widget, so its widget is found by
                // comparing handles.
                for (QWidget* candidate : QApplication::topLevelWidgets()) {
                    if (candidate->windowHandle() == parentHandle) {
                        next = candidate;
                        break;
                    }
                }
            }
        }
        current = next == nullptr ? nullptr : next->window();
    }
    return std::nullopt;
}

std::optional<std::string> focusedWindowID() {
    if (QApplication::instance() == nullptr) {
        return std::nullopt;
    }
    return owner(QApplication::activeWindow());
}

QRect fitFrame(const QRect& saved, const std::vector<Screen>& screens,
               std::optional<std::size_t> current, QSize minimum) {
    if (screens.empty()) {
        return saved;
    }
    // The order of `screens` decides, not the size of the overlap: a frame that touches the first
    // screen is fitted there even if most of it lies on the second.
    const Screen* screen = nullptr;
    for (const Screen& candidate : screens) {
        if (candidate.available.intersects(saved)) {
            screen = &candidate;
            break;
        }
    }
    if (screen == nullptr) {
        // An index past the end counts as no current screen.
        screen = current && *current < screens.size() ? &screens[*current] : &screens.front();
    }
    const QRect& area = screen->available;
    // The minimum first, so on a screen smaller than the minimum the screen
    // wins and the window stays wholly visible.
    const int width = std::min(std::max(minimum.width(), saved.width()), area.width());
    const int height = std::min(std::max(minimum.height(), saved.height()), area.height());
    // The far limit is left plus width, because QRect::right() is one less than that. With an area
    // from 0 to 1920, a window 800 wide saved at 1800 moves to 1120. The size was cut to the area
    // above, so this limit never lies before the area's left edge.
    const int x = std::min(std::max(area.left(), saved.x()), area.left() + area.width() - width);
    const int y = std::min(std::max(area.top(), saved.y()), area.top() + area.height() - height);
    return {x, y, width, height};
}

QRect frame(const WindowGeometry& geometry, const QWidget& window) {
    const QRect saved(clampToInt(geometry.x), clampToInt(geometry.y), clampToInt(geometry.width),
                      clampToInt(geometry.height));
    std::vector<Screen> screens;
    std::optional<std::size_t> current;
    const QList<QScreen*> all = QGuiApplication::screens();
    const QScreen* own = window.screen();
    for (qsizetype index = 0; index < all.size(); ++index) {
        // One entry per Qt screen in the same order, so an index into `all` is also one into
        // `screens`.
        screens.push_back({all[index]->availableGeometry()});
        if (all[index] == own) {
            current = static_cast<std::size_t>(index);
        }
    }
    // The window's own screen was not in the list; the primary one stands in, and if that is
    // missing too fitFrame() falls back to the first.
    if (!current && !screens.empty()) {
        const QScreen* primary = QGuiApplication::primaryScreen();
        const auto found = std::find(all.begin(), all.end(), primary);
        if (found != all.end()) {
            current = static_cast<std::size_t>(found - all.begin());
        }
    }
    return fitFrame(saved, screens, current, window.minimumSize());
}

// A prefix test, so that variants such as "wayland-egl" count as Wayland too.
bool positionsSupported() {
    return !QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

} // namespace zorvik::app::WindowBridge
