// The menu bar over a real project window: which items are enabled in each
// situation, the keys that reach them (or the text being typed), the tab
// and zoom commands, the labels in both languages, and where Undo goes.

#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"

#include "ZorvikApp/Shell/ProjectCommands.h"
#include "ZorvikApp/Shell/ProjectWindow.h"
#include "ZorvikApp/Shell/WindowBridge.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace zorvik::app {
namespace project_commands_test {

namespace fs = std::filesystem;
using test::StoreHarness;

// The items whose enabled state the table checks, in menu order.
const char* const kItems[] = {
    "menu.undo",           "menu.redo",          "menu.open",        "menu.folder.recent",
    "menu.tab.new",        "menu.tab.reopen",    "menu.tab.close",   "menu.search",
    "menu.sidebar.left",   "menu.sidebar.right", "menu.tabs.search", "menu.tab.1",
    "menu.tab.next",       "menu.tab.previous",  "menu.select",      "menu.skip",
    "menu.decision.clear", "menu.detail.back",   "menu.zoom.in",     "menu.zoom.out",
    "menu.zoom.actual",    "menu.previous",      "menu.next"};

// A project window over a real project of four photos, with a text field
// standing for its search field, and the menu commands over it.
class CommandsOverWindow : public ::testing::Test {
protected:
    CommandsOverWindow() : harness(4) {}

    // Loads the project before building the window store over it, and returns only once the active
    // tab has a current photo, so the keys a test sends have a photo to act on.
    void SetUp() override {
        harness.run(harness.store->load());
        store = WindowStore::make({harness.runtime.runtime, harness.clock}, WindowID::random(),
                                  harness.store, std::nullopt, true);
        // The folder and picker callbacks only count their calls, so no chooser opens during a
        // test.
        commands = std::make_unique<ProjectCommands>(
            ProjectCommands::Environment{harness.runtime.main,
                                         harness.preferences,
                                         &ProjectCommands::focusedProjectWindow,
                                         [this](std::shared_ptr<WindowStore>) { ++folderRequests; },
                                         [this] { ++pickerRequests; },
                                         {}});
        ProjectWindow::Environment environment{
            harness.runtime.main, [](WindowID) -> Task<void> { co_return; }, {}};
        window = new ProjectWindow(store->id(), environment);
        auto* content = new QWidget(window);
        auto* layout = new QVBoxLayout(content);
        search = new QLineEdit(content);
        search->setObjectName(QStringLiteral("search"));
        layout->addWidget(search);
        layout->addStretch(1);
        window->setCentralWidget(content);
        // The menu bar is in place before the store is attached and the window shown, so the
        // shortcuts belong to the window by the time it becomes active.
        window->setMenuBar(commands->makeMenuBar(*window));
        window->attach(store);
        window->show();
        activate(window);
        ASSERT_TRUE(pump([this] { return store->activeTab().current().has_value(); }));
    }

    // Widgets go first, then the commands, then the store, whose browsers are closed and pending
    // work flushed while the harness can still run tasks. Deleting the picker is harmless when it
    // is null, and the QPointer yields null if the window is already gone.
    void TearDown() override {
        delete picker;
        delete window.data();
        commands.reset();
        store->closeBrowsers();
        harness.run(store->flush());
        store.reset();
        harness.runtime.main.runUntilIdle();
    }

    // Waits until the target is the active window, then refreshes the commands, which depend on
    // which window has the focus. A failed wait returns from this helper only; the calling test
    // goes on.
    void activate(QWidget* target) {
        target->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(target));
        // The window's own focus, not the search field.
        window->setFocus();
        commands->update();
    }

    // Drives two loops at once: the harness runs the program's tasks, and each check first
    // delivers Qt's waiting events. Waiting on one alone could stall work that passes between
    // them. Callers assert the result, so a wait that gives up fails the test.
    bool pump(const std::function<bool()>& done) {
        return harness.runUntilWithin([&] {
            QCoreApplication::processEvents();
            return done();
        });
    }

    // Updates the commands first, since the tests change the stores and the focus directly. The
    // names are gathered in a set, so a mismatch prints the differing items whatever their menu
    // order.
    std::set<std::string> enabledItems() {
        commands->update();
        std::set<std::string> enabled;
        for (const char* item : kItems) {
            if (commands->action(item)->isEnabled()) {
                enabled.insert(item);
            }
        }
        return enabled;
    }

    TabStore& tab() { return store->activeTab(); }
    std::int64_t selected() const { return harness.store->counts->selected; }

    // Changes the mode in a copy of the tab's snapshot and writes the whole copy back, which keeps
    // the tab's other state.
    void setMode(BrowserMode mode) {
        TabSnapshot snapshot = tab().snapshot();
        snapshot.mode = mode;
        tab().setSnapshot(snapshot);
    }

