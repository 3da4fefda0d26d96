#pragma once

// Shared by the window-shell view tests: a real open project (the store
// tests' harness: a registered project over a folder of small JPEGs, the
// main thread a manual executor the test steps) and the Qt side stepped with
// it, since the views repaint through queued calls of the event loop.

#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zorvik::test {

// Runs the queued refreshes of the views (and anything else the event loop
// holds), then the store's main-thread jobs, until both are quiet.
inline void settleViews(StoreHarness& harness) {
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::processEvents();
        harness.runtime.main.runUntilIdle();
    }
    QCoreApplication::processEvents();
}

// Steps the store and the event loop until `done` holds.
inline void settleUntil(StoreHarness& harness, const std::function<bool()>& done) {
    ASSERT_TRUE(harness.runUntilWithin([&] {
        QCoreApplication::processEvents();
        return done();
    })) << "timed out";
    settleViews(harness);
}

// The child of `parent` named `name`, or null.
template <class W = QWidget>
W* child(const QWidget& parent, const QString& name) {
    return parent.findChild<W*>(name);
}

// The text a label or button shows, "<missing>" when there is no such child.
inline QString textOf(const QWidget& parent, const QString& name) {
    if (auto* label = child<QLabel>(parent, name)) {
        return label->text();
    }
    if (auto* button = child<QAbstractButton>(parent, name)) {
        return button->text();
    }
    return QStringLiteral("<missing>");
}

// Shown within its window: not hidden itself nor by an ancestor below
// `window`.
inline bool shownIn(const QWidget& window, const QWidget* widget) {
    return widget != nullptr && widget->isVisibleTo(&window);
}

} // namespace zorvik::test

#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"

#include <memory>

namespace zorvik::test {

// A loaded project of `photos` photos with a real window store of one tab.
struct WindowHarness {
    explicit WindowHarness(int photos = 3) : harness(photos) {
        harness.run(harness.store->load());
        window = app::WindowStore::make({harness.runtime.runtime, harness.clock},
                                        WindowID::random(), harness.store, std::nullopt, true);
        settleViews(harness);
    }
    ~WindowHarness() {
        // Writes the session and lets the window's tasks end before the
        // project goes.
        window->closeBrowsers();
        try {
            harness.run(window->flush());
        } catch (const std::exception&) {
            // Nothing to write is no failure of the test.
        }
        window.reset();
        settleViews(harness);
    }
    app::TabStore& tab() const { return window->activeTab(); }
    void adjust(const std::function<void(TabSnapshot&)>& change) {
        TabSnapshot next = tab().snapshot();
        change(next);
        tab().setSnapshot(next);
        settleViews(harness);
    }

    StoreHarness harness;
    std::shared_ptr<app::WindowStore> window;
};

} // namespace zorvik::test
