// The library toolbar over a real project of twelve photos: counts that
// follow decisions but not the search or the filter, the sort and its
// direction, the slider's range, and the grid-layout menu.

#include "tests/ZorvikApp/WindowShell/FrameFixture.h"

#include "ZorvikApp/WindowShell/ContentView.h"
#include "ZorvikApp/WindowShell/DeskControls.h"
#include "ZorvikApp/WindowShell/LibrarySearchField.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

namespace zorvik::test {
namespace desk_controls_test {

using app::DeskControls;

// Adds two readings taken from the widgets on screen instead of from the tab's snapshot. A test
// can therefore change the tab and then check that the toolbar really followed it.
class ToolbarOverProject : public FrameOverProject {
protected:
    // The order is all, selected, undecided. The expected lists below are compared element by
    // element, so they must keep the same order.
    std::vector<QString> counts() const {
        return {textOf("filter.all"), textOf("filter.selected"), textOf("filter.undecided")};
    }
    // Reads the icon the button shows, which is checked apart from the snapshot's descending flag:
    // "arrow.up" while ascending, "arrow.down" while descending.
    QString arrow() const { return find("browser.descending")->property("symbol").toString(); }
};

TEST_F(ToolbarOverProject, CountsFollowDecisionsButNotTheSearchOrTheFilter) {
    showFrame();
    const std::vector<QString> initial{QStringLiteral("全部  12"), QStringLiteral("已选  0"),
                                       QStringLiteral("待定  12")};
    EXPECT_EQ(counts(), initial);

    // Typed into the toolbar's own search field.
    app::LibrarySearchField* field = nullptr;
    // The field may sit at any depth below the slot, and dynamic_cast tests its C++ type, so the
    // search needs no object name.
    for (QWidget* child : frame->libraryToolbar()->searchSlot()->findChildren<QWidget*>()) {
        if (auto* found = dynamic_cast<app::LibrarySearchField*>(child)) {
            field = found;
        }
    }
    ASSERT_NE(field, nullptr);
    // Keys are typed one by one into the text box, so the text has to reach the snapshot through
    // the field itself.
    QTest::keyClicks(field->textBox(), QStringLiteral("IMG_0001"));
    pump();
    EXPECT_EQ(tab().snapshot().searchText, "IMG_0001");
    // Proves that the search took effect. Without it, the unchanged counts below could simply mean
    // that the search had not run.
    EXPECT_EQ(tab().presentation.value().visiblePhotos.size(), 1U)
        << "the search narrowed the list";
    EXPECT_EQ(counts(), initial);

    // No photo is selected yet, so a count taken from the filtered list would drop to zero here.
    // The labels must still say 12, 0 and 12.
    QTest::mouseClick(find<QPushButton>("filter.selected"), Qt::LeftButton);
    pump();
    EXPECT_EQ(tab().snapshot().filter, BrowserFilter::selected);
    EXPECT_TRUE(find<QPushButton>("filter.selected")->isChecked());
    EXPECT_FALSE(find<QPushButton>("filter.all")->isChecked());
    EXPECT_EQ(counts(), initial);

    // Pressing the current filter again changes nothing, not even its mark.
    QTest::mouseClick(find<QPushButton>("filter.selected"), Qt::LeftButton);
    pump();
    EXPECT_TRUE(find<QPushButton>("filter.selected")->isChecked());

    // Both the search and the filter are lifted first, so the only thing that can move the counts
    // next is the decision.
    adjust([](TabSnapshot& snapshot) {
        snapshot.searchText.clear();
        snapshot.filter = BrowserFilter::all;
    });
    pump();
    // The task is kept so that the wait can poll it. One photo moves from undecided to selected: 0
    // + 1 = 1 and 12 - 1 = 11, while the total stays 12.
    const SharedTask<void> deciding =
        tab().decide(app::PhotoDecision::selected, photo("IMG_0003.JPG"));
    ASSERT_TRUE(deciding);
    waitFor([&] { return deciding.isDone(); });
    EXPECT_EQ(counts(), (std::vector<QString>{QStringLiteral("全部  12"), QStringLiteral("已选  1"),
                                              QStringLiteral("待定  11")}));

    // Only the language changes here, so the labels have to be rewritten with the same numbers
    // without any new decision.
    app.preferences.setValue(app::UserPreferences::language, "en");
    pump();
    EXPECT_EQ(counts(), (std::vector<QString>{QStringLiteral("All  12"), QStringLiteral("Picks  1"),
                                              QStringLiteral("Undecided  11")}));
}

TEST_F(ToolbarOverProject, AProjectWithoutPhotosCountsZeroInBothLanguages) {
    // The fixture's own project has twelve photos, so a second one is added, opened and focused
    // before the frame is first shown.
    const ProjectSummary empty = app.addShoot("Empty", 2, 0);
    app.run(app.store->refreshSummaries());
    const auto opened = app.open(empty.id());
    ASSERT_TRUE(opened);
    focus(*opened, 0);
    showFrame();
    EXPECT_EQ(counts(), (std::vector<QString>{QStringLiteral("全部  0"), QStringLiteral("已选  0"),
                                              QStringLiteral("待定  0")}));
    // The output side words its count differently from the filter button, so its zero is checked
    // separately in each language.
    EXPECT_EQ(textOf("output.picked"), QStringLiteral("已选 0 张"));
    app.preferences.setValue(app::UserPreferences::language, "en");
    pump();
    EXPECT_EQ(counts(), (std::vector<QString>{QStringLiteral("All  0"), QStringLiteral("Picks  0"),
                                              QStringLiteral("Undecided  0")}));
    EXPECT_EQ(textOf("output.picked"), QStringLiteral("0 picked"));
}

TEST_F(ToolbarOverProject, EveryControlFitsUncutFromTheMinimumWidthUpInBothLanguages) {
    struct Case {
        const char* language;
        int width;
        bool compact;
    };
    // 900 is the project window's minimum width; 1440 its default.
    const Case cases[] = {
        {"zh-Hans", 900, true},
        {"en", 900, true},
        {"zh-Hans", 1440, false},
        {"en", 1440, false},
    };
    showFrame();
    // The longest sort option, so the full form needs the most room.
    adjust([](TabSnapshot& snapshot) { snapshot.sort = BrowserSort::previewDetail; });
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " at " + std::to_string(c.width));
        // The language and the width both change before the single pump, so the measurements below
        // see the final layout for the pair.
        app.preferences.setValue(app::UserPreferences::language, c.language);
        frame->resize(c.width, 900);
        pump();
        const app::DeskControls* toolbar = frame->libraryToolbar();
        ASSERT_NE(toolbar, nullptr);
        ASSERT_EQ(toolbar->width(), c.width);
        EXPECT_EQ(toolbar->compact(), c.compact);

