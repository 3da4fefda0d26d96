/*
 * Checks how a tab store turns its snapshot and the open project into what the window shows: which
 * changes rebuild the presentation, when the tab follows the project, and how selection, zoom, pan
 * and layouts hold up as photos come and go. The tests drive the tab through its own calls, and
 * the project through its published values, its calls or files moved on disk. Results are read
 * from the presentation revision, the fixture's two counters and, for layouts, trace events. Where
 * a test counts, it zeroes the counter or takes its baseline just before the act, so the order of
 * lines matters.
 */
#include "tests/ZorvikApp/Stores/TabStoreFixture.h"

#include "ZorvikCore/Foundation/Tracing.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tab_store_test {

using namespace zorvik;
using namespace zorvik::test;
using app::CGSize;
using app::FaceAnalysisRegion;
using Phase = TabSuspensionState::Phase;

// ---- State, snapshot and presentation ----------------------------------------

TEST_F(TabOverProject, PresentationFollowsOneTableOfChanges) {
    // One row per change. `rebuilds`, `windowTold` and `undecidedChange` are exact differences
    // across the act, while `announces` only says whether the tab announced at all, so a row does
    // not fix how many announcements a change makes.
    struct Case {
        const char* name;
        std::function<void(TabOverProject&, TabStore&)> act;
        bool announces;
        int rebuilds;
        int windowTold;
        int undecidedChange = 0;
    };
    // Turns an edit of a snapshot into an act: copy the tab's snapshot, edit the copy, assign it
    // whole. An edit that does nothing therefore still goes through `setSnapshot`, which is what
    // the first row needs to show that an equal value is dropped.
    const auto assign = [](std::function<void(TabSnapshot&)> change) {
        return [change](TabOverProject&, TabStore& tab) {
            TabSnapshot next = tab.snapshot();
            change(next);
            tab.setSnapshot(next);
        };
    };
    const Case cases[] = {
        {"equal snapshot", assign([](TabSnapshot&) {}), false, 0, 0},
        {"search text", assign([](TabSnapshot& s) { s.searchText = "IMG_000"; }), true, 1, 1},
        {"thumbnail size", assign([](TabSnapshot& s) { s.thumbnailSize = 240; }), true, 0, 1},
        {"grouping absent to true", assign([](TabSnapshot& s) { s.groupedLayout = true; }), true, 1,
         1},
        {"selection", assign([](TabSnapshot& s) { s.groupID = GroupID::random(); }), true, 0, 1},
        // Under `all` a decision changes the counts only.
        {"decision under filter all",
         [](TabOverProject& fixture, TabStore&) {
             fixture.decideInProject(PhotoDecision::skipped, "IMG_0002.JPG");
         },
         true, 0, 0, -1},
        // The project republishes an unchanged list on every reload.
        {"same photo list twice",
         [](TabOverProject& fixture, TabStore&) {
             // Assigning the list to itself still announces, so the row expects an announcement
             // but no rebuild: the tab has to compare the photos, not count the deliveries.
             fixture.store.photos = fixture.store.photos.value();
             fixture.store.photos = fixture.store.photos.value();
         },
         true, 0, 0},
        {"changed photo list twice",
         [](TabOverProject& fixture, TabStore&) {
             // Two assignments but one rebuild, because the second list equals the first. The
             // photo dropped is an undecided one, hence -1. The window is not told, as the tab's
             // snapshot, unlike its presentation, has not changed.
             app::PhotoList fewer = fixture.store.photos.value();
             fewer.pop_back();
             fixture.store.photos = fewer;
             fixture.store.photos = fewer;
         },
         true, 1, 0, -1},
        // A scan's progress changes photos in place: they are written where
        // the presentation shows them, its layouts stay.
        {"photos analysed in place",
         [](TabOverProject& fixture, TabStore& tab) {
             // Only a field that neither moves nor hides the photo is changed, so the revision
             // must stay while the new value still shows up in the presentation.
             app::PhotoList analysed = fixture.store.photos.value();
             analysed[2].cameraModel = "ILCE-7M4";
             fixture.store.photos = analysed;
             // Looked up by value and not at index 2, since the presentation has an order of its
             // own that need not be the store's.
             const auto& shown = tab.presentation->visiblePhotos;
             EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const Photo& photo) {
                 return photo.cameraModel == "ILCE-7M4";
             }));
         },
         true, 0, 0},
        {"photo renamed",
         [](TabOverProject& fixture, TabStore&) {
             // The counterpart of the row before: the same photo edited in the same place, but a
             // changed path costs a rebuild where a changed camera model does not.
             app::PhotoList renamed = fixture.store.photos.value();
             renamed[2].path += ".renamed";
             fixture.store.photos = renamed;
         },
         true, 1, 0},
    };
    // The rows share one project, so what a row does to the store can still be there for the next
    // one, such as the decision on IMG_0002. Only the tab is new each time. That is why revision
    // and undecided count are compared with values read after `makeTab`, and why a new row should
    // not assume ten undecided photos.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tab = makeTab();
        const std::int64_t revision = tab->presentationRevision();
        const std::int64_t undecided = tab->presentation->undecidedCount;
        // Both counters belong to the fixture and add up over the tabs it makes, so they must be
        // cleared after the tab is made and before the act.
        announced = 0;
        windowTold = 0;
        c.act(*this, *tab);
        EXPECT_EQ(announced > 0, c.announces);
        EXPECT_EQ(tab->presentationRevision() - revision, c.rebuilds);
        EXPECT_EQ(windowTold, c.windowTold);
        EXPECT_EQ(tab->presentation->undecidedCount - undecided, c.undecidedChange);
    }
}

