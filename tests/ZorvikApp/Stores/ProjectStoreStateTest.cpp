/*
 * Checks what a project store answers about its photos and its folder: lookups by identifier or
 * path, whether a photo may be read, which photos the rules leave in scope, the language of its
 * texts, and where the source lies. The lookup tests share a fixture that loads the store first,
 * then change a copy of a photo or a published value and ask again. The remaining tests build
 * their own harness, since they need a folder that is empty, nested, moved or being scanned, and
 * some of them ask before the store has loaded.
 */
#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Scheduling/FileTreeScope.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace project_store_state_test {

using namespace zorvik;
using namespace zorvik::test;
using app::Photo;
using app::ProjectStore;
namespace fs = std::filesystem;

std::vector<std::string> fileNames(const std::vector<PhotoAssetMember>& members) {
    std::vector<std::string> names;
    for (const PhotoAssetMember& member : members) {
        names.push_back(fs::path(member.currentPath).filename().string());
    }
    return names;
}

// IMG_0001 is a RAW + JPEG + XMP shot, IMG_0002 a lone JPEG (a lone sidecar
// makes no group).
class StoreLookups : public ::testing::Test {
protected:
    StoreHarness harness{2, [](ShootProject& shoot) {
                             shoot.disk.write("Shoot/IMG_0001.ARW", "not really a raw file");
                             shoot.disk.write("Shoot/IMG_0001.xmp", "<x:xmpmeta/>");
                         }};
    ProjectStore& store = *harness.store;

    void SetUp() override { harness.run(store.load()); }

    // Compares the end of the pairing key, so callers can pass the bare photo name whatever stands
    // before it.
    PhotoAssetGroup groupOf(const std::string& key) const {
        for (const PhotoAssetGroup& group : store.groups.value()) {
            if (group.pairingKey.ends_with(key)) {
                return group;
            }
        }
        // The failure is recorded without stopping the test, so a group still has to be returned;
        // with no groups at all, at(0) throws.
        ADD_FAILURE() << "no group " << key;
        return store.groups->at(0);
    }
};

TEST_F(StoreLookups, FindGroupsAndMembersByIdentifierOrByPath) {
    const PhotoAssetGroup shot = groupOf("IMG_0001");
    EXPECT_EQ(fileNames(store.members(shot.id)),
              (std::vector<std::string>{"IMG_0001.ARW", "IMG_0001.JPG"}))
        << "members leave the sidecar out, in stored order";
    const Photo shown = store.photo(shot.id, std::nullopt).value();
    EXPECT_EQ(fs::path(shown.path).filename(), "IMG_0001.ARW") << "the preferred member is the RAW";
    EXPECT_EQ(store.group(shown), shot.id);
    EXPECT_EQ(store.assetGroup(shown)->id, shot.id);
    EXPECT_EQ(fs::path(store.member(shown)->currentPath).filename(), "IMG_0001.ARW");

    // Without its two identifiers the photo can be matched by path alone, and must lead to the
    // same group and member.
    Photo byPath = shown;
    byPath.assetGroupID.reset();
    byPath.assetMemberID.reset();
    EXPECT_EQ(store.group(byPath), shot.id);
    EXPECT_EQ(store.member(byPath)->id, store.member(shown)->id);
    EXPECT_EQ(store.group(shown.path), shot.id);
    // The whole path has to match: the same file name in another directory finds nothing.
    EXPECT_FALSE(store.group(std::string("/nowhere/IMG_0001.ARW")));
}

TEST_F(StoreLookups, AMalformedGroupIdentifierNeverFallsBackToThePath) {
    Photo photo = photoNamed(store, "IMG_0002.JPG");
    // Makes sure the untouched photo is found, so that the misses below come from the identifier.
    ASSERT_TRUE(store.member(photo));
    photo.assetGroupID = "IMG_0002";
    EXPECT_FALSE(store.group(photo));
    EXPECT_FALSE(store.assetGroup(photo));
    EXPECT_FALSE(store.member(photo)) << "even though a member has the photo's path";

    photo.assetGroupID = GroupID::random().description();
    EXPECT_FALSE(store.group(photo)) << "a well-formed identifier of no shown group";
    // Starts from a fresh photo, so the group identifier is good again and the bad member
    // identifier alone causes the miss.
    photo = photoNamed(store, "IMG_0002.JPG");
    photo.assetMemberID = "not-a-member";
    EXPECT_FALSE(store.member(photo));
}

