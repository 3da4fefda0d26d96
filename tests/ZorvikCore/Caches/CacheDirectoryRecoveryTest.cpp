#include "DiskCacheTestSupport.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace zorvik {
namespace {

using test::DiskCacheHarness;
using test::runOn;
namespace fs = std::filesystem;

const std::string leftoverTemporary = ".owner-4f0c6a52-8a4e-4d1f-9c55-5b7b3c2a1e90";
const std::string entryName = "7b1e0c3a-2f4d-4e5a-8c6b-9d0e1f2a3b4c.blob";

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

// An empty marker beside anything the cache does not write stays refused,
// and the folder untouched.
TEST(CacheDirectoryRecovery, EmptyMarkersThatAreNotInterruptedCreationsStayRefused) {
    struct Case {
        const char* name;
        fs::perms markerMode;
        const char* otherFile; // nullptr: none
    };
    const auto privateMode = fs::perms::owner_read | fs::perms::owner_write;
    const Case cases[] = {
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

// Every file and folder below `folder`, with a file's bytes and a link's
// target, for comparisons that must show that nothing was touched.
std::vector<std::string> treeState(const fs::path& folder) {
    std::vector<std::string> state;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string line = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink()) {
            line += " -> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            line += " = " + test::readFile(entry.path());
        }
        state.push_back(std::move(line));
    }
    std::sort(state.begin(), state.end());
    return state;
}

// A marker deleted, overwritten or replaced beside the entries of a working
// cache left every store refused as unsafe for good, and nothing in the
// program said so. It is a cache: whatever stands at "owner", a store
// rebuilds the folder under its lock (the entries go, a complete marker is
// written), removing a link itself and never what it leads to. The file and
// the folder outside the cache that links lead to stay as they were.
TEST(CacheDirectoryRecovery, AnyBrokenMarkerBesideEntriesRebuildsTheFolder) {
    const auto privateMode = fs::perms::owner_read | fs::perms::owner_write;
    struct Case {
        const char* name;
        std::function<void(const fs::path& marker, const fs::path& outside)> breakMarker;
    };
    const Case cases[] = {
        {"missing",
         [](const fs::path& marker, const fs::path&) {
             fs::remove(marker);
         }},
        {"empty",
         [](const fs::path& marker, const fs::path&) {
             fs::resize_file(marker, 0);
         }},
        {"text",
         [&](const fs::path& marker, const fs::path&) {
             writeFile(marker, "this is not a marker\n", privateMode);
         }},
        {"another version",
         [](const fs::path& marker, const fs::path&) {
             std::fstream out(marker, std::ios::in | std::ios::out | std::ios::binary);
             out.write("ZVKCOWN2", 8);
         }},
        {"readable by others",
         [](const fs::path& marker, const fs::path&) {
             fs::permissions(marker, fs::perms::others_read, fs::perm_options::add);
         }},
        {"a link to a file outside",
         [](const fs::path& marker, const fs::path& outside) {
             fs::remove(marker);
             fs::create_symlink(outside / "kept.txt", marker);
         }},
        {"an empty folder in its place",
         [](const fs::path& marker, const fs::path&) {
             fs::remove(marker);
             fs::create_directory(marker);
         }},
        {"a folder in its place holding only files named as the cache's",
         [&](const fs::path& marker, const fs::path&) {
             fs::remove(marker);
             fs::create_directory(marker);
             writeFile(marker / entryName, "ZVKCENC1", privateMode);
             writeFile(marker / leftoverTemporary, "ZVKCOWN1", privateMode);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiskCacheHarness h;
        const fs::path outside = h.temp().path() / "outside";
        fs::create_directories(outside / "sub");
        writeFile(outside / "kept.txt", "keep me", privateMode);
        writeFile(outside / "sub" / "deep.txt", "keep me too", privateMode);
        const auto outsideBefore = treeState(outside);
        ASSERT_TRUE(h.store("a", "first")) << h.lastFailure();
        ASSERT_TRUE(h.store("b", "second")) << h.lastFailure();
        c.breakMarker(h.path() / "owner", outside);

        const auto cache = h.sibling();
        EXPECT_TRUE(h.store(*cache, "c", "third"))
            << runOn(h.executor(), cache->lastFailure()).value_or("none");
        EXPECT_EQ(h.read(*cache, "c"), "third");
        EXPECT_EQ(h.read(*cache, "a"), std::nullopt);
        const auto names = h.names();
        ASSERT_EQ(names.size(), 2u);
        EXPECT_TRUE(names[0].ends_with(".blob"));
        EXPECT_EQ(names[1], "owner");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(h.path() / "owner")));
        const auto marker = test::readFile(h.path() / "owner");
        EXPECT_EQ(marker.size(), 24u);
        EXPECT_TRUE(marker.starts_with("ZVKCOWN1"));
        EXPECT_EQ(treeState(outside), outsideBefore);
        // Another instance proves the new marker and finds the new entry.
        EXPECT_EQ(h.read(*h.sibling(), "c"), "third");
    }
}

// The line the log gives a refused rebuild of the cache folder `folder`,
// for `reason`.
std::string refusedRebuildLine(const fs::path& folder, const std::string& reason) {
    return "Zorvik: the image cache in " + folder.string() +
           " stays off: its marker \"owner\" is damaged and was not rebuilt, since " + reason +
           "; nothing was removed\n";
}

// The rebuild removes only what the cache writes. Beside a broken marker,
// anything else in the folder, or a folder in the marker's place holding
// anything but files named as the cache names its own, keeps the folder
// refused and untouched: a folder of the user's own files put there was
// removed with them. The log named every reason there could be (a folder,
// a link, another user's file or a mount point) whichever applied; it now
// names the one that did, and the file it met first in byte order.
TEST(CacheDirectoryRecovery, ABrokenMarkerBesideWhatIsNotTheCachesStaysRefused) {
    const auto privateMode = fs::perms::owner_read | fs::perms::owner_write;
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<void(const fs::path& folder)> prepare;
        std::string reason;
    };
    const Case cases[] = {
        {"a missing marker beside a file of the user's", false,
         [&](const fs::path& folder) {
             fs::remove(folder / "owner");
             writeFile(folder / "notes.txt", "mine", privateMode);
         },
         "the cache folder holds \"notes.txt\", which the cache does not write"},
        {"a text marker beside a folder", false,
         [&](const fs::path& folder) {
             writeFile(folder / "owner", "text", privateMode);
             fs::create_directory(folder / "photos");
         },
         "the cache folder holds \"photos\", which the cache does not write"},
        {"a folder in its place holding the user's files", false,
         [&](const fs::path& folder) {
             fs::remove(folder / "owner");
             fs::create_directories(folder / "owner" / "inner");
             writeFile(folder / "owner" / "inner" / "note", "x", privateMode);
             writeFile(folder / "owner" / "photo.jpg", "y", privateMode);
         },
         "the folder at the marker's name holds \"inner\", which the cache does not write"},
        {"a folder in its place holding a cache-named file and a folder", false,
         [&](const fs::path& folder) {
             fs::remove(folder / "owner");
             fs::create_directories(folder / "owner" / "inner");
             writeFile(folder / "owner" / entryName, "ZVKCENC1", privateMode);
         },
         "the folder at the marker's name holds \"inner\", which the cache does not write"},
        {"a folder in its place holding a link", false,
         [&](const fs::path& folder) {
             fs::remove(folder / "owner");
             fs::create_directory(folder / "owner");
             fs::create_symlink(folder.parent_path() / "elsewhere", folder / "owner" / entryName);
         },
         "the folder at the marker's name holds \"" + entryName + "\", which is a link"},
        {"a folder in its place holding a file of another user", true,
         [&](const fs::path& folder) {
             fs::remove(folder / "owner");
             fs::create_directory(folder / "owner");
             writeFile(folder / "owner" / "theirs", "x", privateMode);
             if (::chown((folder / "owner" / "theirs").c_str(), 65534, 65534) != 0) {
                 ADD_FAILURE() << "chown failed";
             }
         },
         "the folder at the marker's name holds \"theirs\", which the cache does not write"},
        {"a folder in its place holding a cache-named file of another user", true,
         [&](const fs::path& folder) {
             fs::remove(folder / "owner");
             fs::create_directory(folder / "owner");
             writeFile(folder / "owner" / entryName, "x", privateMode);
             if (::chown((folder / "owner" / entryName).c_str(), 65534, 65534) != 0) {
                 ADD_FAILURE() << "chown failed";
             }
         },
         "the folder at the marker's name holds \"" + entryName +
             "\", which is a file of another user"},
        {"a folder of another user in its place", true,
         [&](const fs::path& folder) {
             fs::remove(folder / "owner");
             fs::create_directory(folder / "owner");
             if (::chown((folder / "owner").c_str(), 65534, 65534) != 0) {
                 ADD_FAILURE() << "chown failed";
             }
         },
         "the folder at the marker's name belongs to another user"},
        {"a missing marker beside a cache-named file others may read", false,
         [&](const fs::path& folder) {
             fs::remove(folder / "owner");
             writeFile(folder / leftoverTemporary, "ZVKCOWN1",
                       privateMode | fs::perms::others_read);
         },
         "the cache folder holds \"" + leftoverTemporary +
             "\", which is a file that others may read or write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            continue;
        }
        DiskCacheHarness h;
        ASSERT_TRUE(h.store("a", "first")) << h.lastFailure();
        c.prepare(h.path());
        const auto before = treeState(h.path());
        testing::internal::CaptureStderr();
        EXPECT_FALSE(h.store("b", "second"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), refusedRebuildLine(h.path(), c.reason));
        EXPECT_EQ(h.lastFailure(), "unsafeDirectory");
        EXPECT_EQ(treeState(h.path()), before);
    }
}