// Adds two photos in a subfolder to the ten of the fixture. They are written by the preparation
// callback, while the harness is being built, because `SetUp` loads the project right after
// construction and the photos have to be on disk by then.
class TabOverProjectWithSubfolder : public TabOverProject {
protected:
    TabOverProjectWithSubfolder()
        : TabOverProject([](ShootProject& shoot) {
              shoot.disk.write("Shoot/Trip/TRIP_0001.JPG",
                               capturedJpeg(101, "2024:05:01 10:00:00"));
              shoot.disk.write("Shoot/Trip/TRIP_0002.JPG",
                               capturedJpeg(102, "2024:05:01 10:00:01"));
          }) {}
};

TEST_F(TabOverProjectWithSubfolder, LeavingSubfoldersOutHidesTheirPhotosFromListAndCounts) {
    auto tab = makeTab();
    EXPECT_EQ(tab->presentation->visiblePhotos.size(), 12u);
    EXPECT_EQ(tab->presentation->undecidedCount, 12);

    // The rules are edited as a copy and handed back through `updateRules`, run to its end, so the
    // tab has seen the new rule when the list is read: 12 photos less the 2 in the subfolder leave
    // 10, in the list and in the undecided count alike.
    ProjectRules rules = store.rules.value();
    rules.includeSubfolders = false;
    harness.run(store.updateRules(rules));
    const auto shown = names(tab->presentation->visiblePhotos);
    EXPECT_EQ(shown.size(), 10u);
    EXPECT_EQ(std::ranges::count(shown, "TRIP_0001.JPG"), 0);
    EXPECT_EQ(tab->presentation->undecidedCount, 10);

    // The same list republished under the changed rule is a real change.
    const std::int64_t revision = tab->presentationRevision();
    ProjectRules back = store.rules.value();
    back.includeSubfolders = true;
    // The rule is set directly and the list then republished unchanged. Together they cost exactly
    // one rebuild, and the 12 photos are back without a new scan: the store's list had kept the
    // subfolder's photos, and only the presentation left them out.
    store.rules = back;
    store.photos = store.photos.value();
    EXPECT_EQ(tab->presentationRevision(), revision + 1);
    EXPECT_EQ(tab->presentation->visiblePhotos.size(), 12u);
}

