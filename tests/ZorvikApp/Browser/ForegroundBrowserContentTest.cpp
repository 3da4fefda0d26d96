// The body of the foreground tab over a real project's window and tabs,
// offscreen: its strip, notice and browser by the tab's state, and the
// analysis it keeps loaded. The grid, detail screen and strips are stand-in
// labels here: their own tests show them.

#include "tests/ZorvikApp/Library/LibraryTestSupport.h"
#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"

#include "ZorvikApp/Analysis/PhotoAnalysisState.h"
#include "ZorvikApp/Browser/ForegroundBrowserContent.h"
#include "ZorvikApp/Engine/FaceClarityStore.h"
#include "ZorvikApp/Engine/ModelClarityStore.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"
#include "ZorvikApp/Library/FaceClarityProgressView.h"
#include "ZorvikApp/Library/ModelClarityProgressView.h"
#include "ZorvikApp/Library/SourceIssueText.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"

#include "ZorvikCore/Runtime/CancellationError.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace zorvik::test {
namespace foreground_browser_content_test {

using app::ForegroundBrowserContent;
using app::PhotoAnalysisState;
using app::TabStore;
using app::WindowStore;

// The object name is what the tests compare. The label has no parent, so whoever asked for it must
// take it over.
QLabel* standIn(const char* name) {
    auto* label = new QLabel(QString::fromLatin1(name));
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Gives a missing widget a name of its own, so the tables can expect "(none)" without testing for
// null first.
QString nameOf(const QWidget* widget) {
    return widget ? widget->objectName() : QStringLiteral("(none)");
}

// Keeps the project, window, analysis and body together. Tests change the tab or store, call
// settle and then read the body's widgets and the analysis.
class ContentOverProject : public ::testing::Test {
public:
    // Six photos: the clarity totals below rely on this number.
    ContentOverProject() : harness(6) {}

    // The order matters: the store is loaded before the window opens on it, and the analysis
    // exists before the body is built, because the body's services hand it out.
    void SetUp() override {
        harness.run(harness.store->load());
        window = WindowStore::make({harness.runtime.runtime, harness.clock}, WindowID::random(),
                                   harness.store, std::nullopt, true);
        analysis = std::make_shared<PhotoAnalysisState>(
            harness.runtime.main,
            [this](AssetReadRequest request, Lane lane) {
                return AnalysisSource::analyze(&source, std::move(request), lane);
            },
            app::DisplayResourceLedger::make(64));
        // Opened from the start, so warming does not hold up the tests here.
        source.warm.resume();
        ForegroundBrowserContent::Children children{
            [](const auto&, const auto&) { return standIn("grid"); },
            [this](const auto&, const auto&, const auto& given) {
                EXPECT_EQ(given, analysis) << "the detail screen reads the body's analysis";
                return standIn("detail");
            },
            [](const auto&) { return standIn("model-strip"); },
            [](const auto&) {
                return standIn("face-strip");
            }};
        content = makeContent(children);
    }

    // Builds a body on the window's active tab. Its services return the fixture's analysis each
    // time they are asked, so a rebuilt body shares the same state.
    std::unique_ptr<ForegroundBrowserContent>
    makeContent(const ForegroundBrowserContent::Children& children) {
        app::BrowserServices services{harness.runtime.main, harness.clock, harness.preferences,
                                      [this] { return analysis; },
                                      [](AssetReadRequest) -> Task<void> {
                                          co_return;
                                      }};
        auto made = std::make_unique<ForegroundBrowserContent>(services, children, window,
                                                               window->activeTabStore());
        // Shown even offscreen, since a hidden body lets its analysis go.
        made->resize(800, 600);
        made->show();
        return made;
    }

    void TearDown() override {
        // The body goes first because it works on the window and its tab. The window is then
        // closed, flushed and dropped, and the last drain runs whatever tasks these steps queued.
        content.reset();
        window->closeBrowsers();
        // A failed flush must not stop the rest of the teardown, so its exception ends here.
        try {
            harness.run(window->flush());
        } catch (const std::exception&) {
        }
        window.reset();
        harness.runtime.main.runUntilIdle();
    }

    // The tab the body shows, which is not the window's active tab between newTab and setTab.
    TabStore& tab() { return *content->tab(); }
    // Refreshing comes first: it takes in the new state and may queue work, which the drain then
    // runs.
    void settle() {
        content->refresh();
        harness.runtime.main.runUntilIdle();
    }
    // Despite its name this leaves one consumer: the sidebar, clarity and face overlays are off,
    // but the focus overlay is unset, which counts as on. The analysis is therefore still loaded.
    void detailWithoutConsumers() {
        WindowSessionSnapshot session = window->session();
        session.rightSidebar.visible = false;
        window->setSession(session);
        TabSnapshot snapshot = tab().snapshot();
        snapshot.clarityOverlay = false;
        snapshot.faceOverlay = false;
        snapshot.focusOverlay.reset();
        tab().setSnapshot(snapshot);
        tab().setShowDetail(true);
    }

    // Declared first, so it is destroyed last, after the window, analysis and body that use it.
    StoreHarness harness;
    std::shared_ptr<WindowStore> window;
    AnalysisSource source;
    std::shared_ptr<PhotoAnalysisState> analysis;
    std::unique_ptr<ForegroundBrowserContent> content;
};

TEST_F(ContentOverProject, TheClarityStripFollowsTheSortInForce) {
    struct Case {
        BrowserSort sort;
        const char* strip;
    };
    // Only the two clarity sorts have a strip. Each case follows another in the same body, so a
    // strip left over from the previous sort would show up as a wrong name.
    for (const Case& c :
         {Case{BrowserSort::clarity, "model-strip"}, Case{BrowserSort::faceClarity, "face-strip"},
          Case{BrowserSort::filename, "(none)"}, Case{BrowserSort::captureTime, "(none)"},
          Case{BrowserSort::previewDetail, "(none)"}}) {
        tab().setSort(c.sort);
        settle();
        EXPECT_EQ(nameOf(content->clarityStrip()), QString::fromLatin1(c.strip));
    }
    // Changing the sort swaps the strip but leaves the browser itself on the grid.
    EXPECT_EQ(nameOf(content->browser()), QStringLiteral("grid"));
}

// Model clarity scores that wait on the fake clock until they are
// cancelled, counting both.
struct WaitingScores {
    int started = 0;
    int cancelled = 0;

    // A static coroutine that takes pointers: its parameters are copied into the coroutine frame,
    // so it does not depend on the lambda that called it.
    static Task<std::optional<double>> score(WaitingScores* scores, Clock* clock,
                                             AssetReadRequest) {
        ++scores->started;
        try {
            // The clock moves only when the test advances it, so this ends early in one way: by
            // the cancellation thrown here.
            co_await clock->sleep(std::chrono::hours(1));
        } catch (const CancellationError&) {
            ++scores->cancelled;
            // Passed on after counting, so the caller still sees the task as cancelled and not as
            // scored.
            throw;
        }
        // Reached only after a full hour on the fake clock; a score in the store would show that
        // some wait was not cancelled.
        co_return 0.5;
    }
};

TEST_F(ContentOverProject, SwitchingToFaceClarityCancelsTheModelClarityLoad) {
    // Each scoring task holds the address of this local, so none may still be waiting when the
    // test returns. Equal started and cancelled counts show that.
    WaitingScores waiting;
    harness.modelAnalysis = [this, &waiting](AssetReadRequest request) {
        return WaitingScores::score(&waiting, &harness.clock, std::move(request));
    };
    // The old body is dropped before a new one is built with the real progress strips, whose loads
    // this test is about.
    content.reset();
    ForegroundBrowserContent::Children children{
        [](const auto&, const auto&) { return standIn("grid"); },
        [](const auto&, const auto&, const auto&) { return standIn("detail"); },
        [this](const auto& tab) {
            return new app::ModelClarityProgressView(tab, harness.runtime.main,
                                                     harness.preferences);
        },
        [this](const auto& tab) {
            return new app::FaceClarityProgressView(tab, harness.runtime.main, harness.preferences);
        }};
    content = makeContent(children);
    app::ModelClarityStore& model = harness.store->modelClarity();
    app::FaceClarityStore& faces = harness.store->faceClarity();

    // The strips are shown on Qt's next turn, as a layout shows a child.
    tab().setSort(BrowserSort::clarity);
    settle();
    // None of the scores finishes, so the number started stops at the limit on loads in flight
    // while the total already counts all six photos.
    ASSERT_TRUE(stepUntil(harness.runtime.main, [&] {
        return waiting.started == app::ModelClarityStore::maximumInFlight;
    }));
    EXPECT_TRUE(model.isRunning.value());
    EXPECT_EQ(model.total.value(), 6);

    // Replaces the model strip by the face strip, which has to stop the one load and begin the
    // other.
    tab().setSort(BrowserSort::faceClarity);
    settle();
    EXPECT_NE(dynamic_cast<app::FaceClarityProgressView*>(content->clarityStrip()), nullptr);
    // Waits for both effects: each started model score cancelled, and the face load through all
    // six photos and no longer running.
    ASSERT_TRUE(stepUntil(harness.runtime.main, [&] {
        return waiting.cancelled == app::ModelClarityStore::maximumInFlight &&
               faces.total.value() == 6 && !faces.isRunning.value();
    }));
    EXPECT_FALSE(model.isRunning.value()) << "the model load has stopped";
    // Two hours is longer than the one-hour sleep. Any score still waiting would wake, add 0.5 to
    // the store and make room for the next photo, which the two checks below would notice.
    harness.clock.advance(std::chrono::hours(2));
    // Qualified because the fixture's own settle hides the function of the same name; this one
    // takes the executor and does not refresh the body.
    test::settle(harness.runtime.main);
    EXPECT_EQ(waiting.started, app::ModelClarityStore::maximumInFlight)
        << "no photo was scored after the switch";
    EXPECT_TRUE(model.scores.value().empty());
}

TEST_F(ContentOverProject, TheSourceNoticeShowsWhileTheSourceIsUnavailable) {
    // The notice is translated, so the language is fixed before any text is compared.
    harness.preferences.setValue("language", "en");
    settle();
    EXPECT_TRUE(content->sourceNoticeText().isEmpty());
    SourceStatus offline;
    offline.state = SourceState::volumeOffline;
    // This message is not what the notice shows; its text comes from the state and the language.
    offline.message = "The volume is not mounted";
    harness.store->sourceStatus = offline;
    settle();
    EXPECT_EQ(content->sourceNoticeText(), QStringLiteral("Source volume offline"));
    EXPECT_EQ(content->sourceNotice()->objectName(), QStringLiteral("source.unavailable"));
    // Only the language changes here, so the refresh must translate a notice that is already on
    // screen.
    harness.preferences.setValue("language", "zh-Hans");
    settle();
    EXPECT_EQ(content->sourceNoticeText(), QStringLiteral("源卷离线"));
    // A default status reports no trouble, which empties the notice again.
    harness.store->sourceStatus = SourceStatus{};
    settle();
    EXPECT_TRUE(content->sourceNoticeText().isEmpty());
}

// What the folder's walk left out is named under the source notice, each
// entry with its name and reason, in the interface language; the help text
// holds every entry.
TEST_F(ContentOverProject, TheIssuesNoticeNamesWhatTheWalkLeftOut) {
    harness.preferences.setValue("language", "en");
    settle();
    EXPECT_TRUE(content->issuesNoticeText().isEmpty());
    // One entry each for a bad name, a folder that cannot be opened and a conflict between groups.
    // In the source text "\\xff" is a backslash followed by three letters, not a raw byte, so it
    // can be shown as it stands.
    harness.store->sourceIssues =
        std::vector<std::string>{"Name is not valid UTF-8: /shoot/Day 1/IMG_\\xff.JPG",
                                 "Open source folder /shoot/lost+found: Permission denied [13]",
                                 "Discovery would merge existing photo groups: Day 2/IMG_0042"};
    settle();
    // The line names the first entry and counts the others: three entries give "(3)" and "and 2
    // more".
    EXPECT_EQ(content->issuesNoticeText().toStdString(),
              "Left out of this project (3): IMG_\\xff.JPG: its name is not valid UTF-8 (rename "
              "it to include it), and 2 more");
    EXPECT_EQ(content->issuesNotice()->objectName(), QStringLiteral("source.issues"));
    // One line per entry, in the order of the list, each cut down to the last part of its path.
    // The system's own error text is kept at the end.
    EXPECT_EQ(content->issuesNotice()->toolTip().toStdString(),
              "IMG_\\xff.JPG: its name is not valid UTF-8 (rename it to include it)\n"
              "lost+found: the folder cannot be opened (skipped): Permission denied [13]\n"
              "IMG_0042: its files belong to more than one stored photo (kept as stored until "
              "they are put back)");
    harness.preferences.setValue("language", "zh-Hans");
    settle();
    EXPECT_EQ(content->issuesNoticeText().toStdString(),
              "未纳入本项目（3）：IMG_\\xff.JPG: 名称不是有效的 UTF-8，改名后才会导入，另有 2 项");
    // An empty list hides the notice, in the same way as before the first issue.
    harness.store->sourceIssues = std::vector<std::string>{};
    settle();
    EXPECT_TRUE(content->issuesNoticeText().isEmpty());
}

TEST(SourceIssueText, EveryKindOfEntryGetsItsNameAndReason) {
    // The folder "/s/a: b/c" contains the separator ": " itself, so the reason has to be split off
    // after the whole path; splitting at the first one would give the wrong name. A text of no
    // known kind gets an empty name and is passed through unchanged in both languages.
    const struct {
        std::string issue;
        app::SourceIssueText::Entry english;
        app::SourceIssueText::Entry chinese;
    } cases[] = {
        {"New file would replace a relocated group member: Day 1/IMG_7.JPG",
         {"IMG_7.JPG", "a new file stands where a moved or trashed photo was (not imported)"},
         {"IMG_7.JPG", "新文件位于已移走或移入废纸篓的照片原处，未导入"}},
        {"Open source folder /s/a: b/c: No such file or directory [2]",
         {"c", "the folder cannot be opened (skipped): No such file or directory [2]"},
         {"c", "文件夹无法打开，已跳过：No such file or directory [2]"}},
        {"Something else entirely",
         {"", "Something else entirely"},
         {"", "Something else entirely"}},
    };
    // Each entry is checked in both languages; the flag is true for English. The system's error
    // text stays untranslated.
    for (const auto& c : cases) {
        EXPECT_EQ(app::SourceIssueText::entry(c.issue, true), c.english) << c.issue;
        EXPECT_EQ(app::SourceIssueText::entry(c.issue, false), c.chinese) << c.issue;
    }
    // No entries give an empty line, which leaves the notice without text.
    EXPECT_EQ(app::SourceIssueText::line({}, true), "");
    // A single entry without a name is shown without a leading colon, and nothing is added about
    // further entries.
    EXPECT_EQ(app::SourceIssueText::line({"Something else entirely"}, true),
              "Left out of this project (1): Something else entirely");
}

TEST_F(ContentOverProject, DetailModeLoadsTheAnalysisAndGridModeClearsIt) {
    detailWithoutConsumers();
    settle();
    EXPECT_EQ(nameOf(content->browser()), QStringLiteral("detail"));
    // The analysis arrives over several turns of the executor, so one settle is not relied on.
    harness.runUntil([this] { return analysis->heldAnalysis.value() != nullptr; });
    EXPECT_EQ(analysis->request.value(), tab().current()->readRequest)
        << "an unset focus point counts as on";
    // The current photo comes first, then the two after it, marked as warming.
    EXPECT_EQ(source.asked, (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG ahead",
                                                      "IMG_0003.JPG ahead"}));

    // An unrelated change with the same key starts nothing.
    tab().setPan({5, 5});
    settle();
    EXPECT_EQ(source.asked.size(), 3u);

    // Kept for comparing addresses only. The detail widget may be gone after the switch, so it
    // must not be used through this pointer.
    QWidget* detail = content->browser();
    tab().setShowDetail(false);
    settle();
    EXPECT_EQ(nameOf(content->browser()), QStringLiteral("grid"));
    EXPECT_NE(content->browser(), detail);
    // Leaving detail mode removes the key, and the state is emptied with it.
    EXPECT_FALSE(analysis->request.value());
    EXPECT_FALSE(analysis->heldAnalysis.value());
}

TEST_F(ContentOverProject, AnotherActiveTabKeepsTheWidgetAndItsAnalysisState) {
    detailWithoutConsumers();
    settle();
    harness.runUntil([this] { return analysis->heldAnalysis.value() != nullptr; });
    // Remembered to show that switching tabs keeps this very object and does not make a new one.
    const auto state = content->analysis();

    // Copied, because the body moves to another tab before the photo's request is compared. Index
    // 3 lies beyond the two photos warmed for the first tab.
    const app::Photo fourth = tab().presentation->visiblePhotos[3];
    const SharedTask<void> opening = window->newTab(fourth);
    harness.runUntilWithin([&opening] { return opening.isDone(); });
    const auto second = window->activeTabStore();
    // Opening a tab makes it the window's active one, but the body still shows the old tab until
    // setTab is called. Without this difference the switch below would prove nothing.
    ASSERT_NE(second.get(), &tab());
    content->setTab(second);
    settle();
    EXPECT_EQ(content->analysis(), state);
    EXPECT_EQ(nameOf(content->browser()), QStringLiteral("detail"));
    // Both conditions are needed: the request is published before the analysis arrives, and an
    // idle state on its own could still belong to the first tab's photo.
    harness.runUntil([this, &fourth] {
        return analysis->request.value() == fourth.readRequest && !analysis->loading.value();
    });
    EXPECT_TRUE(analysis->heldAnalysis.value()) << "the new tab's photo";

    // Hidden, the body lets the analysis go.
    content->hide();
    EXPECT_FALSE(analysis->request.value());
    EXPECT_FALSE(analysis->heldAnalysis.value());
}

} // namespace foreground_browser_content_test
} // namespace zorvik::test
