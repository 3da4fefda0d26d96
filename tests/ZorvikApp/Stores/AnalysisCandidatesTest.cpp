#include "ZorvikApp/Stores/AnalysisCandidates.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace analysis_candidates_test {

using namespace zorvik;
using namespace zorvik::app;

// The folder's analysis gathers its members from what the last whole
// publication made of every group, and from the groups published in part
// since, as the newest publication has each. A changed group must be taken
// as it is now (a photo replaced since is analysed again, one analysed
// since is not taken again, whatever an older publication said of it), a
// group new since must be taken, and whether a photo without a record is
// left must be told from the changed groups and the counts of the others
// alone.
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
    // since, E new (a file copied in), A replaced by another picture; and B
    // replaced again after that (its RAW file).
    Folder now;
    now.add("C", AssetMemberKind::jpeg, "analysed");
    now.add("B", AssetMemberKind::raw, "analysed");
    now.add("B", AssetMemberKind::jpeg, "analysed");
    now.add("E", AssetMemberKind::jpeg, "unrecorded");
    now.add("A", AssetMemberKind::jpeg, "stale");
    Folder again;
    again.add("B", AssetMemberKind::raw, "unrecorded");
    again.add("B", AssetMemberKind::jpeg, "analysed");
    // Publications in part, the oldest first, each of the groups named as
    // `from` has them.
    struct Publication {
        const Folder* from;
        std::vector<std::string> names;
    };
    const auto changedBy = [&](const std::vector<Publication>& publications) {
        std::shared_ptr<const AnalysisCandidates::Changes> changed;
        for (const Publication& publication : publications) {
            AnalysisCandidates::Changes link{changed, {}};
            for (const std::string& name : publication.names) {
                AnalysisCandidates::Group part = publication.from->part(name);
                // The same group: its identifier as the snapshot knows it.
                if (name != "E") {
                    part.id = folder.group(name).id;
                }
                link.groups.push_back(std::move(part));
            }
            changed = std::make_shared<const AnalysisCandidates::Changes>(std::move(link));
        }
        return changed;
    };
    struct Row {
        const char* name;
        std::shared_ptr<const AnalysisCandidates::Changes> changed;
        bool unrecordedOnly;
        bool onlyC;
        std::vector<std::string> gathered;
        std::size_t photoFiles;
        bool anyUnrecorded;
    };
    const Row rows[] = {
        {"nothing changed", nullptr, false, false, {"B.ARW", "B.JPG", "C.JPG"}, 5, true},
        {"nothing changed, only those without a record",
         nullptr,
         true,
         false,
         {"B.ARW", "C.JPG"},
         5,
         true},
        {"nothing changed, only C", nullptr, false, true, {"C.JPG"}, 5, true},
        {"C analysed since", changedBy({{&now, {"C"}}}), false, false, {"B.ARW", "B.JPG"}, 5, true},
        {"B and C analysed since, in one publication",
         changedBy({{&now, {"B", "C"}}}),
         true,
         false,
         {},
         5,
         false},
        {"B and C analysed since, in two",
         changedBy({{&now, {"C"}}, {&now, {"B"}}}),
         false,
         false,
         {},
         5,
         false},
        {"B analysed, then replaced again",
         changedBy({{&now, {"B", "C"}}, {&again, {"B"}}}),
         false,
         false,
         {"B.ARW"},
         5,
         true},
        {"B replaced again, then analysed",
         changedBy({{&again, {"B"}}, {&now, {"B", "C"}}}),
         false,
         false,
         {},
         5,
         false},
        {"A replaced since, in its place",
         changedBy({{&now, {"A"}}}),
         false,
         false,
         {"A.JPG", "B.ARW", "B.JPG", "C.JPG"},
         5,
         true},
        {"E new since, B and C analysed",
         changedBy({{&now, {"B", "C", "E"}}}),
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
