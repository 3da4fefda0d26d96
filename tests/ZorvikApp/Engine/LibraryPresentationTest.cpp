/*
 * Tests the list a library tab shows: which photos are visible, in what order and groups, and with
 * what counts. A table of inputs fixes the expected result of a full build. The later tests then
 * use that build as their measure: a presentation changed in place, by replacement and replace or
 * by applyChanges, must equal one built anew from the changed photos, or the call must refuse.
 * Scores are looked up by a photo's read request and decisions by its id, so photos and score maps
 * have to be made together.
 */
#include "ZorvikApp/Engine/LibraryPresentation.h"

#include "ZorvikCore/Sources/SourcePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace library_presentation_test {

using namespace zorvik;
using app::LibraryPresentation;
using app::Photo;
using app::PhotoDecision;

// Many rows fill these fields by position, as in path, capture time, cluster kind, cluster id, so
// reordering them would silently change the cases.
struct PhotoCase {
    std::string path;
    std::string captureTime = "";
    std::optional<std::string> clusterKind = std::nullopt;
    std::optional<std::string> clusterId = std::nullopt;
    std::optional<double> clarity = std::nullopt;
    std::optional<std::string> relativeDirectory = std::nullopt;
    bool conflict = false;
    std::optional<double> previewScore = std::nullopt;
};

const ProjectID kProject = ProjectID::random();

// The member ID is random, so a second call for the same path gives another request. A score must
// be stored under the request the photo itself carries.
AssetReadRequest requestFor(const std::string& path) {
    return AssetReadRequest{kProject, MemberID::random(), path,
                            *UUID::parse("0A4E1F62-33B9-4B1B-9A5A-2C8F0D5A1E01"),
                            SourceVersion{1, 1, "1:1", 1}};
}

// The scores are keyed by the read requests inside these photos and match no photos from another
// build.
struct Built {
    std::vector<Photo> photos;
    LibraryPresentation::ModelScores scores;
};

// A clarity of nullopt leaves no entry in the scores, whereas 1.2, -0.1 or NaN is entered as it
// is, so that the presentation has to deal with it.
Built build(const std::vector<PhotoCase>& photoCases) {
    Built built;
    for (const auto& entry : photoCases) {
        Photo photo = Photo::placeholder(entry.path);
        photo.captureTime = entry.captureTime;
        photo.clusterKind = entry.clusterKind;
        photo.clusterId = entry.clusterId;
        photo.relativeDirectory = entry.relativeDirectory;
        photo.decisionConflict = entry.conflict;
        photo.previewFocusScore = entry.previewScore;
        photo.readRequest = requestFor(entry.path);
        if (entry.clarity) {
            built.scores.emplace(*photo.readRequest, *entry.clarity);
        }
        built.photos.push_back(std::move(photo));
    }
    return built;
}

// Subfolders are kept so that namesakes can be told apart: "/p/a/X.ARW" gives "a/X.ARW". The first
// folder must have a one-letter name, as exactly three characters are cut.
std::vector<std::string> names(const app::PhotoList& photos) {
    std::vector<std::string> out;
    for (const auto& photo : photos) {
        // Below the first folder ("/p/", "/x/").
        out.push_back(photo.path.substr(3));
    }
    return out;
}

// Takes the group's total rather than the number of photos it shows; the two differ when a filter,
// search or scope hides some of a group.
std::vector<std::pair<std::string, std::int64_t>> groupsOf(const LibraryPresentation& p) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& group : p.groups) {
        out.emplace_back(group.id, group.totalCount);
    }
    return out;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The rows use designated initializers, which must follow the order of declaration, so a new field
