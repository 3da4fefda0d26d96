// The saved-progress choice and the frame's ways of opening folders, over a
// real application store: a folder with two registered projects, the folder
// chooser answered by the test, real windows opened and focused.

#include "tests/ZorvikApp/WindowShell/FrameFixture.h"

#include "ZorvikApp/WindowShell/DeskControls.h"
#include "ZorvikApp/WindowShell/FolderProgressChoice.h"
#include "ZorvikApp/WindowShell/FolderProgressPresenter.h"

#include "ZorvikCore/Sources/FolderIdentity.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace zorvik::test {
namespace folder_progress_choice_test {

using app::FolderProgressChoice;

// Adds a second folder next to the project the frame's window already shows. Finished openings are
// recorded in `completed`, so a test can tell an opening that still waits for a choice (nothing
// recorded) from one that reached a window.
class FolderOpening : public FrameOverProject {
protected:
    // A second folder, "Other", with two registered projects (the newer
    // listed first) and no remembered choice.
    void addOtherFolder() {
        older = app.addShoot("Other", 2, 2);
        SampleProject again = newProject(app.disk, "Other again", Date{3});
        // Both projects must share one source to count as the same folder: the remembered pick is
        // stored under a key made from the source, not under a project id.
        again.project.source = older->project.source;
        newer = app.addProject(again);
        app.run(app.store->refreshSummaries());
    }
    // Every callback made here appends to the same list, so its size and order tell how many
    // openings finished and where. The callback captures the fixture and must not outlive it.
    app::ProjectAppStore::Completion completion() {
        return [this](const WindowID& id) {
            completed.push_back(id);
        };
    }
    // A missing label reads as an empty string, so a renamed part fails the comparison instead of
    // dereferencing null.
    static QString rowText(QPushButton* row, const char* part) {
        auto* label = row->findChild<QLabel*>(QString::fromLatin1(part));
        return label ? label->text() : QString();
    }

