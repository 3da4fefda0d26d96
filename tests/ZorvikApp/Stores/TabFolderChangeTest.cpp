#include "tests/ZorvikApp/Stores/TabStoreFixture.h"

#include "ZorvikCore/Foundation/Tracing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tab_folder_change_test {

using namespace zorvik;
using namespace zorvik::test;
using app::LibraryPresentation;
namespace fs = std::filesystem;

// What a full rebuild of the tab's presentation gives now.
LibraryPresentation rebuilt(const TabStore& tab) {
    const ProjectStore& project = tab.project();
    const TabSnapshot s = tab.snapshot();
    return LibraryPresentation::build(
        project.scopedPhotos(), project.decisions.value(), s.searchText, s.filter, s.sort,
        s.descending, s.isGroupedLayout(), s.browsingGroupKey, project.faceClarity().scores.value(),
        project.modelClarity().scores.value());
}

// The side of the strips laid out here.
constexpr double kStripSide = 96;

// What laying out the tab's strip anew gives for its presentation now: the
// groups of its photos that have one, each at its photo's place.
std::pair<BrowserFilmstripLayout, std::vector<std::int64_t>> stripBuiltAnew(const TabStore& tab) {
    std::vector<GroupID> groups;
    std::vector<std::int64_t> places;
    const auto& visible = tab.presentation->visiblePhotos;
    for (std::size_t at = 0; at < visible.size(); ++at) {
        if (const auto group = visible[at].assetGroupID ? GroupID::parse(*visible[at].assetGroupID)
                                                        : std::nullopt) {
            groups.push_back(*group);
            places.push_back(static_cast<std::int64_t>(at));
        }
    }
    const std::vector<double> ratios(groups.size(), 1.0);
    return {BrowserFilmstripLayout(std::move(groups), ratios, kStripSide), std::move(places)};
}