// A bind mount keeps the device number of what it shows, so a folder or a
// file bound into the cache folder looked like the cache's own: a folder
// bound inside a folder at the marker's name was emptied with it. Whatever
// is bound at the marker's name, inside the folder there, or over an entry
// is a mount point the rebuild refuses, touching nothing on either side.
// Runs in a child with a mount namespace of its own (needs root).
TEST(CacheDirectoryRecovery, ABrokenMarkerBesideAMountPointStaysRefused) {
    const auto privateMode = fs::perms::owner_read | fs::perms::owner_write;
    struct Case {
        const char* name;
        // Prepares the outside folder (mounted at `target`, relative to the
        // cache folder) and the cache folder, in the parent.
        std::function<void(const fs::path& folder, const fs::path& outside)> prepare;
        const char* target;
        // What the log says held the rebuild back.
        std::string reason;
    };
    const Case cases[] = {
        {"a folder of the user's bound inside a folder at the marker's name",
         [&](const fs::path& folder, const fs::path& outside) {
             fs::remove(folder / "owner");
             fs::create_directories(folder / "owner" / "pictures");
             writeFile(outside / "IMG_0001.JPG", "photo", privateMode);
         },
         "owner/pictures",
         "the folder at the marker's name holds \"pictures\", which the cache does not write"},
        {"a folder bound at the marker's name",
         [&](const fs::path& folder, const fs::path& outside) {
             fs::remove(folder / "owner");
             fs::create_directory(folder / "owner");
             writeFile(outside / entryName, "ZVKCENC1", privateMode);
         },
         "owner", "a mount point stands at the marker's name"},
        {"a file bound over a cache-named file in a folder at the marker's name",
         [&](const fs::path& folder, const fs::path& outside) {
             fs::remove(folder / "owner");
             fs::create_directory(folder / "owner");
             writeFile(folder / "owner" / entryName, "", privateMode);
             writeFile(outside / "kept", "keep me", privateMode);
         },
         "owner/7b1e0c3a-2f4d-4e5a-8c6b-9d0e1f2a3b4c.blob",
         "the folder at the marker's name holds \"" + entryName + "\", which is a mount point"},
        {"a file bound over an entry beside a broken marker",
         [&](const fs::path& folder, const fs::path& outside) {
             fs::resize_file(folder / "owner", 0);
             writeFile(folder / entryName, "", privateMode);
             writeFile(outside / "kept", "keep me", privateMode);
         },
         "7b1e0c3a-2f4d-4e5a-8c6b-9d0e1f2a3b4c.blob",
         "the cache folder holds \"" + entryName + "\", which is a mount point"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiskCacheHarness h;
        const fs::path outside = h.temp().path() / "outside";
        fs::create_directories(outside);
        ASSERT_TRUE(h.store("a", "first")) << h.lastFailure();
        c.prepare(h.path(), outside);
        const auto folderBefore = treeState(h.path());
        const auto outsideBefore = treeState(outside);
        const fs::path target = h.path() / c.target;
        // A file is bound over a file, a folder over a folder.
        const fs::path source = fs::is_directory(target) ? outside : outside / "kept";
        const auto run = test::runForked([&]() -> std::string {
            if (::unshare(CLONE_NEWNS) != 0) {
                throw test::CannotRunHere(
                    "cannot make a private mount namespace (needs CAP_SYS_ADMIN)");
            }
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                throw test::CannotRunHere("cannot bind-mount a folder");
            }
            const auto cache = h.sibling();
            testing::internal::CaptureStderr();
            const bool stored = h.store(*cache, "b", "second");
            const std::string said = testing::internal::GetCapturedStderr();
            const std::string answer = (stored ? "stored, " : "refused, ") +
                                       runOn(h.executor(), cache->lastFailure()).value_or("none") +
                                       (fs::exists(target) ? "" : ", mount point gone") + "\n" +
                                       said;
            ::umount2(target.c_str(), MNT_DETACH);
            return answer;
        });
        if (!run.answer) {
            GTEST_SKIP() << run.reason;
        }
        EXPECT_EQ(*run.answer,
                  "refused, unsafeDirectory\n" + refusedRebuildLine(h.path(), c.reason));
        EXPECT_EQ(treeState(outside), outsideBefore);
        EXPECT_EQ(treeState(h.path()), folderBefore);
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
