/*
 * Checks which members and decisions come out of a legacy catalogue's rows, and which paths are
 * refused. Both tests build rows in memory and hand them to LegacyProjectBuild::legacyMembers with
 * a source folder and, in one case, the folder where the photos were found instead. The first
 * compares the returned members, flattened to text, and the decision map; the second compares the
 * error thrown. Neither makes the photo files its paths name.
 */
#include "ZorvikCore/LegacyImport/LegacyProjectBuild.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {
namespace {

// Repeated or differently spelled paths each get a row of their own, so merging them is left to
// legacyMembers.
std::vector<SQLRow> rows(const std::vector<std::string>& paths) {
    std::vector<SQLRow> result;
    for (const auto& path : paths) {
        SQLRow row;
        row.columns.emplace("path", SQLValue::text(path));
        result.push_back(row);
    }
    return result;
}

// "relative -> current" of every member, in member order.
std::vector<std::string> described(const LegacyMembers& members) {
    std::vector<std::string> result;
    for (const auto& member : members.members) {
        result.push_back(member.relativePath + " -> " + member.currentPath);
    }
    return result;
}

// Paths are resolved before they are matched: /S/a.JPG and /S/./a.JPG yield one member, and
// /S/x/../b.ARW becomes b.ARW. A found folder changes the current path only: with source /S and
// found /T, /S/a.JPG keeps the relative path a.JPG and now points to /T/a.JPG.
TEST(LegacyProjectBuild, LegacyPathsBecomeMembersUnderTheSourceRoot) {
    // One letter in two Unicode forms, three bytes against two, so a plain byte comparison of the
    // root with its paths would find no match.
    const std::string nfd = "e\xCC\x81"; // e + combining acute accent
    const std::string nfc = "\xC3\xA9";  // e with acute accent
    struct Case {
        const char* label;
        std::vector<std::string> rows;
        std::map<std::string, std::string> decisions;
        std::string source;
        std::optional<std::string> found;
        std::vector<std::string> members;
        std::map<std::string, std::string> carriedDecisions;
    };
    const Case cases[] = {
        {"spellings of one file are one member",
         {"/S/a.JPG", "/S/./a.JPG", "/S/x/../b.ARW"},
         {},
         "/S",
         std::nullopt,
         {"a.JPG -> /S/a.JPG", "b.ARW -> /S/b.ARW"},
         {}},
        {"a source with a trailing slash",
         {"/S/a.JPG"},
         {},
         "/S/",
         std::nullopt,
         {"a.JPG -> /S/a.JPG"},
         {}},
        {"the root folder",
         {"/a.JPG", "/d/b.NEF"},
         {},
         "/",
         std::nullopt,
         {"a.JPG -> /a.JPG", "d/b.NEF -> /d/b.NEF"},
         {}},
        {"a decided path without a row is a member too",
         {"/S/a.JPG"},
         {{"/S/b.jpeg", "selected"}},
         "/S",
         std::nullopt,
         {"a.JPG -> /S/a.JPG", "b.jpeg -> /S/b.jpeg"},
         {{"/S/b.jpeg", "selected"}}},
        {"a decomposed root still holds its composed paths",
         {"/" + nfc + "/a.JPG"},
         {},
         "/" + nfd,
         std::nullopt,
         {"a.JPG -> /" + nfc + "/a.JPG"},
         {}},
        {"a file name that begins with a combining mark keeps it",
         {"/S/\xCC\x81x.JPG"},
         {},
         "/S",
         std::nullopt,
         {"\xCC\x81x.JPG -> /S/\xCC\x81x.JPG"},
         {}},
        {"found elsewhere: paths and decision keys are carried",
         {"/S/a.JPG", "/S/./a.JPG"},
         {{"/S/a.JPG", "selected"}, {"/S/./a.JPG", "skipped"}, {"/S/" + nfd + ".ARW", "skipped"}},
         "/S",
         "/T",
         {"a.JPG -> /T/a.JPG", nfd + ".ARW -> /T/" + nfd + ".ARW"},
         {{"/T/a.JPG", "skipped"}, {"/T/./a.JPG", "selected"}, {"/T/" + nfd + ".ARW", "skipped"}}},
    };
    for (const auto& c : cases) {
        const auto members =
            LegacyProjectBuild::legacyMembers(rows(c.rows), c.decisions, c.source, c.found);
        EXPECT_EQ(described(members), c.members) << c.label;
        // An empty carriedDecisions means that the given map must come back unchanged, so a case
        // cannot use it to expect dropped decisions.
        EXPECT_EQ(members.decisions, c.carriedDecisions.empty() ? c.decisions : c.carriedDecisions)
            << c.label;
    }
}

// Containment goes by whole components, in exact case and with ".." resolved: /Shoots/Day10 only
// shares its first letters with /Shoots/Day1. The source folder itself is not a photo inside it,
// and a relative decision key is refused even when the row is fine. The message quotes the path as
// stored, not as resolved.
TEST(LegacyProjectBuild, PathsOutsideTheSourceOrOfOtherKindsAreRefused) {
    struct Case {
        std::vector<std::string> rows;
        std::map<std::string, std::string> decisions;
        std::string message;
    };
    const Case cases[] = {
        {{"/Shoots/Day1/../Day2/a.jpg"},
         {},
         "Legacy photo is outside its source folder: /Shoots/Day1/../Day2/a.jpg"},
        {{"/shoots/day1/a.jpg"},
         {},
         "Legacy photo is outside its source folder: /shoots/day1/a.jpg"},
        {{"/Shoots/Day1"}, {}, "Legacy photo is outside its source folder: /Shoots/Day1"},
        {{"/Shoots/Day10/a.jpg"},
         {},
         "Legacy photo is outside its source folder: /Shoots/Day10/a.jpg"},
        {{"/Shoots/Day1/a.JPG"},
         {{"Day1/a.JPG", "selected"}},
         "Legacy photo is outside its source folder: Day1/a.JPG"},
        // The first offending path in sorted order is named.
        {{"/Shoots/Day1/b.xmp", "/Shoots/Day1/a.txt"},
         {},
         "Unsupported legacy photo member: /Shoots/Day1/a.txt"},
    };
    for (const auto& c : cases) {
        try {
            LegacyProjectBuild::legacyMembers(rows(c.rows), c.decisions, "/Shoots/Day1",
                                              std::nullopt);
            // Records the failure without throwing, so the loop goes on to the next case.
            ADD_FAILURE() << c.message << ": nothing thrown";
        } catch (const ProjectError& error) {
            EXPECT_EQ(error.kind(), ProjectError::Kind::invalid);
            EXPECT_EQ(error.message(), c.message);
        }
    }
    // A number in the path column is refused, not turned into the text "1".
    SQLRow noText;
    noText.columns.emplace("path", SQLValue::integer(1));
    try {
        LegacyProjectBuild::legacyMembers({noText}, {}, "/S", std::nullopt);
        ADD_FAILURE() << "nothing thrown";
    } catch (const ProjectError& error) {
        EXPECT_EQ(error.message(), "Expected text column: path");
    }
}

} // namespace
} // namespace zorvik
