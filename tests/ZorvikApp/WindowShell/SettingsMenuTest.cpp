// The settings menu over real stores: the project commands follow `busy`,
// the panel switches go into the saved window session, and the language
// choice relabels the whole frame at once.

#include "tests/ZorvikApp/WindowShell/FrameFixture.h"

#include "ZorvikApp/WindowShell/SettingsMenu.h"

#include <QActionGroup>
#include <QToolButton>

namespace zorvik::test {
namespace settings_menu_test {

// Each test triggers actions of the frame's settings menu by identifier and then checks what
// changed in the stores behind it and in the widgets of the frame. Project state is read from
// project(), panel visibility from the window's session and the language from app.preferences, so
// a menu entry is tested by its effect. showFrame() comes before the first lookup, and pump()
// follows a trigger whose effect reaches the stores or labels through queued work.
class SettingsOverProject : public FrameOverProject {
protected:
    // Looked up afresh on each call, so a test that reopens its window reads the menu of the frame
    // it has then. An unknown identifier is reported by name.
    QAction* item(const char* identifier) const {
        QAction* action = frame->settingsMenu()->item(QString::fromLatin1(identifier));
        EXPECT_NE(action, nullptr) << identifier;
        return action;
    }
};

TEST_F(SettingsOverProject, ProjectCommandsWaitForTheRunningJobButClearingTheCacheDoesNot) {
    showFrame();
    auto* button = find<QToolButton>("settings.menu");
    EXPECT_EQ(button->toolTip(), QStringLiteral("设置"));
    EXPECT_EQ(button->popupMode(), QToolButton::InstantPopup);
    EXPECT_TRUE(item("library.rescan")->isEnabled());
    EXPECT_TRUE(item("library.regroup")->isEnabled());
    {
        // Taken before the rescan is triggered, so the job cannot finish inside pump() and busy is
        // still true when the checks read it.
        ProjectDatabaseHold hold(app, project());
        item("library.rescan")->trigger();
        pump();
        EXPECT_TRUE(project().busy.value());
        EXPECT_FALSE(item("library.rescan")->isEnabled());
        EXPECT_FALSE(item("library.regroup")->isEnabled());
        EXPECT_TRUE(item("cache.clear")->isEnabled());
        // The status text has to arrive while the rescan is still held, which shows that clearing
        // the cache does not queue behind it.
        item("cache.clear")->trigger();
        waitFor([this] { return project().status.value() == "缓存已清空"; });
        // Cancelled while still held; opening the hold then lets the job end, and busy falls in
        // the wait below.
        project().cancelScan();
        hold.open();
    }
    waitFor([this] { return !project().busy.value(); });
    EXPECT_TRUE(item("library.rescan")->isEnabled());
}

TEST_F(SettingsOverProject, PanelSwitchesAreSavedWithTheWindowAndComeBackWithIt) {
    showFrame();
    EXPECT_TRUE(item("sidebar.left.toggle")->isChecked());
    EXPECT_TRUE(item("sidebar.right.toggle")->isChecked());
    item("sidebar.left.toggle")->trigger();
    item("sidebar.right.toggle")->trigger();
    pump();
    EXPECT_FALSE(window->session().leftSidebar.visible);
    EXPECT_FALSE(window->session().rightSidebar.visible);
    // Hiding a panel must leave its stored width alone, so that showing it again restores the same
    // layout.
    EXPECT_EQ(window->session().leftSidebar.width, 180) << "only the switch changes";
    EXPECT_FALSE(frame->libraryToolbarShown());
    // The window closes (its session is written) and opens again.
    reopenWindow();
    showFrame();
    EXPECT_FALSE(item("sidebar.left.toggle")->isChecked());
    EXPECT_FALSE(item("sidebar.right.toggle")->isChecked());
    EXPECT_FALSE(frame->libraryToolbarShown());
}

TEST_F(SettingsOverProject, ChoosingALanguageStoresItAndRelabelsTheFrameAtOnce) {
    showFrame();
    EXPECT_EQ(item("folder.open")->text(), QStringLiteral("打开文件夹…"));
    EXPECT_TRUE(item("language.zh-Hans")->isChecked());
    EXPECT_EQ(item("language.zh-Hans")->text(), QStringLiteral("简体中文"));
    EXPECT_EQ(item("language.en")->text(), QStringLiteral("English"));
    EXPECT_TRUE(item("language.en")->actionGroup()->isExclusive());

    item("language.en")->trigger();
    pump();
    EXPECT_EQ(app.preferences.text(app::UserPreferences::language), "en");
    EXPECT_TRUE(item("language.en")->isChecked());
    EXPECT_FALSE(item("language.zh-Hans")->isChecked());
    EXPECT_EQ(item("folder.open")->text(), QStringLiteral("Open folder…"));
    EXPECT_EQ(item("cache.clear")->text(), QStringLiteral("Clear cache"));
    EXPECT_EQ(find<QToolButton>("settings.menu")->toolTip(), QStringLiteral("Settings"));
    // The label joins a translated word and a count: the switch turns the word from 全部 to All
    // while 12 stays.
    EXPECT_EQ(textOf("filter.all"), QStringLiteral("All  12"));
    EXPECT_EQ(textOf("scan.cancel"), QStringLiteral("Cancel scan"));
    // The two rows read the same in either language.
    EXPECT_EQ(item("language.zh-Hans")->text(), QStringLiteral("简体中文"));

    item("language.zh-Hans")->trigger();
    pump();
    EXPECT_EQ(app.preferences.text(app::UserPreferences::language), "zh-Hans");
    EXPECT_EQ(textOf("filter.all"), QStringLiteral("全部  12"));
}

TEST_F(SettingsOverProject, FolderCommandsReachTheTabThePickerAndTheRulesSheet) {
    int folderRequests = 0;
    // Replaces the tab's handler with a counter, so the test sees that the entry calls it exactly
    // once.
    tab().newProject = [&] {
        ++folderRequests;
    };
    showFrame();
    item("folder.open")->trigger();
    EXPECT_EQ(folderRequests, 1);
    item("project.picker.open")->trigger();
    EXPECT_EQ(pickerRequests, 1);
    item("folder.rules")->trigger();
    // The rules sheet is asked for through this flag on the window store, so the flag is what is
    // checked.
    EXPECT_TRUE(window->creatingProject.value());
}

} // namespace settings_menu_test
} // namespace zorvik::test
