// Every text of the program's screens shown whole, in both languages, at the
// windows' default and minimum sizes: the picker, a project window over a
// real project with its grid, then a photo opened in the detail screen (with
// the review card and the decision dock), the tab overview, the rules sheet
// and the file task sheet. Texts the views shorten on purpose are
// listed below with the reason; any other cut text fails with where it is.

#include "tests/ZorvikApp/PhotoCanvas/ViewTestLoop.h"
#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/ZorvikApp/Stores/StoreTestSupport.h"
#include "tests/ZorvikApp/Stores/TestVolumeEvents.h"
#include "tests/ZorvikApp/WindowShell/ProjectWindowFixture.h"
#include "tests/ZorvikApp/support/NoAnalysis.h"
#include "tests/ZorvikApp/support/TextFit.h"
#include "tests/ZorvikCore/Registry/RegistryTestSupport.h"

#include "ZorvikApp/Browser/PhotoDetailView.h"
#include "ZorvikApp/Library/PhotoGridTile.h"
#include "ZorvikApp/Library/PhotoGridView.h"
#include "ZorvikApp/Program/PickerWindow.h"
#include "ZorvikApp/ReviewPanels/HistogramPanel.h"
#include "ZorvikApp/ReviewPanels/PhotoInspector.h"
#include "ZorvikApp/ReviewPanels/PhotoQualityReadouts.h"
#include "ZorvikApp/ReviewPanels/ReviewPhotoCard.h"
#include "ZorvikApp/Shell/ProjectWindow.h"
#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/WindowShell/FileOperationStatusView.h"
#include "ZorvikApp/WindowShell/FileTasksSheet.h"
#include "ZorvikApp/WindowShell/ProjectPickerView.h"
#include "ZorvikApp/WindowShell/ProjectWindowRoot.h"

#include "ZorvikCore/Runtime/FakeClock.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <QApplication>
#include <QDialog>

#include <gtest/gtest.h>

#include <string>

