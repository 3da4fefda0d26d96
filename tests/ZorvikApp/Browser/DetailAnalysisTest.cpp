// What the body of the foreground tab analyses and what the detail screen
// shows of it: the analysis key, the photos warmed ahead, the run with its
// cancellation and its source re-check, and the read-outs of the viewport.
// The analyses come from a recording source the test controls; the tab and
// its project are real.

#include "tests/ZorvikApp/Library/LibraryTestSupport.h"
#include "tests/ZorvikApp/Stores/TabStoreFixture.h"

#include "ZorvikApp/Analysis/PhotoAnalysisState.h"
#include "ZorvikApp/Browser/ForegroundAnalysis.h"
#include "ZorvikApp/Engine/ThumbnailBitmap.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"
#include "ZorvikApp/PhotoCanvas/PhotoDetailInteractions.h"

#include "ZorvikCore/Runtime/OneShot.h"

#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zorvik::test {
namespace detail_analysis_test {

using app::FocusAnalysis;
using app::FocusAnalysisResult;
using app::LibraryPresentation;
using app::PhotoAnalysisState;
namespace Analysis = app::ForegroundAnalysis;
namespace Interactions = app::PhotoDetailInteractions;

// Joins a real tab and project to an analysis state whose source is controlled by the test.
class AnalysisOverProject : public TabOverProject {
public:
    // The state's callback passes on the address of the source member, so the source is declared
    // before the state. The harness comes from the base class and is ready by then.
    AnalysisOverProject()
        : analysis(std::make_shared<PhotoAnalysisState>(
              harness.runtime.main,
              [this](AssetReadRequest request, Lane lane) {
                  return AnalysisSource::analyze(&source, std::move(request), lane);
              },
              app::DisplayResourceLedger::make(64))) {}

    // Turns off the clarity and face overlays but leaves the focus overlay unset. With the sidebar
    // hidden, focus is then the one thing that still asks for an analysis.
    std::shared_ptr<TabStore> detailTab() {
        return makeTab([](TabSnapshot& s) {
            s.mode = BrowserMode::detail;
            s.clarityOverlay = false;
            s.faceOverlay = false;
        });
    }

    // A fresh session has its right sidebar visible, which makes the information card a consumer
    // of the analysis.
    WindowSessionSnapshot cardOn() const {
        return WindowSessionSnapshot(store.definition->id, WindowID::random(), std::nullopt);
    }
    WindowSessionSnapshot cardOff() const {
        WindowSessionSnapshot session = cardOn();
        session.rightSidebar.visible = false;
        return session;
    }

    // Only queues the run; the test drives it with runUntil. The session is captured by value, so
    // the run sees this one however often it asks.
    SharedTask<void> start(const std::shared_ptr<TabStore>& tab, WindowSessionSnapshot session) {
        return spawn(harness.runtime.main,
                     Analysis::run([session] { return session; }, tab, analysis));
    }

    // Logs each file it is asked for, adding " ahead" for warming. Warming requests wait until
    // warm is resumed, which lets a test stop a run in the middle.
    AnalysisSource source;
    std::shared_ptr<PhotoAnalysisState> analysis;
};

TEST_F(AnalysisOverProject, TheKeyNeedsDetailModeAReadablePhotoAndAConsumer) {
    auto tab = detailTab();
    const Photo current = *tab->current();
    // An unset focus point counts as on.
    EXPECT_EQ(Analysis::key(*tab, cardOff()), current.readRequest);
    // Setting it to false differs from leaving it unset: with the sidebar hidden, no consumer is
    // left.
    tab->setFocusOverlay(false);
    EXPECT_FALSE(Analysis::key(*tab, cardOff())) << "nothing on screen needs it";
    EXPECT_EQ(Analysis::key(*tab, cardOn()), current.readRequest)
        << "the information card needs it";
    tab->setFaceOverlay(true);
    EXPECT_EQ(Analysis::key(*tab, cardOff()), current.readRequest);
    // Detail mode is checked apart from the consumers: the face overlay and the card are both on
    // here, yet there is no key.
    tab->setShowDetail(false);
    EXPECT_FALSE(Analysis::key(*tab, cardOn())) << "the grid needs none";
}

TEST_F(AnalysisOverProject, TheNextTwoReadablePhotosAreWarmedSkippingAnUnreadableOne) {
    auto tab = detailTab();
    // The second photo's request names another file: it cannot be read.
    LibraryPresentation presentation = tab->presentation.value();
    // Works on a copy and assigns it back whole. The request no longer matches the photo's own
    // file, so the store refuses to read it.
    presentation.visiblePhotos[1].readRequest->path += ".moved";
    tab->presentation = presentation;
    ASSERT_FALSE(store.canRead(presentation.visiblePhotos[1]));

    const std::vector<AssetReadRequest> next = Analysis::nextRequests(*tab);
    // Skipping does not use up a place: with index 0 current and index 1 unreadable, indexes 2 and
    // 3 are chosen.
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0], presentation.visiblePhotos[2].readRequest);
    EXPECT_EQ(next[1], presentation.visiblePhotos[3].readRequest);

    // Opened before the run starts, so the warming does not stop and the run can reach its end.
    source.warm.resume();
    const SharedTask<void> run = start(tab, cardOff());
    harness.runUntil([&run] { return run.isDone(); });
    EXPECT_EQ(source.asked, (std::vector<std::string>{"IMG_0001.JPG", "IMG_0003.JPG ahead",
                                                      "IMG_0004.JPG ahead"}));
    ASSERT_TRUE(analysis->heldAnalysis.value());
    // The analysis counts as current because the state's request belongs to the selected photo.
    EXPECT_EQ(Interactions::currentAnalysis(*tab, *analysis),
              analysis->heldAnalysis.value()->value());

    // The last photo warms nothing.
    tab->select(tab->presentation->visiblePhotos.back());
    EXPECT_TRUE(Analysis::nextRequests(*tab).empty());
    EXPECT_FALSE(Interactions::currentAnalysis(*tab, *analysis)) << "another photo's analysis";
}

