// The window content frame over real stores: which rows the tab's mode,
// the library-controls switch and the tab's suspension phase show, and the
// "Operation failed" alert over the project's error.

#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/ZorvikApp/WindowShell/FrameFixture.h"

#include "ZorvikApp/Stores/RefusalKind.h"
#include "ZorvikApp/WindowShell/DeskControls.h"
#include "ZorvikApp/WindowShell/LibrarySearchField.h"
#include "ZorvikApp/WindowShell/ProjectTabBar.h"
#include "ZorvikApp/WindowShell/WorkspaceOutputBar.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <filesystem>

namespace zorvik::test {
namespace content_view_test {

using Phase = TabSuspensionState::Phase;

TEST_F(FrameOverProject, RowsFollowTheModeAndTheLibraryControlsSwitch) {
    struct Case {
        BrowserMode mode;
        bool libraryControls;
        bool toolbar;
        bool topSearch;
    };
    const Case cases[] = {
        {BrowserMode::grid, true, true, false},
        {BrowserMode::grid, false, false, false},
        {BrowserMode::detail, true, false, true},
        {BrowserMode::detail, false, false, true},
        // Back to the grid: the toolbar comes back with the switch.
        {BrowserMode::grid, true, true, false},
    };
    app::ContentView& shown = showFrame();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.mode)) + (c.libraryControls ? " on" : " off"));
        adjust([&](TabSnapshot& snapshot) { snapshot.mode = c.mode; });
        setLeftSidebar(c.libraryControls);
        pump();
        EXPECT_EQ(shown.libraryToolbarShown(), c.toolbar);
        EXPECT_EQ(shown.libraryToolbar()->isVisible(), c.toolbar);
        EXPECT_EQ(shown.topSearchSlot()->isVisible(), c.topSearch);
        EXPECT_EQ(shown.topSearchSlot()->width(), 220);
        // One search field at most: the toolbar's in the grid, the top
        // bar's in detail mode.
        std::vector<QWidget*> visibleFields;
        // The field declares no Q_OBJECT: findChildren cannot tell it apart.
        for (QWidget* field : shown.findChildren<QWidget*>()) {
            if (dynamic_cast<app::LibrarySearchField*>(field) && field->isVisible()) {
                visibleFields.push_back(field);
            }
        }
        const std::size_t expected = (c.toolbar || c.topSearch) ? 1 : 0;
        ASSERT_EQ(visibleFields.size(), expected);
        if (c.topSearch) {
            EXPECT_EQ(visibleFields.front()->parentWidget(), shown.topSearchSlot());
        } else if (c.toolbar) {
            EXPECT_EQ(visibleFields.front()->parentWidget(), shown.libraryToolbar()->searchSlot());
        }
    }
    // The top bar holds the window's tab bar between the title and the
    // settings menu.
    int tabBars = 0;
    for (QWidget* child : shown.topBar()->findChildren<QWidget*>()) {
        tabBars += dynamic_cast<app::ProjectTabBar*>(child) != nullptr ? 1 : 0;
    }
    EXPECT_EQ(tabBars, 1);
    // The frame told the menu bar which tab it shows.
    ASSERT_FALSE(focusedTabs.empty());
    EXPECT_EQ(focusedTabs.back().get(), &tab());
}

