/*
 * Checks how AssetGrouping::group sorts discovered files into groups, using members built in
 * memory, so nothing is read from disk. A table gives file names, a letter-case rule and the
 * groups expected from them; one test turns each name into a member and compares keys, member
 * paths and issues, all in order. Two further tests cover what the table cannot express: the order
 * of whole members with equal paths, and paths that make the call throw.
 */
#include "ZorvikCore/Sources/AssetGrouping.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvik {
namespace {

// Each member gets the same version and a current path under /src/, so two members differ only by
// path and kind unless a test changes one afterwards.
DiscoveredMember member(std::string relativePath, AssetMemberKind kind) {
    return DiscoveredMember{relativePath, "/src/" + relativePath, kind,
                            SourceVersion{1, 2, "3:4", 5}};
}

// A name without a kind of its own goes in as a sidecar; that is how "C.txt" gets to the grouping
// at all.
DiscoveredMember file(const std::string& relativePath) {
    auto kind = assetMemberKind(relativePath).value_or(AssetMemberKind::sidecar);
    return member(relativePath, kind);
}

struct ExpectedGroup {
    std::string key;
    std::vector<std::string> memberPaths;
    std::vector<std::string> issues;
};

struct GroupingCase {
    const char* name;
    std::vector<std::string> files;
    // When false, keys come out in lower case: "A.ARW" gives "a", but "A" when true.
    bool caseSensitive;
    std::vector<ExpectedGroup> groups;
};

// Decomposed and precomposed forms of "é".
const std::string eDecomposed = "e\xCC\x81";
// Both strings must stay above kCases, whose initializer reads them: objects at this scope are
// built in the order they are defined.
const std::string ePrecomposed = "\xC3\xA9";

// Expected members follow byte order, so "A.JPG" precedes "A.jpeg". A sidecar can match by stem or
// by full file name: "A.ARW.xmp" joins "a" through A.ARW and "a.arw" through A.ARW.JPG, and both
// groups report it. Duplicate paths are those equal after composition, not letter case: "B.ARW"
// and "b.arw" raise no duplicate issue even when case is ignored.
const std::vector<GroupingCase> kCases = {
    {"raw jpeg and sidecar pair",
     {"A.xmp", "A.JPG", "A.ARW"},
     false,
     {{"a", {"A.ARW", "A.JPG", "A.xmp"}, {}}}},
    {"case-sensitive source keeps letter case apart",
     {"A.ARW", "a.jpg"},
     true,
     {{"A", {"A.ARW"}, {}}, {"a", {"a.jpg"}, {}}}},
    {"case-insensitive source pairs across letter case",
     {"A.ARW", "a.jpg"},
     false,
     {{"a", {"A.ARW", "a.jpg"}, {}}}},
    {"two raw files",
     {"A.NEF", "A.ARW"},
     false,
     {{"a", {"A.ARW", "A.NEF"}, {"multiple-raw-candidates"}}}},
    {"two jpeg files",
     {"A.jpeg", "A.JPG"},
     false,
     {{"a", {"A.JPG", "A.jpeg"}, {"multiple-jpeg-candidates"}}}},
    {"sidecar named after the raw file",
     {"A.ARW", "A.ARW.xmp"},
     false,
     {{"a", {"A.ARW", "A.ARW.xmp"}, {}}}},
    {"sidecar shared by two groups",
     {"A.ARW", "A.ARW.JPG", "A.ARW.xmp"},
     false,
     {{"a", {"A.ARW", "A.ARW.xmp"}, {"shared-sidecar:A.ARW.xmp"}},
      {"a.arw", {"A.ARW.JPG", "A.ARW.xmp"}, {"shared-sidecar:A.ARW.xmp"}}}},
    {"sidecar without photo is dropped", {"B.xmp", "C.JPG"}, false, {{"c", {"C.JPG"}, {}}}},
    {"sidecar of another extension is dropped", {"C.JPG", "C.txt"}, false, {{"c", {"C.JPG"}, {}}}},
    {"same name in two folders",
     {"d2/A.ARW", "d1/A.ARW"},
     false,
     {{"d1/a", {"d1/A.ARW"}, {}}, {"d2/a", {"d2/A.ARW"}, {}}}},
    {"canonically equivalent names pair",
     {"caf" + eDecomposed + ".ARW", "caf" + ePrecomposed + ".JPG"},
     true,
     {{"caf" + ePrecomposed, {"caf" + eDecomposed + ".ARW", "caf" + ePrecomposed + ".JPG"}, {}}}},
    {"duplicate paths keep input order",
     {"A.arw", "A.ARW", "A.ARW"},
     false,
     {{"a", {"A.ARW", "A.ARW", "A.arw"}, {"multiple-raw-candidates", "duplicate-member-path"}}}},
    {"canonically equivalent paths are duplicates",
     {"x" + eDecomposed + ".ARW", "x" + ePrecomposed + ".ARW"},
     true,
     {{"x" + ePrecomposed,
       {"x" + eDecomposed + ".ARW", "x" + ePrecomposed + ".ARW"},
       {"multiple-raw-candidates", "duplicate-member-path"}}}},
    {"upper case sorts first",
     {"b.arw", "A.arw", "B.ARW"},
     false,
     {{"a", {"A.arw"}, {}}, {"b", {"B.ARW", "b.arw"}, {"multiple-raw-candidates"}}}},
    {"hidden folders and dotted names",
     {".a/x.y.ARW", ".a/x.y.xmp"},
     false,
     {{".a/x.y", {".a/x.y.ARW", ".a/x.y.xmp"}, {}}}},
    {"empty input", {}, false, {}},
};

TEST(AssetGrouping, GroupsAndReportsIssuesFromTable) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<DiscoveredMember> input;
        for (const auto& path : c.files) {
            input.push_back(file(path));
        }
        const auto groups = AssetGrouping::group(input, c.caseSensitive);
        // Must stop the test on a mismatch, since the loop indexes the expected groups by the
        // actual count.
        ASSERT_EQ(groups.size(), c.groups.size());
        for (std::size_t i = 0; i < groups.size(); ++i) {
            EXPECT_EQ(groups[i].key, c.groups[i].key);
            std::vector<std::string> paths;
            for (const auto& m : groups[i].members) {
                paths.push_back(m.relativePath);
            }
            EXPECT_EQ(paths, c.groups[i].memberPaths);
            EXPECT_EQ(groups[i].issues, c.groups[i].issues);
        }
    }
}