// has to be placed with that in mind.
struct Case {
    const char* name;
    std::vector<PhotoCase> photos;
    std::map<std::string, PhotoDecision> decisions = {}; // by path (photos without group ids)
    // Matched against the file name and one folder, with full case folding: "straße" finds
    // STRASSE. The folder is the relative directory if there is one, else the folder directly
    // around the file, so "2024" finds "/x/summer-2024/C.ARW" but not "/x/2024/deeper/D.ARW".
    std::string search = "";
    BrowserFilter filter = BrowserFilter::all;
    // File names compare runs of digits as numbers and ignore case, so img_9 comes before IMG_10
    // and IMG_100. Equal names are settled by path.
    std::optional<BrowserSort> sort = std::nullopt;
    // Turns round names together with their tie-break by path. Under a score sort it turns round
    // the scores alone: equal scores, and photos without a valid score, stay in ascending name
    // order, the latter at the end either way.
    bool descending = false;
    // Groups stand in the order of their first photo. In the burst row Q at 10:00:00 puts
    // "pending" first and brings N from 10:00:04 along, then B2 at 10:00:01 opens "cluster:c1",
    // and S at 10:00:02 comes last.
    bool grouped = false;
    // A group key that limits what is shown but not what is counted: with "cluster:c1" the
    // selected photo S outside it still makes the selected count 3.
    std::optional<std::string> scope = std::nullopt;
    std::vector<std::string> visible;
    // Checked when not empty.
    std::vector<std::pair<std::string, std::int64_t>> groups = {};
    // Left at -1, neither count is checked; a row that wants the undecided count checked must set
    // this one too. Conflicted photos count as neither, as the row with photo C shows.
    std::int64_t selected = -1;
    std::int64_t undecided = -1;
};