        // The controls keep a margin of 24 pixels on both sides. At width 900 the limit is 876.
        // QRect::right() is left + width - 1, so a control that ends flush with the margin reports
        // 875 and passes.
        const int end = toolbar->width() - 24;
        for (const char* name :
             {"folder.open.sidebar", "filter.all", "filter.selected", "filter.undecided",
              "browser.sort", "browser.descending", "thumbnail.size", "grid.layout"}) {
            const QWidget* control = find(name);
            ASSERT_NE(control, nullptr) << name;
            // isVisibleTo asks whether the control would show whenever the toolbar does, so a
            // control hidden to save room fails even though it still exists.
            EXPECT_TRUE(control->isVisibleTo(toolbar)) << name;
            // A control may sit inside a nested container, so its corner is mapped into the
            // toolbar's coordinates before it is compared with the margins.
            const QRect place(control->mapTo(toolbar, QPoint(0, 0)), control->size());
            EXPECT_GE(place.left(), 24) << name;
            EXPECT_LE(place.right(), end) << name;
            if (std::string_view(name).starts_with("filter.")) {
                EXPECT_GE(control->width(), control->sizeHint().width())
                    << name << " cut: " << textOf(name).toStdString();
            }
        }
        // The sort picker shows its whole current option.
        const auto* sort = find<QComboBox>("browser.sort");
        // Measures the current option in the picker's own font and asks for 16 pixels beyond the
        // text.
        EXPECT_GE(sort->width(), sort->fontMetrics().horizontalAdvance(sort->currentText()) + 16);
        EXPECT_FALSE(sort->accessibleName().isEmpty()) << "its label, also when left out";
        // Free width goes to the search field first.
        if (!c.compact) {
            EXPECT_EQ(toolbar->searchSlot()->width(), 300);
        }
        // Holds in both forms: the compact toolbar may shrink the search slot, but not below 95
        // pixels.
        EXPECT_GE(toolbar->searchSlot()->width(), 95);
    }
}

