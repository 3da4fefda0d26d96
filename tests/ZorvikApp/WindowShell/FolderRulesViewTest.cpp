/*
 * Drives the folder rules sheet through its widgets, found by object name, and compares the result
 * with the rules read back from the project's repository. Each RulesFixture opens a sheet over its
 * own store harness; a test then edits fields or preferences, lets the views settle, and saves or
 * cancels. A save finishes later than the call that starts it, so awaitSaveEnd() has to come
 * before its outcome is checked. The sheet may be gone once it closes, which is why it is held
 * through a QPointer.
 */
#include "tests/ZorvikApp/WindowShell/WindowShellTestSupport.h"

#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/WindowShell/FolderRulesView.h"

#include "ZorvikCore/Runtime/SyncWait.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace zorvik::app {
namespace folder_rules_view_test {

using namespace zorvik::test;
namespace fs = std::filesystem;

// Acts on the real folder chooser once it is up (it runs its own modal loop).
void whenChooserOpens(std::function<void(QFileDialog&)> act) {
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [act = std::move(act), poll] {
        // The rules sheet is itself modal and may be the active modal widget before the chooser
        // appears, so only a QFileDialog counts. Once found, it is acted on a single time and
        // polling stops.
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            act(*dialog);
            return;
        }
        // Timers keep firing inside the chooser's own event loop, which is how the callback
        // reaches it while the click that opened it is still blocked.
        QTimer::singleShot(10, *poll);
    };
    // Arm this before the click that opens the chooser: that click returns only after the chooser
    // has closed.
    QTimer::singleShot(0, *poll);
}

struct RulesFixture {
    RulesFixture() {
        window.resize(800, 600);
        window.show();
        sheet =
            new FolderRulesView(harness.store, harness.preferences, harness.runtime.main, &window);
        // open() returns at once, unlike exec(), so the test body can work on the visible sheet.
        sheet->open();
        settleViews(harness);
    }
    ~RulesFixture() {
        // The sheet is deleted before its parent window and the harness. If it has already gone,
        // the QPointer yields null and the delete does nothing. Settling afterwards handles
        // pending work while the harness still exists.
        delete sheet.data();
        settleViews(harness);
    }
    template <class W>
    W* find(const char* name) const {
        // Dereferences the sheet, so it may be called only while the sheet exists.
        return child<W>(*sheet, QString::fromLatin1(name));
    }
    // Picks the entry of an action picker as a user does.
    void chooseAction(const char* picker, int index) {
        auto* box = find<QComboBox>(picker);
        box->setCurrentIndex(index);
        // Qt sends activated only for a user's choice, not for setCurrentIndex(), so it is emitted
        // by hand.
        emit box->activated(index);
        settleViews(harness);
    }
    // Waits until the sheet is deleted, has stopped saving or is hidden. The null check comes
    // first because the other two dereference the sheet. A refused save ends by the second way,
    // with the sheet still up.
    void awaitSaveEnd() {
        settleUntil(harness,
                    [this] { return sheet.isNull() || !sheet->saving() || !sheet->isVisible(); });
    }
    // Reads from the repository rather than from the sheet or the store, so a check sees what was
    // really saved.
    ProjectRules stored() const { return syncWait(harness.shoot.repository->rules()); }

    // Declared first and therefore destroyed last, after the window and everything the window
    // owns.
    StoreHarness harness{1};
    QWidget window;
    QPointer<FolderRulesView> sheet;
};