// Score rows treat 0 and 1 as valid and 1.2, -0.1, NaN and a missing score alike as unscored. For
// counts, a cluster's total includes its hidden photos (3 for c1 with one shown), while the single
// "flat" group of an ungrouped list counts what is visible.
const std::vector<Case>& cases() {
    static const std::vector<Case> kCases = {
        {.name = "FileNamesCompareDigitsByValue",
         .photos = {{"/p/IMG_10.ARW"}, {"/p/img_9.ARW"}, {"/p/IMG_100.ARW"}},
         .sort = BrowserSort::filename,
         .visible = {"img_9.ARW", "IMG_10.ARW", "IMG_100.ARW"}},
        {.name = "FileNamesDescending",
         .photos = {{"/p/IMG_10.ARW"}, {"/p/img_9.ARW"}, {"/p/IMG_100.ARW"}},
         .sort = BrowserSort::filename,
         .descending = true,
         .visible = {"IMG_100.ARW", "IMG_10.ARW", "img_9.ARW"}},
        {.name = "EqualNamesByPathInTheSameDirection",
         .photos = {{"/p/a/X.ARW"}, {"/p/b/X.ARW"}, {"/p/c/Y.ARW"}},
         .sort = BrowserSort::filename,
         .descending = true,
         .visible = {"c/Y.ARW", "b/X.ARW", "a/X.ARW"}},
        {.name = "ClarityAscendingPutsInvalidScoresLast",
         .photos = {{.path = "/p/A.ARW", .clarity = 1.2},
                    {.path = "/p/B.ARW", .clarity = 0.9},
                    {.path = "/p/C.ARW", .clarity = -0.1},
                    {.path = "/p/D.ARW", .clarity = 0.2},
                    {.path = "/p/E.ARW", .clarity = kNaN},
                    {"/p/F.ARW"},
                    {.path = "/p/G.ARW", .clarity = 1.0}},
         .sort = BrowserSort::clarity,
         .visible = {"D.ARW", "B.ARW", "G.ARW", "A.ARW", "C.ARW", "E.ARW", "F.ARW"}},
        {.name = "ClarityDescendingKeepsUnscoredByNameAscending",
         .photos = {{.path = "/p/A.ARW", .clarity = 1.2},
                    {.path = "/p/B.ARW", .clarity = 0.9},
                    {.path = "/p/C.ARW", .clarity = -0.1},
                    {.path = "/p/D.ARW", .clarity = 0.2},
                    {.path = "/p/E.ARW", .clarity = kNaN},
                    {"/p/F.ARW"},
                    {.path = "/p/G.ARW", .clarity = 0.0}},
         .sort = BrowserSort::clarity,
         .descending = true,
         .visible = {"B.ARW", "D.ARW", "G.ARW", "A.ARW", "C.ARW", "E.ARW", "F.ARW"}},
        {.name = "EqualScoresByName",
         .photos = {{.path = "/p/b.ARW", .clarity = 0.5}, {.path = "/p/A.ARW", .clarity = 0.5}},
         .sort = BrowserSort::clarity,
         .descending = true,
         .visible = {"A.ARW", "b.ARW"}},
        {.name = "PreviewDetailUsesTheCatalogueScore",
         .photos = {{.path = "/p/A.ARW", .previewScore = 0.1},
                    {"/p/B.ARW"},
                    {.path = "/p/C.ARW", .previewScore = 0.7}},
         .sort = BrowserSort::previewDetail,
         .descending = true,
         .visible = {"C.ARW", "A.ARW", "B.ARW"}},
        {.name = "BurstKeptTogetherUnderCaptureTimeSort",
         .photos = {{"/p/B1.ARW", "2024:05:06 10:00:03", "burst", "c1"},
                    {"/p/S.ARW", "2024:05:06 10:00:02", "singleton", "c9"},
                    {"/p/B2.ARW", "2024:05:06 10:00:01", "burst", "c1"},
                    {"/p/N.ARW", "2024:05:06 10:00:04", "burst"},
                    {"/p/Q.ARW", "2024:05:06 10:00:00"}},
         .sort = BrowserSort::captureTime,
         .grouped = true,
         .visible = {"Q.ARW", "N.ARW", "B2.ARW", "B1.ARW", "S.ARW"},
         .groups = {{"pending", 2}, {"cluster:c1", 2}, {"other", 1}}},
        {.name = "TotalsCountPhotosHiddenByFilterSearchAndScope",
         .photos = {{"/p/B1.ARW", "", "near_duplicate", "c1"},
                    {"/p/B2.ARW", "", "near_duplicate", "c1"},
                    {"/p/X3.ARW", "", "near_duplicate", "c1"},
                    {"/p/S.ARW", "", "singleton"}},
         .decisions = {{"/p/B1.ARW", PhotoDecision::selected},
                       {"/p/X3.ARW", PhotoDecision::selected},
                       {"/p/S.ARW", PhotoDecision::selected}},
         .search = "b",
         .filter = BrowserFilter::selected,
         .grouped = true,
         .scope = "cluster:c1",
         .visible = {"B1.ARW"},
         .groups = {{"cluster:c1", 3}},
         .selected = 3,
         .undecided = 1},
        {.name = "UndecidedHidesAndDoesNotCountConflicts",
         .photos =
             {{"/p/A.ARW"}, {.path = "/p/C.ARW", .conflict = true}, {"/p/K.ARW"}, {"/p/S.ARW"}},
         .decisions = {{"/p/K.ARW", PhotoDecision::skipped}, {"/p/S.ARW", PhotoDecision::selected}},
         .filter = BrowserFilter::undecided,
         .visible = {"A.ARW"},
         .groups = {{"flat", 1}},
         .selected = 1,
         .undecided = 1},
        {.name = "SearchByNameIgnoringCase",
         .photos = {{"/p/DSC_0001.ARW"}, {"/p/IMG_0002.ARW"}},
         .search = "dsc",
         .visible = {"DSC_0001.ARW"}},
        {.name = "SearchByRelativeFolderOrContainingFolder",
         .photos = {{.path = "/p/2024-05/A.ARW", .relativeDirectory = "trips/2024-05"},
                    {.path = "/p/2023/B.ARW", .relativeDirectory = ""},
                    {"/x/summer-2024/C.ARW"},
                    {"/x/2024/deeper/D.ARW"}},
         .search = "2024",
         .visible = {"2024-05/A.ARW", "summer-2024/C.ARW"}},
        {.name = "SearchFoldsCaseBeyondAscii",
         .photos = {{"/p/STRASSE.ARW"}, {"/p/ÉTÉ.ARW"}, {"/p/other.ARW"}},
         .search = "straße",
         .visible = {"STRASSE.ARW"}},
        {.name = "SearchIsUsedWithoutTrimming",
         .photos = {{"/p/A B.ARW"}, {"/p/AB.ARW"}},
         .search = " B",
         .visible = {"A B.ARW"}},
        {.name = "UngroupedWithNothingVisibleHasNoGroup",
         .photos = {{"/p/A.ARW"}},
         .search = "zzz",
         .visible = {},
         .groups = {}},
        {.name = "EmptyInput",
         .photos = {},
         .grouped = true,
         .visible = {},
         .selected = 0,
         .undecided = 0},
    };
    return kCases;
}

