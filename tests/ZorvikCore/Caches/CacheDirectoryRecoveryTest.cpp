#include "DiskCacheTestSupport.h"

#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace zorvik {
namespace {

using test::DiskCacheHarness;
using test::runOn;
namespace fs = std::filesystem;

const std::string leftoverTemporary = ".owner-4f0c6a52-8a4e-4d1f-9c55-5b7b3c2a1e90";

void writeFile(const fs::path& path, const std::string& bytes, fs::perms mode) {
    { std::ofstream(path, std::ios::binary) << bytes; }
    fs::permissions(path, mode);
}

// An earlier version created the marker empty and wrote it afterwards; a
// crash or a full disk in between left an empty "owner", and every later
// store failed as unsafe. A marker is now written under a temporary name
// first, and what either way of being interrupted leaves is completed.
TEST(CacheDirectoryRecovery, InterruptedMarkerCreationsAreCompleted) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> leave;
    };
    const auto emptyMarker = [](const fs::path& folder) {
        writeFile(folder / "owner", "", fs::perms::owner_read | fs::perms::owner_write);
    };
    const auto temporary = [](const fs::path& folder) {
        writeFile(folder / leftoverTemporary, "ZVKCOWN1",
                  fs::perms::owner_read | fs::perms::owner_write);
    };
    const Case cases[] = {
        {"empty marker", emptyMarker},
        {"empty marker and a temporary",
         [&](const fs::path& folder) {
             emptyMarker(folder);
             temporary(folder);
         }},
        {"temporary only", temporary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiskCacheHarness h;
        fs::create_directories(h.path());
        fs::permissions(h.path(), fs::perms::owner_all);
        c.leave(h.path());

        ASSERT_TRUE(h.store("a", "payload")) << h.lastFailure();
        EXPECT_EQ(h.read("a"), "payload");
        const auto names = h.names();
        ASSERT_EQ(names.size(), 2u);
        EXPECT_TRUE(names[0].ends_with(".blob"));
        EXPECT_EQ(names[1], "owner");
        const auto marker = test::readFile(h.path() / "owner");
        EXPECT_EQ(marker.size(), 24u);
        EXPECT_TRUE(marker.starts_with("ZVKCOWN1"));
        // A second instance (another process) proves the completed marker.
        EXPECT_EQ(h.read(*h.sibling(), "a"), "payload");
    }
}