    // Both stay empty until addOtherFolder() runs; tests that dereference them must call it first.
    std::optional<ProjectSummary> older;
    std::optional<ProjectSummary> newer;
    std::vector<WindowID> completed;
};

TEST_F(FolderOpening, TwoSavedProgressesAreListedAndThePickIsRememberedAndOpened) {
    addOtherFolder();
    showFrame();
    auto* presenter = new app::FolderProgressPresenter(app.store, frame.get());
    EXPECT_EQ(presenter->sheet(), nullptr);
    app.store->openFolderSummary(*older, nullptr, completion());
    // The choice may be listed only after the call has returned, so the sheet can be looked up
    // only after this wait.
    waitFor([this] { return !app.store->folderChoices->empty(); });
    ASSERT_NE(presenter->sheet(), nullptr);
    // Valid only while the sheet is up: the presenter reports no sheet once the pick is done, so
    // nothing below that point uses this reference.
    FolderProgressChoice& choice = *presenter->sheet();
    EXPECT_TRUE(choice.isVisible());
    EXPECT_EQ(choice.windowModality(), Qt::WindowModal);

    ASSERT_EQ(choice.rows().size(), 2U);
    // The newer project comes first even though the opening asked for `older`.
    const std::vector<ProjectSummary> listed{*newer, *older};
    for (std::size_t index = 0; index < listed.size(); ++index) {
        QPushButton* row = choice.rows()[index];
        EXPECT_EQ(row->objectName(), QStringLiteral("folder.progress.") +
                                         QString::fromStdString(listed[index].id().description()));
        EXPECT_EQ(rowText(row, "name"), QString::fromStdString(listed[index].project.name));
        EXPECT_EQ(rowText(row, "counts"), FolderProgressChoice::countsText(listed[index].counts));
    }
    // The second count is shown before the first: 340 and 12 give "12 / 340".
    EXPECT_EQ(FolderProgressChoice::countsText(ProjectCounts{340, 12, 0, 0, 0}),
              QStringLiteral("12 / 340"));
    EXPECT_TRUE(completed.empty());

    // Row 1 is `older`. Picking the second row tells a real pick apart from falling back to the
    // first entry.
    QTest::mouseClick(choice.rows()[1], Qt::LeftButton);
    // The list is emptied and the pick remembered within the click itself; the window follows
    // later, hence the wait below.
    EXPECT_TRUE(app.store->folderChoices->empty());
    EXPECT_EQ(app.store->folderProgressSelection().at(FolderIdentity::key(older->project.source)),
              older->id().description());
    waitFor([this] { return !completed.empty(); });
    EXPECT_EQ(presenter->sheet(), nullptr) << "the emptied list closes the sheet";
    EXPECT_EQ(app.shown(completed.front()), older->id());

    // The next opening of the folder goes straight to the remembered one.
    app.store->openFolderSummary(*newer, nullptr, completion());
    waitFor([this] { return completed.size() == 2; });
    // The same window id twice: although `newer` was asked for, the window already showing `older`
    // answers, and no second one is made.
    EXPECT_EQ(completed.back(), completed.front());
    EXPECT_TRUE(app.store->folderChoices->empty());
}

TEST_F(FolderOpening, EscapeAbandonsTheOpeningAndTheTextsHoldBothLanguages) {
    addOtherFolder();
    showFrame();
    // The texts checked below hold Chinese and English side by side even with the language set to
    // English.
    app.preferences.setValue(app::UserPreferences::language, "en");
    auto* presenter = new app::FolderProgressPresenter(app.store, frame.get());
    // This opening has an origin window, so the checks at the end can show that abandoning it
    // leaves that window alone.
    app.store->openFolderSummary(*older, window, completion());
    waitFor([this] { return !app.store->folderChoices->empty(); });
    ASSERT_NE(presenter->sheet(), nullptr);
    FolderProgressChoice& choice = *presenter->sheet();

    QStringList texts;
    // Direct children only, which leaves out the name and count labels nested inside the rows.
    for (const QLabel* label : choice.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        texts << label->text();
    }
    EXPECT_EQ(texts, (QStringList{QStringLiteral("选择沿用的历史进度 / Choose saved progress"),
                                  QStringLiteral("此文件夹有多份记录，其他记录会保留供恢复。 / "
                                                 "Other records will be retained.")}));
    EXPECT_EQ(choice.findChild<QPushButton*>(QStringLiteral("folder.progress.cancel"))->text(),
              QStringLiteral("取消 / Cancel"));

    QTest::keyClick(&choice, Qt::Key_Escape);
    EXPECT_TRUE(app.store->folderChoices->empty());
    pump();
    EXPECT_EQ(presenter->sheet(), nullptr);
    // A pick after the abandon continues nothing.
    app.store->selectFolderProgress(*older);
    // Gives a wrongly resumed opening the chance to finish, so the checks that nothing happened
    // mean something.
    pump();
    EXPECT_TRUE(completed.empty());
    EXPECT_EQ(app.store->windows->size(), 1U);
    EXPECT_EQ(app.shown(window->id()), shoot.id()) << "the origin window keeps its project";
    EXPECT_TRUE(app.store->folderProgressSelection().empty());
}

TEST_F(FolderOpening, ARecentFolderAnotherWindowShowsIsShownThereAndNothingOpens) {
    const ProjectSummary other = app.addShoot("Other", 2, 2);
    app.run(app.store->refreshSummaries());
    const auto otherWindow = app.open(other.id());
    ASSERT_TRUE(otherWindow);
    showFrame();

    ASSERT_NE(menuItem("folder.open.sidebar", "project.picker.open"), nullptr);
    const std::string entry = "project.switch." + other.id().description();
    QAction* recent = menuItem("folder.open.sidebar", entry.c_str());
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(recent->text(), QStringLiteral("Other"));
    recent->trigger();
    waitFor([this] { return !shownWindows.empty(); });
    EXPECT_EQ(shownWindows, std::vector<WindowID>{*otherWindow});
    EXPECT_EQ(focusedWindows, std::vector<WindowID>{*otherWindow});
    // The frame's own window and the one opened above; a third would mean the menu entry had
    // opened the folder again.
    EXPECT_EQ(app.store->windows->size(), 2U);
    EXPECT_EQ(app.shown(window->id()), shoot.id()) << "this window keeps its project";
}

TEST_F(FolderOpening, ARecentFolderWhoseProjectsWereRemovedOpensNothing) {
    const ProjectSummary other = app.addShoot("Other", 2, 2);
    app.run(app.store->refreshSummaries());
    showFrame();
    const std::string entry = "project.switch." + other.id().description();
    QAction* recent = menuItem("folder.open.sidebar", entry.c_str());
    ASSERT_NE(recent, nullptr);

    // The folder leaves the history while the menu still lists it.
    app.run(app.store->removeRecentFolder(other));
    ASSERT_EQ(app.store->error.value(), std::nullopt);
    // This action was taken from the menu before the removal, so it still carries the removed
    // project.
    recent->trigger();
    pump();
    // Drains the main queue as well, so an opening started by mistake would show up in the checks
    // below.
    app.runtime.main.runUntilIdle();
    EXPECT_TRUE(shownWindows.empty());
    EXPECT_TRUE(focusedWindows.empty());
    EXPECT_TRUE(app.store->folderChoices->empty());
    EXPECT_EQ(app.store->windows->size(), 1U);
    // The menu no longer lists it.
    const QString removed = QString::fromStdString(entry);
    // The menu is looked up afresh here, and entries are matched by object name because that
    // carries the project id.
    for (QAction* action : find<QToolButton>("folder.open.sidebar")->menu()->actions()) {
        EXPECT_NE(action->objectName(), removed);
    }
}

} // namespace folder_progress_choice_test
} // namespace zorvik::test