// Three tabs over one project, differing only in sort. Each score table may raise the revision of
// the tab sorted by it and of no other, so a running analysis does not reorder tabs that do not
// depend on it.
TEST_F(TabOverProject, ScoresRebuildOnlyUnderTheirOwnSort) {
    auto byName = makeTab();
    auto byClarity = makeTab([](TabSnapshot& s) { s.sort = BrowserSort::clarity; });
    auto byFaces = makeTab([](TabSnapshot& s) { s.sort = BrowserSort::faceClarity; });
    const std::int64_t name = byName->presentationRevision();
    const std::int64_t clarity = byClarity->presentationRevision();
    const std::int64_t faces = byFaces->presentationRevision();
    // Scores are keyed by a photo's read request, so the key is taken from a photo the project
    // really has.
    const AssetReadRequest scored = *store.photos->front().readRequest;
    store.modelClarity().scores = app::ModelClarityStore::Scores{{scored, 0.5}};
    EXPECT_EQ(byName->presentationRevision(), name);
    EXPECT_EQ(byClarity->presentationRevision(), clarity + 1);
    EXPECT_EQ(byFaces->presentationRevision(), faces);
    store.faceClarity().scores =
        app::FaceClarityStore::Scores{{scored, app::FaceClarityResult(0.5, std::nullopt)}};
    EXPECT_EQ(byName->presentationRevision(), name);
    EXPECT_EQ(byFaces->presentationRevision(), faces + 1);
    // Scores emptied (every change in the folder does it) order anew; no
    // scores where there were none order nothing.
    store.faceClarity().scores = app::FaceClarityStore::Scores{};
    EXPECT_EQ(byFaces->presentationRevision(), faces + 2);
    store.faceClarity().scores = app::FaceClarityStore::Scores{};
    // The first empty table replaces one score and orders the clarity tab anew; the second
    // replaces an empty one and does nothing. With the rebuild from the first score that makes
    // `clarity + 2`, not `+ 3`.
    store.modelClarity().scores = app::ModelClarityStore::Scores{};
    store.modelClarity().scores = app::ModelClarityStore::Scores{};
    EXPECT_EQ(byFaces->presentationRevision(), faces + 2);
    EXPECT_EQ(byClarity->presentationRevision(), clarity + 2);
}

TEST_F(TabOverProject, ABrowserConnectsAtItsFirstForegroundEvaluation) {
    // The second argument keeps the tab from loading its browser, so it starts with no photos
    // although the project is loaded. Its title needs no browser and already follows the language
    // preference.
    auto tab = makeTab({}, false);
    EXPECT_TRUE(tab->presentation->visiblePhotos.empty());
    EXPECT_EQ(tab->title(), "图库");
    harness.preferences.setValue("language", "en");
    EXPECT_EQ(tab->title(), "Library");

    // Coming to the foreground is what connects the browser; the ten photos must be there as soon
    // as the call returns, with no stepping of the main thread in between.
    tab->setForeground(true, 0);
    EXPECT_EQ(tab->presentation->visiblePhotos.size(), 10u);
    EXPECT_TRUE(tab->browserConnected());
}

