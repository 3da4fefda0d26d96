#include "SchedulingTestSupport.h"

#include "ZorvikCore/Scheduling/FileTreeAccess.h"
#include "ZorvikCore/Scheduling/FileTreeScope.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zorvik {
namespace {

using test::scopeAt;

// Named scopes the tables below refer to.
const std::map<std::string, FileTreeScope>& scopes() {
    static const std::map<std::string, FileTreeScope> named = [] {
        std::map<std::string, FileTreeScope> m{
            {"all", FileTreeScope::all()},
            {"/", scopeAt({})},
            {"/a", scopeAt({"a"})},
            {"/a/b", scopeAt({"a", "b"})},
            {"/a/b/c", scopeAt({"a", "b", "c"})},
            {"/a/c", scopeAt({"a", "c"})},
            {"/x", scopeAt({"x"})},
            // /a/out does not exist yet: anchored at /a with the tail "out".
            {"/a+out", scopeAt({"a"}, {"out"})},
            {"/a+out/deep", scopeAt({"a"}, {"out", "deep"})},
            // Created later: /a/out and a folder inside it.
            {"/a/out", scopeAt({"a", "out"})},
            {"/a/out/deep", scopeAt({"a", "out", "deep"})},
            {"/a/outer", scopeAt({"a", "outer"})},
            {"empty", FileTreeScope(std::vector<FileTreeScope::Ancestor>{})},
        };
        // /a/b after /a was renamed to /r: /a/b's directory keeps its
        // identity "dir:/a/b", its new parent has the identity of /a.
        m.emplace("/r/b/c (renamed)", FileTreeScope({{"dir:/a/b/c", {}},
                                                     {"dir:/a/b", {"c"}},
                                                     {"dir:/a", {"b", "c"}},
                                                     {"dir:/", {"r", "b", "c"}}}));
        // The same folder names on another volume: other identities.
        m.emplace(
            "/a/b (other volume)",
            FileTreeScope({{"other:/a/b", {}}, {"other:/a", {"b"}}, {"other:/", {"a", "b"}}}));
        return m;
    }();
    return named;
}

const FileTreeScope& named(const std::string& name) {
    return scopes().at(name);
}

TEST(FileTreeScope, ContainsAndOverlapsTable) {
    struct Case {
        const char* scope;
        const char* other;
        bool contains;
        bool overlaps;
    };
    const Case cases[] = {
        {"/a", "/a", true, true},
        {"/a", "/a/b", true, true},
        {"/a/b", "/a", false, true},
        {"/", "/a/b/c", true, true},
        {"/a/b", "/a/c", false, false},
        {"/a", "/x", false, false},
        {"all", "/a/b", true, true},
        {"/a/b", "all", false, true},
        {"all", "all", true, true},
        {"/a", "all", false, true},
        // A tail names a folder still to be created: its scope, once it
        // exists, lies inside; a sibling whose name merely begins the same
        // does not.
        {"/a+out", "/a/out", true, true},
        {"/a+out", "/a/out/deep", true, true},
        {"/a/out", "/a+out", false, true},
        {"/a+out", "/a+out/deep", true, true},
        // Containment is decided at the scope's own anchor only: a deeper
        // tail is not found inside a later scope of its first missing folder.
        {"/a+out/deep", "/a/out", false, false},
        {"/a+out", "/a/outer", false, false},
        {"/a+out", "/a/b", false, false},
        {"/a", "/a+out", true, true},
        // Identity, not path, decides.
        {"/a/b", "/r/b/c (renamed)", true, true},
        {"/a/b/c", "/r/b/c (renamed)", true, true},
        {"/a/b", "/a/b (other volume)", false, false},
        // A scope without ancestors is inside all() only.
        {"empty", "/a", false, false},
        {"/", "empty", false, false},
        {"all", "empty", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scope) + " vs " + c.other);
        EXPECT_EQ(named(c.scope).contains(named(c.other)), c.contains);
        EXPECT_EQ(named(c.scope).overlaps(named(c.other)), c.overlaps);
        EXPECT_EQ(named(c.other).overlaps(named(c.scope)), c.overlaps);
    }
}

std::vector<FileTreeScope> list(const std::vector<std::string>& names) {
    std::vector<FileTreeScope> result;
    for (const auto& name : names) {
        result.push_back(named(name));
    }
    return result;
}

TEST(FileTreeScope, ReducedTable) {
    struct Case {
        std::vector<std::string> input;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{}, {}},
        {{"/a/b", "/a"}, {"/a"}},
        {{"/a", "/a/b"}, {"/a"}},
        {{"/a", "/a"}, {"/a"}},
        {{"/a/b", "/x", "/a/c"}, {"/a/b", "/x", "/a/c"}},
        // The containing scope takes the place at the end; others keep order.
        {{"/a/b", "/x", "/a"}, {"/x", "/a"}},
        {{"/a/b", "all", "/x"}, {"all"}},
        {{"/a/out", "/a+out"}, {"/a+out"}},
        {{"/a+out", "/a/out/deep", "/a/outer"}, {"/a+out", "/a/outer"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileTreeScope::reduced(list(c.input)), list(c.expected));
    }
}

TEST(FileTreeScope, ReducedCollapsesMoreThan128DisjointScopesToAll) {
    std::vector<FileTreeScope> disjoint;
    for (int i = 0; i < 129; ++i) {
        disjoint.push_back(scopeAt({"folder-" + std::to_string(i)}));
    }
    const std::vector<FileTreeScope> first128(disjoint.begin(), disjoint.begin() + 128);
    EXPECT_EQ(FileTreeScope::reduced(first128), first128);
    EXPECT_EQ(FileTreeScope::reduced(disjoint), std::vector<FileTreeScope>{FileTreeScope::all()});
    // Duplicates and nested scopes are dropped before counting.
    std::vector<FileTreeScope> withNested = first128;
    withNested.push_back(scopeAt({"folder-7", "inside"}));
    withNested.push_back(first128.front());
    EXPECT_EQ(FileTreeScope::reduced(withNested), first128);
}

TEST(FileTreeScope, EqualityAndAccessConflicts) {
    EXPECT_EQ(FileTreeScope::all(), FileTreeScope::all());
    EXPECT_NE(FileTreeScope::all(), named("empty"));
    EXPECT_NE(named("/a+out"), named("/a/out"));
    EXPECT_EQ(scopeAt({"a"}, {"out"}), named("/a+out"));

    struct Case {
        const char* first;
        FileTreeAccessMode firstMode;
        const char* second;
        FileTreeAccessMode secondMode;
        bool conflicts;
    };
    using enum FileTreeAccessMode;
    const Case cases[] = {
        {"/a", read, "/a", read, false},   {"/a", read, "/a/b", write, true},
        {"/a/b", write, "/a", read, true}, {"/a/b", write, "/a/c", write, false},
        {"all", write, "/x", read, true},  {"all", read, "/x", read, false},
        {"all", read, "all", write, true}, {"/a+out", write, "/a/out/deep", read, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " vs " + c.second);
        const FileTreeAccess a(named(c.first), c.firstMode);
        const FileTreeAccess b(named(c.second), c.secondMode);
        EXPECT_EQ(a.conflicts(b), c.conflicts);
        EXPECT_EQ(b.conflicts(a), c.conflicts);
    }
}

} // namespace
} // namespace zorvik
