#pragma once

#include <memory>

class QWidget;

namespace zorvik::app {

class TabStore;

// What a project window's content tells the menu bar: the tab its frame
// shows. The menu's photo commands act on that tab, else on the window's
// active tab. A view publishes from anywhere inside its window; the entry
// lives as long as the window and holds the tab weakly. Main thread only.
namespace FocusedObjects {

void publishTab(const QWidget& view, const std::shared_ptr<TabStore>& tab);
// The tab published for `window`'s top-level window, or null.
std::shared_ptr<TabStore> tab(const QWidget* window);

} // namespace FocusedObjects

} // namespace zorvik::app