TEST_F(FrameOverProject, ABackgroundTabShowsTheCoverInTheInterfaceLanguage) {
    app::ContentView& shown = showFrame();
    EXPECT_FALSE(shown.inactiveCover()->isVisible());
    // The foreground tab's browser shows its grid.
    ASSERT_NE(shown.browser(), nullptr);
    EXPECT_TRUE(shown.browser()->isVisible());
    EXPECT_NE(shown.findChild<QLabel*>(QStringLiteral("grid")), nullptr);

    // The window loses focus: inactive, then suspended after a minute.
    tab().setForeground(false, 0);
    pump();
    EXPECT_EQ(tab().lifecycle().phase(), Phase::inactive);
    EXPECT_TRUE(shown.inactiveCover()->isVisible());
    EXPECT_EQ(shown.browser(), nullptr) << "no browser outside the foreground";
    EXPECT_EQ(shown.findChild<QLabel*>(QStringLiteral("grid")), nullptr);
    const auto effect = tab().tick(61, false);
    ASSERT_EQ(effect.kind, TabSuspensionState::Effect::Kind::saveAndSuspend);
    ASSERT_TRUE(tab().finishSuspension(effect.generation, true));
    pump();
    EXPECT_EQ(tab().lifecycle().phase(), Phase::suspended);
    EXPECT_TRUE(shown.inactiveCover()->isVisible());
    EXPECT_EQ(shown.browser(), nullptr);
    auto* cover = find("tab.inactive");
    ASSERT_NE(cover, nullptr);
    EXPECT_EQ(cover->accessibleName(), QStringLiteral("点击窗口继续浏览"));

    app.preferences.setValue(app::UserPreferences::language, "en");
    pump();
    EXPECT_EQ(cover->accessibleName(), QStringLiteral("Activate this window to browse"));

    // While the window closes (its project may still finish a decision that
    // waited for its photo's files), no click brings the photos back.
    window->setIsClosing(true);
    pump();
    EXPECT_EQ(cover->accessibleName(), QStringLiteral("Closing…"));
    app.preferences.setValue(app::UserPreferences::language, "zh-Hans");
    pump();
    EXPECT_EQ(cover->accessibleName(), QStringLiteral("正在关闭…"));
    window->setIsClosing(false);
    pump();
    EXPECT_EQ(cover->accessibleName(), QStringLiteral("点击窗口继续浏览"));

    // In the foreground again: restoring, and the cover goes at once.
    tab().setForeground(true, 62);
    pump();
    EXPECT_TRUE(tab().lifecycle().phase() == Phase::restoring ||
                tab().lifecycle().phase() == Phase::active);
    EXPECT_FALSE(shown.inactiveCover()->isVisible());
    ASSERT_NE(shown.browser(), nullptr);
    EXPECT_TRUE(shown.browser()->isVisible());
}

TEST_F(FrameOverProject, TheErrorAlertShowsUntilOkAndOnlyANewErrorBringsItBack) {
    app::ContentView& shown = showFrame();
    EXPECT_EQ(shown.errorAlert(), nullptr);

    project().error = std::string("Output folder is not writable: /Volumes/Card");
    pump();
    QMessageBox* alert = shown.errorAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    // A notice inside the frame that never takes the keyboard, not a dialog
    // window: the keys go on to the photos.
    EXPECT_FALSE(alert->isWindow());
    EXPECT_EQ(alert->window(), shown.window());
    EXPECT_EQ(alert->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(alert->text(), QStringLiteral("操作失败"));
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("Output folder is not writable: /Volumes/Card"));
    auto* ok = alert->findChild<QAbstractButton*>(QStringLiteral("alert.ok"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("好"));
    EXPECT_EQ(ok->focusPolicy(), Qt::NoFocus);

    QTest::mouseClick(ok, Qt::LeftButton);
    pump();
    EXPECT_EQ(project().error.value(), std::nullopt);
    EXPECT_EQ(shown.errorAlert(), nullptr);
    pump();
    EXPECT_EQ(shown.errorAlert(), nullptr);

    // A new error, even an empty text, brings it back; closing it clears
    // it too.
    project().error = std::string();
    pump();
    ASSERT_NE(shown.errorAlert(), nullptr);
    EXPECT_EQ(shown.errorAlert()->informativeText(), QString());
    shown.errorAlert()->close();
    pump();
    EXPECT_EQ(project().error.value(), std::nullopt);
    EXPECT_EQ(shown.errorAlert(), nullptr);

    // An error cleared elsewhere takes the alert away.
    project().error = std::string("Rule revision exhausted");
    pump();
    ASSERT_NE(shown.errorAlert(), nullptr);
    project().error = std::nullopt;
    pump();
    EXPECT_EQ(shown.errorAlert(), nullptr);
}

// A deliberate refusal is no failure: its alert says the decision was not
// made, and its text names the earlier decision as the window's key and
// button name it ("Skip", "跳过"). A failure keeps "Operation failed".
TEST_F(FrameOverProject, ARefusalIsTitledAsADecisionNotMadeAndNamesTheSkip) {
    app::ContentView& shown = showFrame();
    ProjectRules rules = project().rules.value();
    rules.rejectedAction = RejectedAction::trash;
    const SharedTask<void> ruled = spawn(app.runtime.main, project().updateRules(rules));
    waitFor([&] { return ruled.isDone(); });
    const GroupID group = *GroupID::parse(photo("IMG_0001.JPG").id());
    const auto decide = [&](app::PhotoDecision decision) {
        const SharedTask<void> asked = spawn(app.runtime.main, project().decide(decision, group));
        waitFor([&] { return asked.isDone(); });
        return asked;
    };
    ASSERT_EQ(outcome(decide(app::PhotoDecision::skipped)), "ok");
    waitFor([&] {
        const auto& status = project().fileOperations.value();
        return !status.activeID && status.pending() == 0 &&
               !project().fileQueue().worker().has_value();
    });

    const struct {
        const char* language;
        const char* title;
        const char* named;
        const char* notNamed;
        const char* failure;
    } cases[] = {
        {"zh-Hans", "没有做出决定", "之前的“跳过”（X）", "未选", "操作失败"},
        {"en", "Decision not made", "its earlier Skip (X)", "rejection", "Operation failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        app.preferences.setValue(app::UserPreferences::language, Json(c.language));
        // As the tab does with a decision's refusal: the kind travels with
        // it, never read back from its words.
        const SharedTask<void> refused = decide(app::PhotoDecision::selected);
        ASSERT_NE(outcome(refused), "ok");
        try {
            refused.get();
        } catch (...) {
            project().report(std::current_exception());
        }
        ASSERT_EQ(project().error.pending().size(), 1u);
        EXPECT_EQ(project().error.pending().front().kind, app::RefusalKind::decision);
        pump();
        ASSERT_NE(shown.errorAlert(), nullptr);
        EXPECT_EQ(shown.errorAlert()->windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(shown.errorAlert()->text(), QString::fromUtf8(c.title));
        const QString text = shown.errorAlert()->informativeText();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.named))) << text.toStdString();
        EXPECT_FALSE(text.contains(QString::fromUtf8(c.notNamed))) << text.toStdString();
        QTest::keyClick(shown.errorAlert(), Qt::Key_Escape);
        pump();
        ASSERT_EQ(shown.errorAlert(), nullptr);

        project().error = std::string("Output folder is not writable: /media/card");
        pump();
        ASSERT_NE(shown.errorAlert(), nullptr);
        EXPECT_EQ(shown.errorAlert()->windowTitle(), QString::fromUtf8(c.failure));
        QTest::keyClick(shown.errorAlert(), Qt::Key_Escape);
        pump();
    }
}

