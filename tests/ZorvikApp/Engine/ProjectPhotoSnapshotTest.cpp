/*
 * Checks how asset groups, catalogue records, the project definition and the file operation
 * journal are joined into one snapshot of photos, decisions and lookup maps. A member finds its
 * record by path and version first, then by relative path and version; if that gives no single
 * answer it becomes a placeholder. The read request is built separately, from the member's own
 * version and a volume taken from the project source or, for a moved file, from the journal. The
 * cases are a table of input builders and checks, and a common loop runs each one with the full
 * journal and again with only the operations a load would read.
 */
#include "ZorvikApp/Engine/ProjectPhotoSnapshot.h"

#include "tests/ZorvikApp/Engine/EngineFixtures.h"

#include "ZorvikCore/Foundation/NumberText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

namespace project_photo_snapshot_test {

using namespace zorvik;
using namespace zorvik::test::engine;
using app::Photo;
using app::PhotoDecision;
using app::ProjectPhotoSnapshot;

constexpr std::int64_t kBytes = 25'000'000;
// Versions are compared exactly, so adding a single nanosecond to this is enough to make a record
// stale.
constexpr std::int64_t kModified = 1'700'000'000'000'000'000;

// Unless a case replaces it, the project has its source at /photos on the source volume. Empty
// records or operations are valid input.
struct Input {
    std::vector<PhotoAssetGroup> groups;
    std::vector<Photo> records;
    Project definition = project("/photos");
    std::vector<FileOperationRecord> operations;
};

// The check receives the same input the snapshot was built from, because the IDs are random and
// can only be compared through it. An ASSERT that fails inside a check leaves just that lambda;
// the loop in the test carries on.
struct Case {
    const char* name;
    std::function<Input()> input;
    std::function<void(const Input&, const ProjectPhotoSnapshot&)> check;
};

// Reads the record of a member even when its group is not shown. A member without one, such as a
// sidecar, makes at() throw and so fails the test.
const Photo& photoOf(const ProjectPhotoSnapshot& snapshot, const PhotoAssetMember& m) {
    return snapshot.photoByMember.at(m.id);
}

const Case kCases[] = {
    {"RawAndJpegShowTheRawAndBothCarryTheDecision",
     [] {
         Input in;
         const GroupID g = GroupID::random();
         // The JPEG comes before the RAW in the members and in the records, so showing the RAW has
         // to follow from its kind and not from its position.
         in.groups = {group(
             g,
             {member(g, AssetMemberKind::jpeg, "a/X.JPG", "/photos/a/X.JPG",
                     version(5'000, kModified, "2049:11")),
              member(g, AssetMemberKind::raw, "a/X.ARW", "/photos/a/X.ARW",
                     version(kBytes, kModified)),
              member(g, AssetMemberKind::sidecar, "a/X.XMP", "/photos/a/X.XMP", std::nullopt)},
             GroupDecision::selected)};
         in.records = {record("/photos/a/X.JPG", 5'000, kModified, "jpeg camera"),
                       record("/photos/a/X.ARW", kBytes, kModified, "raw camera")};
         return in;
     },
     [](const Input& in, const ProjectPhotoSnapshot& s) {
         const auto& g = in.groups[0];
         ASSERT_EQ(s.photos.size(), 1u);
         EXPECT_EQ(s.photos[0].cameraModel, "raw camera");
         // Inside a snapshot a photo is identified by its group, so the RAW and the JPEG share one
         // identity and the member ID tells them apart.
         EXPECT_EQ(s.photos[0].id(), g.id.description());
         EXPECT_EQ(s.photoByMember.size(), 2u) << "the sidecar gets no record";
         EXPECT_EQ(photoOf(s, g.members[0]).cameraModel, "jpeg camera");
         EXPECT_EQ(photoOf(s, g.members[0]).assetMemberID, g.members[0].id.description());
         EXPECT_EQ(photoOf(s, g.members[1]).relativeDirectory, "a");
         // One decision is stored under three keys here: the group ID and the path of each photo
         // file. Code that knows only a path can therefore look it up too.
         EXPECT_EQ(s.decisions.at(g.id.description()), PhotoDecision::selected);
         EXPECT_EQ(s.decisions.at("/photos/a/X.JPG"), PhotoDecision::selected);
         EXPECT_EQ(s.decisions.at("/photos/a/X.ARW"), PhotoDecision::selected);
         EXPECT_FALSE(s.decisions.contains("/photos/a/X.XMP")) << "sidecars are not keyed";
         const auto& request = s.photos[0].readRequest;
         ASSERT_TRUE(request);
         EXPECT_EQ(request->volumeID, *UUID::parse(kSourceVolume));
         EXPECT_EQ(request->projectID, in.definition.id);
         EXPECT_EQ(request->path, "/photos/a/X.ARW");
         // The request carries the version recorded for the member, which ties the read to that
         // exact state of the file.
         EXPECT_EQ(request->version, *g.members[1].sourceVersion);
         EXPECT_EQ(s.groupByID.at(g.id), g);
         EXPECT_EQ(s.memberByPath.at("/photos/a/X.ARW"), g.members[1]);
     }},
    {"ChangedVersionWithoutAnotherMatchIsAPlaceholder",
     [] {
         Input in;
         const GroupID g = GroupID::random();
         in.groups = {group(g, {member(g, AssetMemberKind::raw, "X.ARW", "/photos/X.ARW",
                                       version(kBytes, kModified + 1))})};
         // The path matches but the record is one nanosecond older than the member, so its details
         // describe an earlier state of the file and must not be shown.
         in.records = {record("/photos/X.ARW", kBytes, kModified)};
         return in;
     },
     [](const Input&, const ProjectPhotoSnapshot& s) {
         ASSERT_EQ(s.photos.size(), 1u);
         EXPECT_EQ(s.photos[0].cameraModel, "");
         EXPECT_EQ(s.photos[0].analysisState, "unknown");
         EXPECT_EQ(s.photos[0].path, "/photos/X.ARW");
         EXPECT_TRUE(s.photos[0].readRequest) << "a placeholder can still be read";
     }},
    {"ChangedVersionTakesTheOneOtherRecordOfItsRelativePath",
     [] {
         Input in;
         const GroupID g = GroupID::random();
         in.groups = {group(g, {member(g, AssetMemberKind::raw, "day1/X.ARW", "/photos/day1/X.ARW",
                                       version(kBytes, kModified + 1))})};
         // Only the second record passes both tests. The first has the right path but an old
         // version; the third has the right version and file name, but its folder is other instead
         // of day1, so the file name alone is not enough.
         in.records = {record("/photos/day1/X.ARW", kBytes, kModified, "stale"),
                       record("/elsewhere/day1/X.ARW", kBytes, kModified + 1, "current"),
                       record("/elsewhere/other/X.ARW", kBytes, kModified + 1, "wrong folder")};
         return in;
     },
     [](const Input&, const ProjectPhotoSnapshot& s) {
         EXPECT_EQ(s.photos.at(0).cameraModel, "current");
         // The record supplies the details only. The path stays that of the member, otherwise the
         // photo would be opened at the record's place.
         EXPECT_EQ(s.photos.at(0).path, "/photos/day1/X.ARW");
     }},
    {"TwoMatchesOfTheRelativePathGiveAPlaceholder",
     [] {
         Input in;
         const GroupID g = GroupID::random();
         in.groups = {group(g, {member(g, AssetMemberKind::raw, "day1/X.ARW", "/photos/day1/X.ARW",
                                       version(kBytes, kModified + 1))})};
         // Both records fit the relative path and the version equally well. Taking either could
         // show details of a different photo, so order does not decide and neither is used.
         in.records = {record("/a/day1/X.ARW", kBytes, kModified + 1, "one"),
                       record("/b/day1/X.ARW", kBytes, kModified + 1, "two")};
         return in;
     },
     [](const Input&, const ProjectPhotoSnapshot& s) {
         EXPECT_EQ(s.photos.at(0).cameraModel, "");
     }},
    {"MovedSourceFolderFindsRecordsOfTheOldPlace",
     [] {
         Input in;
         // The source now lies at a new place while the records still name the old one. No full
         // path matches, but day1/X.ARW and the version do, so the earlier analysis is kept
         // without scanning again.
         in.definition = project("/new/place");
         const GroupID g = GroupID::random();
         in.groups = {group(g, {member(g, AssetMemberKind::raw, "day1/X.ARW",
                                       "/new/place/day1/X.ARW", version(kBytes, kModified))})};
         in.records = {record("/old/place/day1/X.ARW", kBytes, kModified, "analysed before")};
         return in;
     },
     [](const Input&, const ProjectPhotoSnapshot& s) {
         EXPECT_EQ(s.photos.at(0).cameraModel, "analysed before");
         EXPECT_EQ(s.photos.at(0).path, "/new/place/day1/X.ARW");
     }},
    {"RelocatedMemberTakesItsVolumeFromTheOperationThatMovedIt",
     [] {
         Input in;
         const GroupID g = GroupID::random();
         const SourceVersion v = version(kBytes, kModified);
         in.groups = {group(g, {member(g, AssetMemberKind::raw, "X.ARW", "/out/picks/X.ARW", v,
                                       AssetAvailability::relocated)})};
         // The member now lies in /out/picks, but its relative path is still X.ARW, which leads
         // back to the record made in the source folder.
         in.records = {record("/photos/X.ARW", kBytes, kModified, "at its source place")};
         // This refers into in.groups, so nothing may be added to the groups while it is in use.
         const auto& moved = in.groups[0].members[0];
         // Journal order: the matching location, then a later one of another
         // version, and one in a folder that does not hold the file.
         in.operations = {moveRecord(in.definition, moved, v, folder("/out/picks", kOutputVolume)),
                          moveRecord(in.definition, moved, version(kBytes, kModified + 5),
                                     folder("/out/picks", "11111111-2222-4333-8444-555555555555")),
                          moveRecord(in.definition, moved, v, folder("/out/other", kSourceVolume))};
         return in;
     },
     [](const Input&, const ProjectPhotoSnapshot& s) {
         const Photo& photo = s.photos.at(0);
         EXPECT_EQ(photo.cameraModel, "at its source place");
         EXPECT_TRUE(photo.availableForRead);
         ASSERT_TRUE(photo.readRequest);
         // The first operation wins although two later ones follow: a location counts only if its
         // folder holds the member's current path and its version equals the member's. Taking the
         // newest entry would give the source volume here.
         EXPECT_EQ(photo.readRequest->volumeID, *UUID::parse(kOutputVolume));
         EXPECT_EQ(photo.readRequest->path, "/out/picks/X.ARW");
     }},
    {"AGroupInItsSourcePlaceIgnoresTheJournal",
     [] {
         Input in;
         const GroupID home = GroupID::random();
         const GroupID away = GroupID::random();
         const SourceVersion v = version(kBytes, kModified);
         in.groups = {
             group(home, {member(home, AssetMemberKind::raw, "H.ARW", "/photos/H.ARW", v)}),
             group(away, {member(away, AssetMemberKind::raw, "A.ARW", "/out/picks/A.ARW", v,
                                 AssetAvailability::relocated)})};
         // The home photo was moved out and back: its old move names the
         // output volume, which no longer applies.
         in.operations = {moveRecord(in.definition, in.groups[0].members[0], v,
                                     folder("/photos", kOutputVolume)),
                          moveRecord(in.definition, in.groups[1].members[0], v,
                                     folder("/out/picks", kOutputVolume))};
         return in;
     },
     [](const Input&, const ProjectPhotoSnapshot& s) {
         ASSERT_EQ(s.photos.size(), 2u);
         ASSERT_TRUE(s.photos[0].readRequest);
         // The home photo takes its volume from the project source. The second group shows that
         // the same journal is still used for a photo that is away.
         EXPECT_EQ(s.photos[0].readRequest->volumeID, *UUID::parse(kSourceVolume));
         ASSERT_TRUE(s.photos[1].readRequest);
         EXPECT_EQ(s.photos[1].readRequest->volumeID, *UUID::parse(kOutputVolume));
     }},
    {"MissingMemberWithoutRecordedLocationHasNoReadRequest",
     [] {
         Input in;
         const GroupID g = GroupID::random();
         // The record matches in path and version, so only the availability can be the reason for
         // the missing read request.
         in.groups = {group(g, {member(g, AssetMemberKind::raw, "X.ARW", "/photos/X.ARW",
                                       version(kBytes, kModified), AssetAvailability::missing)})};
         in.records = {record("/photos/X.ARW", kBytes, kModified)};
         return in;
     },
     [](const Input& in, const ProjectPhotoSnapshot& s) {
         const Photo& missing = photoOf(s, in.groups[0].members[0]);
         EXPECT_FALSE(missing.readRequest);
         EXPECT_FALSE(missing.availableForRead);
         // Details from the catalogue survive the loss of the file; only reading is ruled out.
         EXPECT_EQ(missing.cameraModel, "ILCE-7M3");
     }},
    // A photo moved out of the folder (or deleted there) stayed in the grid
    // as a grey tile nobody could open or decide on. It leaves the list as
    // it left the folder; its group and decision stay for when it comes
    // back. A pair that lost only one file is still shown.
    {"APhotoWhoseFilesAreAllMissingIsNotShown",
     [] {
         Input in;
         const GroupID gone = GroupID::random();
         const GroupID half = GroupID::random();
         const GroupID kept = GroupID::random();
         const auto v = version(kBytes, kModified);
         in.groups = {
             group(gone,
                   {member(gone, AssetMemberKind::raw, "G.ARW", "/photos/G.ARW", v,
                           AssetAvailability::missing),
                    member(gone, AssetMemberKind::jpeg, "G.JPG", "/photos/G.JPG", v,
                           AssetAvailability::missing),
                    member(gone, AssetMemberKind::sidecar, "G.XMP", "/photos/G.XMP", std::nullopt)},
                   GroupDecision::selected),
             group(half, {member(half, AssetMemberKind::raw, "H.ARW", "/photos/H.ARW", v,
                                 AssetAvailability::missing),
                          member(half, AssetMemberKind::jpeg, "H.JPG", "/photos/H.JPG", v)}),
             group(kept, {member(kept, AssetMemberKind::jpeg, "K.JPG", "/photos/K.JPG", v,
                                 AssetAvailability::inaccessible)})};
         return in;
     },
     [](const Input& in, const ProjectPhotoSnapshot& s) {
         // Photos follow the order of the groups with hidden ones left out, so index 0 here
         // belongs to the second group.
         ASSERT_EQ(s.photos.size(), 2u);
         EXPECT_EQ(s.photos[0].id(), in.groups[1].id.description());
         EXPECT_FALSE(s.photos[0].availableForRead) << "the pair shows its missing RAW";
         EXPECT_EQ(s.photos[1].id(), in.groups[2].id.description());
         const auto& gone = in.groups[0];
         // Hiding affects the list only. The photo by member, the group and the decision remain
         // available for lookups.
         EXPECT_EQ(photoOf(s, gone.members[0]).assetGroupID, gone.id.description());
         EXPECT_TRUE(s.groupByID.contains(gone.id));
         EXPECT_EQ(s.decisions.at(gone.id.description()), PhotoDecision::selected);
     }},
    {"MemberWithoutVersionIsAPlaceholderWithoutReadRequest",
     [] {
         Input in;
         const GroupID g = GroupID::random();
         in.groups = {
             group(g, {member(g, AssetMemberKind::raw, "X.ARW", "/photos/X.ARW", std::nullopt)})};
         // The path matches, but without a version on the member nothing shows that the record
         // describes the present file. A read request needs a version as well, so it is left out
         // too.
         in.records = {record("/photos/X.ARW", kBytes, kModified)};
         return in;
     },
     [](const Input&, const ProjectPhotoSnapshot& s) {
         EXPECT_EQ(s.photos.at(0).cameraModel, "");
         EXPECT_FALSE(s.photos.at(0).readRequest);
     }},
    {"SourceWithoutVolumeGivesNoReadRequest",
     [] {
         Input in;
         // The record and the version are fine here. With no volume to name, the details are shown
         // but no read request can be formed.
         in.definition = project("/photos", std::nullopt);
         const GroupID g = GroupID::random();
         in.groups = {group(g, {member(g, AssetMemberKind::raw, "X.ARW", "/photos/X.ARW",
                                       version(kBytes, kModified))})};
         in.records = {record("/photos/X.ARW", kBytes, kModified)};
         return in;
     },
     [](const Input&, const ProjectPhotoSnapshot& s) {
         EXPECT_EQ(s.photos.at(0).cameraModel, "ILCE-7M3");
         EXPECT_FALSE(s.photos.at(0).readRequest);
     }},
    {"DotComponentsNameOnePathAndTheFirstRecordWins",
     [] {
         Input in;
         const GroupID g = GroupID::random();
         in.groups = {group(g, {member(g, AssetMemberKind::raw, "a/X.ARW", "/photos/a/X.ARW",
                                       version(kBytes, kModified))})};
         // Both spellings reduce to /photos/a/X.ARW: the first drops a dot and a doubled slash,
         // the second steps back out of b. They also have the same version, so the order of the
         // records is what decides.
         in.records = {record("/photos/./a//X.ARW", kBytes, kModified, "first"),
                       record("/photos/b/../a/X.ARW", kBytes, kModified, "second")};
         return in;
     },
     [](const Input&, const ProjectPhotoSnapshot& s) {
         EXPECT_EQ(s.photos.at(0).cameraModel, "first");
     }},
    {"RejectedIsSkippedUndecidedAbsentConflictCarried",
     [] {
         Input in;
         const GroupID rejected = GroupID::random();
         const GroupID undecided = GroupID::random();
         const GroupID conflicted = GroupID::random();
         in.groups = {group(rejected,
                            {member(rejected, AssetMemberKind::jpeg, "R.JPG", "/photos/R.JPG",
                                    version(1, 1))},
                            GroupDecision::rejected),
                      group(undecided, {member(undecided, AssetMemberKind::jpeg, "U.JPG",
                                               "/photos/U.JPG", version(1, 1))}),
                      group(conflicted,
                            {member(conflicted, AssetMemberKind::jpeg, "C.JPG", "/photos/C.JPG",
                                    version(1, 1))},
                            std::nullopt, true)};
         return in;
     },
     [](const Input& in, const ProjectPhotoSnapshot& s) {
         EXPECT_EQ(s.decisions.at(in.groups[0].id.description()), PhotoDecision::skipped);
         EXPECT_EQ(s.decisions.at("/photos/R.JPG"), PhotoDecision::skipped);
         // The two keys are the group ID and the path of the rejected photo. An undecided photo is
         // recognised by having no entry, so storing one for it would change its meaning. All
         // three photos stay in the list whatever was decided.
         EXPECT_EQ(s.decisions.size(), 2u);
         ASSERT_EQ(s.photos.size(), 3u);
         EXPECT_FALSE(s.photos[1].decisionConflict);
         EXPECT_TRUE(s.photos[2].decisionConflict);
     }},
    {"APathSharedByTwoMembersIsNotKeyed",
     [] {
         Input in;
         const GroupID a = GroupID::random();
         const GroupID b = GroupID::random();
         in.groups = {
             group(a, {member(a, AssetMemberKind::jpeg, "S.JPG", "/photos/S.JPG", version(1, 1))},
                   GroupDecision::selected),
             group(b, {member(b, AssetMemberKind::jpeg, "S.JPG", "/photos/S.JPG", version(1, 1))})};
         return in;
     },
     [](const Input& in, const ProjectPhotoSnapshot& s) {
         // Keying the path would let the selection of the first group appear on the undecided
         // second one. The group ID is unambiguous, so the decision remains reachable through it.
         EXPECT_FALSE(s.memberByPath.contains("/photos/S.JPG"));
         EXPECT_FALSE(s.decisions.contains("/photos/S.JPG"));
         EXPECT_TRUE(s.decisions.contains(in.groups[0].id.description()));
     }},
};

// A load reads only the operations of the groups groupsAwayFromSource()
// names: every case gives the same photos from those alone.
TEST(ProjectPhotoSnapshot, Cases) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Built once per case and used for both snapshots: a second call would draw new random IDs
        // and the comparison below would fail.
        const Input in = c.input();
        const ProjectPhotoSnapshot snapshot(in.groups, in.records, in.definition, in.operations);
        c.check(in, snapshot);

        const std::vector<GroupID> away = ProjectPhotoSnapshot::groupsAwayFromSource(in.groups);
        std::vector<FileOperationRecord> read;
        for (const auto& operation : in.operations) {
            // Keeps the journal order while filtering, since the order of operations is part of
            // the input.
            if (std::find(away.begin(), away.end(), operation.plan.groupID) != away.end()) {
                read.push_back(operation);
            }
        }
        const ProjectPhotoSnapshot narrowed(in.groups, in.records, in.definition, read);
        // Photo equality includes the read request, so a volume lost by leaving out an operation
        // would show up here. Cases with an empty journal compare two equal inputs; those with
        // moves do the real work.
        EXPECT_EQ(narrowed.photos, snapshot.photos);
        EXPECT_EQ(narrowed.photoByMember, snapshot.photoByMember);
    }
}

// A group needs the journal when at least one RAW or JPEG has a version and is not present at its
// source. Without a version no operation could be matched to the file, and a sidecar gets no read
// request, so neither is a reason to load operations.
TEST(ProjectPhotoSnapshot, OnlyGroupsWithAVersionedPhotoAwayFromItsSourceNeedTheJournal) {
    struct Member {
        AssetMemberKind kind;
        AssetAvailability availability;
        bool versioned;
    };
    struct GroupCase {
        const char* name;
        std::vector<Member> members;
        bool needed;
    };
    using K = AssetMemberKind;
    using A = AssetAvailability;
    const GroupCase cases[] = {
        {"present RAW and JPEG", {{K::raw, A::present, true}, {K::jpeg, A::present, true}}, false},
        {"moved JPEG", {{K::raw, A::present, true}, {K::jpeg, A::relocated, true}}, true},
        {"trashed RAW", {{K::raw, A::trashed, true}}, true},
        {"missing with a version", {{K::jpeg, A::missing, true}}, true},
        {"missing without a version", {{K::jpeg, A::missing, false}}, false},
        {"only the sidecar away",
         {{K::jpeg, A::present, true}, {K::sidecar, A::relocated, true}},
         false},
    };
    std::vector<PhotoAssetGroup> groups;
    // Filled in the order of the groups, and the vectors are compared element by element, so the
    // returned IDs must keep that order.
    std::vector<GroupID> expected;
    int file = 0;
    for (const auto& c : cases) {
        const GroupID g = GroupID::random();
        std::vector<PhotoAssetMember> members;
        for (const auto& m : c.members) {
            // The counter runs across all groups, giving F1, F2 and so on. No two members share a
            // path, and versioned ones also differ in version, so no case can affect another.
            const std::string name = "F" + numberText::integer(++file);
            members.push_back(member(g, m.kind, name, "/photos/" + name,
                                     m.versioned ? std::optional(version(1, file)) : std::nullopt,
                                     m.availability));
        }
        groups.push_back(group(g, std::move(members)));
        if (c.needed) {
            expected.push_back(g);
        }
    }
    EXPECT_EQ(ProjectPhotoSnapshot::groupsAwayFromSource(groups), expected);
}

TEST(ProjectPhotoSnapshot, UnclaimedRecordsAndSidecarOnlyGroupsProduceNothing) {
    const Project definition = project("/photos");
    const GroupID g = GroupID::random();
    const std::vector<PhotoAssetGroup> groups = {
        group(g, {member(g, AssetMemberKind::sidecar, "X.XMP", "/photos/X.XMP", version(1, 1))})};
    // The record for Y.ARW belongs to no member and is dropped, so a snapshot shows only what the
    // project's groups contain. The sidecar has a version but is no photo, so its group yields
    // neither a list entry nor a member record.
    const ProjectPhotoSnapshot snapshot(groups, {record("/photos/Y.ARW", 1, 1)}, definition, {});
    EXPECT_TRUE(snapshot.photos.empty());
    EXPECT_TRUE(snapshot.photoByMember.empty());
    // The group itself is still indexed, so lookups by group ID work even where there is nothing
    // to show.
    EXPECT_EQ(snapshot.groupByID.size(), 1u);
}

} // namespace project_photo_snapshot_test