TEST_F(StoreLookups, PhotoOfAMemberFromAnotherGroupIsTheGroupsPreferredPhoto) {
    const PhotoAssetGroup shot = groupOf("IMG_0001");
    const PhotoAssetGroup single = groupOf("IMG_0002");
    const Photo other = store.photo(single.id, single.members.at(0).id).value();
    EXPECT_EQ(fs::path(other.path).filename(), "IMG_0002.JPG");
    // The member belongs to the other group, so it is passed over and the answer is the same as
    // for no member: the RAW.
    const Photo fallback = store.photo(shot.id, single.members.at(0).id).value();
    EXPECT_EQ(fs::path(fallback.path).filename(), "IMG_0001.ARW");
    EXPECT_FALSE(store.photo(GroupID::random(), single.members.at(0).id)) << "an unknown group";
    EXPECT_TRUE(store.members(GroupID::random()).empty());
}

TEST_F(StoreLookups, CanReadOnlyTheRecordedVersionOfAMemberWhereItIsReadable) {
    const Photo photo = photoNamed(store, "IMG_0002.JPG");
    ASSERT_TRUE(store.canRead(photo));

    struct Case {
        const char* name;
        std::function<void(Photo&)> change;
    };
    // Each entry spoils one field of a readable photo. The read request is held against the
    // recorded project, member, path and version, so a difference of one byte or one nanosecond is
    // enough to refuse.
    const Case cases[] = {
        {"not available for read",
         [](Photo& p) {
             p.availableForRead = false;
         }},
        {"no read request",
         [](Photo& p) {
             p.readRequest.reset();
         }},
        {"another project",
         [](Photo& p) {
             p.readRequest->projectID = ProjectID::random();
         }},
        {"another member",
         [](Photo& p) {
             p.readRequest->memberID = MemberID::random();
         }},
        {"another path",
         [](Photo& p) {
             p.readRequest->path += ".copy";
         }},
        {"another size",
         [](Photo& p) {
             p.readRequest->version.byteCount += 1;
         }},
        {"another time",
         [](Photo& p) {
             p.readRequest->version.modifiedNanoseconds += 1;
         }},
        {"another inode",
         [](Photo& p) {
             p.readRequest->version.resourceID += "0";
         }},
        {"creation time on one side only",
         [](Photo& p) {
             // Flips whether a creation time is there: an existing one is removed, an absent one
             // becomes 1. The two sides then disagree whether or not the file system supplies
             // creation times.
             auto& created = p.readRequest->version.createdNanoseconds;
             created = created ? std::nullopt : std::optional<std::int64_t>(1);
         }},
    };
    for (const Case& c : cases) {
        Photo changed = photo;
        c.change(changed);
        EXPECT_FALSE(store.canRead(changed)) << c.name;
    }
    Photo otherVolume = photo;
    otherVolume.readRequest->volumeID = UUID::random();
    EXPECT_TRUE(store.canRead(otherVolume)) << "the volume is not part of the check";
}

TEST_F(StoreLookups, PresentFilesNeedTheSourceRelocatedOnesDoNot) {
    const Photo photo = photoNamed(store, "IMG_0002.JPG");
    const PhotoAssetMember member = *store.member(photo);
    // The status is published by hand while the folder stays in place, so the refusal comes from
    // the state alone.
    SourceStatus offline = store.sourceStatus.value();
    offline.state = SourceState::volumeOffline;
    offline.message = "The volume is not mounted";
    store.sourceStatus = offline;
    EXPECT_FALSE(store.canRead(photo)) << "present member, source offline";

    // The member's row changes under the photo the view still holds: a file
    // moved to the output folder stays readable where it went.
    const auto availableAs = [&](AssetAvailability availability) {
        // Path and version are written back unchanged, so availability is the one thing that
        // differs. The store sees the new row after reloading its facts, while the photo stays the
        // one taken at the start.
        syncWait(harness.shoot.repository->updateMemberLocation(
            member.id, member.currentPath, std::nullopt, availability, member.sourceVersion));
        harness.run(store.reloadDecisionFacts());
        return store.canRead(photo);
    };
    // The source is still offline here, which shows that a relocated file does not depend on it.
    EXPECT_TRUE(availableAs(AssetAvailability::relocated));
    // Brings the source back, so that the refusals below come from the member's availability and
    // not from the folder.
    store.sourceStatus = SourceLocator::check(store.definition->source);
    for (const AssetAvailability gone :
         {AssetAvailability::missing, AssetAvailability::inaccessible,
          AssetAvailability::trashed}) {
        EXPECT_FALSE(availableAs(gone)) << rawValue(gone);
    }
    EXPECT_TRUE(availableAs(AssetAvailability::present));
}

