#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"

#include "ZorvikApp/Engine/Photo.h"
#include "ZorvikApp/Engine/SourceDirectoryObserver.h"

#include "ZorvikCore/Sources/AssetDiscovery.h"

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

namespace named_folder_change_test {

using namespace zorvik;
using namespace zorvik::test;
namespace fs = std::filesystem;

constexpr int kPhotos = 12;

std::optional<std::string> shownVersion(const app::ProjectStore& store, const std::string& name) {
    const std::optional<app::Photo> photo = findPhotoNamed(store, name);
    if (!photo || !photo->readRequest) {
        return std::nullopt;
    }
    return photo->readRequest->cacheKey();
}

// The group that holds the file `name`, present or gone.
GroupID groupOf(const app::ProjectStore& store, const std::string& name) {
    for (const PhotoAssetGroup& group : store.groups.value()) {
        for (const PhotoAssetMember& member : group.members) {
            if (member.originalRelativePath == name) {
                return group.id;
            }
        }
    }
    ADD_FAILURE() << "no group holds " << name;
    return GroupID::random();
}

// A change of one file in the open folder read the whole folder again: every
// photo's group, every file's status, the whole photo list, so that at
// 25,000 photos a replaced photo took seconds to show. What the folder watch
// names is read alone (the named file and the files it pairs with), and only
// the groups it changed are read from the project again; the photo's group
// and decision stay as they were.
TEST(StoreSourceWatch, AFileTheWatchNamesIsReadAloneAndTheWholeFolderOnlyWhenNothingIsNamed) {
    struct Case {
        const char* name;
        // The file changed.
        const char* photo;
        // Changes the folder; `shown` holds once the store shows it.
        std::function<void(StoreHarness&)> change;
        std::function<bool(const app::ProjectStore&)> shown;
    };
    const auto away = [](StoreHarness& harness) {
        return harness.shoot.disk.path() / "IMG_0005.JPG";
    };
    std::optional<std::string> before;
    const Case cases[] = {
        {"a photo replaced in place", "IMG_0003.JPG",
         [&before](StoreHarness& harness) {
             before = shownVersion(*harness.store, "IMG_0003.JPG");
             std::ofstream(harness.shoot.source / "IMG_0003.JPG",
                           std::ios::binary | std::ios::trunc)
                 << capturedJpeg(41, "2024:06:02 12:30:00", 4096);
         },
         [&before](const app::ProjectStore& store) {
             const std::optional<std::string> now = shownVersion(store, "IMG_0003.JPG");
             return now && now != before;
         }},
        {"a photo moved out", "IMG_0005.JPG",
         [&away](StoreHarness& harness) {
             fs::rename(harness.shoot.source / "IMG_0005.JPG", away(harness));
         },
         [](const app::ProjectStore& store) {
             return !findPhotoNamed(store, "IMG_0005.JPG").has_value();
         }},
        {"the photo moved back", "IMG_0005.JPG",
         [&away](StoreHarness& harness) {
             fs::rename(away(harness), harness.shoot.source / "IMG_0005.JPG");
         },
         [](const app::ProjectStore& store) {
             return findPhotoNamed(store, "IMG_0005.JPG").has_value();
         }},
        {"a new photo copied in", "IMG_0003b.JPG",
         [](StoreHarness& harness) {
             std::ofstream(harness.shoot.source / "IMG_0003b.JPG", std::ios::binary)
                 << capturedJpeg(43, "2024:06:02 12:31:00", 2048);
         },
         [](const app::ProjectStore& store) {
             return findPhotoNamed(store, "IMG_0003b.JPG").has_value();
         }},
    };

    StoreHarness harness(kPhotos);
    app::ProjectStore& store = *harness.store;
    std::optional<ProjectSummary> told;
    store.summaryChanged = [&told](const ProjectSummary& summary) {
        told = summary;
    };
    harness.run(store.load());
    harness.run(store.decide(app::PhotoDecision::selected, harness.shoot.group(5)));
    harness.runUntilQueueRan();
    harness.settle();
    ASSERT_EQ(store.scopedPhotoCount(), static_cast<std::size_t>(kPhotos));

    // The folder's own analysis of the photos brings their facts group by
    // group: done before the changes, so the reads below are theirs alone.
    ASSERT_TRUE(harness.runUntilWithin(
        [&] { return !store.scanning.value() && !store.busy.value() && !store.readingFacts(); }));
    harness.settle();
    std::vector<std::vector<GroupID>> reads;
    store.groupFactsRead = [&reads](const std::vector<GroupID>& groups) {
        reads.push_back(groups);
    };
    // The pick above made a copy of photo 5: its own late report (a busy
    // machine delivers the watch's events late) reads photo 5's group once,
    // in whichever change it falls.
    const GroupID copied = harness.shoot.group(5);
    std::uint64_t copiedLate = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t read = store.groupsRead();
        reads.clear();
        c.change(harness);
        ASSERT_TRUE(
            harness.runUntilWithin([&] { return c.shown(store); }, std::chrono::seconds(30)));
        harness.settle();
        // The watch may report one change in two parts (a file truncated,
        // then written): each report reads the changed photo's group alone,
        // so at most two group reads per change; the only other read is
        // the late report of the copy made above. Nothing reads another
        // group, let alone the whole folder.
        const GroupID changed = groupOf(store, c.photo);
        std::uint64_t named = 0;
        std::uint64_t changedReads = 0;
        for (const std::vector<GroupID>& groups : reads) {
            EXPECT_EQ(groups.size(), 1u) << "a photo's group alone";
            named += groups.size();
            for (const GroupID& group : groups) {
                if (group == changed) {
                    ++changedReads;
                } else if (group == copied) {
                    ++copiedLate;
                } else {
                    ADD_FAILURE() << "read a group the change did not touch";
                }
            }
        }
        if (changed == copied && changedReads > 2) {
            copiedLate += changedReads - 2;
            changedReads = 2;
        }
        EXPECT_GE(changedReads, 1u) << "the changed photo's group was read";
        EXPECT_LE(changedReads, 2u) << "two group reads per change at most";
        EXPECT_EQ(store.groupsRead() - read, named) << "no whole read";
        // The project list hears the counts that changed with it.
        ASSERT_TRUE(told.has_value());
        EXPECT_EQ(told->counts, store.counts.value());
    }
    EXPECT_LE(copiedLate, 1u) << "the copy's own late report reads its group once";
    EXPECT_EQ(store.groups->size(), static_cast<std::size_t>(kPhotos + 1));
    EXPECT_EQ(store.scopedPhotoCount(), static_cast<std::size_t>(kPhotos + 1));
    EXPECT_EQ(store.counts->total, kPhotos + 1);
    EXPECT_EQ(store.counts->missing, 0);
    const app::Photo back = photoNamed(store, "IMG_0005.JPG");
    EXPECT_EQ(back.assetGroupID, harness.shoot.group(5).description());
    EXPECT_EQ(store.decisions->at(back.id()), app::PhotoDecision::selected);
    EXPECT_TRUE(store.canRead(photoNamed(store, "IMG_0003.JPG")));

