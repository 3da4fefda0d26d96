#include "tests/ZorvikApp/Stores/TabStoreFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tab_store_decisions_test {

using namespace zorvik;
using namespace zorvik::test;

TEST_F(TabOverProject, DecisionUnderAFilterOfDecisionsRebuilds) {
    auto tab = makeTab([](TabSnapshot& s) { s.filter = BrowserFilter::undecided; });
    ASSERT_EQ(tab->presentation->visiblePhotos.size(), 10u);
    const std::int64_t revision = tab->presentationRevision();
    decideInProject(PhotoDecision::selected, "IMG_0004.JPG");
    EXPECT_GT(tab->presentationRevision(), revision);
    EXPECT_EQ(tab->presentation->visiblePhotos.size(), 9u);
    EXPECT_FALSE(
        tab->presentation->indexByID.contains(*photoNamed(store, "IMG_0004.JPG").assetGroupID));
}

TEST_F(TabOverProject, DecidingStoresTheDecisionAndMovesOn) {
    auto tab = makeTab([](TabSnapshot& s) { s.mode = BrowserMode::detail; });
    // Nothing selected yet: the first photo is the one on show.
    const Photo first = photoNamed(store, "IMG_0001.JPG");
    ASSERT_EQ(fileName(tab->current()), "IMG_0001.JPG");
    const SharedTask<void> saving = tab->decide(PhotoDecision::selected, first);
    EXPECT_TRUE(tab->savingDecision.value());
    finish(saving);
    EXPECT_FALSE(tab->savingDecision.value());
    EXPECT_EQ(harness.shoot.decision(1), "selected");
    EXPECT_EQ(harness.shoot.decision(2), "undecided");
    EXPECT_EQ(fileName(tab->current()), "IMG_0002.JPG");

    // The last photo of the list stays on show: going back would put the
    // next key on a photo already decided.
    const Photo last = photoNamed(store, "IMG_0010.JPG");
    tab->select(last);
    finish(tab->decide(PhotoDecision::skipped, last));
    EXPECT_EQ(fileName(tab->current()), "IMG_0010.JPG");
    finish(tab->decide(PhotoDecision::skipped, *tab->current()));
    EXPECT_EQ(harness.shoot.decision(9), "undecided")
        << "a second X is for the last photo again, not the one before it";
    EXPECT_EQ(fileName(tab->current()), "IMG_0010.JPG");

    // Clearing leaves the selection where it is.
    finish(tab->clearDecision(first));
    EXPECT_EQ(harness.shoot.decision(1), "undecided");
    EXPECT_EQ(fileName(tab->current()), "IMG_0010.JPG");
}

// Stepping through a large project with P and X: the tab moves on at the
// key, before anything is stored, so the next key is for the next photo
// whatever the disk is doing; and the decision is done once it is stored
// and shown, without waiting for the project to read its facts again (a
// third of a second at 50,000 photos).
TEST_F(TabOverProject, TheNextPhotoComesAtTheKeyAndTheDecisionDoesNotWaitForTheReload) {
    auto tab = makeTab([](TabSnapshot& s) { s.mode = BrowserMode::detail; });
    const Photo first = photoNamed(store, "IMG_0001.JPG");
    tab->select(first);
    int reads = -1; // not the subscription's first delivery
    const Subscription counting = store.groups.subscribe([&reads](const auto&) { ++reads; });

    const SharedTask<void> saving = tab->decide(PhotoDecision::selected, first);
    EXPECT_EQ(fileName(tab->current()), "IMG_0002.JPG") << "moved on before anything ran";
    EXPECT_TRUE(tab->savingDecision.value());
    harness.runUntil([&] { return !tab->savingDecision.value() || saving.isDone(); });
    EXPECT_FALSE(saving.isDone()) << "stored and shown before the project's facts were read again";
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(store.decisions->at(first.assetGroupID.value()), PhotoDecision::selected);

    const SharedTask<void> next = tab->decide(PhotoDecision::skipped, *tab->current());
    ASSERT_TRUE(next) << "the next key is taken at once";
    finish(saving);
    finish(next);
    EXPECT_EQ(harness.shoot.decision(1), "selected");
    EXPECT_EQ(harness.shoot.decision(2), "rejected");
    EXPECT_EQ(fileName(tab->current()), "IMG_0003.JPG");
}