// A change of one file in the folder rebuilt each tab's presentation from the
// whole photo list: at 25,000 photos the window took seconds to show it. The
// project says which photos changed and each tab places them by key. What
// each tab shows (order, groups, counts, index, the photo on show) must be
// what a full rebuild shows, under every sort, direction, filter and
// grouping a tab offers, for each kind of change a folder sees; so must each
// tab's filmstrip, which takes in or out only the photos that came or went.
TEST_F(TabOverProject, FolderChangesArePlacedAsAFullRebuildPlacesThem) {
    auto sink = std::make_shared<tracing::MemoryTraceSink>();
    tracing::install(sink);
    const auto traced = [&sink](const std::string& name) {
        return std::ranges::count_if(sink->events(),
                                     [&](const tracing::TraceEvent& e) { return e.name == name; });
    };
    decideInProject(PhotoDecision::selected, "IMG_0002.JPG");
    decideInProject(PhotoDecision::skipped, "IMG_0008.JPG");
    decideInProject(PhotoDecision::selected, "IMG_0006.JPG");
    harness.settle();

    struct Config {
        BrowserFilter filter;
        bool grouped;
        std::string search;
    };
    const Config kConfigs[] = {
        {BrowserFilter::all, true, ""},         {BrowserFilter::all, false, ""},
        {BrowserFilter::undecided, false, ""},  {BrowserFilter::selected, true, ""},
        {BrowserFilter::all, false, "IMG_000"},
    };
    std::vector<std::shared_ptr<TabStore>> tabs;
    for (const BrowserSort sort : allCases<BrowserSort>()) {
        for (const bool descending : {false, true}) {
            for (const Config& config : kConfigs) {
                tabs.push_back(makeTab([&](TabSnapshot& s) {
                    s.sort = sort;
                    s.descending = descending;
                    s.filter = config.filter;
                    s.groupedLayout = config.grouped;
                    s.searchText = config.search;
                    s.mode = BrowserMode::detail;
                }));
            }
        }
    }
    const fs::path source = harness.shoot.source;
    const fs::path away = harness.shoot.disk.path();
    struct Case {
        const char* name;
        std::function<void()> change;
        // Holds once the project shows it.
        std::function<bool()> shown;
    };
    const auto listed = [this](const std::string& name) {
        return findPhotoNamed(store, name).has_value();
    };
    std::optional<std::string> version;
    const Case cases[] = {
        {"a photo replaced",
         [&] {
             version = photoNamed(store, "IMG_0003.JPG").readRequest->cacheKey();
             std::ofstream(source / "IMG_0003.JPG", std::ios::binary | std::ios::trunc)
                 << capturedJpeg(41, "2024:06:02 12:30:00", 4096);
         },
         [&] {
             const auto photo = findPhotoNamed(store, "IMG_0003.JPG");
             return photo && photo->readRequest && photo->readRequest->cacheKey() != version;
         }},
        {"a photo moved out", [&] { fs::rename(source / "IMG_0005.JPG", away / "IMG_0005.JPG"); },
         [&] {
             return !listed("IMG_0005.JPG");
         }},
        {"moved back", [&] { fs::rename(away / "IMG_0005.JPG", source / "IMG_0005.JPG"); },
         [&] {
             return listed("IMG_0005.JPG");
         }},
        {"a new photo copied in",
         [&] {
             std::ofstream(source / "IMG_0004b.JPG", std::ios::binary)
                 << capturedJpeg(43, "2024:06:02 12:31:00", 2048);
         },
         [&] {
             return listed("IMG_0004b.JPG");
         }},
        {"the photo on show moved out",
         [&] { fs::rename(source / "IMG_0006.JPG", away / "IMG_0006.JPG"); },
         [&] {
             return !listed("IMG_0006.JPG");
         }},
        {"the photo on show moved back",
         [&] { fs::rename(away / "IMG_0006.JPG", source / "IMG_0006.JPG"); },
         [&] {
             return listed("IMG_0006.JPG");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each tab on IMG_0006 (while it is listed): the photo it shows by
        // its selection, and where; absent where the selection is not shown.
        struct OnShow {
            std::string name;
            std::int64_t at = 0;
        };
        std::vector<std::optional<OnShow>> onShow;
        for (const auto& tab : tabs) {
            if (const auto photo = findPhotoNamed(store, "IMG_0006.JPG")) {
                tab->select(*photo);
            }
            const auto selection = tab->snapshot().groupID;
            const bool shown =
                selection && tab->presentation->indexByID.contains(selection->description());
            onShow.push_back(
                shown ? std::optional(OnShow{fileName(tab->current()), *tab->currentIndex()})
                      : std::nullopt);
        }
        // Each strip laid out as the detail screen shows it.
        for (const auto& tab : tabs) {
            (void)tab->filmstripLayout(kStripSide);
        }
        const auto placed = traced("Tab.Presentation.Part");
        const auto stripsEdited = traced("Filmstrip.Layout.Part");
        const auto built = traced("Tab.Presentation");
        c.change();
        ASSERT_TRUE(harness.runUntilWithin(c.shown));
        harness.settle();
        EXPECT_GE(traced("Tab.Presentation.Part") - placed, static_cast<long>(tabs.size()))
            << "each tab placed the change";
        EXPECT_EQ(traced("Tab.Presentation"), built) << "no tab built its presentation anew";
        for (const auto& tab : tabs) {
            (void)tab->filmstripLayout(kStripSide);
        }
        if (std::string(c.name) != "a photo replaced") {
            EXPECT_GT(traced("Filmstrip.Layout.Part"), stripsEdited)
                << "the strips took the photo in or out instead of being laid out anew";
        }
        for (std::size_t t = 0; t < tabs.size(); ++t) {
            const TabStore& tab = *tabs[t];
            const TabSnapshot s = tab.snapshot();
            SCOPED_TRACE(std::string("sort ") + rawValue(s.sort).data() +
                         (s.descending ? " descending" : "") + ", filter " +
                         rawValue(s.filter).data() + (s.isGroupedLayout() ? ", grouped" : "") +
                         ", search \"" + s.searchText + "\"");
            const LibraryPresentation expected = rebuilt(tab);
            const LibraryPresentation& shown = tab.presentation.value();
            EXPECT_EQ(names(shown.visiblePhotos), names(expected.visiblePhotos));
            EXPECT_EQ(shown.groups, expected.groups);
            EXPECT_EQ(shown.indexByID, expected.indexByID);
            EXPECT_EQ(shown.selectedCount, expected.selectedCount);
            EXPECT_EQ(shown.undecidedCount, expected.undecidedCount);
            ASSERT_FALSE(expected.visiblePhotos.empty());
            // The photo on show, or the one that took its place; the first
            // one where the tab's selection was not shown.
            std::string expectedOnShow = fileName(expected.visiblePhotos.front());
            if (onShow[t] && listed(onShow[t]->name)) {
                expectedOnShow = onShow[t]->name;
            } else if (onShow[t]) {
                const auto last = static_cast<std::int64_t>(expected.visiblePhotos.size()) - 1;
                expectedOnShow = fileName(
                    expected
                        .visiblePhotos[static_cast<std::size_t>(std::min(onShow[t]->at, last))]);
            }
            EXPECT_EQ(fileName(tab.current()), expectedOnShow);

            // The strip: the same items at the same places, laid out alike.
            TabStore& strip = *tabs[t];
            const BrowserFilmstripLayout layout = strip.filmstripLayout(kStripSide);
            const auto [anew, places] = stripBuiltAnew(strip);
            EXPECT_EQ(layout.groups(), anew.groups());
            EXPECT_EQ(strip.filmstripPhotoIndices(), places);
            EXPECT_EQ(layout.starts(), anew.starts());
            EXPECT_EQ(layout.layoutSignature(), anew.layoutSignature());
            if (const auto selected = strip.snapshot().groupID) {
                EXPECT_EQ(layout.index(*selected), anew.index(*selected));
            }
        }
    }
    tracing::install(nullptr);
}

// While the folder's analysis runs, every publication of its facts brings the
// whole photo list again, few photos of it changed, and each tab compared
// every photo with the one it showed, on the main thread: at 25,000 photos a
// folder change that came just after waited behind that. The project tells
// which places changed when it knows (they are compared off the main thread
// with the list it published whole last) and each tab compares only those.
// Here the analysis publishes photo by photo, a folder change is published in
// part between two publications: each list the project says changed only at
// some places differs from the one before exactly there, and after every
// publication each tab shows what a full rebuild shows.
TEST_F(TabOverProject, TheAnalysisFactsAreTakenInAsAFullRebuildTakesThem) {
    harness.settle();
    std::vector<std::shared_ptr<TabStore>> tabs;
    for (const BrowserSort sort :
         {BrowserSort::filename, BrowserSort::captureTime, BrowserSort::previewDetail}) {
        for (const bool descending : {false, true}) {
            tabs.push_back(makeTab([&](TabSnapshot& s) {
                s.sort = sort;
                s.descending = descending;
                s.filter = descending ? BrowserFilter::undecided : BrowserFilter::all;
                s.mode = BrowserMode::detail;
            }));
        }
    }
    // Every whole publication that said where it changed, checked against
    // the list it replaced.
    int toldPlaces = 0;
    const Subscription watch = store.photos.subscribe([&](const app::PhotoList& next) {
        const std::vector<std::size_t>* changedAt = store.photosChangedAt();
        if (changedAt == nullptr) {
            return;
        }
        const app::PhotoList& before = store.photos.value();
        ASSERT_EQ(next.size(), before.size());
        std::vector<std::size_t> differ;
        for (std::size_t at = 0; at < next.size(); ++at) {
            if (!(next[at] == before[at])) {
                differ.push_back(at);
            }
        }
        EXPECT_EQ(*changedAt, differ);
        ++toldPlaces;
    });
    const auto showsAsRebuilt = [&](const std::string& when) {
        for (std::size_t at = 0; at < tabs.size(); ++at) {
            const LibraryPresentation expected = rebuilt(*tabs[at]);
            EXPECT_EQ(tabs[at]->presentation->visiblePhotos, expected.visiblePhotos)
                << "tab " << at << " " << when;
            EXPECT_EQ(tabs[at]->presentation->groups, expected.groups)
                << "tab " << at << " " << when;
        }
    };

    // Publications of the photo list, and whether each tab shows what a
    // full rebuild shows after each.
    int publications = 0;
    const Subscription counting =
        store.photos.subscribe([&publications](const app::PhotoList&) { ++publications; });
    // Until the analysis ends, the clock moved on a second at a time: the
    // facts are published as often as it lets them.
    const auto analyse = [&](const std::string& what) {
        int seen = publications;
        const bool ended = harness.runUntilWithin([&] {
            if (publications != seen) {
                seen = publications;
                showsAsRebuilt(what + ", publication " + std::to_string(seen));
            }
            harness.clock.advance(std::chrono::seconds(1));
            return !store.busy.value() && !store.scanning.value() && !store.readingFacts();
        });
        EXPECT_TRUE(ended) << what << " never ended";
        harness.settle();
        showsAsRebuilt(what + ", ended");
    };
    store.startAutomaticAnalysis();
    analyse("the first analysis");
    EXPECT_GT(toldPlaces, 0) << "no publication of the analysis said where it changed";

    // A change of the folder, published in part, and its photo's analysis.
    const std::string was = photoNamed(store, "IMG_0009.JPG").readRequest->cacheKey();
    std::ofstream(harness.shoot.source / "IMG_0009.JPG", std::ios::binary | std::ios::trunc)
        << capturedJpeg(45, "2024:06:06 07:45:00", 4096);
    EXPECT_TRUE(harness.runUntilWithin([&] {
        const std::optional<Photo> photo = findPhotoNamed(store, "IMG_0009.JPG");
        return photo && photo->readRequest && photo->readRequest->cacheKey() != was &&
               !store.readingFacts();
    })) << "the folder change is never shown";
    showsAsRebuilt("after the folder change");
    analyse("the changed photo's analysis");
    EXPECT_EQ(photoNamed(store, "IMG_0009.JPG").captureTime, "2024:06:06 07:45:00");

    // Every photo analysed again, as the user asks: the same facts.
    store.scan(false);
    analyse("the analysis of every photo");
    harness.settle();
    showsAsRebuilt("once the analysis ended");
    EXPECT_GT(toldPlaces, 0) << "no publication said where it changed";
}

} // namespace tab_folder_change_test