// The members differ only in current path. Sorting by that path would put "/elsewhere/A.ARW"
// before "/src/A.ARW", so the expected order holds only if ties keep input order.
TEST(AssetGrouping, EqualPathsKeepInputOrderOfWholeMembers) {
    auto first = member("A.ARW", AssetMemberKind::raw);
    auto second = member("A.ARW", AssetMemberKind::raw);
    second.currentPath = "/elsewhere/A.ARW";
    const auto groups = AssetGrouping::group({first, second}, true);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].members, (std::vector<DiscoveredMember>{first, second}));
}

TEST(AssetGrouping, InvalidRelativePathFailsTheWholeCall) {
    // The explicit length 7 keeps the null byte inside the string; without it the path would end
    // at "a".
    const std::vector<std::string> invalid = {
        "a/../b.ARW", "/b.ARW", "", std::string("a\0b.ARW", 7), "a//b.ARW", "./a.ARW", "a/",
    };
    for (const auto& path : invalid) {
        SCOPED_TRACE(path);
        try {
            AssetGrouping::group({file("ok.ARW"), member(path, AssetMemberKind::raw)}, true);
            FAIL() << "accepted";
        } catch (const ProjectError& error) {
            EXPECT_EQ(error, ProjectError::invalid("Invalid source-relative path: " + path));
        }
    }
    // A folder name starting with a dot is accepted, unlike the lone "." component in "./a.ARW".
    EXPECT_NO_THROW(AssetGrouping::group({member(".a/b.ARW", AssetMemberKind::raw)}, true));
}

} // namespace
} // namespace zorvik