TEST_F(TabOverProject, BackgroundTabKeepsItsTitleThroughSuspension) {
    auto tab = makeTab();
    tab->select(photoNamed(store, "IMG_0003.JPG"));
    tab->setShowDetail(true);
    EXPECT_EQ(tab->title(), "IMG_0003.JPG");

    tab->setForeground(false, 100);
    EXPECT_EQ(tab->lifecycle().phase(), Phase::inactive);
    EXPECT_FALSE(tab->browserConnected());
    // While in the background the presentation no longer follows the project.
    const std::int64_t revision = tab->presentationRevision();
    // The project changes while the tab is inactive. The revision must not move now, and the nine
    // photos must appear later, on waking, which proves that the tab reads the project again
    // instead of showing what it had.
    app::PhotoList fewer = store.photos.value();
    fewer.pop_back();
    store.photos = fewer;
    EXPECT_EQ(tab->presentationRevision(), revision);
    // Scroll positions of a tab nobody sees are not recorded.
    GridAnchor anchor;
    anchor.fallbackIndex = 3;
    tab->recordGridAnchor(anchor);
    EXPECT_EQ(tab->snapshot().gridAnchor, GridAnchor{});

    // Times are handed in by the caller: in the background since 100, the tab is asked at 160.
    // `tick` does not put it to sleep but returns an effect with a generation, and the suspension
    // is complete only once `finishSuspension` gets that generation back. Any other number is
    // refused and must leave the tab as it was, hence the wrong one first.
    const auto effect = tab->tick(160, false);
    ASSERT_EQ(effect.kind, TabSuspensionState::Effect::Kind::saveAndSuspend);
    EXPECT_FALSE(tab->finishSuspension(effect.generation + 1, true)) << "stale completion";
    EXPECT_TRUE(tab->finishSuspension(effect.generation, true));
    EXPECT_EQ(tab->lifecycle().phase(), Phase::suspended);
    EXPECT_TRUE(tab->presentation->visiblePhotos.empty());
    EXPECT_EQ(tab->viewportSize.value(), CGSize{});
    EXPECT_EQ(tab->title(), "IMG_0003.JPG") << "kept while asleep";

    tab->setForeground(true, 200);
    EXPECT_EQ(tab->lifecycle().phase(), Phase::active);
    EXPECT_EQ(tab->presentation->visiblePhotos.size(), 9u) << "the project as it is now";
    // The selection outlived the suspension: one step from IMG_0003 gives IMG_0004. The title
    // moving along shows that the name kept during sleep no longer overrides the current photo.
    tab->advance(1);
    EXPECT_EQ(tab->title(), "IMG_0004.JPG") << "follows the current photo again";
}

TEST_F(TabOverProject, ABackgroundGridTabsTitleFollowsTheLanguage) {
    // The title a sleeping tab keeps is its photo's name; a grid tab's title
    // is only the word for the library, in the language of the moment (the
    // tab bar showed "Library 1" beside "图库 2" after a switch to Chinese).
    auto tab = makeTab();
    EXPECT_EQ(tab->title(), "图库");
    tab->setForeground(false, 100);
    // The language is switched once while the tab is inactive and switched back after it is
    // suspended. A title stored at either transition would show the wrong word in one of the two
    // checks.
    harness.preferences.setValue("language", "en");
    EXPECT_EQ(tab->title(), "Library") << "inactive";
    const auto effect = tab->tick(160, false);
    ASSERT_EQ(effect.kind, TabSuspensionState::Effect::Kind::saveAndSuspend);
    EXPECT_TRUE(tab->finishSuspension(effect.generation, true));
    ASSERT_EQ(tab->lifecycle().phase(), Phase::suspended);
    harness.preferences.setValue("language", "zh-Hans");
    EXPECT_EQ(tab->title(), "图库") << "suspended";
}

TEST_F(TabOverProject, AClosedTabNeverReachesItsWindowAgain) {
    auto tab = makeTab();
    tab->closeBrowser();
    EXPECT_EQ(tab->lifecycle().phase(), Phase::closed);
    // Zeroed after closing, so whatever closing itself reports is not counted. Both calls below
    // would tell the window of an open tab.
    windowTold = 0;
    TabSnapshot next = tab->snapshot();
    next.searchText = "IMG";
    tab->setSnapshot(next);
    tab->setPan({10, 10});
    EXPECT_EQ(windowTold, 0);
    EXPECT_TRUE(tab->presentation->visiblePhotos.empty()) << "no rebuild once closed";
}

// ---- Selection, navigation and decisions ---------------------------------------

TEST_F(TabOverProject, NavigationStopsAtBothEndsAndViewsComeBack) {
    auto tab = makeTab([](TabSnapshot& s) { s.mode = BrowserMode::detail; });
    // `current()` falls back to the first photo while the snapshot has no selection. `advance`
    // writes a real one even when it cannot move, which is how -1 at the first photo changes the
    // snapshot but not the index.
    EXPECT_EQ(fileName(tab->current()), "IMG_0001.JPG") << "nothing selected: the first photo";
    EXPECT_FALSE(tab->snapshot().groupID);
    tab->advance(-1);
    EXPECT_EQ(tab->currentIndex(), 0);
    EXPECT_TRUE(tab->snapshot().groupID) << "now selected explicitly";
    // Steps are clamped, not wrapped or refused: 100 from index 0 lands on index 9. One more step
    // from there selects what is already selected, so the window hears nothing.
    tab->advance(100);
    EXPECT_EQ(fileName(tab->current()), "IMG_0010.JPG");
    windowTold = 0;
    tab->advance(1);
    EXPECT_EQ(windowTold, 0) << "already selected: nothing changes";

    // A zoomed and panned view comes back when the photo is shown again.
    tab->setPixelScale(2);
    tab->setPan({30, -20});
    tab->advance(-1);
    EXPECT_TRUE(tab->snapshot().fillsDetail()) << "a photo never viewed opens filling";
    tab->advance(1);
    EXPECT_EQ(tab->snapshot().detailPixelScale, 2);
    EXPECT_EQ(tab->pan(), (CGSize{30, -20}));
    EXPECT_EQ(tab->photoPan().value.value(), (CGSize{30, -20}));
}