TEST_F(AnalysisOverProject, MovingToTheNextPhotoCancelsThePreviousRunsWarming) {
    auto tab = detailTab();
    SharedTask<void> first = start(tab, cardOff());
    // With warming held back, the run stops after two calls: the photo itself and the first one
    // ahead.
    harness.runUntil([this] { return source.asked.size() == 2; });
    EXPECT_EQ(source.asked[1], "IMG_0002.JPG ahead");

    // Cancelled before the warming is let go. In the other order the run could go on to ask for
    // IMG_0003.
    first.cancel();
    tab->advance(1);
    source.warm.resume();
    harness.runUntil([&first] { return first.isDone(); });
    EXPECT_EQ(source.asked.size(), 2u) << "the cancelled run warms nothing more";

    SharedTask<void> second = start(tab, cardOff());
    harness.runUntil([&second] { return second.isDone(); });
    // IMG_0002 appears twice, once warmed by the first run and once as the current photo of the
    // second; the source logs both calls.
    EXPECT_EQ(source.asked,
              (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG ahead", "IMG_0002.JPG",
                                        "IMG_0003.JPG ahead", "IMG_0004.JPG ahead"}));
}

TEST_F(AnalysisOverProject, AFailureRechecksTheSourceOnceAndShowsOnlyItself) {
    auto tab = detailTab();
    // A reference to a list that the harness keeps extending, so the later checks see new entries
    // without recording again.
    std::vector<SourceStatus>& checks = harness.record(store.sourceStatus);
    source.warm.resume();

    SharedTask<void> fine = start(tab, cardOff());
    harness.runUntil([&fine] { return fine.isDone(); });
    EXPECT_TRUE(checks.empty()) << "a good analysis re-checks nothing";

    source.failing = true;
    // The same photo is loaded again, this time failing. Its error must replace the earlier
    // analysis, and one re-check of the source must follow.
    SharedTask<void> failed = start(tab, cardOff());
    harness.runUntil([&failed] { return failed.isDone(); });
    EXPECT_EQ(checks.size(), 1u);
    EXPECT_EQ(Interactions::analysisError(*tab, *analysis), "The photo could not be read");
    EXPECT_FALSE(Interactions::analysisLoading(*tab, cardOff(), *analysis));
    EXPECT_FALSE(Interactions::currentAnalysis(*tab, *analysis));

    // Grid mode clears the state.
    tab->setShowDetail(false);
    // Without a key the run clears the request and the error instead of loading, and it adds no
    // further source check.
    SharedTask<void> grid = start(tab, cardOff());
    harness.runUntil([&grid] { return grid.isDone(); });
    EXPECT_FALSE(analysis->request.value());
    EXPECT_FALSE(analysis->error.value());
    EXPECT_EQ(checks.size(), 1u);
}

TEST_F(AnalysisOverProject, LoadingShowsOnlyWhileAConsumerWaitsForTheCurrentPhoto) {
    auto tab = detailTab();
    WindowSessionSnapshot session = cardOff();
    // No run has started. A photo that needs an analysis but is not yet the state's request
    // already counts as loading, so the chip does not appear late.
    EXPECT_TRUE(Interactions::analysisLoading(*tab, session, *analysis))
        << "the state has not taken the photo yet";
    tab->setFocusOverlay(false);
    EXPECT_FALSE(Interactions::analysisLoading(*tab, session, *analysis))
        << "nothing shown needs the analysis";
    // Loading for another photo, every consumer off: still no chip.
    analysis->loading = true;
    EXPECT_FALSE(Interactions::analysisLoading(*tab, session, *analysis));
    // The card becomes a consumer again, so the same state now reads as loading.
    session.rightSidebar.visible = true;
    EXPECT_TRUE(Interactions::analysisLoading(*tab, session, *analysis));
}

} // namespace detail_analysis_test
} // namespace zorvik::test
