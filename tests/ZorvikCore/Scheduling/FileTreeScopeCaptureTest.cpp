/*
 * Tests how FileTreeScope::capture turns a source reference and a list of folder names into a
 * chain of ancestors, from the deepest existing folder up to the root, and how scopes are compared
 * through that chain. Folders are created, renamed or removed between captures, which shows that a
 * match rests on a folder's identity plus the names below it and not on its path. Further tests
 * cover the spelling of names on volumes with different case rules and the input that capture
 * refuses.
 */
#include "ZorvikCore/Foundation/UUID.h"
#include "ZorvikCore/Platform/FakeVolumeIdentity.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Scheduling/FileTreeScope.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <cstdlib>

namespace zorvik {
namespace {

namespace fs = std::filesystem;

// The captured scope is thrown away, as only acceptance or the kind and message of the refusal
// matter to the table that uses this.
std::string outcome(const SourceReference& source, const std::vector<std::string>& components) {
    try {
        FileTreeScope::capture(source, components);
        return "ok";
    } catch (const ProjectError& error) {
        return std::string(kindName(error.kind())) + ": " + error.message();
    }
}

std::vector<std::string> componentsOf(const fs::path& path) {
    std::vector<std::string> result;
    // relative_path() leaves out the root, so a canonical /data/x yields data and x. The root is
    // counted separately by the caller.
    for (const auto& part : fs::canonical(path).relative_path()) {
        result.push_back(part.string());
    }
    return result;
}

TEST(FileTreeScopeCapture, AFolderWithoutComponentsIsItsOwnAnchorUpToTheRoot) {
    test::TempDirectory temp;
    const fs::path folder = temp.makeDirectory("photos/2024");
    const FileTreeScope scope = FileTreeScope::capture(SourceLocator::capture(folder), {});
    // ancestors() is dereferenced next, so the test has to stop here if the scope covers all
    // trees.
    ASSERT_FALSE(scope.isAll());
    const auto& ancestors = *scope.ancestors();
    const std::vector<std::string> path = componentsOf(folder);
    // One entry per name plus one for the root: a folder at /a/b gives the chain b, a, root, which
    // is three entries for two names.
    ASSERT_EQ(ancestors.size(), path.size() + 1);
    EXPECT_TRUE(ancestors.front().relativeComponents.empty());
    // Seen from the root, the anchor is reached by the full list of names; seen from itself, by
    // none.
    EXPECT_EQ(ancestors.back().relativeComponents, path);
    // Each element is the parent of the one before, with one more name.
    for (std::size_t i = 1; i < ancestors.size(); ++i) {
        EXPECT_EQ(ancestors[i].relativeComponents.size(), i);
    }
    // The anchor's identity: volume UUID, inode and birth time.
    const SourceReference reference = SourceLocator::capture(folder);
    EXPECT_EQ(ancestors.front().identity, *reference.volumeID + ":" + *reference.directoryID + ":" +
                                              std::to_string(*reference.createdNanoseconds));
    // A scope contains itself; siblings and parents are told apart.
    const fs::path sibling = temp.makeDirectory("photos/2023");
    const FileTreeScope siblingScope = FileTreeScope::capture(SourceLocator::capture(sibling), {});
    const FileTreeScope parent =
        FileTreeScope::capture(SourceLocator::capture(temp / "photos"), {});
    EXPECT_TRUE(scope.contains(FileTreeScope::capture(SourceLocator::capture(folder), {})));
    // Both chains run through photos and everything above it, yet shared ancestors do not make two
    // scopes overlap.
    EXPECT_FALSE(scope.overlaps(siblingScope));
    EXPECT_TRUE(parent.contains(scope));
    EXPECT_TRUE(parent.contains(siblingScope));
    EXPECT_FALSE(scope.contains(parent));
}

// An output folder that is still to be made: the scope is anchored at the
// deepest folder that exists, and the folder's own scope, once it exists,
// lies inside it.
TEST(FileTreeScopeCapture, MissingComponentsFormATailThatContainsTheLaterFolder) {
    test::TempDirectory temp;
    const fs::path outputs = temp.makeDirectory("outputs/existing");
    const SourceReference base = SourceLocator::capture(temp / "outputs");
    // Only "existing" is there, so it becomes the anchor with "Shoot_selected" left over, and the
    // next entry, outputs, carries both names.
    const FileTreeScope early = FileTreeScope::capture(base, {"existing", "Shoot_selected"});
    const auto& ancestors = *early.ancestors();
    EXPECT_EQ(ancestors.front().relativeComponents, std::vector<std::string>{"Shoot_selected"});
    EXPECT_EQ(ancestors[1].relativeComponents,
              (std::vector<std::string>{"existing", "Shoot_selected"}));

    fs::create_directory(outputs / "Shoot_selected");
    const FileTreeScope later = FileTreeScope::capture(base, {"existing", "Shoot_selected"});
    // Once the folder exists it becomes the anchor itself with no names left over, so the same
    // arguments now give a different scope.
    EXPECT_NE(early, later);
    // The later chain passes through "existing" with the remaining name "Shoot_selected", which is
    // exactly the first entry of the early scope. The early chain has no entry for the new folder,
    // so the reverse does not hold.
    EXPECT_TRUE(early.contains(later));
    EXPECT_FALSE(later.contains(early));
    EXPECT_TRUE(early.contains(
        FileTreeScope::capture(SourceLocator::capture(outputs / "Shoot_selected"), {})));
}

// Identities, not paths: a folder renamed between two captures is still
// found inside the scope taken before.
TEST(FileTreeScopeCapture, ARenamedFolderStaysInsideTheEarlierScope) {
    test::TempDirectory temp;
    temp.makeDirectory("shoot/day1/cards");
    const FileTreeScope before =
        FileTreeScope::capture(SourceLocator::capture(temp / "shoot"), {"day1"});
    // The rename changes every path below shoot but not the identity of day1. The chain of the
    // later capture still runs through day1, where the earlier scope is anchored.
    fs::rename(temp / "shoot", temp / "renamed");
    const FileTreeScope after =
        FileTreeScope::capture(SourceLocator::capture(temp / "renamed/day1/cards"), {});
    EXPECT_TRUE(before.contains(after));
}

TEST(FileTreeScopeCapture, NamesFollowTheVolumeCaseRule) {
    test::TempDirectory temp;
    temp.makeDirectory("Card");
    const std::string root = fs::canonical(temp.path()).string();
    for (const bool caseSensitive : {true, false}) {
        SCOPED_TRACE(caseSensitive ? "case-sensitive" : "case-insensitive");
        auto volumes = std::make_shared<FakeVolumeIdentity>();
        volumes->assign(root, *UUID::parse("6F0C1E52-7D1B-4E9A-9C51-1D2A3B4C5D6E"), caseSensitive);
        // In force until the end of this loop pass, so the captures below must come after it to
        // see the assigned volume and its case rule.
        ScopedVolumeIdentity installed(volumes);
        const SourceReference reference = SourceLocator::capture(temp / "Card");
        const FileTreeScope upper = FileTreeScope::capture(reference, {"Out\u00C9"});
        // "E" followed by a combining acute accent: canonically the same.
        const FileTreeScope lower = FileTreeScope::capture(reference, {"oute\u0301"});
        // On the case-insensitive volume both spellings are reduced to "out" followed by the
        // single character U+00E9, so the scopes are equal. On the case-sensitive one the capital
        // letters keep them apart.
        EXPECT_EQ(upper == lower, !caseSensitive);
        EXPECT_EQ(upper.ancestors()->front().relativeComponents.front(),
                  caseSensitive ? "Out\u00C9" : "out\u00E9");
        // Shows that the identity was built from the assigned volume and not from the real one.
        EXPECT_TRUE(upper.ancestors()->front().identity.starts_with("6F0C1E52-"));
        // Above the anchor, the existing folder's own name is normalised too.
        EXPECT_EQ(upper.ancestors()->at(1).relativeComponents.front(),
                  caseSensitive ? "Card" : "card");
    }
}

TEST(FileTreeScopeCapture, RefusalsTable) {
    test::TempDirectory temp;
    temp.makeDirectory("source/folder");
    temp.write("source/file.ARW", "raw");
    fs::create_directory_symlink(temp / "source/folder", temp / "source/link");
    const SourceReference source = SourceLocator::capture(temp / "source");
    // Captured while the folder exists and removed afterwards, which gives a well-formed reference
    // to a folder that is no longer there.
    SourceReference gone = SourceLocator::capture(temp.makeDirectory("gone"));
    fs::remove(temp / "gone");
    const std::string invalid = "invalid: Invalid file tree components";
    const std::vector<std::string> tooMany(129, "x");
    struct Case {
        const char* name;
        // Held by reference, so both source references must outlive the table.
        const SourceReference& source;
        std::vector<std::string> components;
        std::string expected;
    };
    // The limit counts names whether or not they exist: 128 missing ones pass and 129 are refused.
    // A link is refused even when it is the last name and leads to a folder, and a file is refused
    // although a further name follows it.
    const Case cases[] = {
        {"128 missing components", source, std::vector<std::string>(128, "x"), "ok"},
        {"129 components", source, tooMany, invalid},
        {"dot-dot", source, {".."}, invalid},
        {"dot", source, {"folder", "."}, invalid},
        {"empty", source, {""}, invalid},
        {"slash", source, {"folder/inner"}, invalid},
        {"zero byte", source, {std::string("a\0b", 3)}, invalid},
        // Checked before the folder is even looked for.
        {"bad component of a missing folder", gone, {".."}, invalid},
        {"missing folder", gone, {}, "missing: Source folder is missing"},
        {"a link to a folder",
         source,
         {"link"},
         "conflict: File tree descendant is a file or link"},
        {"a file", source, {"file.ARW", "x"}, "conflict: File tree descendant is a file or link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.source, c.components), c.expected);
    }
}

} // namespace
} // namespace zorvik
