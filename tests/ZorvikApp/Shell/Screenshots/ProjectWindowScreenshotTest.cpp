// A project window as a user sees it, in both languages, on a real X server
// whose desktop palette is dark: the window root over a real project of four
// photographs, drawn on the program's paper with its output bar's count in
// the interface language.

#include "tests/ZorvikApp/ProjectStores/ProjectStoreHarness.h"
#include "tests/ZorvikApp/support/Screenshot.h"

#include "ZorvikApp/ProjectStores/ProjectAppStore.h"
#include "ZorvikApp/ProjectStores/ProjectStore.h"
#include "ZorvikApp/Shell/ProjectWindow.h"
#include "ZorvikApp/Shell/Stores/WindowStore.h"
#include "ZorvikApp/WindowShell/PhotoUIStyle.h"
#include "ZorvikApp/WindowShell/ProjectWindowRoot.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

namespace zorvik::app {
namespace project_window_screenshot_test {

Task<std::optional<FaceClarityResult>> noFaces(AssetReadRequest) {
    co_return std::nullopt;
}
Task<std::optional<double>> noScore(AssetReadRequest) {
    co_return std::nullopt;
}
Task<void> nothing() {
    co_return;
}

class ProjectWindowScreenshot : public ::testing::TestWithParam<const char*> {};

TEST_P(ProjectWindowScreenshot, TheFrameIsDrawnOnPaperInTheChosenLanguage) {
    const bool english = std::string(GetParam()) == "en";
    test::StoreHarness harness(4);
    harness.preferences.setValue(UserPreferences::language, GetParam());
    harness.run(harness.store->load());
    ProjectStoreServices services{
        harness.runtime.runtime, harness.clock, harness.preferences, noFaces, noScore, nothing};
    FocusModelPreloader preloader{harness.runtime.main, nothing, {}};
    auto app = ProjectAppStore::make(services, preloader, std::nullopt, std::nullopt, nothing);
    const WindowID id = WindowID::random();
    auto store = WindowStore::make({harness.runtime.runtime, harness.clock}, id, harness.store,
                                   std::nullopt, true);
    {
        ProjectWindow window(id, {harness.runtime.main, [](WindowID) { return nothing(); }, {}});
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        auto* root = new ProjectWindowRoot(
            app, harness.preferences, window,
            {[store](const WindowID&) { return store; }, harness.runtime.main, {}, {}, {}});
        window.setCentralWidget(root);
        window.resize(1200, 760);
        const QImage image =
            test::takeScreenshot(window, std::string("project-window-") + GetParam());

        EXPECT_EQ(window.windowTitle(), QStringLiteral("Shoot"));
        const QPoint corner = root->mapTo(&window, QPoint(4, root->height() - 4));
        EXPECT_TRUE(test::sameColour(test::pixelAt(image, corner), PhotoUIStyle::paper(), 8))
            << test::pixelAt(image, corner).name().toStdString();
        const auto* picked = window.findChild<QLabel*>(QStringLiteral("output.picked"));
        ASSERT_NE(picked, nullptr);
        EXPECT_EQ(picked->text(),
                  english ? QStringLiteral("0 picked") : QStringLiteral("已选 0 张"));
        // The count is drawn, dark on the bar.
        const QRect area(picked->mapTo(&window, QPoint(0, 0)), picked->size());
        int darkest = 255;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                darkest = std::min(darkest, test::pixelAt(image, {x, y}).lightness());
            }
        }
        EXPECT_LT(darkest, 120);
    }
    store->closeBrowsers();
    harness.run(store->flush());
}

INSTANTIATE_TEST_SUITE_P(Languages, ProjectWindowScreenshot, ::testing::Values("zh-Hans", "en"));

} // namespace project_window_screenshot_test
} // namespace zorvik::app