// Ctrl+Z of a pick whose original another program deleted keeps the copy,
// the photo's last one: the window says so in a notice of its own, titled
// as a kept file in either language (not "Operation failed", and not the
// status line, which shows only while a job runs).
TEST_F(FrameOverProject, AnUndoThatKeptThePhotosLastCopySaysSoInANotice) {
    app::ContentView& shown = showFrame();
    const struct {
        const char* language;
        const char* photo;
        const char* title;
        const char* told;
    } cases[] = {
        {"zh-Hans", "IMG_0001.JPG", "已撤销，文件保留了下来", "输出文件夹中它的副本保留了下来"},
        {"en", "IMG_0002.JPG", "Undone; a file was kept", "its copy in the output folder was kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        app.preferences.setValue(app::UserPreferences::language, Json(c.language));
        const app::Photo picked = photo(c.photo);
        const GroupID group = *GroupID::parse(picked.id());
        const SharedTask<void> asked =
            spawn(app.runtime.main, project().decide(app::PhotoDecision::selected, group));
        waitFor([&] {
            const auto& status = project().fileOperations.value();
            return asked.isDone() && !status.activeID && status.pending() == 0;
        });
        ASSERT_EQ(outcome(asked), "ok");
        std::filesystem::remove(picked.path);

        const SharedTask<void> undone = spawn(app.runtime.main, project().undoLastDecision());
        waitFor([&] { return undone.isDone() && !project().error.pending().empty(); });
        ASSERT_EQ(outcome(undone), "ok");
        ASSERT_EQ(project().error.pending().size(), 1u);
        EXPECT_EQ(project().error.pending().front().kind, app::RefusalKind::kept);
        pump();
        ASSERT_NE(shown.errorAlert(), nullptr);
        EXPECT_EQ(shown.errorAlert()->windowTitle(), QString::fromUtf8(c.title));
        const QString text = shown.errorAlert()->informativeText();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.told))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.photo))) << text.toStdString();
        QTest::keyClick(shown.errorAlert(), Qt::Key_Escape);
        pump();
        EXPECT_EQ(shown.errorAlert(), nullptr);
    }
}

} // namespace content_view_test
} // namespace zorvik::test