    // Each change was written into the lists in place: they are what a
    // whole read of the folder and the project shows, in the same order.
    const app::PhotoList edited = store.photos.value();
    const std::vector<PhotoAssetGroup> editedGroups = store.groups.value();
    const ProjectCounts editedCounts = store.counts.value();
    // A whole read, once a job that a late report of the watch started
    // has ended.
    const auto readWhole = [&harness, &store] {
        const std::uint64_t before = store.groupsRead();
        harness.run(store.sourceChanged());
        return harness.runUntilWithin(
            [&] {
                return store.groupsRead() - before >= static_cast<std::uint64_t>(kPhotos + 1) &&
                       !store.busy.value() && !store.readingFacts();
            },
            std::chrono::seconds(30));
    };
    ASSERT_TRUE(readWhole());
    harness.settle();
    EXPECT_EQ(store.photos.value(), edited);
    EXPECT_EQ(store.groups.value(), editedGroups);
    EXPECT_EQ(store.counts.value(), editedCounts);
    ASSERT_TRUE(told.has_value());
    EXPECT_EQ(told->counts, editedCounts);

    // A change that names nothing (a volume's, the folder's own) reads the
    // whole folder, and finds what the watch did not say: a file moved out
    // while nobody watched.
    fs::rename(harness.shoot.source / "IMG_0007.JPG", harness.shoot.disk.path() / "IMG_0007.JPG");
    ASSERT_TRUE(readWhole());
    harness.settle();
    EXPECT_FALSE(findPhotoNamed(store, "IMG_0007.JPG").has_value());
    EXPECT_EQ(store.counts->missing, 1);
}