TEST(LibraryPresentation, Cases) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const Built built = build(c.photos);
        // The paths serve directly as keys, because id() of a photo without a group id is its
        // path.
        LibraryPresentation::Decisions decisions(c.decisions.begin(), c.decisions.end());
        const auto p =
            LibraryPresentation::build(built.photos, decisions, c.search, c.filter, c.sort,
                                       c.descending, c.grouped, c.scope, {}, built.scores);
        EXPECT_EQ(names(p.visiblePhotos), c.visible);
        // A row that shows photos but names no groups skips this check. If nothing is visible the
        // empty list is the expectation itself, so no empty group may be left over.
        if (!c.groups.empty() || c.visible.empty()) {
            EXPECT_EQ(groupsOf(p), c.groups);
        }
        if (c.selected >= 0) {
            EXPECT_EQ(p.selectedCount, c.selected);
            EXPECT_EQ(p.undecidedCount, c.undecided);
        }
        // The groups joined in order must give exactly the visible list. An index into that list
        // is therefore also a position counted across the groups.
        std::vector<Photo> concatenated;
        for (const auto& group : p.groups) {
            concatenated.insert(concatenated.end(), group.photos.begin(), group.photos.end());
        }
        EXPECT_EQ(concatenated, p.visiblePhotos);
        // Equal sizes rule out entries for hidden photos and two photos sharing one id; the loop
        // then checks that each id leads to its own position.
        ASSERT_EQ(p.indexByID.size(), p.visiblePhotos.size());
        for (std::size_t i = 0; i < p.visiblePhotos.size(); ++i) {
            EXPECT_EQ(p.indexByID.at(p.visiblePhotos[i].id()), static_cast<std::int64_t>(i));
        }
    }
}

TEST(LibraryPresentation, FaceClaritySortsByTheSummaryScore) {
    const Built built = build({{"/p/A.ARW"}, {"/p/B.ARW"}, {"/p/C.ARW"}});
    LibraryPresentation::FaceScores faces;
    // A has 0.3 and 0.9 and must still come before C with 0.8, so the larger value cannot be the
    // key. B has no result and goes last.
    faces.emplace(*built.photos[0].readRequest, app::FaceClarityResult(0.3, 0.9));
    faces.emplace(*built.photos[2].readRequest, app::FaceClarityResult(0.8, std::nullopt));
    const auto p =
        LibraryPresentation::build(built.photos, {}, "", BrowserFilter::all,
                                   BrowserSort::faceClarity, false, false, std::nullopt, faces, {});
    EXPECT_EQ(names(p.visiblePhotos), (std::vector<std::string>{"A.ARW", "C.ARW", "B.ARW"}));
}

// The id matters for bursts and near duplicates alone: a burst without one is pending, and a
// singleton is "other" even with one. The kind named "other" is not the key "other"; like any
// unlisted kind here it is pending.
TEST(LibraryPresentation, GroupKeys) {
    const std::tuple<std::optional<std::string>, std::optional<std::string>, std::string> kKeys[] =
        {
            {"burst", "7", "cluster:7"},        {"near_duplicate", "8", "cluster:8"},
            {"burst", std::nullopt, "pending"}, {"singleton", "9", "other"},
            {"other", "9", "pending"},          {std::nullopt, "9", "pending"},
        };
    for (const auto& [kind, id, key] : kKeys) {
        Photo photo = Photo::placeholder("/p/A.ARW");
        photo.clusterKind = kind;
        photo.clusterId = id;
        EXPECT_EQ(LibraryPresentation::groupKey(photo), key);
    }
}

TEST(LibraryPresentation, UpdateDecisionCountsChangesOnlyTheCounts) {
    const Built built = build({{"/p/A.ARW"}, {"/p/B.ARW"}});
    auto p = LibraryPresentation::build(built.photos, {}, "", BrowserFilter::all, std::nullopt,
                                        false, true, std::nullopt, {}, {});
    // A copy from before the update, to show that the photos and groups stay as they were while
    // the counts go from 0 selected and 2 undecided to 1 and 1.
    const auto before = p;
    p.updateDecisionCounts(built.photos, {{"/p/A.ARW", PhotoDecision::selected}});
    EXPECT_EQ(p.selectedCount, 1);
    EXPECT_EQ(p.undecidedCount, 1);
    EXPECT_EQ(p.visiblePhotos, before.visiblePhotos);
    EXPECT_EQ(p.groups, before.groups);
}

