// The browsing keys in a real project window, offscreen, as a photographer
// culls by keys: refusals that come one after another each stay to be read
// and Esc dismisses them in turn; a click on a control of the window never
// keeps the keys (Return, Home, End stay with the grid and the detail
// screen), and Esc in the search field gives them back; X on the last photo
// of the list stays there.

#include "tests/ZorvikApp/WindowShell/CullingWindowFixture.h"

#include "ZorvikApp/Library/PhotoGridTile.h"
#include "ZorvikApp/WindowShell/DeskControls.h"

#include "ZorvikApp/ViewKit/BrowsingKeyHolder.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace zorvik::app {
namespace browsing_keys_test {

using culling_window::CullingWindow;

class BrowsingKeys : public CullingWindow {
protected:
    void SetUp() override {
        CullingWindow::SetUp();
        // Every move to the Trash goes through at once.
        gate.open();
    }

    // A key as the keyboard sends it: to the widget that has the focus.
    void type(Qt::Key key) {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused != nullptr ? focused : window.get(), key);
        harness.runtime.main.runUntilIdle();
    }

    // Waits until the project has stored (or refused) every key.
    bool keysEnded() {
        return step([this] {
            const auto& operations = harness.store->fileOperations.value();
            return !store->activeTab().savingDecision.value() &&
                   harness.store->pendingDecisions.value() == 0 && operations.pending() == 0 &&
                   !operations.activeID;
        });
    }

    bool inGrid() {
        return step([this] {
            const QWidget* grid = window->findChild<QWidget*>(QStringLiteral("library.scroll"));
            return !store->activeTab().showDetail() && grid != nullptr && grid->isVisible();
        });
    }

    const app::PhotoList& visible() const {
        return store->activeTab().presentation.value().visiblePhotos;
    }

    static std::string nameOf(const Photo& photo) {
        return std::filesystem::path(photo.path).filename().string();
    }
};

// Two picks refused one after another (their photos are in the Trash): the
// notice shows the first and counts the second, in both languages, and
// neither hides the other; Esc dismisses one at a time, oldest first,
// while the detail screen stays; only then does Esc leave it. The notice
// takes none of the keys meanwhile.
TEST_F(BrowsingKeys, TwoRefusalsInARowStayFindableAndEscDismissesEachInTurn) {
    press("XX");
    ASSERT_TRUE(keysEnded());
    ASSERT_EQ(harness.shoot.decision(6), "rejected");
    ASSERT_EQ(harness.shoot.decision(7), "rejected");
    press("LL");
    ASSERT_TRUE(step([this] { return onShow() == "IMG_0006.JPG"; })) << onShow();
    press("PP");
    ASSERT_TRUE(keysEnded());
    ASSERT_TRUE(step([this] { return alert() != nullptr && alert()->isVisible(); }));

    const struct {
        const char* language;
        const char* title;
        const char* more;
    } languages[] = {
        {"zh-Hans", "没有做出决定", "后面还有 1 条通知"},
        {"en", "Decision not made", "1 more notice after this one"},
    };
    for (const auto& language : languages) {
        SCOPED_TRACE(language.language);
        harness.preferences.setValue(UserPreferences::language, Json(language.language));
        ASSERT_TRUE(step([this, &language] {
            return alert() != nullptr &&
                   alert()->informativeText().contains(QString::fromUtf8(language.more));
        })) << alert()->informativeText().toStdString();
        EXPECT_EQ(alert()->text(), QString::fromUtf8(language.title));
        EXPECT_TRUE(alert()->informativeText().contains(QStringLiteral("IMG_0006.JPG")))
            << "the first refusal is the one shown";
    }

    // The keys go on to the photos while the notice stands.
    EXPECT_EQ(onShow(), "IMG_0008.JPG");
    press("R");
    ASSERT_TRUE(step([this] { return onShow() == "IMG_0009.JPG"; }));
    EXPECT_FALSE(alert()->isAncestorOf(QApplication::focusWidget()));

    type(Qt::Key_Escape);
    ASSERT_TRUE(step([this] {
        return alert() != nullptr &&
               alert()->informativeText().contains(QStringLiteral("IMG_0007.JPG"));
    })) << "the second refusal, once the first is dismissed";
    EXPECT_FALSE(alert()->informativeText().contains(QStringLiteral("more notice")));
    EXPECT_EQ(alert()->text(), QStringLiteral("Decision not made"));
    EXPECT_TRUE(store->activeTab().showDetail()) << "Esc dismissed the notice, nothing else";

    type(Qt::Key_Escape);
    ASSERT_TRUE(step([this] { return alert() == nullptr; }));
    EXPECT_FALSE(harness.store->error.value());
    EXPECT_TRUE(store->activeTab().showDetail());

    type(Qt::Key_Escape);
    EXPECT_TRUE(inGrid()) << "with no notice left, Esc leaves the detail screen";
    EXPECT_EQ(harness.shoot.decision(6), "rejected");
    EXPECT_EQ(harness.shoot.decision(7), "rejected");
}

