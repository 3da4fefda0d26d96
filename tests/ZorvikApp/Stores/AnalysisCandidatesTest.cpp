#include "ZorvikApp/Stores/AnalysisCandidates.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace analysis_candidates_test {

using namespace zorvik;
using namespace zorvik::app;

// The folder's analysis gathers its members from what the last whole
// publication made of every group, and from the groups changed since as they
// are now. A changed group must be taken as it is now (a photo replaced
// since is analysed again, one analysed since is not taken again), a group
// gone must not be taken, a group new since must be, and whether a photo
// without a record is left must be told from the changed groups and the
// counts of the others alone.
class Folder {
public:
    // A member whose photo is as `state` says: "analysed" (a whole analysis
    // of this very version), "stale" (a record of another version),
    // "unrecorded" (listed without a record), "missing" (its file gone).
    PhotoAssetMember& add(const std::string& group, AssetMemberKind kind,
                          const std::string& state) {
        auto [found, added] =
            groups_.try_emplace(group, PhotoAssetGroup{GroupID::random(), group, {}, {}, {}});
        PhotoAssetGroup& into = found->second;
        if (added) {
            order_.push_back(group);
        }
        const std::string path =
            "/shoot/" + group + (kind == AssetMemberKind::raw ? ".ARW" : ".JPG");
        PhotoAssetMember member{MemberID::random(),
                                into.id,
                                path.substr(1),
                                path,
                                std::nullopt,
                                kind,
                                SourceVersion{1'000, 7, "1:2", std::nullopt},
                                state == "missing" ? AssetAvailability::missing
                                                   : AssetAvailability::present};
        Photo photo = Photo::placeholder(member.currentPath);
        photo.assetGroupID = into.id.description();
        photo.assetMemberID = member.id.description();
        photo.readRequest = AssetReadRequest{ProjectID::random(), member.id, path, UUID::random(),
                                             *member.sourceVersion};
        if (state == "analysed" || state == "stale") {
            photo.analysisState = "complete";
            photo.byteCount = state == "analysed" ? 1'000 : 999;
            photo.modifiedNanoseconds = 7;
        }
        photos_[member.id] = photo;
        into.members.push_back(member);
        return into.members.back();
    }
    const PhotoAssetGroup& group(const std::string& name) const { return groups_.at(name); }
    std::vector<PhotoAssetGroup> listed() const {
        std::vector<PhotoAssetGroup> list;
        for (const std::string& name : order_) {
            list.push_back(groups_.at(name));
        }
        return list;
    }
    // The group's part as it is now.
    AnalysisCandidates::Group part(const std::string& name) const {
        return AnalysisCandidates::of(group(name), [this](const GroupID&, const MemberID& member) {
            return &photos_.at(member);
        });
    }
    const std::unordered_map<MemberID, Photo>& photos() const { return photos_; }
    // The member's file name, as the rows name what is gathered.
    std::string nameOf(const PhotoAssetMember& member) const {
        return member.currentPath.substr(member.currentPath.rfind('/') + 1);
    }

private:
    std::map<std::string, PhotoAssetGroup> groups_;
    std::vector<std::string> order_;
    std::unordered_map<MemberID, Photo> photos_;
};

TEST(AnalysisCandidates, GatheredFromTheSnapshotAndTheGroupsChangedSinceAsTheyAreNow) {
    Folder folder;
    folder.add("A", AssetMemberKind::jpeg, "analysed");
    folder.add("B", AssetMemberKind::raw, "unrecorded");
    folder.add("B", AssetMemberKind::jpeg, "stale");
    folder.add("C", AssetMemberKind::jpeg, "unrecorded");
    folder.add("D", AssetMemberKind::jpeg, "missing");
    folder.add("D", AssetMemberKind::sidecar, "missing");
    const AnalysisCandidates candidates(folder.listed(), folder.photos());

    // Groups as they are after the snapshot: C analysed since, B analysed
    // since, E new (a file copied in), A replaced by another picture.
    Folder now;
    now.add("C", AssetMemberKind::jpeg, "analysed");
    now.add("B", AssetMemberKind::raw, "analysed");
    now.add("B", AssetMemberKind::jpeg, "analysed");
    now.add("E", AssetMemberKind::jpeg, "unrecorded");
    now.add("A", AssetMemberKind::jpeg, "stale");
    const auto changedAs = [&](std::vector<std::string> names, std::vector<std::string> gone) {
        std::unordered_map<GroupID, std::optional<AnalysisCandidates::Group>> changed;
        for (const std::string& name : names) {
            AnalysisCandidates::Group part = now.part(name);
            // The same group: its identifier as the snapshot knows it.
            if (name != "E") {
                part.id = folder.group(name).id;
            }
            changed.emplace(part.id, std::move(part));
        }
        for (const std::string& name : gone) {
            changed.emplace(folder.group(name).id, std::nullopt);
        }
        return changed;
    };
    struct Row {
        const char* name;
        std::unordered_map<GroupID, std::optional<AnalysisCandidates::Group>> changed;
        bool unrecordedOnly;
        bool onlyC;
        std::vector<std::string> gathered;
        std::size_t photoFiles;
        bool anyUnrecorded;
    };
    const Row rows[] = {
        {"nothing changed", {}, false, false, {"B.ARW", "B.JPG", "C.JPG"}, 5, true},
        {"nothing changed, only those without a record",
         {},
         true,
         false,
         {"B.ARW", "C.JPG"},
         5,
         true},
        {"nothing changed, only C", {}, false, true, {"C.JPG"}, 5, true},
        {"C analysed since", changedAs({"C"}, {}), false, false, {"B.ARW", "B.JPG"}, 5, true},
        {"B and C analysed since", changedAs({"B", "C"}, {}), true, false, {}, 5, false},
        {"B gone", changedAs({}, {"B"}), false, false, {"C.JPG"}, 3, true},
        {"A replaced since, in its place",
         changedAs({"A"}, {}),
         false,
         false,
         {"A.JPG", "B.ARW", "B.JPG", "C.JPG"},
         5,
         true},
        {"E new since, B and C analysed",
         changedAs({"B", "C", "E"}, {}),
         false,
         false,
         {"E.JPG"},
         6,
         true},
    };
    for (const Row& row : rows) {
        const std::optional<std::unordered_set<MemberID>> only =
            row.onlyC
                ? std::optional(std::unordered_set<MemberID>{folder.group("C").members.front().id})
                : std::nullopt;
        const AnalysisCandidates::Gathered gathered =
            candidates.gather(row.changed, only, row.unrecordedOnly);
        std::vector<std::string> names;
        for (const PhotoAssetMember& member : gathered.members) {
            names.push_back(folder.nameOf(member));
        }
        EXPECT_EQ(names, row.gathered) << row.name;
        EXPECT_EQ(gathered.photoFiles, row.photoFiles) << row.name;
        EXPECT_EQ(candidates.anyUnrecorded(row.changed), row.anyUnrecorded) << row.name;
    }
}

} // namespace analysis_candidates_test
