/*
 * Checks how the data, cache and pictures folders follow from the home folder, the XDG variables
 * and the user-dirs.dirs file. The tests that ask for real folders work below a TemporaryHome,
 * while the parser gets its text and home as arguments and needs neither files nor variables.
 */
#include "ZorvikCore/Platform/UserFolders.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zorvik {
namespace {

using test::ScopedEnvironment;
using test::TemporaryHome;

TEST(UserFolders, FollowTheXDGVariables) {
    TemporaryHome home;
    ScopedEnvironment env;
    const std::string h = home.home().string();
    struct Case {
        const char* dataHome; // nullptr: unset
        const char* cacheHome;
        std::string support;
        std::string caches;
    };
    // Empty and relative values count as unset, as the XDG specification has it, so "cache" still
    // gives the .cache folder below the home. The slash at the end of /data/ must not be doubled
    // when Zorvik is appended.
    const Case cases[] = {
        {nullptr, nullptr, h + "/.local/share/Zorvik", h + "/.cache/Zorvik"},
        {"", "", h + "/.local/share/Zorvik", h + "/.cache/Zorvik"},
        {"/data/", "/var/cache/u", "/data/Zorvik", "/var/cache/u/Zorvik"},
        {"relative/data", "cache", h + "/.local/share/Zorvik", h + "/.cache/Zorvik"},
    };
    for (const auto& c : cases) {
        // Both variables are set or unset in every round, so no value from the case before can
        // leak into this one.
        c.dataHome ? env.set("XDG_DATA_HOME", c.dataHome) : env.unset("XDG_DATA_HOME");
        c.cacheHome ? env.set("XDG_CACHE_HOME", c.cacheHome) : env.unset("XDG_CACHE_HOME");
        EXPECT_EQ(userFolders::applicationSupport(), c.support)
            << (c.dataHome ? c.dataHome : "unset");
        EXPECT_EQ(userFolders::caches(), c.caches) << (c.cacheHome ? c.cacheHome : "unset");
    }
    EXPECT_EQ(userFolders::home(), h);
}

// A home reached through a link (/home as a link is common): the base
// folders come back resolved, so the cache and data folders below them can
// be opened with links refused. home() itself stays as given.
TEST(UserFolders, BaseFoldersBehindLinksAreResolved) {
    TemporaryHome home;
    ScopedEnvironment env;
    const auto real = home.home() / "real-home";
    std::filesystem::create_directories(real / ".cache");
    std::filesystem::create_symlink(real, home.home() / "linked-home");
    std::filesystem::create_directories(real / "xdg-data");
    std::filesystem::create_symlink(real / "xdg-data", home.home() / "linked-data");
    // The two results pass through different links: the cache folder through the linked home, the
    // data folder through a link of its own. Zorvik itself exists in neither, so resolving must
    // cope with a missing last part.
    env.set("HOME", (home.home() / "linked-home").string());
    env.unset("XDG_CACHE_HOME");
    env.set("XDG_DATA_HOME", (home.home() / "linked-data").string());
    EXPECT_EQ(userFolders::home(), (home.home() / "linked-home").string());
    EXPECT_EQ(userFolders::caches(), (real / ".cache/Zorvik").string());
    EXPECT_EQ(userFolders::applicationSupport(), (real / "xdg-data/Zorvik").string());
}

TEST(UserFolders, PicturesFromUserDirs) {
    struct Case {
        const char* text;
        const char* pictures; // "" when there is no valid assignment
    };
    // The last valid assignment wins, and an invalid one after it does not erase it: "Good"
    // followed by "bad" stays Good. A value must be quoted on both sides and start with / or with
    // $HOME as a whole name, so $HOMEWORK is refused.
    const Case cases[] = {
        {"XDG_PICTURES_DIR=\"$HOME/Pictures\"\n", "/home/u/Pictures"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_PICTURES_DIR=\"$HOME/Bilder\"\n",
         "/home/u/Bilder"},
        {"XDG_PICTURES_DIR=\"/srv/photos/\"\n", "/srv/photos"},
        {"XDG_PICTURES_DIR=\"$HOME/My \\\"Shots\\\"\"\n", "/home/u/My \"Shots\""},
        {"XDG_PICTURES_DIR=\"$HOME\"\n", "/home/u"},
        {"XDG_PICTURES_DIR=\"$HOMEWORK/x\"\n", ""},
        {"XDG_PICTURES_DIR=\"relative/x\"\n", ""},
        {"XDG_PICTURES_DIR=$HOME/Unquoted\n", ""},
        {"XDG_PICTURES_DIR=\"$HOME/Open\n", ""},
        {"XDG_PICTURES_DIR=\"$HOME/One\"\nXDG_PICTURES_DIR=\"$HOME/Two\"\n", "/home/u/Two"},
        {"XDG_PICTURES_DIR=\"$HOME/Good\"\nXDG_PICTURES_DIR=\"bad\"\n", "/home/u/Good"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(userFolders::picturesFromUserDirs(c.text, "/home/u"), c.pictures) << c.text;
    }
}

TEST(UserFolders, PicturesReadsTheConfigFileOrFallsBack) {
    TemporaryHome home;
    const std::string h = home.home().string();
    // Asked once without the file and again after it is written, so an answer kept from the first
    // call would fail the second check.
    EXPECT_EQ(userFolders::pictures(), h + "/Pictures");
    std::filesystem::create_directories(home.configHome());
    std::ofstream(home.configHome() / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n";
    EXPECT_EQ(userFolders::pictures(), h + "/Fotos");
}

} // namespace
} // namespace zorvik