// The photo on show moved out of the folder leaves the list; the tab showed
// the first photo of the folder then, and the user lost their place. The one
// that took its place is shown; past the end, the last one.
TEST_F(TabOverProject, APhotoOnShowThatLeavesTheFolderGivesWayToTheNextOne) {
    auto tab = makeTab([](TabSnapshot& s) { s.mode = BrowserMode::detail; });
    // Moves the file out of the source folder on disk and steps the main thread until the store's
    // list no longer has it, so the whole path from the folder to the tab is exercised. Assigning
    // `store.photos` would skip the first half.
    const auto awayFromFolder = [this](const std::string& name) {
        const std::filesystem::path away = harness.shoot.disk.path() / name;
        std::filesystem::rename(harness.shoot.source / name, away);
        ASSERT_TRUE(harness.runUntilWithin([&] {
            return std::ranges::none_of(
                store.photos.value(), [&](const Photo& photo) { return fileName(photo) == name; });
        }));
    };
    tab->select(photoNamed(store, "IMG_0004.JPG"));
    awayFromFolder("IMG_0004.JPG");
    // IMG_0004 was at index 3; with it gone, IMG_0005 slides to index 3 and is shown. The group is
    // checked too, because the replacement has to be selected in the snapshot and not merely shown
    // as a fallback.
    EXPECT_EQ(fileName(tab->current()), "IMG_0005.JPG");
    EXPECT_EQ(tab->currentIndex(), 3);
    EXPECT_EQ(tab->snapshot().groupID, store.group(photoNamed(store, "IMG_0005.JPG")));

    // Nine photos are left, so IMG_0010 is at index 8. When it leaves, eight remain and index 8 is
    // past the end, which gives index 7, IMG_0009.
    tab->select(photoNamed(store, "IMG_0010.JPG"));
    awayFromFolder("IMG_0010.JPG");
    EXPECT_EQ(fileName(tab->current()), "IMG_0009.JPG");

    // Another photo leaving moves nothing.
    awayFromFolder("IMG_0001.JPG");
    // IMG_0009 moves from index 7 to 6 here: while the photo on show is still listed, the tab
    // holds on to the photo, not to its index.
    EXPECT_EQ(fileName(tab->current()), "IMG_0009.JPG");
}

// ---- Zoom, pan and layouts -----------------------------------------------------

TEST_F(TabOverProject, FillAndFitFollowTheRecordedSizes) {
    auto tab = makeTab([](TabSnapshot& s) { s.mode = BrowserMode::detail; });
    const Photo photo = *tab->current();
    tab->select(photo);
    // 1000 by 1000 points at scale 2 are 2000 by 2000 pixels. For 6000 by 4000 the ratios are 1/3
    // and 1/2: the smaller fits, the larger fills, and zoom is pixel scale over fit, 0.5 / (1/3) =
    // 1.5.
    tab->updateViewport({1000, 1000}, 2);
    tab->recordOriginalSize({6000, 4000}, photo);
    tab->recordDisplaySize({6000, 4000}, photo);
    // Sizes with a zero or negative side must be ignored; if they were recorded, the fit and fill
    // checked below would not come out of 6000 by 4000.
    tab->recordDisplaySize({0, 4000}, photo);
    tab->recordOriginalSize({-1, 4000}, photo);
    EXPECT_DOUBLE_EQ(tab->fitPixelScale(), 1.0 / 3);
    EXPECT_DOUBLE_EQ(tab->zoom(), 1.5) << "a photo never viewed fills";
    EXPECT_DOUBLE_EQ(tab->pixelScale(), 0.5);

    // Zooming keeps the image point at the viewport centre.
    tab->setPixelScale(0.5);
    tab->setPan({100, 50});
    // Doubling the scale from 0.5 to 1 doubles the pan, (100, 50) to (200, 100), so the same image
    // point stays in the centre. The zoom is then 1 / (1/3) = 3.
    tab->setPixelScale(1);
    EXPECT_EQ(tab->pan(), (CGSize{200, 100}));
    EXPECT_EQ(tab->photoPan().value.value(), (CGSize{200, 100}));
    EXPECT_DOUBLE_EQ(tab->zoom(), 3);

    // Released with the browser: the fit falls back to 1 without a viewport.
    tab->releaseBrowser();
    EXPECT_EQ(tab->fitPixelScale(), 1);
}