TEST_F(ToolbarOverProject, ClaritySortsDescendingAndFilenameKeepsTheDirection) {
    showFrame();
    auto* sort = find<QComboBox>("browser.sort");
    ASSERT_EQ(sort->count(), 5);
    EXPECT_EQ(sort->itemText(4), QStringLiteral("预览细节（对照）"));
    EXPECT_EQ(arrow(), QStringLiteral("arrow.up"));

    // Clarity turns an ascending list descending. Going back to filename must then leave
    // descending on, so both steps expect true.
    struct Step {
        int option;
        BrowserSort sort;
        bool descending;
    };
    const Step steps[] = {
        {2, BrowserSort::clarity, true},
        {0, BrowserSort::filename, true},
    };
    for (const Step& step : steps) {
        // Emits the signal a user's choice would send. The emission alone does not move the
        // current index, so the index check below shows that the toolbar wrote the new sort back
        // to the picker.
        sort->activated(step.option);
        pump();
        EXPECT_EQ(tab().snapshot().sort, step.sort);
        EXPECT_EQ(tab().snapshot().descending, step.descending);
        EXPECT_EQ(sort->currentIndex(), step.option);
        EXPECT_EQ(arrow(), QStringLiteral("arrow.down"));
    }
    QTest::mouseClick(find("browser.descending"), Qt::LeftButton);
    pump();
    EXPECT_FALSE(tab().snapshot().descending);
    EXPECT_EQ(arrow(), QStringLiteral("arrow.up"));
}

TEST_F(ToolbarOverProject, TheSliderStoresExactlyItsEndsAndEveryValueBetween) {
    showFrame();
    auto* slider = find<QSlider>("thumbnail.size");
    EXPECT_EQ(slider->value(), 200);
    // Keys reach exact positions that a mouse drag could miss: Home goes to the minimum, Right
    // adds one step (100 to 101) and End goes to the maximum.
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Home);
    pump();
    EXPECT_EQ(tab().snapshot().thumbnailSize, 100.0);
    QTest::keyClick(slider, Qt::Key_Right);
    pump();
    EXPECT_EQ(tab().snapshot().thumbnailSize, 101.0);
    QTest::keyClick(slider, Qt::Key_End);
    pump();
    EXPECT_EQ(tab().snapshot().thumbnailSize, 260.0);
}

TEST_F(ToolbarOverProject, TheLayoutMenuGroupsNarrowsAndRegroupsOnlyWhileIdle) {
    showFrame();
    // The same action is checked again after each change below, so the menu has to update this
    // object in place and not replace it.
    QAction* allGroups = menuItem("grid.layout", "grid.group.exit");
    ASSERT_NE(allGroups, nullptr);
    EXPECT_FALSE(allGroups->isVisible());

    menuItem("grid.layout", "grid.flat")->trigger();
    pump();
    EXPECT_EQ(tab().snapshot().groupedLayout, false);
    menuItem("grid.layout", "grid.grouped")->trigger();
    pump();
    EXPECT_EQ(tab().snapshot().groupedLayout, true);

    // Sets the group directly in the snapshot. The exit entry must appear for it, and triggering
    // the entry must clear the key again.
    adjust([](TabSnapshot& snapshot) { snapshot.browsingGroupKey = "IMG_0002"; });
    pump();
    EXPECT_TRUE(allGroups->isVisible());
    allGroups->trigger();
    pump();
    EXPECT_EQ(tab().snapshot().browsingGroupKey, std::nullopt);
    EXPECT_FALSE(allGroups->isVisible());

    QAction* regroup = menuItem("grid.layout", "library.regroup");
    ASSERT_NE(regroup, nullptr);
    EXPECT_TRUE(regroup->isEnabled());
    {
        // The scan starts while the hold is in place, so the scanning state can be observed. It is
        // cancelled before the hold opens, and the wait for busy to clear comes after the hold's
        // scope has ended.
        ProjectDatabaseHold hold(app, project());
        project().scan(false);
        pump();
        EXPECT_TRUE(project().scanning.value());
        EXPECT_FALSE(regroup->isEnabled());
        project().cancelScan();
        hold.open();
    }
    waitFor([this] { return !project().busy.value(); });
    EXPECT_TRUE(regroup->isEnabled());
}

TEST_F(ToolbarOverProject, TheFolderMenuOpensAFolderThroughTheTabAndListsThePicker) {
    int folderRequests = 0;
    // Replaces the tab's handler with a counter, so the click below is counted only if the button
    // goes through the tab.
    tab().newProject = [&] {
        ++folderRequests;
    };
    showFrame();
    auto* folder = find<QToolButton>("folder.open.sidebar");
    EXPECT_EQ(folder->text(), QStringLiteral("打开文件夹"));
    folder->click();
    EXPECT_EQ(folderRequests, 1);

    QAction* picker = menuItem("folder.open.sidebar", "project.picker.open");
    ASSERT_NE(picker, nullptr);
    // The picker entry is counted by the fixture's own pickerRequests, separately from the folder
    // requests counted above.
    picker->trigger();
    EXPECT_EQ(pickerRequests, 1);
}

} // namespace desk_controls_test
} // namespace zorvik::test
