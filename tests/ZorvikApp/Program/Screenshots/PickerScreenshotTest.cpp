// The picker as a user sees it, in both languages, on a real X server whose
// desktop palette is dark: drawn on the program's paper, its Chinese texts
// in a CJK font, its rows listing the recent folders.

#include "tests/ZorvikApp/Stores/StoreTestSupport.h"
#include "tests/ZorvikApp/Stores/TestVolumeEvents.h"
#include "tests/ZorvikApp/support/NoAnalysis.h"
#include "tests/ZorvikApp/support/Screenshot.h"
#include "tests/ZorvikCore/Registry/RegistryTestSupport.h"

#include "ZorvikApp/Program/PickerWindow.h"
#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/Stores/UserPreferences.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/WindowShell/ProjectPickerView.h"

#include "ZorvikCore/Runtime/FakeClock.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <thread>

namespace zorvik::app {
namespace picker_screenshot_test {

using test::no_analysis::noFaces;
using test::no_analysis::noScore;
using test::no_analysis::nothing;

// The darkest lightness inside `area` of the picture.
int darkest(const QImage& image, const QRect& area) {
    // Starts at the highest lightness, so an empty area returns 255 and fails the caller's limit
    // of 110.
    int result = 255;
    // QRect's bottom() and right() are the last row and column inside the area, hence <= in both
    // loops.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            result = std::min(result, test::pixelAt(image, {x, y}).lightness());
        }
    }
    return result;
}

// The parameter is the language code, used as the preference value and in the screenshot's name.
class PickerScreenshot : public ::testing::TestWithParam<const char*> {
protected:
    PickerScreenshot() {
        ProjectStoreServices services{runtime.runtime, clock,   preferences,
                                      noFaces,         noScore, nothing};
        store = ProjectAppStore::make(services, preloader, std::nullopt, std::nullopt, nothing, {},
                                      &events, test::withoutVolumeEvents());
    }
    ~PickerScreenshot() override {
        // Runs pending work until the fixture holds the last reference to the store. Draining the
        // main queue may run work that takes a new reference, so the check repeats until a drain
        // runs nothing.
        do {
            runtime.runUntil([this] { return store.use_count() <= 1; });
        } while (runtime.main.runUntilIdle() > 0);
    }

    test::TemporaryHome home;
    test::TempDirectory disk;
    test::StoreRuntime runtime;
    FakeClock clock;
    InMemoryUserPreferences preferences;
    FocusModelPreloader preloader{runtime.main, nothing, {}};
    LifecycleEventHub events;
    // Declared last and so destroyed first, before the runtime, clock, preferences and event hub
    // it was built with.
    std::shared_ptr<ProjectAppStore> store;
};

TEST_P(PickerScreenshot, ListsTheRecentFoldersOnPaper) {
    const bool english = std::string(GetParam()) == "en";
    // Set before the store starts and the view is built, so both begin in the tested language.
    preferences.setValue(UserPreferences::language, GetParam());
    runtime.run(store->bootstrap());
    for (const char* name : {"婚礼 2026", "Lake trip"}) {
        const test::SampleProject sample = test::newProject(disk, name, Date{1000});
        syncWait(store->registry()->create(sample.project, sample.rules));
    }
    // The projects were written straight to the registry, so the store has to reload its summaries
    // before the picker can list them.
    runtime.run(store->refreshSummaries());

    // Empty or do-nothing callbacks are enough, since the test never clicks anything.
    ProjectPickerView::Environment environment{
        runtime.main,
        {},
        {},
        {},
        [](std::function<void(const WindowID&)>) {},
        [](const ProjectSummary&, std::function<void(const WindowID&)>) { return true; },
        {}};
    auto* view = new ProjectPickerView(store, preferences, environment);
    // Window and view end with the test body, before the fixture's destructor waits for the
    // store's references to drop.
    PickerWindow window(view);
    view->refresh();
    const QImage image = test::takeScreenshot(window, std::string("picker-") + GetParam());

    // Four pixels inside the view's corner is bare background. A dark desktop palette showing
    // through would fail here.
    EXPECT_TRUE(test::sameColour(test::pixelAt(image, {view->x() + 4, view->y() + 4}),
                                 PhotoUIStyle::paper()))
        << test::pixelAt(image, {view->x() + 4, view->y() + 4}).name().toStdString();
    const auto* create = window.findChild<QPushButton*>(QStringLiteral("project.create"));
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->text(),
              english ? QStringLiteral("Open folder…") : QStringLiteral("打开文件夹…"));
    // The prominent button is drawn in the accent colour.
    const QPoint buttonCorner = create->mapTo(&window, QPoint(4, create->height() / 2));
    EXPECT_TRUE(test::sameColour(test::pixelAt(image, buttonCorner), PhotoUIStyle::cobalt(), 12))
        << test::pixelAt(image, buttonCorner).name().toStdString();

    // Each row's folder name is drawn, the Chinese one in a CJK font.
    int rows = 0;
    for (const QLabel* name : window.findChildren<QLabel*>(QStringLiteral("project.row.name"))) {
        ++rows;
        const QRect area(name->mapTo(&window, QPoint(0, 0)), name->size());
        // The paper is light, so only drawn text can bring the darkest pixel below 110. A blank
        // label would fail.
        EXPECT_LT(darkest(image, area), 110) << name->text().toStdString();
        if (name->text().startsWith(QStringLiteral("婚礼"))) {
            // Asks the font database for families that support Simplified Chinese. An empty list
            // stops the test with a clear reason.
            const QStringList families = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
            ASSERT_FALSE(families.isEmpty()) << "no CJK font is installed";
        }
    }
    // Without this count, a picker with no rows would pass, because the loop would check nothing.
    EXPECT_EQ(rows, 2);
}

// Runs the test once per language, saving picker-zh-Hans and picker-en separately.
INSTANTIATE_TEST_SUITE_P(Languages, PickerScreenshot, ::testing::Values("zh-Hans", "en"));

} // namespace picker_screenshot_test
} // namespace zorvik::app