// A click on any control of the window (the tab bar: the project's tab,
// the strip around it and the overview button; the settings menu; the
// library toolbar: the folder button, the filters, the sort box and its
// direction, the size slider, the layout menu; the search field; the output
// bar) leaves Return, Home and End with the grid: End selects the last
// photo, Home the first, Return opens it. No control holds the keys; the
// search field takes them from its click and gives them back at Esc. The
// button that makes a new tab comes last: the new tab's grid has the keys.
TEST_F(BrowsingKeys, AClickOnEachControlOfTheWindowLeavesReturnHomeAndEndWithTheGrid) {
    store->activeTab().setShowDetail(false);
    ASSERT_TRUE(inGrid());
    ContentView* frame = root->frame();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->libraryToolbarShown());
    std::vector<QPointer<QWidget>> controls;
    QPointer<QWidget> newTab;
    for (QWidget* each : frame->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(each) != nullptr ||
                             qobject_cast<QComboBox*>(each) != nullptr ||
                             qobject_cast<QAbstractSlider*>(each) != nullptr ||
                             qobject_cast<QAbstractScrollArea*>(each) != nullptr ||
                             qobject_cast<QLineEdit*>(each) != nullptr;
        const QString name = each->objectName();
        // The browser's own widgets are the photos (the tile test below);
        // a tab's close button closes the only tab.
        if (!control || !each->isVisible() || frame->browser()->isAncestorOf(each) ||
            name.startsWith(QStringLiteral("tab.close."))) {
            continue;
        }
        if (name == QStringLiteral("tab.new")) {
            newTab = each;
        } else {
            controls.emplace_back(each);
        }
    }
    ASSERT_NE(newTab, nullptr);
    controls.push_back(newTab);
    std::vector<std::string> names;
    for (const QPointer<QWidget>& each : controls) {
        names.push_back(each->objectName().toStdString());
    }
    for (const char* wanted : {"tabs.scroll", "tabs.overview", "search.text", "tab.new"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
    }
    const auto tabButton = std::find_if(names.begin(), names.end(), [](const std::string& name) {
        return name.starts_with("tab.activate.");
    });
    EXPECT_NE(tabButton, names.end()) << "the project's tab";
    ASSERT_GE(controls.size(), 14u)
        << "tab, strip, new tab, overview, settings, folder, three filters, sort, direction, "
           "size, layout, search";
    // A box or a menu that a click opens is closed as a person would, with
    // Esc (a tool button's menu runs an event loop of its own, so this is
    // done from a timer that loop serves).
    QTimer closer;
    closer.setInterval(5);
    const auto opened = [this]() -> QWidget* {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            return popup;
        }
        QWidget* active = QApplication::activeWindow();
        return active != nullptr && active != window.get() && active->isVisible() ? active
                                                                                  : nullptr;
    };
    QObject::connect(&closer, &QTimer::timeout, [&opened] {
        if (QWidget* popup = opened()) {
            QWidget* focused = popup->focusWidget();
            QTest::keyClick(focused != nullptr ? focused : popup, Qt::Key_Escape);
            if (opened() == popup) {
                popup->close();
            }
        }
    });
    closer.start();

    for (std::size_t row = 0; row < controls.size(); ++row) {
        const QPointer<QWidget>& control = controls[row];
        SCOPED_TRACE(names[row]);
        if (control.isNull()) {
            ADD_FAILURE() << "gone before its click";
            continue;
        }
        ASSERT_TRUE(inGrid());
        if (visible().size() > 1) {
            const Photo middle = visible()[1];
            store->activeTab().select(middle);
        }
        QTest::mouseClick(control, Qt::LeftButton);
        // The window is active again once the box's list or the menu is
        // gone (the offscreen platform leaves that to the program; a menu
        // may still be ending its own event loop when it is closed).
        ASSERT_TRUE(step([this, &opened] {
            if (opened() != nullptr) {
                return false;
            }
            if (QApplication::activeWindow() != window.get()) {
                QApplication::setActiveWindow(window.get());
            }
            return QApplication::activeWindow() == window.get();
        }));
        if (control == newTab) {
            ASSERT_TRUE(step([this] { return store->tabs->size() == 2 && inGrid(); }));
        }
        if (qobject_cast<QLineEdit*>(control) != nullptr) {
            EXPECT_EQ(QApplication::focusWidget(), control.data()) << "a click types there";
            type(Qt::Key_Escape);
            EXPECT_TRUE(inGrid()) << "Esc left the field, not the grid";
        }
        const QWidget* focused = QApplication::focusWidget();
        EXPECT_TRUE(focused != nullptr && BrowsingKeyHolder::holds(*focused))
            << "the click took the keys: "
            << (focused != nullptr ? focused->objectName().toStdString() : "none");
        if (visible().empty()) {
            continue;
        }
        const std::string first = nameOf(visible().front());
        const std::string last = nameOf(visible().back());

        type(Qt::Key_End);
        EXPECT_TRUE(step([&] { return current() == last; })) << current();
        type(Qt::Key_Home);
        EXPECT_TRUE(step([&] { return current() == first; })) << current();
        type(Qt::Key_Return);
        EXPECT_TRUE(step([&] { return onShow() == first; })) << "Return opens the photo";
        type(Qt::Key_Escape);
        EXPECT_TRUE(inGrid());
    }
    EXPECT_EQ(store->tabs->size(), 2u) << "the new tab's grid took the keys";
}