TEST_F(TabOverProject, PanWritesReachTheWindowOnceAndAnnounceNothing) {
    auto tab = makeTab();
    announced = 0;
    windowTold = 0;
    int panPublished = 0;
    Subscription watch = tab->photoPan().value.subscribe([&](const CGSize&) { ++panPublished; });
    // The second, equal write must be dropped. The first tells the window, which has the snapshot
    // to keep, but does not announce, so moving the image does not refresh everything that
    // observes the tab.
    tab->setPan({5, 6});
    tab->setPan({5, 6});
    EXPECT_EQ(windowTold, 1);
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(panPublished, 2) << "the current value, then one move";
    EXPECT_EQ(tab->snapshot().panXPoints, 5);

    GridAnchor anchor;
    anchor.fallbackIndex = 2;
    // Anchors follow the same rule as the pan: each is recorded twice and told once, so the count
    // goes from 1 to 3.
    tab->recordGridAnchor(anchor);
    tab->recordGridAnchor(anchor);
    tab->recordFilmstripAnchor(anchor, 12);
    tab->recordFilmstripAnchor(anchor, 12);
    EXPECT_EQ(windowTold, 3);
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(tab->snapshot().filmstripOffsetPoints, 12);
}

TEST_F(TabOverProject, FaceFocusZoomsOnlyOnTheCurrentPhotoAndNeverBeyondFour) {
    auto tab = makeTab([](TabSnapshot& s) { s.mode = BrowserMode::detail; });
    const Photo photo = *tab->current();
    // Without a read request the calls below could not tell this photo's face from the case of no
    // request at all.
    ASSERT_TRUE(photo.readRequest);
    tab->select(photo);
    tab->updateViewport({1000, 800}, 1);
    tab->recordOriginalSize({6000, 4000}, photo);
    FaceAnalysisRegion face;
    face.x = 0.45;
    face.y = 0.40;
    face.width = 0.10;
    face.height = 0.15;

    const Photo other = photoNamed(store, "IMG_0002.JPG");
    windowTold = 0;
    tab->focusFace(face, {6000, 4000}, other.readRequest);
    tab->focusFace(face, {6000, 4000}, std::nullopt);
    EXPECT_EQ(windowTold, 0) << "the face of another photo changes nothing";

    // Fit 1/6: zoom 5.2 over fit, pan (0, 86.67).
    tab->focusFace(face, {6000, 4000}, photo.readRequest);
    EXPECT_NEAR(tab->pixelScale(), 5.2 / 6, 1e-9);
    EXPECT_NEAR(tab->pan().height, 86.6666666667, 1e-6);
    EXPECT_NEAR(tab->photoPan().value->height, 86.6666666667, 1e-6);

    // A tiny face would need zoom 78: held at pixel scale 4.
    face.x = 0.495;
    face.y = 0.495;
    face.width = 0.01;
    face.height = 0.01;
    // Zoom 78 over a fit of 1/6 would be pixel scale 13, so the limit of 4 decides.
    tab->focusFace(face, {6000, 4000}, photo.readRequest);
    EXPECT_DOUBLE_EQ(tab->pixelScale(), 4);
}