TEST(FolderRulesView, ShowsTheRulesInTheInterfaceLanguage) {
    RulesFixture fixture;
    FolderRulesView& sheet = *fixture.sheet;
    EXPECT_EQ(textOf(sheet, QStringLiteral("folder.rules.title")).toStdString(),
              "存放位置与选片规则");
    EXPECT_EQ(textOf(sheet, QStringLiteral("folder.rules.source")).toStdString(), "Shoot");
    // The label shows only the folder's name; the full path is in the tooltip.
    EXPECT_EQ(fixture.find<QLabel>("folder.rules.source")->toolTip().toStdString(),
              fixture.harness.store->rootPath());
    EXPECT_EQ(textOf(sheet, QStringLiteral("folder.rules.save")).toStdString(), "保存");
    EXPECT_EQ(textOf(sheet, QStringLiteral("project.selected.destination")).toStdString(),
              "选择文件夹…");
    EXPECT_EQ(fixture.find<QComboBox>("project.rejected.action")->itemText(3).toStdString(),
              "移到废纸篓");
    EXPECT_EQ(fixture.find<QLineEdit>("project.selected.destination.path")->text().toStdString(),
              fixture.harness.shoot.output.string());
    EXPECT_TRUE(fixture.find<QCheckBox>("folder.recursive")->isChecked()) << "unset shows on";
    EXPECT_FALSE(shownIn(sheet, fixture.find<QWidget>("project.rejected.destination.path")))
        << "mark only needs no destination";
    EXPECT_FALSE(shownIn(sheet, fixture.find<QWidget>("project.validation")));

    // None of these is exactly "en", and each leaves the sheet in Chinese: neither a different
    // case nor a region suffix is accepted.
    for (const char* language : {"EN", "en-US", ""}) {
        fixture.harness.preferences.setValue(UserPreferences::language, Json(language));
        settleViews(fixture.harness);
        EXPECT_EQ(textOf(sheet, QStringLiteral("folder.rules.cancel")).toStdString(), "取消")
            << language;
    }
    fixture.harness.preferences.setValue(UserPreferences::language, Json("en"));
    // The open sheet changes its texts in place; it is not built again for the new language.
    settleViews(fixture.harness);
    EXPECT_EQ(textOf(sheet, QStringLiteral("folder.rules.title")).toStdString(),
              "Storage and culling rules");
    EXPECT_EQ(textOf(sheet, QStringLiteral("folder.rules.cancel")).toStdString(), "Cancel");
    EXPECT_EQ(fixture.find<QLineEdit>("project.selected.destination.path")
                  ->placeholderText()
                  .toStdString(),
              "Absolute path");
    EXPECT_EQ(fixture.find<QComboBox>("project.rejected.action")->itemText(3).toStdString(),
              "Move to Trash");
}

TEST(FolderRulesView, ARefusedSaveShowsTheStoresMessageInRedAndStaysEditable) {
    RulesFixture fixture;
    // Kept to show later that the refused save wrote nothing.
    const std::int64_t revision = fixture.stored().revision;
    fixture.chooseAction("project.rejected.action", 1); // copy, no destination ever typed
    ASSERT_TRUE(
        shownIn(*fixture.sheet, fixture.find<QWidget>("project.rejected.destination.path")));
    // A destination never typed is unset, which differs from an emptied one. The two are refused
    // with different messages, as the second half of this test shows.
    EXPECT_FALSE(fixture.sheet->rules().rejectedDestination.has_value());

    fixture.sheet->save();
    // Checked before any events are settled, so the save is still running and the locked state of
    // the sheet can be seen.
    EXPECT_TRUE(fixture.sheet->saving());
    EXPECT_FALSE(fixture.find<QWidget>("folder.rules.form")->isEnabled());
    EXPECT_FALSE(fixture.find<QPushButton>("folder.rules.cancel")->isEnabled());
    QTest::keyClick(fixture.sheet, Qt::Key_Escape);
    EXPECT_TRUE(fixture.sheet->isVisible()) << "no cancel while a save runs";
    fixture.awaitSaveEnd();

    ASSERT_FALSE(fixture.sheet.isNull());
    EXPECT_TRUE(fixture.sheet->isVisible());
    auto* message = fixture.find<QLabel>("project.validation");
    EXPECT_TRUE(shownIn(*fixture.sheet, message));
    EXPECT_EQ(message->text().toStdString(), "Choose an output folder for rejected photos");
    EXPECT_EQ(message->palette().color(QPalette::WindowText), ShellText::failure());
    EXPECT_TRUE(fixture.find<QWidget>("folder.rules.form")->isEnabled());
    EXPECT_TRUE(fixture.find<QPushButton>("folder.rules.save")->isEnabled());
    EXPECT_EQ(fixture.stored().revision, revision);

    // Typed and emptied again: an empty text, refused as no absolute path.
    auto* field = fixture.find<QLineEdit>("project.rejected.destination.path");
    field->setFocus();
    QTest::keyClicks(field, "x");
    QTest::keyClick(field, Qt::Key_Backspace);
    // Typing "x" and deleting it leaves an empty text that now counts as entered, so the value is
    // "" and no longer unset.
    EXPECT_EQ(fixture.sheet->rules().rejectedDestination, std::optional<std::string>(""));
    QTest::keyClick(field, Qt::Key_Return); // the default button saves
    EXPECT_TRUE(fixture.sheet->saving());
    fixture.awaitSaveEnd();
    EXPECT_EQ(fixture.find<QLabel>("project.validation")->text().toStdString(),
              "Output must be an absolute folder path");
}