// After a click in the search field and Esc, X and P decide the photos
// again instead of typing into the search, in the grid and from the detail
// screen's field; the text typed before Esc stays.
TEST_F(BrowsingKeys, EscInTheSearchFieldGivesTheKeysBackToThePhotos) {
    const struct {
        const char* name;
        BrowserMode mode;
    } rows[] = {{"the detail screen's field", BrowserMode::detail},
                {"the toolbar's field", BrowserMode::grid}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        store->activeTab().setShowDetail(row.mode == BrowserMode::detail);
        QLineEdit* box = nullptr;
        ASSERT_TRUE(step([this, &box] {
            box = nullptr;
            for (auto* each : window->findChildren<QLineEdit*>(QStringLiteral("search.text"))) {
                if (each->isVisible()) {
                    box = each;
                }
            }
            return box != nullptr;
        }));
        QTest::mouseClick(box, Qt::LeftButton);
        ASSERT_EQ(QApplication::focusWidget(), box);
        if (row.mode == BrowserMode::grid) {
            type(Qt::Key_I);
            ASSERT_EQ(store->activeTab().snapshot().searchText, "i");
        }
        type(Qt::Key_Escape);
        EXPECT_NE(QApplication::focusWidget(), box);
        EXPECT_EQ(store->activeTab().showDetail(), row.mode == BrowserMode::detail)
            << "Esc only left the field";
        const std::string decidedPhoto = current();
        type(Qt::Key_X);
        type(Qt::Key_P);
        EXPECT_EQ(store->activeTab().snapshot().searchText,
                  row.mode == BrowserMode::grid ? "i" : "")
            << "nothing typed into the search";
        ASSERT_TRUE(keysEnded());
        EXPECT_NE(current(), decidedPhoto) << "X moved on; P decided the next photo";
        type(Qt::Key_Return);
        EXPECT_TRUE(step([this] { return store->activeTab().showDetail(); }))
            << "Return opens the photo";
    }
}