// Photos only in subfolders, with the rules leaving subfolders out or not.
TEST(StoreScope, SubfolderRuleHidesPhotosOutsideTheSourceFolder) {
    StoreHarness harness(0, [](ShootProject& shoot) {
        shoot.disk.write("Shoot/day1/A.JPG", capturedJpeg(1, "2024:05:01 10:00:00"));
        shoot.disk.write("Shoot/day2/B.JPG", capturedJpeg(2, "2024:05:01 10:00:01"));
    });
    ProjectStore& store = *harness.store;
    EXPECT_FALSE(store.hasHiddenSubfolderPhotos()) << "an empty project";
    harness.run(store.load());
    ASSERT_EQ(store.photos->size(), 2u);
    EXPECT_EQ(store.scopedPhotos().size(), 2u) << "includeSubfolders absent counts as true";
    EXPECT_FALSE(store.hasHiddenSubfolderPhotos());

    ProjectRules narrow = store.rules.value();
    narrow.includeSubfolders = false;
    const std::int64_t revision = store.rules->revision;
    harness.run(store.updateRules(narrow));
    EXPECT_EQ(store.rules->revision, revision + 1) << "the rules as stored are published";
    EXPECT_TRUE(store.scopedPhotos().empty());
    EXPECT_TRUE(store.hasHiddenSubfolderPhotos());

    // The folder watcher loads the new photo.
    harness.shoot.disk.write("Shoot/C.JPG", capturedJpeg(3, "2024:05:01 10:00:02"));
    // C.JPG lies directly in the source folder, so one photo is in scope. That is enough to clear
    // the hidden flag, although A.JPG and B.JPG are still left out.
    ASSERT_TRUE(harness.runUntilWithin([&] { return store.scopedPhotos().size() == 1; }));
    EXPECT_EQ(fs::path(store.scopedPhotos().at(0).path).filename(), "C.JPG");
    EXPECT_FALSE(store.hasHiddenSubfolderPhotos());
}

TEST(StoreTexts, EnglishOnlyForExactlyEn) {
    StoreHarness harness(0);
    ProjectStore& store = *harness.store;
    EXPECT_EQ(store.text("缓存已清空", "Caches cleared"), "缓存已清空") << "no preference";
    // The match is exact: another case, a region suffix or a value that is not a string falls back
    // to Chinese.
    const std::pair<Json, const char*> cases[] = {
        {"zh-Hans", "缓存已清空"}, {"EN", "缓存已清空"},     {"en-US", "缓存已清空"},
        {1, "缓存已清空"},         {"en", "Caches cleared"},
    };
    for (const auto& [language, expected] : cases) {
        harness.preferences.setValue(app::UserPreferences::language, language);
        EXPECT_EQ(store.text("缓存已清空", "Caches cleared"), expected) << language.dump();
    }
    harness.preferences.removeValue(app::UserPreferences::language);
    EXPECT_EQ(store.text("缓存已清空", "Caches cleared"), "缓存已清空");
}

TEST(StoreDefinition, RootPathFallsBackToTheLastKnownPath) {
    StoreHarness harness(1);
    // Out of reach of the search among the folder's old siblings.
    const fs::path moved = harness.shoot.disk.makeDirectory("Away/Deeper") / "Elsewhere";
    fs::rename(harness.shoot.source, moved);
    // The store is made while the folder is away, so it has no resolved path to offer and gives
    // the recorded one.
    std::shared_ptr<ProjectStore> store = harness.makeStore();
    EXPECT_FALSE(store->sourceStatus->available());
    EXPECT_EQ(store->rootPath(), harness.shoot.source.string());
    fs::rename(moved, harness.shoot.source);
    harness.run(store->refreshSource());
    // Once the source is found the path is the resolved one, which can differ from the recorded
    // text if a symbolic link is on the way.
    EXPECT_EQ(store->rootPath(), fs::canonical(harness.shoot.source).string());
}

TEST(StoreDefinition, RelocationWaitsForTheRunningJob) {
    StoreHarness harness(2);
    ProjectStore& store = *harness.store;
    const Project before = store.definition.value();
    store.scan(false);
    ASSERT_TRUE(store.busy.value());
    // An exception of another type passes the handler and fails the test, so the refusal must be a
    // ProjectError with this text.
    try {
        harness.run(store.reloadDefinition());
        ADD_FAILURE() << "a relocation during a scan must be refused";
    } catch (const ProjectError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Wait for the project job to finish before relocating its source");
    }
    EXPECT_EQ(store.definition.value(), before);
    harness.settle();
    harness.run(store.reloadDefinition());
    EXPECT_EQ(store.photos->size(), 2u) << "and loads the project afterwards";
}

TEST(StoreDefinition, MutationScopeBeforeAnyOperationIsTheSourceFolder) {
    StoreHarness harness(1);
    const std::vector<FileTreeScope> scopes = harness.run(harness.store->fileMutationScopes());
    ASSERT_EQ(scopes.size(), 1u);
    EXPECT_EQ(scopes.at(0), FileTreeScope::capture(harness.store->definition->source, {}));

    fs::remove_all(harness.shoot.source);
    // Asking again takes a fresh scope: with the folder gone it widens instead of coming back
    // empty, so one entry is still returned.
    const std::vector<FileTreeScope> gone = harness.run(harness.store->fileMutationScopes());
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone.at(0), FileTreeScope::all()) << "a folder that cannot be pinned: every tree";
}

} // namespace project_store_state_test