// Photos read again in place (a scan's progress, a photo moved to the Trash):
// where the presentation takes them in place, it ends as a new build over
// them would; where a change may move a photo, it asks for the build.
TEST(LibraryPresentation, PhotosChangedInPlace) {
    struct Change {
        const char* name;
        std::optional<BrowserSort> sort;
        bool grouped;
        std::string search;
        // Changes photo 1 of "/p/B.JPG", "/p/A.JPG", "/q/A.JPG" (cluster
        // "burst" 4), "/p/C.JPG".
        std::function<void(Photo&)> change;
        // An index into the input list, not into the order shown.
        std::size_t photo;
        // False means that replacement must return nothing and leave the change to a build.
        bool inPlace;
    };
    // The capture time is among the changed fields, so the same change keeps its place under a
    // name sort and may lose it under a capture time sort.
    const auto camera = [](Photo& photo) {
        photo.cameraModel = "ILCE-7M4";
        photo.width = 6000;
        photo.captureTime = "2026:05:01 10:00:00";
    };
    // The folder changes but the file name stays, so a name sort is affected only where a namesake
    // makes the path decide. That is so for photo 1, which shares A.JPG with "/q/A.JPG", and not
    // for photo 3.
    const auto trashed = [](Photo& photo) {
        photo.path = "/home/u/.local/share/Trash/files/Zorvik Trash 1/" +
                     std::string(SourcePaths::lastComponent(photo.path));
        photo.availableForRead = false;
    };
    // Under grouping, what counts is whether the group key changes: "unclustered" leaves a photo
    // in "pending", but "singleton" moves it to "other". A photo the search hides before and after
    // the change can be taken in place, as B.JPG is under the search "C".
    const Change kChanges[] = {
        {"AnalysisUnderNameSort", BrowserSort::filename, true, "", camera, 0, true},
        {"AnalysisUnderCaptureSort", BrowserSort::captureTime, false, "", camera, 0, false},
        {"AnalysisHiddenBySearch", BrowserSort::filename, false, "C", camera, 0, true},
        {"TrashedUnderNameSort", BrowserSort::filename, false, "", trashed, 3, true},
        {"TrashedBesideItsNamesake", BrowserSort::filename, false, "", trashed, 1, false},
        {"TrashedUnsorted", std::nullopt, true, "", trashed, 1, true},
        {"Renamed", std::nullopt, false, "", [](Photo& photo) { photo.path = "/p/Z.JPG"; }, 0,
         false},
        {"AnalysedWithoutACluster", std::nullopt, true, "",
         [](Photo& photo) { photo.clusterKind = "unclustered"; }, 0, true},
        {"Clustered", std::nullopt, true, "", [](Photo& photo) { photo.clusterKind = "singleton"; },
         0, false},
        {"ConflictShown", std::nullopt, false, "",
         [](Photo& photo) { photo.decisionConflict = true; }, 0, false},
        {"PreviewScoreUnderItsSort", BrowserSort::previewDetail, false, "",
         [](Photo& photo) { photo.previewFocusScore = 0.5; }, 0, false},
    };
    for (const Change& c : kChanges) {
        SCOPED_TRACE(c.name);
        Built built = build({{"/p/B.JPG"},
                             {"/p/A.JPG"},
                             {"/q/A.JPG", "", "burst", "4", std::nullopt, "q"},
                             {"/p/C.JPG"}});
        // The group id becomes the photo's id, which then survives a change of path. Without it a
        // trashed or renamed photo would look like a different one.
        for (Photo& photo : built.photos) {
            photo.assetGroupID = "group of " + photo.path;
        }
        std::vector<Photo> after = built.photos;
        c.change(after[c.photo]);
        auto p = LibraryPresentation::build(built.photos, {}, c.search, BrowserFilter::all, c.sort,
                                            false, c.grouped, std::nullopt, {}, {});
        // This step only decides and collects the entries; replace below writes them. It needs the
        // photos the presentation was built from, the new ones, and the same sort as the build.
        const auto replacement = p.replacement(built.photos, after, c.sort);
        ASSERT_EQ(replacement.has_value(), c.inPlace);
        if (!replacement) {
            continue;
        }
        p.replace(*replacement, after);
        const auto rebuilt =
            LibraryPresentation::build(after, {}, c.search, BrowserFilter::all, c.sort, false,
                                       c.grouped, std::nullopt, {}, {});
        EXPECT_EQ(p.visiblePhotos, rebuilt.visiblePhotos);
        EXPECT_EQ(p.groups, rebuilt.groups);
        EXPECT_EQ(p.indexByID, rebuilt.indexByID);
    }
    // Other photos, or the same ones in another order, are built anew.
    const Built built = build({{"/p/A.JPG"}, {"/p/B.JPG"}});
    const auto p = LibraryPresentation::build(built.photos, {}, "", BrowserFilter::all,
                                              std::nullopt, false, false, std::nullopt, {}, {});
    // One photo fewer is refused, and so are the same two swapped. Unchanged photos are accepted
    // with no entries, which is not the same as a refusal.
    EXPECT_FALSE(p.replacement(built.photos, {built.photos[0]}, std::nullopt));
    EXPECT_FALSE(p.replacement(built.photos, {built.photos[1], built.photos[0]}, std::nullopt));
    EXPECT_TRUE(p.replacement(built.photos, built.photos, std::nullopt)->entries.empty());
}