// Keys that leave the detail screen in the same turn of the event loop as
// a step (Right then Esc, typed ahead on a stalled machine): the photo
// stepped to is the one selected in the grid, and the detail screen's
// panels, gone with it, take no late result of the step.
TEST_F(BrowsingKeys, AStepAndEscInOneTurnLeaveForTheGridOnThePhotoSteppedTo) {
    const struct {
        const char* keys;
        const char* selected;
    } rows[] = {{"R", "IMG_0007.JPG"}, {"RR", "IMG_0009.JPG"}, {"L", "IMG_0008.JPG"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.keys);
        store->activeTab().setShowDetail(true);
        ASSERT_TRUE(step([this] { return onShow() == current(); }));
        for (const char* key = row.keys; *key != '\0'; ++key) {
            QTest::keyClick(QApplication::focusWidget(),
                            *key == 'R' ? Qt::Key_Right : Qt::Key_Left);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_TRUE(inGrid());
        EXPECT_EQ(current(), row.selected);
    }
}

// A click on a tile opens that photo; Home and End then step from it on the
// detail screen, and the keys that decide act on the photo they reach.
TEST_F(BrowsingKeys, AClickOnATileOpensItAndHomeAndEndStepFromIt) {
    store->activeTab().setShowDetail(false);
    ASSERT_TRUE(inGrid());
    PhotoGridTile* tile = nullptr;
    ASSERT_TRUE(step([this, &tile] {
        for (QWidget* candidate : window->findChildren<QWidget*>()) {
            auto* each = dynamic_cast<PhotoGridTile*>(candidate);
            if (each != nullptr && each->isVisible() &&
                nameOf(each->inputs().photo) == "IMG_0003.JPG") {
                tile = each;
            }
        }
        return tile != nullptr;
    }));
    QTest::mouseClick(tile, Qt::LeftButton);
    ASSERT_TRUE(step([this] { return onShow() == "IMG_0003.JPG"; })) << onShow();

    type(Qt::Key_End);
    EXPECT_TRUE(step([this] { return onShow() == "IMG_0016.JPG"; })) << onShow();
    type(Qt::Key_Home);
    ASSERT_TRUE(step([this] { return onShow() == "IMG_0001.JPG"; })) << onShow();
    press("P");
    ASSERT_TRUE(keysEnded());
    EXPECT_EQ(harness.shoot.decision(1), "selected");
    EXPECT_EQ(harness.shoot.decision(3), "undecided");
    EXPECT_EQ(harness.shoot.decision(6), "undecided");
}

// X on the last photo of the list keeps it on show: a run of X at the end
// of a folder decides that photo again, never the ones before it. Under the
// undecided filter the rejected last photo leaves the list, so the one
// before it comes.
TEST_F(BrowsingKeys, XOnTheLastPhotoStaysThere) {
    type(Qt::Key_End);
    ASSERT_TRUE(step([this] { return onShow() == "IMG_0016.JPG"; })) << onShow();
    press("XX");
    ASSERT_TRUE(keysEnded());
    EXPECT_EQ(onShow(), "IMG_0016.JPG");
    EXPECT_EQ(harness.shoot.decision(16), "rejected");
    EXPECT_EQ(harness.shoot.decision(15), "undecided") << "decided by a second X";

    TabSnapshot undecided = store->activeTab().snapshot();
    undecided.filter = BrowserFilter::undecided;
    store->activeTab().setSnapshot(std::move(undecided));
    const Photo last = visible().back();
    store->activeTab().select(last);
    ASSERT_TRUE(step([this] { return onShow() == "IMG_0015.JPG"; })) << onShow();
    press("X");
    EXPECT_TRUE(step([this] { return onShow() == "IMG_0014.JPG"; })) << onShow();
    ASSERT_TRUE(keysEnded());
    EXPECT_EQ(harness.shoot.decision(15), "rejected");
    EXPECT_EQ(harness.shoot.decision(14), "undecided");
}

} // namespace browsing_keys_test
} // namespace zorvik::app