namespace zorvik::app {
namespace texts_shown_whole_test {

using test::no_analysis::noFaces;
using test::no_analysis::noScore;
using test::no_analysis::nothing;

// Shortened in their middle on purpose, to the width they are given: the
// output folder's path, a recent folder's path in the picker, the detail
// header's file name, the output bar's job status.
bool meantToShorten(const test::CutText& cut) {
    for (const char* name :
         {"folder.destination.path", "project.row.path", "photo.filename", "output.status"}) {
        if (cut.where.ends_with(name)) {
            return true;
        }
    }
    return false;
}

// The cut texts of `root` as one report, headed by `screen`; a screen
// showing fewer than `least` texts was not on screen as the test meant.
std::string report(const QWidget& root, const std::string& screen, std::size_t least) {
    std::size_t checked = 0;
    std::vector<test::CutText> cuts = test::cutTexts(root, &checked);
    std::erase_if(cuts, meantToShorten);
    std::string lines = checked < least
                            ? screen + ": only " + std::to_string(checked) + " texts on screen\n"
                            : std::string();
    return cuts.empty() ? lines : lines + screen + ":\n" + test::describe(cuts);
}

template <class View>
View* shown(const QWidget& root, const char* name) {
    for (QWidget* candidate : root.findChildren<QWidget*>(QString::fromLatin1(name))) {
        auto* view = dynamic_cast<View*>(candidate);
        if (view != nullptr && view->isVisible()) {
            return view;
        }
    }
    return nullptr;
}

class TextsShownWhole : public ::testing::TestWithParam<const char*> {};

TEST_P(TextsShownWhole, InThePicker) {
    test::TemporaryHome home;
    test::TempDirectory disk;
    test::StoreRuntime runtime;
    FakeClock clock;
    InMemoryUserPreferences preferences;
    FocusModelPreloader preloader{runtime.main, nothing, {}};
    LifecycleEventHub events;
    preferences.setValue(UserPreferences::language, GetParam());
    std::shared_ptr<ProjectAppStore> store = ProjectAppStore::make(
        {runtime.runtime, clock, preferences, noFaces, noScore, nothing}, preloader, std::nullopt,
        std::nullopt, nothing, {}, &events, test::withoutVolumeEvents());
    runtime.run(store->bootstrap());
    for (const char* name :
         {"婚礼_wedding party · 第二天的仪式", "Lake trip with the whole family"}) {
        const test::SampleProject sample = test::newProject(disk, name, Date{1000});
        syncWait(store->registry()->create(sample.project, sample.rules));
    }
    runtime.run(store->refreshSummaries());
    std::string cuts;
    {
        ProjectPickerView::Environment environment{
            runtime.main,
            {},
            {},
            {},
            [](std::function<void(const WindowID&)>) {},
            [](const ProjectSummary&, std::function<void(const WindowID&)>) { return true; },
            {}};
        auto* view = new ProjectPickerView(store, preferences, environment);
        PickerWindow window(view);
        view->refresh();
        window.show();
        for (const QSize size : {QSize(PickerWindow::defaultWidth, PickerWindow::defaultHeight),
                                 window.minimumSizeHint().expandedTo(window.minimumSize())}) {
            window.resize(size);
            runtime.main.runUntilIdle();
            QApplication::processEvents();
            cuts += report(window,
                           "picker " + std::to_string(window.width()) + "x" +
                               std::to_string(window.height()),
                           6);
        }
    }
    do {
        runtime.runUntil([&store] { return store.use_count() <= 1; });
    } while (runtime.main.runUntilIdle() > 0);
    EXPECT_EQ(cuts, "");
}

// The project window over a real project of four photos, its texts
// checked in the language of the run.
class TextsShownWholeInTheWindow : public project_window_fixture::ProjectWindowOverHarness,
                                   public ::testing::WithParamInterface<const char*> {
protected:
    TextsShownWholeInTheWindow() : ProjectWindowOverHarness(4) {}

    void SetUp() override {
        harness.preferences.setValue(UserPreferences::language, GetParam());
        harness.run(harness.store->load());
        makeStores();
        makeWindow();
        window->show();
    }
};

TEST_P(TextsShownWholeInTheWindow, InTheProjectWindowAndItsSheets) {
    std::string cuts;
    // Until the main thread's work and Qt's posted events (relayouts,
    // coalesced repaints) have all run.
    const auto settle = [this] {
        for (int round = 0; round < 20; ++round) {
            const std::size_t ran = harness.runtime.main.runUntilIdle();
            QApplication::sendPostedEvents();
            QApplication::processEvents();
            if (ran == 0 && round >= 2) {
                break;
            }
        }
    };
    const auto atSizes = [&](const std::string& screen, std::size_t least, const auto& ready) {
        for (const bool minimum : {false, true}) {
            window->resize(minimum
                               ? window->minimumSizeHint().expandedTo(window->minimumSize())
                               : QSize(ProjectWindow::defaultWidth, ProjectWindow::defaultHeight));
            ASSERT_TRUE(test::stepUntil(harness.runtime.main, ready)) << screen;
            settle();
            cuts += report(*window,
                           screen + " " + std::to_string(window->width()) + "x" +
                               std::to_string(window->height()),
                           least);
        }
    };
    atSizes("grid", 10, [&] {
        const auto* grid = shown<PhotoGridView>(*window, "library.scroll");
        return grid != nullptr && grid->tiles().size() >= 4;
    });

    // Work in the queue: a paused copy, so the status row shows its
    // longest texts and its buttons, and the task sheet lists an entry.
    harness.run(harness.store->fileQueue().pause());
    harness.run(harness.store->decide(PhotoDecision::selected, harness.shoot.group(1)));
    atSizes("grid with a paused copy", 10,
            [&] { return harness.store->fileOperations.value().pending() == 1; });

    // The tab overview, over the grid.
    store->tabOverviewVisible = true;
    settle();
    for (QWidget* popup : QApplication::topLevelWidgets()) {
        if (popup->isVisible() && popup != window.get()) {
            cuts += report(*popup, "tab overview", 1);
        }
    }
    store->tabOverviewVisible = false;
    settle();

    // The task sheet at its own sizes.
    auto* status = window->findChild<FileOperationStatusView*>();
    ASSERT_NE(status, nullptr);
    status->showTasks();
    settle();
    if (FileTasksSheet* sheet = status->tasksSheet()) {
        for (const QSize size : {sheet->size(), sheet->minimumSize()}) {
            sheet->resize(size);
            settle();
            cuts += report(*sheet,
                           "task sheet " + std::to_string(sheet->width()) + "x" +
                               std::to_string(sheet->height()),
                           5);
        }
        sheet->close();
        settle();
    } else {
        ADD_FAILURE() << "no task sheet";
    }

    // The rules sheet the window offers for a new project.
    store->creatingProject = true;
    settle();
    QDialog* rules = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible()) {
            rules = dialog;
        }
    }
    if (rules != nullptr) {
        for (const QSize size : {rules->size(), rules->minimumSizeHint()}) {
            rules->resize(size.expandedTo(rules->minimumSize()));
            settle();
            cuts += report(*rules,
                           "rules sheet " + std::to_string(rules->width()) + "x" +
                               std::to_string(rules->height()),
                           8);
        }
    } else {
        ADD_FAILURE() << "no rules sheet";
    }
    store->creatingProject = false;
    settle();

    // A photo opened: the detail screen with its card and dock.
    const auto tab = store->activeTabStore();
    tab->select(test::photoNamed(*harness.store, "IMG_0002.JPG"));
    tab->setShowDetail(true);
    atSizes("detail", 20, [&] {
        const auto* detail = shown<PhotoDetailView>(*window, "photo.detail");
        const auto* card =
            detail == nullptr ? nullptr : dynamic_cast<ReviewPhotoCard*>(detail->card());
        return card != nullptr && card->histogram().showsPlot() &&
               card->capture().effectiveCapture().has_value() && detail->dock() != nullptr;
    });

    // The card's details popover.
    auto* card =
        dynamic_cast<ReviewPhotoCard*>(shown<PhotoDetailView>(*window, "photo.detail")->card());
    card->setMore(true);
    settle();
    ASSERT_NE(card->popover(), nullptr);
    ASSERT_TRUE(test::stepUntil(harness.runtime.main, [card] {
        const PhotoInspector* inspector = card->inspector();
        return inspector != nullptr &&
               inspector->histogram().state().heldHistogram.value() != nullptr;
    }));
    settle();
    // Eight: the photo has neither camera model nor ISO, so its capture
    // line is empty (it used to read "ISO 0"), and the file name wraps as
    // a whole text, which (like the paths) the walk does not count.
    cuts += report(*card->popover(), "details popover", 8);
    card->setMore(false);
    settle();
    EXPECT_EQ(cuts, "");
}

INSTANTIATE_TEST_SUITE_P(Languages, TextsShownWhole, ::testing::Values("zh-Hans", "en"));
INSTANTIATE_TEST_SUITE_P(Languages, TextsShownWholeInTheWindow, ::testing::Values("zh-Hans", "en"));

} // namespace texts_shown_whole_test
} // namespace zorvik::app