// Photos changed in a folder are placed into the presentation by key; the
// result must be what a build from the changed input gives, under every
// sort, direction, filter, search, grouping and group scope a tab offers.
TEST(LibraryPresentation, ChangesPlacedInPlaceEqualAFullRebuild) {
    // Names, capture times, clusters, scores and decisions spread so that a
    // change moves photos across groups and both ends of the order.
    Built built = build({
        {.path = "/p/IMG_0001.JPG", .captureTime = "2024:06:01 10:00:05", .clarity = 0.4},
        {"/p/IMG_0002.JPG", "2024:06:01 10:00:01", "burst", "c1", 0.9},
        {"/p/IMG_0003.JPG", "2024:06:01 10:00:02", "burst", "c1", 0.2},
        {"/p/IMG_0004.JPG", "2024:06:01 10:00:09", "burst", "c1"},
        {.path = "/p/IMG_0005.JPG",
         .captureTime = "2024:06:01 10:00:03",
         .clusterKind = "singleton",
         .previewScore = 0.6},
        {"/p/a/IMG_0006.JPG", "2024:06:01 10:00:07", "near_duplicate", "c2", 0.7},
        {.path = "/p/a/IMG_0007.JPG",
         .captureTime = "2024:06:01 10:00:04",
         .clusterKind = "near_duplicate",
         .clusterId = "c2",
         .conflict = true},
        {.path = "/p/IMG_0008.JPG",
         .captureTime = "2024:06:01 10:00:08",
         .clusterKind = "singleton",
         .clarity = 0.1,
         .previewScore = 0.3},
        {"/p/b/IMG_0009.JPG", "2024:06:01 10:00:06"},
    });
    // Some changes below alter the path or reset the whole photo, and the id has to stay the same
    // for them to count as changes of one photo.
    for (Photo& photo : built.photos) {
        photo.assetGroupID = "group of " + photo.path;
    }
    // Three photos have a face score, so the face clarity sort has to place scored and unscored
    // photos side by side. A changed photo that keeps its read request keeps its score.
    LibraryPresentation::FaceScores faces;
    faces.emplace(*built.photos[1].readRequest, app::FaceClarityResult(0.5, std::nullopt));
    faces.emplace(*built.photos[5].readRequest, app::FaceClarityResult(0.8, std::nullopt));
    faces.emplace(*built.photos[7].readRequest, app::FaceClarityResult(0.2, std::nullopt));
    LibraryPresentation::Decisions decisions;
    decisions.emplace(built.photos[1].id(), PhotoDecision::selected);
    decisions.emplace(built.photos[4].id(), PhotoDecision::skipped);
    decisions.emplace(built.photos[6].id(), PhotoDecision::selected);

    const std::vector<Photo>& photos = built.photos;
    // Works on a copy, so the input list stays as it was for every other row and for the final
    // comparison.
    const auto changed = [&photos](std::size_t at, const std::function<void(Photo&)>& change) {
        Photo photo = photos[at];
        change(photo);
        return photo;
    };
    // Chosen to land in different places: first by capture time, at 10:00:00 before 10:00:01,
    // highest by preview score, with 0.95 against 0.6, and in the middle by clarity, with 0.55
    // between 0.4 and 0.7.
    Photo added = Photo::placeholder("/p/IMG_0004b.JPG");
    added.assetGroupID = "group of the new photo";
    added.captureTime = "2024:06:01 10:00:00";
    added.clusterKind = "burst";
    added.clusterId = "c1";
    added.previewFocusScore = 0.95;
    added.readRequest = requestFor(added.path);
    built.scores.emplace(*added.readRequest, 0.55);
    // The maps hold the new photo's score and decision from the start, while most inputs lack the
    // photo. Its selection must not be counted until the photo is really there.
    decisions.emplace(added.id(), PhotoDecision::selected);
    using Change = LibraryPresentation::Change;
    struct ChangeCase {
        const char* name;
        // Each change is a pair of before and after: no before means added, no after means
        // removed, and both mean replaced.
        std::vector<Change> changes;
    };
    const ChangeCase kChanges[] = {
        {"added", {{std::nullopt, added}}},
        {"removed", {{photos[2], std::nullopt}}},
        {"a group's first removed", {{photos[1], std::nullopt}}},
        {"a group's only photo removed", {{photos[0], std::nullopt}}},
        {"the last photo removed", {{photos[8], std::nullopt}}},
        {"replaced by a later picture",
         {{photos[1], changed(1,
                              [](Photo& photo) {
                                  // Later than the latest time, 10:00:09, with the lowest preview
                                  // score and the highest file number, so the first photo of the
                                  // c1 burst goes to the far end. The new name also drops it from
                                  // the search "img_000".
                                  photo.captureTime = "2024:06:01 10:00:10";
                                  photo.previewFocusScore = 0.05;
                                  photo.path = "/p/IMG_0010.JPG";
                              })}}},
        {"replaced, into another group",
         {{photos[3], changed(3,
                              [](Photo& photo) {
                                  // The cluster id stays "c1", but a singleton belongs to "other".
                                  // At 09:00:00 it is now the earliest photo, so under an
                                  // ascending capture time sort its new group moves ahead of c1.
                                  photo.clusterKind = "singleton";
                                  photo.captureTime = "2024:06:01 09:00:00";
                              })}}},
        {"replaced, analysis not yet read",
         {{photos[5], changed(5,
                              [](Photo& photo) {
                                  // Resetting the photo clears its group id as well. It must be
                                  // set again, or the id would fall back to the path and the
                                  // before and after would be two different photos.
                                  photo = Photo::placeholder(photo.path);
                                  photo.assetGroupID = "group of " + photo.path;
                              })}}},
        {"replaced as it was", {{photos[4], photos[4]}}},
        // Written over where it stands: nothing the order reads changed.
        {"replaced, its place kept",
         {{photos[2], changed(2, [](Photo& photo) { photo.byteCount = 12'345; })}}},
        {"a group's first replaced, its place kept",
         {{photos[1], changed(1, [](Photo& photo) { photo.byteCount = 54'321; })}}},
        {"replaced, its decision now in conflict",
         {{photos[3], changed(3, [](Photo& photo) { photo.decisionConflict = true; })}}},
        {"two replaced beside each other",
         {{photos[2], changed(2, [](Photo& photo) { photo.byteCount = 1; })},
          {photos[3],
           changed(3, [](Photo& photo) { photo.captureTime = "2024:06:01 09:59:00"; })}}},
        {"two at once", {{photos[2], std::nullopt}, {std::nullopt, added}}},
    };
    struct Config {
        BrowserFilter filter;
        bool grouped;
        std::string search;
        std::optional<std::string> scope;
    };
    // A scope is tried with and without grouping, since it also limits an ungrouped list. The
    // search "a" matches no file name here, only the folder of photos 6 and 7.
    const Config kConfigs[] = {
        {BrowserFilter::all, false, "", std::nullopt},
        {BrowserFilter::all, true, "", std::nullopt},
        {BrowserFilter::selected, true, "", std::nullopt},
        {BrowserFilter::undecided, false, "", std::nullopt},
        {BrowserFilter::undecided, true, "", std::nullopt},
        {BrowserFilter::all, true, "img_000", std::nullopt},
        {BrowserFilter::all, false, "a", std::nullopt},
        {BrowserFilter::all, true, "", "cluster:c1"},
        {BrowserFilter::all, false, "", "cluster:c1"},
    };
    for (const ChangeCase& change : kChanges) {
        // Taking the sorts from the enumeration means that a newly added one is tested here
        // without a change to this loop.
        for (const BrowserSort sort : allCases<BrowserSort>()) {
            for (const bool descending : {false, true}) {
                for (const Config& config : kConfigs) {
                    SCOPED_TRACE(std::string(change.name) + ", sort " + rawValue(sort).data() +
                                 (descending ? " descending" : "") + ", filter " +
                                 rawValue(config.filter).data() +
                                 (config.grouped ? ", grouped" : "") + ", search \"" +
                                 config.search + "\"" +
                                 (config.scope ? ", scope " + *config.scope : ""));
                    // The starting, rebuilt and original presentations all come from the same
                    // settings and maps, so any difference between them is due to the photos
                    // alone.
                    const auto make = [&](const std::vector<Photo>& input) {
                        return LibraryPresentation::build(
                            input, decisions, config.search, config.filter, sort, descending,
                            config.grouped, config.scope, faces, built.scores);
                    };
                    // The input with the change made: a photo changed in its
                    // place, one added at the end.
                    std::vector<Photo> after = photos;
                    for (const Change& c : change.changes) {
                        // A photo is found by id rather than by path, as the path may be part of
                        // the change; an addition has no before to take the id from.
                        const std::string id = c.before ? c.before->id() : c.after->id();
                        const auto at =
                            std::find_if(after.begin(), after.end(),
                                         [&id](const Photo& p) { return p.id() == id; });
                        if (c.after && at != after.end()) {
                            *at = *c.after;
                        } else if (c.after) {
                            after.push_back(*c.after);
                        } else {
                            // A removal must name a photo that is in the list, because erasing the
                            // end iterator is undefined.
                            after.erase(at);
                        }
                    }
                    LibraryPresentation placed = make(photos);
                    // A refusal would leave nothing to compare, so it ends the test here. Every
                    // change in the table has to be one that can be placed.
                    ASSERT_TRUE(placed.applyChanges(change.changes, decisions, config.search,
                                                    config.filter, sort, descending, config.grouped,
                                                    config.scope, faces, built.scores));
                    const LibraryPresentation rebuilt = make(after);
                    // Names and group counts come first because they read well in a failure. They
                    // would miss a change of byteCount, which the comparison of whole groups after
                    // them catches.
                    EXPECT_EQ(names(placed.visiblePhotos), names(rebuilt.visiblePhotos));
                    EXPECT_EQ(groupsOf(placed), groupsOf(rebuilt));
                    EXPECT_EQ(placed.groups, rebuilt.groups);
                    EXPECT_EQ(placed.indexByID, rebuilt.indexByID);
                    EXPECT_EQ(placed.selectedCount, rebuilt.selectedCount);
                    EXPECT_EQ(placed.undecidedCount, rebuilt.undecidedCount);
                    EXPECT_EQ(placed.groupTotals, rebuilt.groupTotals);

                    // Moved back: the change undone in place.
                    std::vector<Change> back;
                    // Undoing means swapping before and after and going backwards: a removal of
                    // photo 3 followed by an addition becomes the removal of the added photo, then
                    // the return of photo 3.
                    for (auto c = change.changes.rbegin(); c != change.changes.rend(); ++c) {
                        back.push_back({c->after, c->before});
                    }
                    ASSERT_TRUE(placed.applyChanges(back, decisions, config.search, config.filter,
                                                    sort, descending, config.grouped, config.scope,
                                                    faces, built.scores));
                    // Going there and back must leave no trace, such as a stale index entry, an
                    // empty group or a total that is off by one.
                    const LibraryPresentation original = make(photos);
                    EXPECT_EQ(names(placed.visiblePhotos), names(original.visiblePhotos));
                    EXPECT_EQ(placed.groups, original.groups);
                    EXPECT_EQ(placed.indexByID, original.indexByID);
                    EXPECT_EQ(placed.selectedCount, original.selectedCount);
                    EXPECT_EQ(placed.undecidedCount, original.undecidedCount);
                    EXPECT_EQ(placed.groupTotals, original.groupTotals);
                }
            }
        }
    }
}

// A photo that the order cannot tell from another (the same file listed
// twice) is left to a build, which keeps their input order; so is a
// presentation without a sort.
TEST(LibraryPresentation, ChangesThatABuildMustPlaceAreRefused) {
    Built built = build({{"/p/A.JPG"}, {"/p/B.JPG"}});
    built.photos[0].assetGroupID = "a";
    built.photos[1].assetGroupID = "b";
    Photo twin = built.photos[1];
    // The twin has its own id but the same path, so it is another photo that neither the name nor
    // the path can put before or after B.
    twin.assetGroupID = "twin";
    auto sorted =
        LibraryPresentation::build(built.photos, {}, "", BrowserFilter::all, BrowserSort::filename,
                                   false, false, std::nullopt, {}, {});
    EXPECT_FALSE(sorted.applyChanges({{std::nullopt, twin}}, {}, "", BrowserFilter::all,
                                     BrowserSort::filename, false, false, std::nullopt, {}, {}));
    auto unsorted = LibraryPresentation::build(built.photos, {}, "", BrowserFilter::all,
                                               std::nullopt, false, false, std::nullopt, {}, {});
    // Without a sort even a removal is refused, although it would need no new place found.
    EXPECT_FALSE(unsorted.applyChanges({{built.photos[0], std::nullopt}}, {}, "",
                                       BrowserFilter::all, std::nullopt, false, false, std::nullopt,
                                       {}, {}));
}

} // namespace library_presentation_test
