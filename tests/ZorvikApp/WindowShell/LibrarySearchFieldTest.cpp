/*
 * Drives one window's library search from both of its fields, the grid's and the detail view's,
 * through real mouse clicks and key presses. Both fields edit the search text held in the tab's
 * snapshot, so a change made in one is read back from the tab and from the other. Focus is handed
 * over through the window's `searchRequested` flag: it is raised, and the grid field lowers it on
 * taking the focus. Changes reach the widgets only after `settleViews`, so the tests settle before
 * most checks, and they call `placeFields` after changing the mode.
 */
#include "tests/ZorvikApp/WindowShell/WindowShellTestSupport.h"

#include "ZorvikApp/WindowShell/LibrarySearchField.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace zorvik::app {
namespace library_search_field_test {

using namespace zorvik::test;

// A window holding the toolbar's field (grid mode), the top bar's field
// (detail mode) and another text box to hold the focus elsewhere; the test
// shows the field the tab's mode calls for, as the content frame does.
struct SearchFixture : WindowHarness {
    // The view is shown and made active before a test starts, because `hasFocus()` holds only in
    // the active window. The fields are placed before the first show, so that only the one
    // belonging to the tab's mode appears.
    SearchFixture() {
        auto* column = new QVBoxLayout(&view);
        other = new QLineEdit(&view);
        other->setObjectName(QStringLiteral("elsewhere"));
        column->addWidget(other);
        gridField = new LibrarySearchField(window, window->activeTabStore(), harness.preferences,
                                           harness.runtime.main,
                                           LibrarySearchField::Placement::toolbar, &view);
        column->addWidget(gridField);
        detailField = new LibrarySearchField(window, window->activeTabStore(), harness.preferences,
                                             harness.runtime.main,
                                             LibrarySearchField::Placement::topBar, &view);
        column->addWidget(detailField);
        view.resize(400, 120);
        placeFields();
        view.show();
        QApplication::setActiveWindow(&view);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&view));
        settleViews(harness);
    }
    // The fields go while the stores and the harness in the base class still exist. Deleting a
    // child also takes it out of `view`, so the view's own destructor does not delete it again.
    // Either pointer may be null here.
    ~SearchFixture() {
        delete gridField;
        delete detailField;
        settleViews(harness);
    }
    // Nothing here follows the mode by itself: a test that changes it must call this before it
    // expects the other field to be visible.
    void placeFields() {
        const bool detail = tab().snapshot().mode == BrowserMode::detail;
        gridField->setVisible(!detail);
        detailField->setVisible(detail);
        settleViews(harness);
    }

    QWidget view;
    QLineEdit* other = nullptr;
    LibrarySearchField* gridField = nullptr;
    LibrarySearchField* detailField = nullptr;
};

TEST(LibrarySearchField, ShowsThePlaceholderAndKeyHintUntilTextIsTyped) {
    SearchFixture fixture;
    LibrarySearchField& field = *fixture.gridField;
    EXPECT_EQ(field.textBox()->placeholderText().toStdString(), "搜索文件名 / 文件夹");
    auto* hint = child<QLabel>(field, QStringLiteral("search.hint"));
    EXPECT_EQ(hint->text().toStdString(), "Ctrl+F");
    EXPECT_TRUE(shownIn(fixture.view, hint));
    EXPECT_FALSE(shownIn(fixture.view, child<QWidget>(field, QStringLiteral("search.clear"))));

    QTest::mouseClick(field.textBox(), Qt::LeftButton);
    // The blanks at both ends would reveal any trimming between the text box and the tab.
    QTest::keyClicks(field.textBox(), " IMG_0002 ");
    settleViews(fixture.harness);
    EXPECT_EQ(fixture.tab().snapshot().searchText, " IMG_0002 ") << "spaces are kept";
    EXPECT_FALSE(shownIn(fixture.view, hint));
    EXPECT_TRUE(shownIn(fixture.view, child<QWidget>(field, QStringLiteral("search.clear"))));
    EXPECT_EQ(fixture.detailField->textBox()->text().toStdString(), " IMG_0002 ")
        << "both fields edit the one search text";

    // The language is changed on a living field, which must replace its placeholder without being
    // rebuilt.
    fixture.harness.preferences.setValue(UserPreferences::language, Json("en"));
    settleViews(fixture.harness);
    EXPECT_EQ(field.textBox()->placeholderText().toStdString(), "Search files or folders");
}