// Only what an interrupted creation leaves is completed; anything else stays
// refused and untouched.
TEST(CacheDirectoryRecovery, EmptyMarkersThatAreNotInterruptedCreationsStayRefused) {
    struct Case {
        const char* name;
        fs::perms markerMode;
        const char* otherFile; // nullptr: none
    };
    const auto privateMode = fs::perms::owner_read | fs::perms::owner_write;
    const Case cases[] = {
        {"marker readable by others", privateMode | fs::perms::others_read, nullptr},
        {"another file beside it", privateMode, "notes.txt"},
        {"a temporary-like name that is no UUID", privateMode, ".owner-x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiskCacheHarness h;
        fs::create_directories(h.path());
        fs::permissions(h.path(), fs::perms::owner_all);
        writeFile(h.path() / "owner", "", c.markerMode);
        if (c.otherFile != nullptr) {
            writeFile(h.path() / c.otherFile, "x", privateMode);
        }
        const auto before = h.names();
        EXPECT_FALSE(h.store("a", "payload"));
        EXPECT_EQ(h.lastFailure(), "unsafeDirectory");
        EXPECT_EQ(h.names(), before);
        EXPECT_EQ(fs::file_size(h.path() / "owner"), 0u);
    }
    // A read never writes: the empty marker waits for the next store.
    DiskCacheHarness h;
    fs::create_directories(h.path());
    fs::permissions(h.path(), fs::perms::owner_all);
    writeFile(h.path() / "owner", "", privateMode);
    EXPECT_EQ(h.read("a"), std::nullopt);
    EXPECT_EQ(h.lastFailure(), "unsafeDirectory");
    EXPECT_EQ(fs::file_size(h.path() / "owner"), 0u);
    EXPECT_TRUE(h.store("a", "payload"));
}

// An empty marker beside the entries of a working cache (a marker cut short
// by a full disk or a damaged file system) left every read and store refused
// for good. The entries belong to an owner nothing proves any more: under the
// lock of the empty marker the folder is rebuilt, the entries removed and a
// complete marker written. An entry that is not a private file of the user is
// not the cache's to remove, and keeps the folder refused and untouched.
TEST(CacheDirectoryRecovery, AnEmptyMarkerBesideEntriesRebuildsTheFolder) {
    struct Case {
        const char* name;
        bool entryReadableByOthers;
        bool rebuilt;
    };
    const Case cases[] = {
        {"private entries", false, true},
        {"an entry readable by others", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiskCacheHarness h;
        ASSERT_TRUE(h.store("a", "first")) << h.lastFailure();
        ASSERT_TRUE(h.store("b", "second")) << h.lastFailure();
        const auto entries = h.entryFiles();
        ASSERT_EQ(entries.size(), 2u);
        writeFile(h.path() / ".staging-0d6c2a8e-5b0f-4c3e-9a61-2f7d8e9b1c40", "ZVKC",
                  fs::perms::owner_read | fs::perms::owner_write);
        if (c.entryReadableByOthers) {
            fs::permissions(entries.front(), fs::perms::others_read, fs::perm_options::add);
        }
        fs::resize_file(h.path() / "owner", 0);
        const auto before = h.names();

        const auto cache = h.sibling();
        EXPECT_EQ(h.store(*cache, "c", "third"), c.rebuilt);
        if (!c.rebuilt) {
            EXPECT_EQ(runOn(h.executor(), cache->lastFailure()).value_or("none"),
                      "unsafeDirectory");
            EXPECT_EQ(h.names(), before);
            EXPECT_EQ(fs::file_size(h.path() / "owner"), 0u);
            continue;
        }
        EXPECT_EQ(h.read(*cache, "c"), "third");
        EXPECT_EQ(h.read(*cache, "a"), std::nullopt);
        EXPECT_EQ(runOn(h.executor(), cache->lastFailure()), std::nullopt);
        const auto names = h.names();
        ASSERT_EQ(names.size(), 2u);
        EXPECT_TRUE(names[0].ends_with(".blob"));
        EXPECT_EQ(names[1], "owner");
        EXPECT_EQ(fs::file_size(h.path() / "owner"), 24u);
        // Another instance proves the new marker and finds the new entry.
        EXPECT_EQ(h.read(*h.sibling(), "c"), "third");
        EXPECT_TRUE(h.store(*h.sibling(), "a", "again"));
    }
}

// /home as a link is a common layout: the cache folder below a HOME reached
// through a link is found at its real place and works.
TEST(CacheDirectoryRecovery, TheApplicationCacheWorksWithHomeBehindALink) {
    test::TemporaryHome home;
    test::ScopedEnvironment environment;
    const auto real = home.home() / "real";
    fs::create_directories(real);
    fs::create_symlink(real, home.home() / "home-link");
    environment.set("HOME", (home.home() / "home-link").string());
    environment.unset("XDG_CACHE_HOME");

    ManualExecutor executor;
    const auto cache = EncodedDiskCache::makeApplicationCache(executor, true);
    ASSERT_NE(cache, nullptr);
    const std::uint64_t token = runOn(executor, cache->token());
    const auto encode = [](EncodedCacheWriter& writer) {
        writer.write("preview", 7);
    };
    EXPECT_TRUE(runOn(executor, cache->store("key", token, encode)))
        << runOn(executor, cache->lastFailure()).value_or("none");
    EXPECT_EQ(runOn(executor, cache->read("key", test::payloadText)), "preview");
    EXPECT_TRUE(fs::exists(real / ".cache/Zorvik/encoded-images-v1/owner"));
}

} // namespace
} // namespace zorvik