// Keys pressed faster than decisions are stored: each is acted on, in
// order, on the photo on show when it was pressed, and the steps between
// them count from where the keys before them moved: as if every decision
// had been stored at its key. A photo whose decision, on its way, takes it
// out of the filtered list is stepped over.
TEST_F(TabOverProject, KeysPressedWhileEarlierOnesAreSavedActOnThePhotoOnShow) {
    const struct {
        const char* name;
        BrowserFilter filter;
        // Keys: P, X, C (clear), R and L (Right and Left), or a digit: the
        // user selects that photo.
        const char* keys;
        std::vector<std::string> decisions; // photos 1, 2, ...
        const char* current;
    } cases[] = {
        {"all photos",
         BrowserFilter::all,
         "PXCPX",
         {"selected", "rejected", "selected", "rejected", "undecided"},
         "IMG_0005.JPG"},
        {"undecided photos",
         BrowserFilter::undecided,
         "PPP",
         {"selected", "selected", "selected", "undecided", "undecided"},
         "IMG_0004.JPG"},
        {"moved by the user",
         BrowserFilter::all,
         "P4X",
         {"selected", "undecided", "undecided", "rejected", "undecided"},
         "IMG_0005.JPG"},
        {"moved after the keys",
         BrowserFilter::all,
         "PX9",
         {"selected", "rejected", "undecided", "undecided", "undecided"},
         "IMG_0009.JPG"},
        {"steps between the keys",
         BrowserFilter::all,
         "PRPXRP",
         {"selected", "undecided", "selected", "rejected", "undecided", "selected", "undecided"},
         "IMG_0007.JPG"},
        {"back to a photo whose pick is on its way",
         BrowserFilter::all,
         "PLX",
         {"rejected", "undecided", "undecided"},
         "IMG_0002.JPG"},
        {"back under the undecided filter: the picked photo has left",
         BrowserFilter::undecided,
         "PRRLLX",
         {"selected", "rejected", "undecided", "undecided"},
         "IMG_0003.JPG"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        for (int photo = 1; photo <= 10; ++photo) {
            if (harness.shoot.decision(photo) != "undecided") {
                harness.run(store.decide(std::nullopt, harness.shoot.group(photo)));
            }
        }
        auto tab = makeTab([&](TabSnapshot& s) {
            s.filter = testCase.filter;
            s.mode = BrowserMode::detail;
        });
        tab->select(photoNamed(store, "IMG_0001.JPG"));
        std::vector<SharedTask<void>> asked;
        for (const char* key = testCase.keys; *key != '\0'; ++key) {
            if (*key >= '1' && *key <= '9') {
                tab->select(photoNamed(store, ShootProject::key(*key - '0') + ".JPG"));
                continue;
            }
            if (*key == 'R' || *key == 'L') {
                tab->advance(*key == 'R' ? 1 : -1);
                continue;
            }
            const Photo shown = *tab->current();
            asked.push_back(*key == 'C' ? tab->clearDecision(shown)
                                        : tab->decide(*key == 'P' ? PhotoDecision::selected
                                                                  : PhotoDecision::skipped,
                                                      shown));
        }
        for (const SharedTask<void>& task : asked) {
            finish(task);
        }
        for (std::size_t photo = 1; photo <= testCase.decisions.size(); ++photo) {
            EXPECT_EQ(harness.shoot.decision(static_cast<int>(photo)),
                      testCase.decisions[photo - 1])
                << photo;
        }
        EXPECT_EQ(fileName(tab->current()), testCase.current);
        EXPECT_FALSE(tab->savingDecision.value());
    }
}

TEST_F(TabOverProject, UnderTheUndecidedFilterTheNextPhotoTakesTheDecidedOnesPlace) {
    auto tab = makeTab([](TabSnapshot& s) {
        s.filter = BrowserFilter::undecided;
        s.mode = BrowserMode::detail;
    });
    const Photo fourth = tab->presentation->visiblePhotos.at(3);
    tab->select(fourth);
    finish(tab->decide(PhotoDecision::skipped, fourth));
    EXPECT_EQ(tab->presentation->visiblePhotos.size(), 9u);
    EXPECT_EQ(tab->currentIndex(), 3);
    EXPECT_EQ(fileName(tab->current()), "IMG_0005.JPG");
    EXPECT_EQ(tab->snapshot().mode, BrowserMode::detail);
}

TEST_F(TabOverProject, DecidingTheLastUndecidedPhotoReturnsToAnEmptyGrid) {
    for (int photo = 1; photo <= 9; ++photo) {
        decideInProject(PhotoDecision::skipped, ShootProject::key(photo) + ".JPG");
    }
    auto tab = makeTab([](TabSnapshot& s) { s.filter = BrowserFilter::undecided; });
    ASSERT_EQ(names(tab->presentation->visiblePhotos), std::vector<std::string>{"IMG_0010.JPG"});
    const Photo last = tab->presentation->visiblePhotos.front();
    tab->select(last);
    tab->setShowDetail(true);
    windowTold = 0;
    finish(tab->decide(PhotoDecision::selected, last));
    const TabSnapshot after = tab->snapshot();
    EXPECT_EQ(after.mode, BrowserMode::grid);
    EXPECT_FALSE(after.groupID);
    EXPECT_FALSE(after.memberID);
    EXPECT_EQ(windowTold, 3) << "three assignments, one after another";
    EXPECT_FALSE(tab->current());
    // In detail mode without a photo the tab stays in the grid.
    tab->setShowDetail(true);
    EXPECT_EQ(tab->snapshot().mode, BrowserMode::grid);
}

TEST_F(TabOverProject, ADecisionLeavesASelectionTheUserMovedMeanwhile) {
    auto tab = makeTab();
    const Photo first = photoNamed(store, "IMG_0001.JPG");
    tab->select(first);
    const SharedTask<void> saving = tab->decide(PhotoDecision::selected, first);
    tab->select(photoNamed(store, "IMG_0007.JPG"));
    finish(saving);
    EXPECT_EQ(harness.shoot.decision(1), "selected");
    EXPECT_EQ(fileName(tab->current()), "IMG_0007.JPG");

    // Nor one of a tab that went to the background meanwhile: the key
    // moved it on, and nothing more.
    const Photo seventh = photoNamed(store, "IMG_0007.JPG");
    const SharedTask<void> background = tab->decide(PhotoDecision::skipped, seventh);
    EXPECT_EQ(fileName(tab->current()), "IMG_0008.JPG");
    tab->setForeground(false, 5);
    finish(background);
    EXPECT_EQ(harness.shoot.decision(7), "rejected");
    EXPECT_EQ(fileName(tab->current()), "IMG_0008.JPG");
}

// The key moved on; the refusal, which may come seconds later while the
// user decides other photos, moves nothing back.
TEST_F(TabOverProject, ARefusedDecisionIsShownAndMovesNothingBack) {
    auto tab = makeTab();
    const Photo first = photoNamed(store, "IMG_0001.JPG");
    tab->select(first);
    harness.run(store.suspendForProjectSwitch());
    finish(tab->decide(PhotoDecision::selected, first));
    EXPECT_EQ(store.error.value(), "Project is closing");
    EXPECT_FALSE(tab->savingDecision.value());
    EXPECT_EQ(fileName(tab->current()), "IMG_0002.JPG");
    EXPECT_EQ(harness.shoot.decision(1), "undecided");
}

TEST_F(TabOverProject, DecisionsOutsideTheForegroundOrWithoutAGroupAreIgnored) {
    auto tab = makeTab();
    Photo stray = photoNamed(store, "IMG_0001.JPG");
    stray.assetGroupID = "IMG_0001";
    EXPECT_FALSE(tab->decide(PhotoDecision::selected, stray)) << "no group for the photo";
    tab->setForeground(false, 1);
    EXPECT_FALSE(tab->decide(PhotoDecision::selected, photoNamed(store, "IMG_0001.JPG")));
    tab->closeBrowser();
    EXPECT_FALSE(tab->clearDecision(photoNamed(store, "IMG_0001.JPG")));
    EXPECT_FALSE(tab->savingDecision.value());
    EXPECT_EQ(harness.shoot.decision(1), "undecided");
}

} // namespace tab_store_decisions_test