TEST_F(TabOverProject, LayoutsAreComputedOncePerKey) {
    // Layouts are counted through trace events, since a cached layout and a recomputed one look
    // alike to the caller. The sink is installed for the whole process and has to be removed at
    // the end.
    auto sink = std::make_shared<tracing::MemoryTraceSink>();
    tracing::install(sink);
    // Counts since the sink was installed, never reset: each expected number below includes the
    // layouts before it, and an extra call added in the middle may shift the later ones.
    const auto computed = [&sink](const std::string& name) {
        return std::ranges::count_if(sink->events(),
                                     [&](const tracing::TraceEvent& e) { return e.name == name; });
    };
    auto tab = makeTab();
    const auto first = tab->gridLayout(1024);
    tab->gridLayout(1024);
    EXPECT_EQ(computed("Grid.Layout"), 1);
    EXPECT_EQ(first.columns(), tab->gridLayout(1024).columns());
    tab->toggleGroup(tab->presentation->groups.front().id);
    tab->gridLayout(1024);
    EXPECT_EQ(computed("Grid.Layout"), 2) << "collapsing a group";
    tab->setThumbnailSize(150);
    tab->gridLayout(1024);
    EXPECT_EQ(computed("Grid.Layout"), 3) << "thumbnail size";
    tab->gridLayout(800);
    EXPECT_EQ(computed("Grid.Layout"), 4) << "width";

    tab->filmstripLayout(90);
    tab->filmstripLayout(90);
    EXPECT_EQ(computed("Filmstrip.Layout"), 1);
    tab->filmstripLayout(120);
    EXPECT_EQ(computed("Filmstrip.Layout"), 2) << "another side";

    // A rebuild drops the grid's. The strip's stays while the rebuilt
    // presentation shows the same photos in the same order (every name here
    // has the text searched for), each item still naming its photo.
    const std::vector<GroupID> items = tab->filmstripLayout(120).groups();
    TabSnapshot next = tab->snapshot();
    next.searchText = "IMG_00";
    tab->setSnapshot(next);
    EXPECT_GE(computed("Tab.Presentation"), 1);
    tab->gridLayout(800);
    EXPECT_EQ(tab->filmstripLayout(120).groups(), items);
    EXPECT_EQ(computed("Grid.Layout"), 5);
    EXPECT_EQ(computed("Filmstrip.Layout"), 2) << "the same photos in the same order";

    // Fewer photos shown: laid out anew, each item at its photo's place.
    const std::string shown = tab->presentation->visiblePhotos[3].path;
    // Searching for the full file name of the fourth photo leaves one photo, so its strip item
    // must point to index 0 and no longer to 3.
    next.searchText = std::string(SourcePaths::lastComponent(shown));
    tab->setSnapshot(next);
    const BrowserFilmstripLayout fewer = tab->filmstripLayout(120);
    tab->filmstripLayout(120);
    EXPECT_EQ(computed("Filmstrip.Layout"), 3);
    ASSERT_EQ(fewer.count(), 1);
    ASSERT_EQ(tab->filmstripPhotoIndices(), std::vector<std::int64_t>{0});
    EXPECT_EQ(tab->presentation->visiblePhotos[0].path, shown);
    EXPECT_EQ(fewer.groups()[0].description(), *tab->presentation->visiblePhotos[0].assetGroupID);

    // All of them again: not the strip of the one photo.
    next.searchText.clear();
    // The ten items equal the earlier ones, yet the count rises to 4: the one-photo strip has
    // replaced them, so they are laid out again. The indices must then run from 0 to 9, one per
    // photo in order.
    tab->setSnapshot(next);
    EXPECT_EQ(tab->filmstripLayout(120).groups(), items);
    EXPECT_EQ(computed("Filmstrip.Layout"), 4);
    ASSERT_EQ(tab->filmstripPhotoIndices().size(), items.size());
    for (std::size_t at = 0; at < items.size(); ++at) {
        EXPECT_EQ(tab->filmstripPhotoIndices()[at], static_cast<std::int64_t>(at));
    }
    tracing::install(nullptr);
}

} // namespace tab_store_test
