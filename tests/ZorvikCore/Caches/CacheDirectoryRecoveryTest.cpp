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