    // Returns once no tab change is under way, so the next key or check sees the final tabs. It
    // does not wait for a decision to be stored or its photo copied; tests that need that pump for
    // it themselves.
    void key(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(target, key, modifiers);
        ASSERT_TRUE(
            pump([this] { return !store->tabMutation() || store->tabMutation().isDone(); }));
    }

    StoreHarness harness;
    std::shared_ptr<WindowStore> store;
    std::unique_ptr<ProjectCommands> commands;
    QPointer<ProjectWindow> window;
    QLineEdit* search = nullptr;
    QWidget* picker = nullptr;
    int folderRequests = 0;
    int pickerRequests = 0;
};

// Undo, redo and reopening a tab are in none of the expected sets: nothing has been decided or
// closed here, so they must stay disabled throughout. Of the 23 items, the grid expects 2 + 9 + 5
// = 16 and detail adds 4 for 20.
TEST_F(CommandsOverWindow, ItemsAreEnabledAsEachSituationAllows) {
    const std::set<std::string> always{"menu.open", "menu.folder.recent"};
    const std::set<std::string> windowItems{
        "menu.tab.new",      "menu.tab.close",     "menu.search",
        "menu.sidebar.left", "menu.sidebar.right", "menu.tabs.search",
        "menu.tab.1",        "menu.tab.next",      "menu.tab.previous"};
    const std::set<std::string> gridItems{"menu.select", "menu.skip", "menu.decision.clear",
                                          "menu.previous", "menu.next"};
    const std::set<std::string> detailItems{"menu.detail.back", "menu.zoom.in", "menu.zoom.out",
                                            "menu.zoom.actual"};
    auto join = [](std::initializer_list<std::set<std::string>> parts) {
        std::set<std::string> all;
        for (const auto& part : parts) {
            all.insert(part.begin(), part.end());
        }
        return all;
    };
    // Each row's leave step undoes its enter step, because all rows run in turn on the same window
    // and the next one starts from the plain grid.
    struct Situation {
        const char* name;
        std::function<void()> enter;
        std::function<void()> leave;
        std::set<std::string> enabled;
    };
    const Situation situations[] = {
        {"grid", [] {}, [] {}, join({always, windowItems, gridItems})},
        {"detail", [this] { setMode(BrowserMode::detail); }, [this] { setMode(BrowserMode::grid); },
         join({always, windowItems, gridItems, detailItems})},
        {"search field focused in detail",
         [this] {
             // The mode really is detail here, so the missing zoom, back and decision items are
             // due to the focused field alone.
             setMode(BrowserMode::detail);
             search->setFocus();
         },
         [this] {
             window->setFocus();
             setMode(BrowserMode::grid);
         },
         join({always, windowItems})},
        {"tab's search being edited", [this] { tab().editingText = true; },
         [this] { tab().editingText = false; }, join({always, windowItems})},
        {"rules sheet up", [this] { store->creatingProject = true; },
         [this] { store->creatingProject = false; }, always},
        {"window closing", [this] { store->setIsClosing(true); },
         [this] { store->setIsClosing(false); }, always},
        {"picker key",
         [this] {
             // A plain widget becomes the active window, so the project window is no longer the
             // one in front and its items must go off.
             picker = new QWidget;
             picker->show();
             activate(picker);
         },
         [this] {
             delete picker;
             // Cleared so that TearDown does not delete the widget a second time.
             picker = nullptr;
             activate(window);
         },
         always},
    };
    // The check is an EXPECT, so a failing row still runs its leave step and the remaining rows
    // stay meaningful.
    for (const Situation& situation : situations) {
        situation.enter();
        EXPECT_EQ(enabledItems(), situation.enabled) << situation.name;
        situation.leave();
    }
}

TEST_F(CommandsOverWindow, PlainKeysTypedInTheSearchFieldAreText) {
    setMode(BrowserMode::detail);
    search->setFocus();
    QTest::keyClicks(search, "pxu");
    // Gives a decision wrongly started by one of the letters the chance to run, so that the zero
    // count below means something.
    harness.runtime.main.runUntilIdle();
    EXPECT_EQ(search->text(), QStringLiteral("pxu"));
    EXPECT_EQ(selected(), 0);
    EXPECT_EQ(tab().snapshot().mode, BrowserMode::detail);

    // Without the field, "p" decides the current photo.
    window->setFocus();
    key(window, Qt::Key_P);
    ASSERT_TRUE(pump([this] { return selected() == 1; }));
    // The copy ends before the project goes.
    ASSERT_TRUE(pump([this] { return harness.store->fileOperations->completed() == 1; }));
}

