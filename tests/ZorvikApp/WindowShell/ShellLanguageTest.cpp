// The shared views over the program's real preferences file: Chinese with no
// stored language or any value but "en", English at once when "en" is
// chosen, and the choice read back by a new store from Zorvik.conf. Qt's own
// folder chooser, opened from the rules sheet, follows too.

#include "tests/ZorvikApp/WindowShell/WindowShellTestSupport.h"

#include "ZorvikApp/Shell/ApplicationAppearance.h"
#include "ZorvikApp/Shell/SettingsUserPreferences.h"
#include "ZorvikApp/WindowShell/FileOperationStatusView.h"
#include "ZorvikApp/WindowShell/FolderRulesView.h"
#include "ZorvikApp/WindowShell/LibrarySearchField.h"
#include "ZorvikApp/WindowShell/ProjectTabBar.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>

namespace zorvik::app {
namespace shell_language_test {

using namespace zorvik::test;

// Builds four views over one preferences store backed by a file in the harness's temporary folder,
// and reads one text from each to see which language they speak. A test writes the language with
// choose(), which also lets the views settle, and compares texts() with the expected list. The
// last test leaves the language unset and opens the modal folder chooser from the rules sheet,
// reading its Cancel button from a timer.
struct LanguageFixture : WindowHarness {
    LanguageFixture()
        : path((harness.shoot.disk.path() / "config" / "Zorvik" / "Zorvik.conf").string()),
          preferences(std::make_unique<SettingsUserPreferences>(path)) {
        bar = new ProjectTabBar(window, *preferences, std::nullopt, &view);
        search = new LibrarySearchField(window, window->activeTabStore(), *preferences,
                                        harness.runtime.main,
                                        LibrarySearchField::Placement::toolbar, &view);
        status =
            new FileOperationStatusView(harness.store, *preferences, harness.runtime.main, &view);
        rules = new FolderRulesView(harness.store, *preferences, harness.runtime.main, &view);
        view.show();
        settleViews(harness);
    }
    // The views are children of view and would go with it, but they are deleted here first so that
    // settleViews can run leftover queued work while the preferences and the harness still exist.
    // Deleting a child takes it out of its parent, so view does not delete it again.
    ~LanguageFixture() {
        delete rules;
        delete status;
        delete search;
        delete bar;
        settleViews(harness);
    }
    // One text of each view.
    std::vector<std::string> texts() const {
        // The order is tab bar, search field, file status, rules sheet; the expected lists in the
        // tests follow it.
        return {
            child<QToolButton>(*bar, QStringLiteral("tab.new"))->accessibleName().toStdString(),
            search->textBox()->placeholderText().toStdString(),
            textOf(*status, QStringLiteral("file.operations.status")).toStdString(),
            textOf(*rules, QStringLiteral("folder.rules.save")).toStdString(),
        };
    }
    void choose(const char* language) {
        preferences->setValue(UserPreferences::language, Json(language));
        settleViews(harness);
    }

    // Declared before preferences because members are initialised in declaration order and the
    // store is constructed from this path.
    std::string path;
    std::unique_ptr<SettingsUserPreferences> preferences;
    QWidget view;
    ProjectTabBar* bar = nullptr;
    LibrarySearchField* search = nullptr;
    FileOperationStatusView* status = nullptr;
    FolderRulesView* rules = nullptr;
};

TEST(ShellLanguage, ChineseUnlessTheStoredLanguageIsExactlyEnglish) {
    LanguageFixture fixture;
    const std::vector<std::string> chinese{"新标签", "搜索文件名 / 文件夹", "文件已完成 0 组",
                                           "保存"};
    EXPECT_EQ(fixture.texts(), chinese) << "nothing stored";
    // The match is exact: neither another case, as in EN, nor a region suffix, as in en-US,
    // selects English.
    for (const char* other : {"EN", "en-US", ""}) {
        fixture.choose(other);
        EXPECT_EQ(fixture.texts(), chinese) << '"' << other << '"';
    }
    fixture.choose("en");
    EXPECT_EQ(fixture.texts(), (std::vector<std::string>{"New tab", "Search files or folders",
                                                         "Files completed · 0 groups", "Save"}));
    // Writes the choice out while the first store is still open, so the second one, built on the
    // same path, finds it in the file.
    fixture.preferences->sync();
    SettingsUserPreferences reread(fixture.path);
    EXPECT_EQ(reread.text(UserPreferences::language), std::optional<std::string>("en"));
}

TEST(ShellLanguage, TheFolderChooserOfTheRulesSheetSpeaksChineseUnderChinese) {
    LanguageFixture fixture;
    QtTranslation translation;
    // No language has been stored in this fixture, so the translation follows the Chinese default.
    translation.follow(*fixture.preferences);
    if (!translation.chineseInstalled()) {
        GTEST_SKIP() << "Qt's Chinese catalogue (qt6-translations-l10n) is not installed";
    }
    QString cancel;
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [&cancel, poll] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            if (auto* box = dialog->findChild<QDialogButtonBox*>()) {
                if (QPushButton* button = box->button(QDialogButtonBox::Cancel)) {
                    // The mnemonic marker is dropped, but a translation may keep its letter, so
                    // 取消(&C) becomes 取消(C). That is why the check below compares only the start.
                    cancel = button->text().remove(QLatin1Char('&'));
                }
            }
            // Closes the chooser whether or not the button was found, since click() returns only
            // after that. Without a button, cancel stays empty and the final check fails.
            dialog->reject();
            return;
        }
        // No chooser is up yet, so look again in 10 ms.
        QTimer::singleShot(10, *poll);
    };
    // Queued before the click, because click() blocks in the chooser's own event loop and the poll
    // has to run inside it.
    QTimer::singleShot(0, *poll);
    child<QPushButton>(*fixture.rules, QStringLiteral("project.selected.destination"))->click();
    EXPECT_TRUE(cancel.startsWith(QStringLiteral("取消"))) << cancel.toStdString();
}

} // namespace shell_language_test
} // namespace zorvik::app
