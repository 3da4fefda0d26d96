/*
 * Pins down three ways to normalise a path: standardisation works on the text alone, link
 * resolution follows as much of the path as exists and keeps the rest, and the comparison form
 * also composes accents and can fold case. The link tests build real links in a temporary
 * directory and expect results below its path.
 */
#include "ZorvikCore/Platform/Paths.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cctype>

#include <unistd.h>

namespace zorvik {
namespace {

using test::TempDirectory;

TEST(Paths, LexicalStandardisation) {
    struct Case {
        const char* path;
        const char* standard;
    };
    // In the first case the empty part and the dot go, then ".." removes c, which leaves /a/b. At
    // the root ".." has nothing to remove and vanishes, but a relative path must keep it: a/../..
    // becomes "..". Three dots are an ordinary name.
    const Case cases[] = {
        {"/a//b/./c/../", "/a/b"},
        {"/", "/"},
        {"//", "/"},
        {"/..", "/"},
        {"/../a", "/a"},
        {"/a/b/../../..", "/"},
        {"a/b/..", "a"},
        {"a/../..", ".."},
        {"./", "."},
        {"", ""},
        {"../a/./b", "../a/b"},
        {"/a/.../b", "/a/.../b"},
        {"/Photos/Shoot 1/", "/Photos/Shoot 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths::standardized(c.path), c.standard) << c.path;
    }
}

TEST(Paths, LinksResolveInTheLongestExistingPrefix) {
    TempDirectory dir;
    dir.makeDirectory("real/inner");
    ::symlink((dir / "real").c_str(), (dir / "link").c_str());
    ::symlink("real/inner", (dir / "relative").c_str());
    const std::string real = (dir / "real").string();
    struct Case {
        std::string path;
        std::string resolved;
    };
    const Case cases[] = {
        {(dir / "link").string(), real},
        {(dir / "link/inner").string(), real + "/inner"},
        {(dir / "relative").string(), real + "/inner"},
        {(dir / "link/missing/deeper").string(), real + "/missing/deeper"},
        {(dir / "link/./x/../inner/").string(), real + "/inner"},
        {(dir / "missing/../link").string(), real},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths::resolvingSymlinks(c.path), c.resolved) << c.path;
    }
    // Relative to the working directory.
    const std::string cwd = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is put back right after the check.
    // EXPECT_EQ carries on after a mismatch, so the restore is still reached.
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(paths::resolvingSymlinks("link/new"), real + "/new");
    std::filesystem::current_path(cwd);
    // The ancestor keeps the spelling it was given: the link is returned, not its target.
    EXPECT_EQ(paths::nearestExistingAncestor((dir / "link/a/b").string()), (dir / "link").string());
    EXPECT_EQ(paths::nearestExistingAncestor("/nonexistent-zorvik/x"), "/");
}

TEST(Paths, ComparisonFormFoldsCaseOnlyWhenAsked) {
    TempDirectory dir;
    dir.makeDirectory("Shoot");
    ::symlink("Shoot", (dir / "Alias").c_str());
    const std::string base = dir.path().string();
    // "Café" with a decomposed é, reached through a link.
    const std::string decomposed = (dir / "Alias/Cafe\xcc\x81").string();
    EXPECT_EQ(paths::comparisonForm(decomposed, true), base + "/Shoot/Caf\xc3\xa9");
    EXPECT_EQ(paths::comparisonForm(decomposed, false),
              paths::comparisonForm(base + "/Shoot/CAF\xc3\x89", false));
    EXPECT_NE(paths::comparisonForm(base + "/Shoot/a", true),
              paths::comparisonForm(base + "/Shoot/A", true));
    // Bytes that are not UTF-8 pass through unchanged.
    std::string lowerBase = base;
    // Folding covers the whole path, the temporary directory's part included, so the expected
    // prefix is lowered too.
    for (auto& c : lowerBase) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(paths::comparisonForm(base + "/Shoot/\xff", false), lowerBase + "/shoot/\xff");
}

} // namespace
} // namespace zorvik