TEST_F(CommandsOverWindow, TabKeysPickTheTabAndWrap) {
    // The window starts with one tab, so two new ones make three.
    key(window, Qt::Key_T, Qt::ControlModifier);
    key(window, Qt::Key_T, Qt::ControlModifier);
    ASSERT_EQ(store->tabs->size(), 3U);
    const std::vector<TabID> ids{store->tabs.value()[0]->id(), store->tabs.value()[1]->id(),
                                 store->tabs.value()[2]->id()};
    auto active = [this] {
        return store->activeTab().id();
    };
    key(window, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(active(), ids[0]);
    // With three tabs there is no fifth, and the key shows the last one instead.
    key(window, Qt::Key_5, Qt::ControlModifier);
    EXPECT_EQ(active(), ids[2]);
    // Leaves the last tab first, so that Ctrl+9 has to move to it for the next check to pass.
    key(window, Qt::Key_1, Qt::ControlModifier);
    key(window, Qt::Key_9, Qt::ControlModifier);
    EXPECT_EQ(active(), ids[2]);
    // Next tab on the last shows the first; Previous on the first the last.
    key(window, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(active(), ids[0]);
    // Qt reports Tab pressed with Shift as Backtab, so that is the key to send.
    key(window, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(active(), ids[2]);
}

TEST_F(CommandsOverWindow, ZoomStepsAndLabelsFollowTheLanguage) {
    setMode(BrowserMode::detail);
    // The zoom items must be enabled before they are triggered, since triggering a disabled
    // QAction does nothing.
    commands->update();
    tab().setPixelScale(1);
    commands->action("menu.zoom.in")->trigger();
    commands->action("menu.zoom.in")->trigger();
    // Each step multiplies or divides by 1.25: 1 becomes 1.25, then 1.5625, and one step out gives
    // 1.25 again.
    EXPECT_DOUBLE_EQ(tab().pixelScale(), 1.5625);
    commands->action("menu.zoom.out")->trigger();
    EXPECT_DOUBLE_EQ(tab().pixelScale(), 1.25);
    commands->action("menu.detail.back")->trigger();
    EXPECT_EQ(tab().snapshot().mode, BrowserMode::grid);

    struct Label {
        const char* item;
        const char* chinese;
        const char* english;
    };
    const Label labels[] = {{"menu.undo", "撤销", "Undo"},
                            {"menu.tab.new", "新建标签页", "New Tab"},
                            {"menu.tab.3", "标签 3", "Tab 3"},
                            {"menu.select", "已选", "Selected"},
                            {"menu.zoom.actual", "100%", "100%"}};
    // No language has been set yet, so these are the labels under the harness's starting
    // preferences.
    for (const Label& label : labels) {
        EXPECT_EQ(commands->action(label.item)->text(), QString::fromUtf8(label.chinese));
    }
    // The same menu object is read again after the language changes, so it must be retitled in
    // place rather than replaced.
    const QMenu* photos = window->menuBar()->findChild<QMenu*>(QStringLiteral("menu.photos"));
    ASSERT_NE(photos, nullptr);
    EXPECT_EQ(photos->title(), QStringLiteral("照片"));
    harness.preferences.setValue(UserPreferences::language, "en");
    commands->update();
    for (const Label& label : labels) {
        EXPECT_EQ(commands->action(label.item)->text(), QString::fromUtf8(label.english));
    }
    EXPECT_EQ(photos->title(), QStringLiteral("Photos"));
}

TEST_F(CommandsOverWindow, UndoGoesToTheEditedTextElseToTheLastDecision) {
    // A decided photo, copied into the output folder.
    key(window, Qt::Key_P);
    // Waits for the finished copy as well as for Undo, since the file is checked next and must
    // exist before its removal can prove anything.
    ASSERT_TRUE(pump([this] {
        return harness.store->fileOperations->completed() == 1 && harness.store->canUndo();
    }));

    const fs::path copy = harness.shoot.output / "IMG_0001.JPG";
    ASSERT_TRUE(fs::exists(copy));

    // While the field is edited, Ctrl+Z undoes its text, not the decision.
    search->setFocus();
    QTest::keyClicks(search, "ab");
    // QLineEdit joins letters typed in a row into one undo step, so a single Ctrl+Z empties the
    // field.
    QTest::keyClick(search, Qt::Key_Z, Qt::ControlModifier);
    harness.runtime.main.runUntilIdle();
    EXPECT_EQ(search->text(), QStringLiteral(""));
    EXPECT_EQ(selected(), 1);
    // Nothing left to undo in the field: Undo is disabled and does nothing.
    commands->update();
    EXPECT_FALSE(commands->action("menu.undo")->isEnabled());
    // Must not fall through to the decision while the field has the focus, so the count stays at
    // 1.
    commands->action("menu.undo")->trigger();
    harness.runtime.main.runUntilIdle();
    EXPECT_EQ(selected(), 1);

    // Without a field, Undo takes the decision back and its copy leaves.
    window->setFocus();
    key(window, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(pump([&] { return selected() == 0 && !fs::exists(copy); }));
}

// Keys as fast as they come, none waiting for the one before to be stored:
// every one is acted on, in order, on the photo it was aimed at (each
// decision moves on to the next photo), and each Ctrl+Z takes back one more
// decision, the newest first.
TEST_F(CommandsOverWindow, EveryKeyIsActedOnInOrderAndEachUndoTakesBackOneMore) {
    // P selects photo 1, X skips photo 2 and P selects photo 3; the two undos then take back photo
    // 3 and photo 2, leaving only photo 1 decided. The keys are sent directly because key() would
    // wait between them.
    for (const auto& [pressed, modifiers] :
         {std::pair{Qt::Key_P, Qt::NoModifier}, std::pair{Qt::Key_X, Qt::NoModifier},
          std::pair{Qt::Key_P, Qt::NoModifier}, std::pair{Qt::Key_Z, Qt::ControlModifier},
          std::pair{Qt::Key_Z, Qt::ControlModifier}}) {
        QTest::keyClick(window, pressed, modifiers);
    }
    // Everything has settled when no decision is being saved or waiting and no file operation is
    // queued or running. Checking just one of these could pass between two steps.
    ASSERT_TRUE(pump([this] {
        const auto& operations = harness.store->fileOperations.value();
        return !tab().savingDecision.value() && harness.store->pendingDecisions.value() == 0 &&
               operations.pending() == 0 && !operations.activeID;
    }));
    EXPECT_EQ(harness.shoot.decision(1), "selected");
    EXPECT_EQ(harness.shoot.decision(2), "undecided");
    EXPECT_EQ(harness.shoot.decision(3), "undecided");
    // An undo adds an entry of its own instead of removing the decision's, hence 3 + 2 = 5.
    EXPECT_EQ(harness.shoot.journal().size(), 5u) << "three decisions, two undos";
    EXPECT_TRUE(fs::exists(harness.shoot.output / "IMG_0001.JPG"));
    EXPECT_FALSE(fs::exists(harness.shoot.output / "IMG_0003.JPG"));
    EXPECT_FALSE(harness.store->error.value().has_value());
    // Three decisions move from the first photo to the fourth, at index 3, and the undos do not
    // move the selection back.
    EXPECT_EQ(tab().current()->path, harness.store->photos->at(3).path)
        << "the selection moved on once per decision";
}

// The newest decision's record is damaged, so the undo lookup cannot read
// its target: Undo stays enabled, and Ctrl+Z shows, as the project's error,
// which record is damaged and for which photo, leaving its copy alone.
TEST_F(CommandsOverWindow, UndoAtADamagedRecordSaysWhichRecordAndPhoto) {
    key(window, Qt::Key_P);
    ASSERT_TRUE(pump([this] {
        return harness.store->fileOperations->completed() == 1 && harness.store->canUndo();
    }));
    const fs::path copy = harness.shoot.output / "IMG_0001.JPG";
    ASSERT_TRUE(fs::exists(copy));
    // The identifier is taken while the record can still be read; the error text is checked
    // against it later.
    const std::string damaged = harness.store->undoTarget.value()->plan.id.description();
    {
        // The inner scope closes this connection before the store loads again. The payload written
        // is JSON cut off after its first key, so it cannot be parsed.
        SQLiteConnection db(harness.shoot.repository->databasePath(), false);
        db.execute("UPDATE file_operations SET payload=? WHERE operation_id=?",
                   {SQLValue::blob(std::string("{\"plan\":")), SQLValue::text(damaged)});
    }
    // Loading again makes the store look up its undo target from the damaged record instead of the
    // one it already held.
    harness.run(harness.store->load());
    // The message is compared in English, so the language is set before the undo that produces it.
    harness.preferences.setValue(UserPreferences::language, "en");
    commands->update();
    EXPECT_TRUE(commands->action("menu.undo")->isEnabled());

    key(window, Qt::Key_Z, Qt::ControlModifier);
    const std::string start = "Undo stopped at “IMG_0001.JPG”";
    ASSERT_TRUE(pump([&] {
        const std::optional<std::string>& error = harness.store->error.value();
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        return error && error->rfind(start, 0) == 0;
    })) << harness.store->error.value().value_or("");
    EXPECT_NE(harness.store->error.value()->find(damaged + ": Invalid file operation record"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(selected(), 1);
}

} // namespace project_commands_test
} // namespace zorvik::app