TEST(FolderRulesView, AValidSaveStoresTheNextRevisionAndCloses) {
    RulesFixture fixture;
    const ProjectRules before = fixture.stored();
    // Guards the later check that the toggle stays unset, which would prove nothing if a value
    // were already stored.
    ASSERT_FALSE(before.includeSubfolders.has_value());
    const fs::path rejects = fixture.harness.shoot.disk.path() / "Out" / "Rejected";
    fs::create_directories(rejects);

    fixture.chooseAction("project.rejected.action", 2); // move
    auto* field = fixture.find<QLineEdit>("project.rejected.destination.path");
    QTest::keyClicks(field, QString::fromStdString(rejects.string()));
    // Hidden again by another action, the text stays and is saved.
    fixture.chooseAction("project.rejected.action", 3); // trash
    EXPECT_FALSE(shownIn(*fixture.sheet, field));
    QTest::mouseClick(fixture.find<QPushButton>("folder.rules.save"), Qt::LeftButton);
    fixture.awaitSaveEnd();
    settleViews(fixture.harness);

    // Closing may hide the sheet or delete it; either counts.
    EXPECT_TRUE(fixture.sheet.isNull() || !fixture.sheet->isVisible());
    const ProjectRules after = fixture.stored();
    // The several edits made in the sheet are stored as one save, so the revision moves by exactly
    // one.
    EXPECT_EQ(after.revision, before.revision + 1);
    EXPECT_EQ(after.rejectedAction, RejectedAction::trash);
    EXPECT_EQ(after.rejectedDestination, std::optional<std::string>(rejects.string()));
    EXPECT_FALSE(after.includeSubfolders.has_value()) << "an untouched toggle stays unset";
    // The store's own copy of the rules has followed the save without the test asking for a
    // reload.
    EXPECT_EQ(fixture.harness.store->rules->revision, after.revision);
}

TEST(FolderRulesView, AHomeFolderTypedAsTildeIsTheHomeFolder) {
    struct Case {
        const char* path;
        const char* home;
        const char* expected;
    };
    // Only a tilde at the very start, alone or followed by a slash, is replaced. The join never
    // doubles or leaves a stray slash: "~" in "/home/ana/" gives "/home/ana", and "~/Picks" in "/"
    // gives "/Picks" rather than "//Picks". A slash the user typed is kept, so "~/" gives
    // "/home/ana/". "~ana/Picks" is left as typed.
    const Case cases[] = {
        {"~/Picks", "/home/ana", "/home/ana/Picks"},
        {"~", "/home/ana/", "/home/ana"},
        {"~/", "/home/ana", "/home/ana/"},
        {"~/Picks", "/", "/Picks"},
        {"~ana/Picks", "/home/ana", "~ana/Picks"},
        {"/data/~/Picks", "/home/ana", "/data/~/Picks"},
        {"Picks/~", "/home/ana", "Picks/~"},
        {"~/Picks", "", "~/Picks"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FolderRulesView::expandedHome(c.path, c.home), c.expected)
            << c.path << " in " << c.home;
    }

    // The output bar shows "~/Pictures/Zorvik/…"; the same text typed into
    // the sheet was refused as "Output must be an absolute folder path".
    RulesFixture fixture;
    const fs::path home = QDir::homePath().toStdString();
    // Must hold before the next line creates a folder there, or the test would write into the home
    // of whoever runs it.
    ASSERT_EQ(home, fixture.harness.shoot.home.home()) << "the project's private home";
    fs::create_directories(home / "Zorvik Picks");
    auto* field = fixture.find<QLineEdit>("project.selected.destination.path");
    // The field already holds the project's output path; selecting it makes the typing replace
    // that text instead of adding to it.
    field->selectAll();
    QTest::keyClicks(field, "~/Zorvik Picks");
    QTest::mouseClick(fixture.find<QPushButton>("folder.rules.save"), Qt::LeftButton);
    fixture.awaitSaveEnd();
    settleViews(fixture.harness);
    // The message after the assertion is evaluated only on failure, when both the sheet and its
    // error are known to exist.
    ASSERT_FALSE(fixture.sheet && fixture.sheet->error()) << *fixture.sheet->error();
    // The expanded absolute path is stored, not the text with the tilde.
    EXPECT_EQ(fixture.stored().selectedDestination, (home / "Zorvik Picks").string());
}