// A file changed while the opening's load runs (the folder already watched,
// its walk waiting for the project's database) is read as the watch named
// it once the load has run: the file alone, not the whole folder again, and
// with the bytes it has now, whether the walk saw them or not.
TEST(StoreSourceWatch, AFileChangedWhileTheOpeningLoadsIsReadAsTheWatchNamedIt) {
    StoreHarness harness(kPhotos);
    app::ProjectStore& store = *harness.store;
    std::vector<std::vector<GroupID>> reads;
    store.groupFactsRead = [&reads](const std::vector<GroupID>& groups) {
        reads.push_back(groups);
    };
    const fs::path replaced = harness.shoot.source / "IMG_0003.JPG";
    {
        DatabaseHold hold(harness);
        SharedTask<void> loading = spawn(harness.runtime.main, store.load());
        hold.awaitWaiter();
        // A watch of its own tells when the kernel has the change: the
        // store's watch has it then as well, and reports it on the main
        // thread, which runs below while the load goes on.
        bool seen = false;
        const std::shared_ptr<app::SourceDirectoryObserver> witness =
            app::SourceDirectoryObserver::make(
                harness.shoot.source.string(), harness.runtime.main,
                [&seen](const app::SourceDirectoryChange& change) {
                    seen = seen || std::binary_search(change.names.begin(), change.names.end(),
                                                      std::string("IMG_0003.JPG"));
                });
        std::ofstream(replaced, std::ios::binary | std::ios::trunc)
            << capturedJpeg(41, "2024:06:02 12:30:00", 4096);
        ASSERT_TRUE(harness.runUntilWithin([&seen] { return seen; }));
        hold.open();
        harness.runUntil([&loading] { return loading.isDone(); });
    }
    const SourceVersion now = AssetDiscovery::fileVersion(replaced.string());
    ASSERT_TRUE(harness.runUntilWithin([&] {
        const std::optional<app::Photo> photo = findPhotoNamed(store, "IMG_0003.JPG");
        return photo && photo->readRequest && photo->readRequest->version == now &&
               !store.busy.value() && !store.readingFacts();
    }));
    harness.settle();
    // The opening's own read of every group, then at most the replaced
    // photo's group (twice when the watch reported the write in two parts).
    EXPECT_LE(store.groupsRead(), static_cast<std::uint64_t>(kPhotos + 2))
        << "the whole folder was read again";
    for (const std::vector<GroupID>& groups : reads) {
        EXPECT_EQ(groups, std::vector<GroupID>{harness.shoot.group(3)});
    }
    EXPECT_TRUE(store.canRead(photoNamed(store, "IMG_0003.JPG")));
    EXPECT_EQ(store.scopedPhotoCount(), static_cast<std::size_t>(kPhotos));
}

// Changes published in part are kept by the publications of the whole list
// that follow without reading the folder's groups again (the analysis's
// facts): each writes every group changed since the list was read over it.
// A copy of many files changes as many groups as the folder has photos, and
// those are not copied at each later change of one file, so a whole
// publication must still find every change published in part since.
TEST(StoreSourceWatch, ChangesPublishedInPartOutliveTheAnalysisFactsThatFollow) {
    StoreHarness harness(kPhotos);
    app::ProjectStore& store = *harness.store;
    harness.run(store.load());
    ASSERT_TRUE(harness.runUntilWithin(
        [&] { return !store.scanning.value() && !store.busy.value() && !store.readingFacts(); }));
    harness.settle();
    const auto idle = [&store] {
        return !store.scanning.value() && !store.busy.value() && !store.readingFacts();
    };
    // Two changes, each read alone: a photo moved out, another replaced.
    fs::rename(harness.shoot.source / "IMG_0005.JPG", harness.shoot.disk.path() / "IMG_0005.JPG");
    ASSERT_TRUE(harness.runUntilWithin(
        [&] { return !findPhotoNamed(store, "IMG_0005.JPG").has_value() && idle(); }));
    harness.settle();
    const std::optional<std::string> before = shownVersion(store, "IMG_0003.JPG");
    std::ofstream(harness.shoot.source / "IMG_0003.JPG", std::ios::binary | std::ios::trunc)
        << capturedJpeg(41, "2024:06:02 12:30:00", 4096);
    ASSERT_TRUE(harness.runUntilWithin([&] {
        const std::optional<std::string> now = shownVersion(store, "IMG_0003.JPG");
        return now && now != before && idle();
    }));
    harness.settle();
    const app::PhotoList edited = store.photos.value();
    const std::vector<PhotoAssetGroup> editedGroups = store.groups.value();
    const std::uint64_t read = store.groupsRead();

    // The analysis of every photo again publishes the catalogue's facts
    // with the whole list, the folder's groups not read again.
    store.scan(false);
    ASSERT_TRUE(harness.runUntilWithin(idle, std::chrono::seconds(60)));
    harness.settle();
    EXPECT_EQ(store.groupsRead(), read) << "the groups were read again";
    EXPECT_FALSE(findPhotoNamed(store, "IMG_0005.JPG").has_value())
        << "the photo moved out came back";
    EXPECT_NE(shownVersion(store, "IMG_0003.JPG"), before) << "the replaced photo went back";
    EXPECT_EQ(store.groups.value(), editedGroups);
    ASSERT_EQ(store.photos->size(), edited.size());
    for (std::size_t at = 0; at < edited.size(); ++at) {
        EXPECT_EQ(store.photos.value()[at].path, edited[at].path);
        EXPECT_EQ(store.photos.value()[at].readRequest, edited[at].readRequest) << edited[at].path;
    }
}

} // namespace named_folder_change_test
