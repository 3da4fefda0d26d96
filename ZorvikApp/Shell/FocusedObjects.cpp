/*
 * Keeps one process-wide list that pairs a top-level window with the tab last published from
 * inside it. Publishing first drops the entries of destroyed windows, and both calls resolve a
 * widget to its top-level window before they compare.
 */
#include "ZorvikApp/Shell/FocusedObjects.h"

#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace zorvik::app::FocusedObjects {

namespace {

struct Entry {
    QPointer<const QWidget> window;
    std::weak_ptr<TabStore> tab;
};

std::vector<Entry>& entries() {
    static std::vector<Entry> published;
    return published;
}

} // namespace

void publishTab(const QWidget& view, const std::shared_ptr<TabStore>& tab) {
    auto& list = entries();
    std::erase_if(list, [](const Entry& entry) { return entry.window.isNull(); });
    const QWidget* window = view.window();
    const auto found = std::find_if(
        list.begin(), list.end(), [window](const Entry& entry) { return entry.window == window; });
    if (found != list.end()) {
        found->tab = tab;
    } else {
        list.push_back({window, tab});
    }
}

std::shared_ptr<TabStore> tab(const QWidget* window) {
    if (window == nullptr) {
        return nullptr;
    }
    const QWidget* top = window->window();
    for (const Entry& entry : entries()) {
        if (entry.window == top) {
            // A tab that has been freed gives null here, so the caller sees the same answer as for
            // a window that never published.
            return entry.tab.lock();
        }
    }
    return nullptr;
}

} // namespace zorvik::app::FocusedObjects
