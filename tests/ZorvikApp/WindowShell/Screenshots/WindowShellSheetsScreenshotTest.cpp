// The shared sheets and the tab overview on a real X server whose desktop
// palette was made dark first: each is drawn on the program's paper in
// both languages.

#include "tests/ZorvikApp/PhotoCanvas/ThumbnailTestEnvironment.h"
#include "tests/ZorvikApp/WindowShell/WindowShellTestSupport.h"
#include "tests/ZorvikApp/support/Screenshot.h"

#include "ZorvikApp/ViewKit/PhotoImage.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/WindowShell/FileTasksSheet.h"
#include "ZorvikApp/WindowShell/FolderRulesView.h"
#include "ZorvikApp/WindowShell/ProjectTabBar.h"
#include "ZorvikApp/WindowShell/TabOverviewView.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace zorvik::app {
namespace window_shell_sheets_screenshot_test {

using namespace zorvik::test;

struct Language {
    const char* preference;
    const char* suffix;
};
constexpr Language languages[] = {{"zh-Hans", "zh"}, {"en", "en"}};

// The pixel at the right end of a title label: the label spans its sheet's
// width, so this is the ground behind the title, not a glyph.
QColor behindTitle(const QImage& image, const QWidget& sheet, const char* title) {
    const auto* label = sheet.findChild<QLabel*>(QString::fromLatin1(title));
    EXPECT_NE(label, nullptr) << title;
    if (label == nullptr) {
        return {};
    }
    const QRect area(label->mapTo(&sheet, QPoint(0, 0)), label->size());
    return pixelAt(image, QPoint(area.right() - 2, area.center().y()));
}

TEST(WindowShellSheetsScreenshot, TheTaskSheetIsDrawnOnPaperInBothLanguages) {
    StoreHarness harness(2);
    harness.run(harness.store->load());
    harness.run(harness.store->decide(PhotoDecision::selected, harness.shoot.group(1)));
    harness.runUntil([&] { return harness.store->fileOperations->pending() == 0; });
    for (const Language& language : languages) {
        SCOPED_TRACE(language.preference);
        harness.preferences.setValue(UserPreferences::language, Json(language.preference));
        FileTasksSheet sheet(harness.store, harness.preferences, harness.runtime.main, nullptr);
        settleViews(harness);
        const QImage image = takeScreenshot(sheet, std::string("file-tasks-") + language.suffix);
        const QColor ground = behindTitle(image, sheet, "file.operations.title");
        EXPECT_TRUE(sameColour(ground, PhotoUIStyle::paper())) << ground.name().toStdString();
    }
}

TEST(WindowShellSheetsScreenshot, TheRulesSheetIsDrawnOnPaperInBothLanguages) {
    StoreHarness harness(1);
    for (const Language& language : languages) {
        SCOPED_TRACE(language.preference);
        harness.preferences.setValue(UserPreferences::language, Json(language.preference));
        FolderRulesView sheet(harness.store, harness.preferences, harness.runtime.main, nullptr);
        settleViews(harness);
        const QImage image = takeScreenshot(sheet, std::string("folder-rules-") + language.suffix);
        const QColor ground = behindTitle(image, sheet, "folder.rules.title");
        EXPECT_TRUE(sameColour(ground, PhotoUIStyle::paper())) << ground.name().toStdString();
    }
}

TEST(WindowShellSheetsScreenshot, TheTabOverviewIsDrawnOnPaperInBothLanguages) {
    WindowHarness window(3);
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG"}) {
        const std::size_t before = window.window->tabs->size();
        (void)window.window->newTab(photoNamed(*window.harness.store, name));
        settleUntil(window.harness, [&] { return window.window->tabs->size() == before + 1; });
    }
    // The previews load through the real thumbnail service, as the
    // program's do.
    ThumbnailEnvironment thumbnails(window.harness.runtime.main);
    for (const Language& language : languages) {
        SCOPED_TRACE(language.preference);
        window.harness.preferences.setValue(UserPreferences::language, Json(language.preference));
        TabOverviewView overview(window.window, window.harness.preferences,
                                 PhotoImage::Services{window.harness.runtime.main,
                                                      thumbnails.service, thumbnails.ledger},
                                 nullptr);
        overview.show();
        // The two tabs on a photo show its preview.
        std::vector<PhotoImage*> shown;
        settleUntil(window.harness, [&] {
            shown.clear();
            // PhotoImage has no meta-object of its own: findChildren<PhotoImage*>
            // would cast every widget.
            for (QWidget* candidate : overview.findChildren<QWidget*>()) {
                auto* preview = dynamic_cast<PhotoImage*>(candidate);
                if (preview != nullptr && preview->isVisible() && preview->shownBitmap()) {
                    shown.push_back(preview);
                }
            }
            return shown.size() >= 2;
        });
        const QImage image =
            takeScreenshot(overview, std::string("tab-overview-") + language.suffix);
        // The margin above the search field.
        const QColor ground = pixelAt(image, QPoint(TabOverviewView::width / 2, 4));
        EXPECT_TRUE(sameColour(ground, PhotoUIStyle::paper())) << ground.name().toStdString();
        // The previews are drawn inside the overview, with the photos' detail
        // rather than flat placeholders.
        for (const PhotoImage* preview : shown) {
            const QRect area(preview->mapTo(&overview, QPoint(0, 0)), preview->size());
            ASSERT_TRUE(overview.rect().contains(area));
            int lightest = 0, darkest = 255;
            for (int y = area.top() + area.height() / 4; y < area.bottom() - area.height() / 4;
                 ++y) {
                for (int x = area.left() + area.width() / 4; x < area.right() - area.width() / 4;
                     ++x) {
                    const int value = pixelAt(image, {x, y}).lightness();
                    lightest = std::max(lightest, value);
                    darkest = std::min(darkest, value);
                }
            }
            EXPECT_GT(lightest - darkest, 40) << "a preview shows no photo";
        }
    }
}

} // namespace window_shell_sheets_screenshot_test
} // namespace zorvik::app