TEST(FolderRulesView, EscapeCancelsAndTheToggleStoresAnExplicitValueOnlyWhenClicked) {
    {
        RulesFixture fixture;
        const std::int64_t revision = fixture.stored().revision;
        // The unset toggle is shown as on, so the first click turns it off and makes the value an
        // explicit false.
        QTest::mouseClick(fixture.find<QCheckBox>("folder.recursive"), Qt::LeftButton);
        EXPECT_EQ(fixture.sheet->rules().includeSubfolders, std::optional<bool>(false));
        QTest::keyClick(fixture.sheet, Qt::Key_Escape);
        settleViews(fixture.harness);
        EXPECT_EQ(fixture.sheet->result(), QDialog::Rejected);
        EXPECT_FALSE(fixture.sheet->isVisible());
        EXPECT_EQ(fixture.stored().revision, revision) << "nothing was sent";
    }
    // A second fixture with a project of its own, so the cancelled edit above has no part in the
    // result.
    RulesFixture fixture;
    auto* toggle = fixture.find<QCheckBox>("folder.recursive");
    QTest::mouseClick(toggle, Qt::LeftButton);
    // Two clicks bring the box back to how it looked, yet the stored value is now an explicit true
    // instead of unset.
    QTest::mouseClick(toggle, Qt::LeftButton);
    fixture.sheet->save();
    fixture.awaitSaveEnd();
    EXPECT_EQ(fixture.stored().includeSubfolders, std::optional<bool>(true));
}

TEST(FolderRulesView, ChooseFolderFillsThePathFromTheRealChooser) {
    RulesFixture fixture;
    const fs::path picked = fixture.harness.shoot.disk.path() / "Picked";
    fs::create_directories(picked);
    auto* field = fixture.find<QLineEdit>("project.selected.destination.path");
    const QString before = field->text();

    bool mayCreate = false;
    whenChooserOpens([&](QFileDialog& dialog) {
        // Without the ReadOnly option the chooser lets the user create a folder on the spot.
        mayCreate = !dialog.testOption(QFileDialog::ReadOnly);
        dialog.reject();
    });
    // Blocks until the callback has closed the chooser, so `mayCreate` is already set when it is
    // checked, and the locals captured by reference are still alive.
    fixture.find<QPushButton>("project.selected.destination")->click();
    EXPECT_TRUE(mayCreate);
    EXPECT_EQ(field->text(), before) << "a cancelled chooser changes nothing";

    whenChooserOpens([&](QFileDialog& dialog) {
        dialog.selectFile(QString::fromStdString(picked.string()));
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog&>(dialog).accept();
    });
    fixture.find<QPushButton>("project.selected.destination")->click();
    // Canonical paths are compared because the chooser may return the same folder spelled
    // differently, for instance through a symbolic link.
    EXPECT_EQ(QDir(field->text()).canonicalPath().toStdString(), fs::canonical(picked).string());
    // The pick must reach the rules that would be saved, not just the text on screen.
    EXPECT_EQ(QDir(QString::fromStdString(fixture.sheet->rules().selectedDestination))
                  .canonicalPath()
                  .toStdString(),
              fs::canonical(picked).string());

    // A path typed from home starts the chooser in its nearest existing
    // folder under home, not in the project's folder.
    const fs::path home = QDir::homePath().toStdString();
    ASSERT_EQ(home, fixture.harness.shoot.home.home());
    fs::create_directories(home / "Zorvik Picks");
    // "Not yet" does not exist, so the chooser is expected one level up, in "Zorvik Picks".
    field->setText(QStringLiteral("~/Zorvik Picks/Not yet"));
    QString openedIn;
    whenChooserOpens([&](QFileDialog& dialog) {
        // Read while the chooser is still open, then rejected, since only its starting folder
        // matters here.
        openedIn = dialog.directory().path();
        dialog.reject();
    });
    fixture.find<QPushButton>("project.selected.destination")->click();
    EXPECT_EQ(QDir(openedIn).canonicalPath().toStdString(),
              fs::canonical(home / "Zorvik Picks").string());
}

} // namespace folder_rules_view_test
} // namespace zorvik::app
