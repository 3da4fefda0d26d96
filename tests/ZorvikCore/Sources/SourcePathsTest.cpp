/*
 * Fixes the rules for splitting paths into name, parent and extension and for joining them again.
 * The tests work on text alone and create no files, so odd spellings such as a trailing slash or
 * an empty path can be listed in a table.
 */
#include "ZorvikCore/Sources/SourcePaths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zorvik {
namespace {

// The name a path shows (window and tab titles, the picker's rows, the
// detail screen's folder) and the name the file operations bind a member by
// come from one rule; the root folder is "/", never an empty title.
TEST(SourcePaths, LastComponentParentAndExtensionFromTable) {
    // One path with the expected result of each function. The xmp flag defaults to false, so only
    // rows with that extension set it.
    struct Case {
        const char* path;
        const char* last;
        const char* parent;
        std::optional<std::string> extension;
        const char* withoutExtension;
        bool xmp = false;
    };
    // A trailing slash is ignored for the name and parent, but removed only along with an
    // extension: "/Photos/Shoot 1/" stays as written, while "/Photos/a.jpg/" becomes "/Photos/a".
    // A dot that starts or ends the name makes no extension.
    const Case cases[] = {
        {"/Photos/Shoot/DSC01234.ARW", "DSC01234.ARW", "/Photos/Shoot", "ARW",
         "/Photos/Shoot/DSC01234"},
        {"/Photos/Shoot", "Shoot", "/Photos", std::nullopt, "/Photos/Shoot"},
        {"/Photos/Shoot 1/", "Shoot 1", "/Photos", std::nullopt, "/Photos/Shoot 1/"},
        {"/Photos/a.b.jpg", "a.b.jpg", "/Photos", "jpg", "/Photos/a.b"},
        {"/Photos/a.jpg/", "a.jpg", "/Photos", "jpg", "/Photos/a"},
        {"/a.jpg", "a.jpg", "/", "jpg", "/a"},
        {"/", "/", "/", std::nullopt, "/"},
        {"//", "/", "/", std::nullopt, "//"},
        {"DSC.jpg", "DSC.jpg", ".", "jpg", "DSC"},
        {"/Photos/.xmp", ".xmp", "/Photos", std::nullopt, "/Photos/.xmp"},
        {"/Photos/DSC01234.XMP", "DSC01234.XMP", "/Photos", "XMP", "/Photos/DSC01234", true},
        {"/Photos/a.ARW.xmp", "a.ARW.xmp", "/Photos", "xmp", "/Photos/a.ARW", true},
        {"/Photos/a.xmpp", "a.xmpp", "/Photos", "xmpp", "/Photos/a"},
        {"/Photos/name.", "name.", "/Photos", std::nullopt, "/Photos/name."},
        {"", "", ".", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SourcePaths::lastComponent(c.path), c.last) << c.path;
        EXPECT_EQ(SourcePaths::parent(c.path), c.parent) << c.path;
        const auto extension = SourcePaths::extension(c.path);
        // Converted to an optional string so that both sides have one type and "no extension"
        // stays distinct from an empty one.
        EXPECT_EQ(extension ? std::optional<std::string>(*extension) : std::nullopt, c.extension)
            << c.path;
        EXPECT_EQ(SourcePaths::deletingExtension(c.path), c.withoutExtension) << c.path;
        EXPECT_EQ(SourcePaths::hasXMPExtension(c.path), c.xmp) << c.path;
    }
}

TEST(SourcePaths, JoinAddsExactlyOneSlash) {
    EXPECT_EQ(SourcePaths::join("/Photos", "a.jpg"), "/Photos/a.jpg");
    EXPECT_EQ(SourcePaths::join("/Photos/", "a.jpg"), "/Photos/a.jpg");
    EXPECT_EQ(SourcePaths::join("/", "a.jpg"), "/a.jpg");
    // An empty folder behaves like the root and does not give a relative path.
    EXPECT_EQ(SourcePaths::join("", "a.jpg"), "/a.jpg");
    EXPECT_EQ(SourcePaths::join("/Photos", "Shoot/a.jpg"), "/Photos/Shoot/a.jpg");
}

} // namespace
} // namespace zorvik
