// The output bar over a real project: the picked count outside detail mode,
// the destination shortened from the home folder, the copy/move switch saved
// as a new rules revision of the real database, and the running scan.

#include "tests/ZorvikApp/WindowShell/FrameFixture.h"
#include "tests/ZorvikApp/support/EventCounter.h"

#include "ZorvikApp/ViewKit/FrameParts.h"
#include "ZorvikApp/WindowShell/FileOperationStatusView.h"
#include "ZorvikApp/WindowShell/FileTasksSheet.h"
#include "ZorvikApp/WindowShell/WorkspaceOutputBar.h"

#include "ZorvikCore/Runtime/SyncWait.h"

#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>

namespace zorvik::test {
namespace workspace_output_bar_test {

using app::WorkspaceOutputBar;

// The prefix counts only when a slash or the end of the path follows it: "/home/anna/Picks" starts
// with the letters of "/home/ann", but the next one is "a", so it stays whole. A slash at the end
// of the home folder makes no difference.
TEST(OutputBarPath, TheHomeFolderBecomesATildeOnlyAtAComponentBoundary) {
    struct Case {
        const char* path;
        const char* home;
        const char* shown;
    };
    const Case cases[] = {
        {"/home/ann/Pictures/Picks", "/home/ann", "~/Pictures/Picks"},
        {"/home/ann/Pictures/Picks", "/home/ann/", "~/Pictures/Picks"},
        {"/home/ann", "/home/ann", "~"},
        {"/home/anna/Picks", "/home/ann", "/home/anna/Picks"},
        {"/srv/Picks", "/home/ann", "/srv/Picks"},
        // A home of "/" or none shortens nothing.
        {"/srv/Picks", "/", "/srv/Picks"},
        {"/srv/Picks", "", "/srv/Picks"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WorkspaceOutputBar::abbreviatedPath(QString::fromUtf8(c.path),
                                                      QString::fromUtf8(c.home)),
                  QString::fromUtf8(c.shown))
            << c.path << " under " << c.home;
    }
}

TEST_F(FrameOverProject, ThePickedCountShowsOutsideDetailModeOnly) {
    showFrame();
    auto* picked = find<QLabel>("output.picked");
    EXPECT_TRUE(picked->isVisible());
    EXPECT_EQ(picked->text(), QStringLiteral("已选 0 张"));
    EXPECT_TRUE(find("output.action")->isVisible());
    EXPECT_FALSE(find("output.action.copy")->isVisible());
    // The row ends with the file-queue status of the window's project.
    QLayout* row = frame->outputBar()->layout();
    // The cast gives null when the last item of the row is some other widget, so the assertion
    // below checks the position as well as the presence.
    auto* queue =
        qobject_cast<app::FileOperationStatusView*>(row->itemAt(row->count() - 1)->widget());
    ASSERT_NE(queue, nullptr);
    EXPECT_TRUE(queue->isVisible());
    EXPECT_FALSE(queue->showingTasks());

    // The label found above is kept through both mode changes: the bar hides and shows the same
    // widget, it does not build a new one.
    adjust([](TabSnapshot& snapshot) { snapshot.mode = BrowserMode::detail; });
    pump();
    EXPECT_FALSE(picked->isVisible());
    // Detail mode: one button per action, the current one marked.
    EXPECT_FALSE(find("output.action")->isVisible());
    EXPECT_TRUE(find("output.action.copy")->isVisible());
    EXPECT_EQ(find("output.action.copy")->property("symbol"),
              QStringLiteral("circle.inset.filled"));
    EXPECT_EQ(find("output.action.move")->property("symbol"), QStringLiteral("circle"));

    // Mode and language change before one pump, so the label must come back already in the new
    // language.
    adjust([](TabSnapshot& snapshot) { snapshot.mode = BrowserMode::grid; });
    app.preferences.setValue(app::UserPreferences::language, "en");
    pump();
    EXPECT_TRUE(picked->isVisible());
    EXPECT_EQ(picked->text(), QStringLiteral("0 picked"));
}

TEST_F(FrameOverProject, SwitchingToMoveStoresANewRulesRevisionWithTheSwitchHeld) {
    // A destination under the home folder.
    const std::filesystem::path home = QDir::homePath().toStdString();
    const std::filesystem::path destination = home / "Culled" / "Selected";
    std::filesystem::create_directories(destination);
    ProjectRules rules = project().rules.value();
    rules.selectedDestination = destination.string();
    app.run(project().updateRules(rules));
    // Taken after the destination was stored, as that save makes a revision of its own. The count
    // of one below is for the switch alone.
    const std::int64_t revision = project().rules.value().revision;

    showFrame();
    auto* path = find<app::ElidedLabel>("folder.destination.path");
    // Only the text on show is shortened; the tooltip and the accessible name keep the full path,
    // so the real place can still be read.
    EXPECT_EQ(path->fullText(), QStringLiteral("~/Culled/Selected"));
    EXPECT_EQ(path->toolTip(), QString::fromStdString(destination.string()));
    EXPECT_EQ(path->accessibleName(), QString::fromStdString(destination.string()));

    auto* bar = frame->outputBar();
    auto* menu = find<QToolButton>("output.action");
    EXPECT_EQ(menu->text(), QStringLiteral("复制"));
    menuItem("output.action", "output.action.move")->trigger();
    // At once, before the save can end.
    EXPECT_TRUE(bar->savingRule());
    EXPECT_FALSE(menu->isEnabled());
    // A second change while the first is saved is refused.
    bar->change(SelectedAction::copy);

    // The menu is enabled again only once the save has ended, and its text then follows the stored
    // rules.
    waitFor([bar] { return !bar->savingRule(); });
    EXPECT_TRUE(menu->isEnabled());
    EXPECT_EQ(menu->text(), QStringLiteral("移动"));
    // Read back from the repository, not from the rules the store holds in memory, so the switch
    // is known to have reached the database. Had the refused change to copy been queued instead,
    // the revision would be two higher and the action copy again.
    const ProjectRules stored = app.run(project().repository()->rules());
    EXPECT_EQ(stored.revision, revision + 1);
    EXPECT_EQ(stored.selectedAction, SelectedAction::move);
    EXPECT_EQ(stored.selectedDestination, destination.string());

    // The current action saves nothing.
    bar->change(SelectedAction::move);
    // No wait is needed: the flag is raised within the call when a save starts, as seen above, so
    // false here means that none did.
    EXPECT_FALSE(bar->savingRule());
}

// The bar refreshes on every change of the project: the action buttons take a
// new icon and style sheet (a repaint and a new layout of the bar) only when
// the current action changed.
TEST_F(FrameOverProject, TheActionButtonsAreRestyledOnlyWhenTheActionChanges) {
    showFrame();
    adjust([](TabSnapshot& snapshot) { snapshot.mode = BrowserMode::detail; });
    pump();
    auto* copy = find<QToolButton>("output.action.copy");
    auto* move = find<QToolButton>("output.action.move");
    // The two sheets are the looks of the current and of the other action. They must differ, or
    // the swap checked at the end would prove nothing.
    const QString copySheet = copy->styleSheet();
    const QString moveSheet = move->styleSheet();
    ASSERT_NE(copySheet, moveSheet);
    // One counter watches both buttons, so its count is the sum of their style changes.
    test::EventCounter counter(QEvent::StyleChange);
    copy->installEventFilter(&counter);
    move->installEventFilter(&counter);
    auto* bar = frame->outputBar();
    // The action is still copy during these calls, so each refresh has nothing new to put on the
    // buttons.
    for (int i = 0; i < 3; ++i) {
        bar->refresh();
    }
    pump();
    EXPECT_EQ(counter.count, 0);

    bar->change(SelectedAction::move);
    waitFor([bar] { return !bar->savingRule(); });
    pump();
    EXPECT_GT(counter.count, 0);
    // The looks have changed places exactly: each button now wears the sheet the other had before.
    EXPECT_EQ(copy->styleSheet(), moveSheet);
    EXPECT_EQ(move->styleSheet(), copySheet);
    EXPECT_EQ(copy->property("symbol"), QStringLiteral("circle"));
    EXPECT_EQ(move->property("symbol"), QStringLiteral("circle.inset.filled"));
}

TEST_F(FrameOverProject, ARefusedRuleSaveKeepsTheActionAndShowsTheStoresText) {
    showFrame();
    const std::int64_t revision = project().rules.value().revision;
    // The output folder was replaced by a file since the rules were stored.
    const std::string output = project().rules->selectedDestination;
    // The folder is removed with its contents to free its path, and the parent is made sure of so
    // that the file can be created there.
    std::filesystem::remove_all(output);
    std::filesystem::create_directories(std::filesystem::path(output).parent_path());
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the save looks at the path.
    std::ofstream(output) << "not a folder";
    auto* bar = frame->outputBar();
    bar->change(SelectedAction::move);
    // The flag drops after a failed save too, so this wait ends on either outcome.
    waitFor([bar] { return !bar->savingRule(); });

    const std::optional<std::string> error = project().error.value();
    ASSERT_TRUE(error);
    // The message names the path, so the user can tell which folder was refused.
    EXPECT_EQ(*error, "Output folder is not writable: " + output);
    EXPECT_EQ(find<QToolButton>("output.action")->text(), QStringLiteral("复制"));
    EXPECT_TRUE(find<QToolButton>("output.action")->isEnabled());
    // The database keeps the old revision as well: the refusal comes before anything is stored.
    EXPECT_EQ(app.run(project().repository()->rules()).revision, revision);
    ASSERT_NE(frame->errorAlert(), nullptr);
    // The alert repeats the store's own text word for word, so the reason is not lost on the way
    // to the window.
    EXPECT_EQ(frame->errorAlert()->informativeText(), QString::fromStdString(*error));
}

TEST_F(FrameOverProject, ConflictsShowFromOneAndTheJobStatusOnlyWhileBusy) {
    showFrame();
    // Conflicts come from migrated decisions; the published counts stand in.
    struct Case {
        std::int64_t unresolved;
        bool shown;
        const char* text;
    };
    const Case cases[] = {
        {0, false, nullptr}, {1, true, "决定冲突 · 1"}, {12, true, "决定冲突 · 12"}};
    for (const Case& c : cases) {
        // The counts are copied, changed in one field and assigned back whole, so the other counts
        // stay as the project had them and the bar is told of the change.
        ProjectCounts counts = project().counts.value();
        counts.unresolved = c.unresolved;
        project().counts = counts;
        pump();
        auto* conflicts = find("output.conflicts");
        EXPECT_EQ(conflicts->isVisible(), c.shown) << c.unresolved;
        // At zero the conflicts part is hidden and its text does not matter, so only the
        // visibility is checked.
        if (c.text) {
            // The text is looked for among all labels of the part, which leaves its inner layout
            // free. On a failure the joined texts show what was there.
            QStringList texts;
            for (const QLabel* label : conflicts->findChildren<QLabel*>()) {
                texts << label->text();
            }
            EXPECT_TRUE(texts.contains(QString::fromUtf8(c.text)))
                << texts.join(u'|').toStdString();
        }
    }
    // A status text of a finished job is not shown.
    EXPECT_FALSE(project().busy.value());
    // The text is set while the project is idle, so showing the status by its text alone would
    // fail here.
    project().status = std::string("缓存已清空");
    pump();
    EXPECT_FALSE(find("output.status")->isVisible());
}

TEST_F(FrameOverProject, TheDestinationFieldAndChangeOpenTheRulesSheet) {
    showFrame();
    // A point near the corner, because a click without one lands in the middle of the widget.
    QTest::mouseClick(find("folder.destination"), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_TRUE(window->creatingProject.value());
    // Put back by hand, so that the second true can come only from the button.
    window->creatingProject = false;
    QTest::mouseClick(find("folder.destination.edit"), Qt::LeftButton);
    EXPECT_TRUE(window->creatingProject.value());
}

TEST_F(FrameOverProject, CancelScanIsShownWhileScanningAndEndsTheScan) {
    showFrame();
    auto* cancel = find<QPushButton>("scan.cancel");
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_FALSE(find("output.status")->isVisible());
    {
        // The hold spans the checks of the running state; without it a scan of so few photos could
        // be over before the bar is looked at.
        ProjectDatabaseHold hold(app, project());
        project().scan(false);
        pump();
        EXPECT_TRUE(cancel->isVisible());
        EXPECT_EQ(cancel->text(), QStringLiteral("取消扫描"));
        EXPECT_TRUE(find("output.status")->isVisible());
        // The cancel comes before the hold is opened. In the other order the scan could finish
        // first, and the status would not tell of a cancel.
        QTest::mouseClick(cancel, Qt::LeftButton);
        hold.open();
    }
    // The click only asks for the end; the project stays busy until the scan has really stopped,
    // and the button is hidden after that.
    waitFor([this] { return !project().busy.value(); });
    EXPECT_EQ(project().status.value(), "扫描已取消");
    EXPECT_FALSE(cancel->isVisible());
}

} // namespace workspace_output_bar_test
} // namespace zorvik::test