TEST(LibrarySearchField, FocusMarksTheTabAsEditingUntilItLeavesOrTheFieldGoes) {
    SearchFixture fixture;
    QTest::mouseClick(fixture.gridField->textBox(), Qt::LeftButton);
    EXPECT_TRUE(fixture.gridField->textBox()->hasFocus());
    EXPECT_TRUE(fixture.tab().editingText.value());
    // Clicking the other box takes the focus from the field, and that loss of focus is what must
    // lower `editingText`.
    QTest::mouseClick(fixture.other, Qt::LeftButton);
    EXPECT_FALSE(fixture.tab().editingText.value());

    fixture.gridField->textBox()->setFocus();
    // The flag has to be up before the deletion, or the last check would pass without testing
    // anything.
    ASSERT_TRUE(fixture.tab().editingText.value());
    delete fixture.gridField;
    // The fixture's destructor deletes this pointer too, so it must be null once the field is
    // gone.
    fixture.gridField = nullptr;
    EXPECT_FALSE(fixture.tab().editingText.value()) << "a removed field edits nothing";
}

TEST(LibrarySearchField, TypingInTheDetailFieldGoesToTheGridWhoseFieldTakesTheFocus) {
    SearchFixture fixture;
    fixture.adjust([](TabSnapshot& snapshot) { snapshot.mode = BrowserMode::detail; });
    fixture.placeFields();
    // A raised request is not taken by the detail view's field.
    fixture.window->searchRequested = true;
    settleViews(fixture.harness);
    EXPECT_TRUE(fixture.window->searchRequested.value());
    // Lowered by hand, so that finding it raised after the typing can only be due to the typing.
    fixture.window->searchRequested = false;

    QTest::mouseClick(fixture.detailField->textBox(), Qt::LeftButton);
    QTest::keyClicks(fixture.detailField->textBox(), "I");
    settleViews(fixture.harness);
    EXPECT_EQ(fixture.tab().snapshot().searchText, "I");
    EXPECT_EQ(fixture.tab().snapshot().mode, BrowserMode::grid);
    // The grid field is still hidden at this point, since `placeFields` has not run for the new
    // mode, so the request stays up.
    EXPECT_TRUE(fixture.window->searchRequested.value());

    // Showing the grid field lets it take the waiting request. The "I" typed in the detail field
    // is already in it, so typing can go on where it stopped.
    fixture.placeFields();
    EXPECT_TRUE(fixture.gridField->textBox()->hasFocus());
    EXPECT_FALSE(fixture.window->searchRequested.value()) << "the request is lowered once taken";
    EXPECT_TRUE(fixture.tab().editingText.value());
    EXPECT_EQ(fixture.gridField->textBox()->text().toStdString(), "I");
}

TEST(LibrarySearchField, FocusSearchFocusesTheGridFieldAndTheClearButtonKeepsTheFocus) {
    SearchFixture fixture;
    fixture.adjust([](TabSnapshot& snapshot) { snapshot.searchText = "IMG_0003"; });
    // The focus starts outside the field, so that having it afterwards proves `focusSearch` moved
    // it.
    QTest::mouseClick(fixture.other, Qt::LeftButton);
    ASSERT_TRUE(fixture.other->hasFocus());

    fixture.window->focusSearch();
    settleViews(fixture.harness);
    EXPECT_TRUE(fixture.gridField->textBox()->hasFocus());
    EXPECT_FALSE(fixture.window->searchRequested.value());

    // Cleared from elsewhere: the text empties, the focus stays put.
    QTest::mouseClick(fixture.other, Qt::LeftButton);
    auto* clear = child<QToolButton>(*fixture.gridField, QStringLiteral("search.clear"));
    // The button is on show because the search text is not empty; a click on a hidden button would
    // test nothing.
    ASSERT_TRUE(shownIn(fixture.view, clear));
    QTest::mouseClick(clear, Qt::LeftButton);
    settleViews(fixture.harness);
    EXPECT_EQ(fixture.tab().snapshot().searchText, "");
    EXPECT_TRUE(fixture.gridField->textBox()->text().isEmpty());
    EXPECT_TRUE(fixture.other->hasFocus());
    // With "IMG_0003" gone from the search, all three photos of the harness are listed again.
    EXPECT_EQ(fixture.tab().presentation->visiblePhotos.size(), 3U)
        << "the text condition is lifted";
}

} // namespace library_search_field_test
} // namespace zorvik::app
