#include "ZorvikApp/Engine/SourceDirectoryObserver.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace source_directory_observer_test {

using namespace zorvik;
using app::SourceDirectoryObserver;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SourceDirectoryObserverTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = dir / "photos";
        fs::create_directories(folder / "sub");
        std::ofstream(folder / "A.ARW") << "raw";
        observer = SourceDirectoryObserver::make(
            folder.string(), main, [this](const app::SourceDirectoryChange& change) {
                EXPECT_TRUE(main.isCurrent());
                ++calls;
                seen.names.insert(seen.names.end(), change.names.begin(), change.names.end());
                seen.folder = seen.folder || change.folder;
            });
    }

    // Waits for a fence asked for now and returns what was reported before
    // it (names sorted, each once), forgetting it.
    app::SourceDirectoryChange settled() {
        bool reached = false;
        observer->fence([&] {
            EXPECT_TRUE(main.isCurrent());
            reached = true;
        });
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!reached && std::chrono::steady_clock::now() < end) {
            if (main.runUntilIdle() == 0) {
                std::this_thread::sleep_for(2ms);
            }
        }
        EXPECT_TRUE(reached) << "the fence was never reached";
        std::sort(seen.names.begin(), seen.names.end());
        seen.names.erase(std::unique(seen.names.begin(), seen.names.end()), seen.names.end());
        return std::exchange(seen, {});
    }

    // Runs the main executor until `calls` has grown or `limit` passed;
    // returns whether a report came.
    bool reported(std::chrono::milliseconds limit = 5s) {
        const int before = calls;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (calls == before && std::chrono::steady_clock::now() < end) {
            if (main.runUntilIdle() == 0) {
                std::this_thread::sleep_for(2ms);
            }
        }
        return calls > before;
    }

    test::TempDirectory dir;
    fs::path folder;
    ManualExecutor main;
    int calls = 0;
    app::SourceDirectoryChange seen;
    std::shared_ptr<SourceDirectoryObserver> observer;
};

// Each report names the entries that changed; a change of the folder itself
// names none. A fence asked for right after a change is reached only after
// that change was reported.
TEST_F(SourceDirectoryObserverTest, ChangesOfTheEntryListAreReportedByName) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        Names names;
        bool folder;
    };
    const Case kChanges[] = {
        {"create", [](const fs::path& f) { std::ofstream(f / "B.ARW") << "new"; }, Names{"B.ARW"},
         false},
        {"delete", [](const fs::path& f) { fs::remove(f / "B.ARW"); }, Names{"B.ARW"}, false},
        {"rename inside", [](const fs::path& f) { fs::rename(f / "A.ARW", f / "C.ARW"); },
         Names{"A.ARW", "C.ARW"}, false},
        {"move out", [](const fs::path& f) { fs::rename(f / "C.ARW", f.parent_path() / "C.ARW"); },
         Names{"C.ARW"}, false},
        {"move back in",
         [](const fs::path& f) { fs::rename(f.parent_path() / "C.ARW", f / "A.ARW"); },
         Names{"A.ARW"}, false},
        {"new folder", [](const fs::path& f) { fs::create_directory(f / "day2"); }, Names{"day2"},
         false},
        {"another file copied over one in place",
         [](const fs::path& f) { std::ofstream(f / "A.ARW", std::ios::trunc) << "another photo"; },
         Names{"A.ARW"}, false},
        {"another file moved over one",
         [](const fs::path& f) {
             std::ofstream(f.parent_path() / "other.ARW") << "another photo";
             fs::rename(f.parent_path() / "other.ARW", f / "A.ARW");
         },
         Names{"A.ARW"}, false},
        {"folder's own mode",
         [](const fs::path& f) {
             fs::permissions(f, fs::perms::others_read, fs::perm_options::remove);
         },
         Names{}, true},
    };
    for (const auto& [name, change, names, folderChanged] : kChanges) {
        const int before = calls;
        change(folder);
        const app::SourceDirectoryChange reported = settled();
        EXPECT_GT(calls, before) << name;
        EXPECT_EQ(reported.names, names) << name;
        EXPECT_EQ(reported.folder, folderChanged) << name;
    }
    EXPECT_TRUE(settled().names.empty()) << "a fence alone reports nothing";
}

// A file's contents are its version: another photo copied over one keeps
// its inode and name, and went unnoticed until some other file changed.
// Reported when the writer closes it, once per copy.
TEST_F(SourceDirectoryObserverTest, AFileWrittenInPlaceIsReportedWhenClosed) {
    const auto inode = [&] {
        struct stat status {};
        ::stat((folder / "A.ARW").c_str(), &status);
        return status.st_ino;
    };
    const auto before = inode();
    {
        std::ofstream out(folder / "A.ARW", std::ios::trunc);
        out << "another photo";
        out.flush();
        EXPECT_FALSE(reported(200ms)) << "not while it is still being written";
    }
    EXPECT_TRUE(reported());
    EXPECT_EQ(inode(), before) << "replaced in place";
    EXPECT_FALSE(reported(200ms)) << "one report for one copy";
}

// Only the folder's own entries and what is written into its files are
// watched: a file's attributes changed without opening it (its mode, its
// times set by utimensat) or anything in a subfolder reports nothing.
// (Absence can only be waited for.) `touch` opens the file for writing, so
// it is reported as a write.
TEST_F(SourceDirectoryObserverTest, AttributesOfFilesAndSubfoldersAreNotReported) {
    // Attribute changes of a file arrive as the file's events, named, and
    // must be told from the folder's own.
    const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "A.ARW").c_str(), times, 0), 0);
    fs::permissions(folder / "A.ARW", fs::perms::others_read, fs::perm_options::remove);
    std::ofstream(folder / "sub" / "deep.ARW") << "inside a subfolder";
    settled();
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(std::system(("touch '" + (folder / "A.ARW").string() + "'").c_str()), 0);
    EXPECT_TRUE(reported());
}

TEST_F(SourceDirectoryObserverTest, TheRenamedFolderIsStillWatched) {
    const fs::path moved = dir / "renamed";
    fs::rename(folder, moved);
    EXPECT_TRUE(reported());
    std::ofstream(moved / "B.ARW") << "new";
    EXPECT_TRUE(reported());
}

TEST_F(SourceDirectoryObserverTest, NothingArrivesAfterRelease) {
    std::ofstream(folder / "B.ARW") << "new";
    bool fenceReached = false;
    observer->fence([&] { fenceReached = true; });
    // Wait until the report is posted, then release before it runs.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (main.queuedCount() == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(main.queuedCount(), 0u);
    observer.reset();
    main.runUntilIdle();
    std::ofstream(folder / "C.ARW") << "after";
    EXPECT_FALSE(reported(100ms));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(fenceReached);
}

// A release that lands while the reader wakes for a fence, before it drains
// the eventfd, has its wake-up drained with the fence's. The reader once
// looked for the release before that drain only, slept on in poll, and the
// release waited for it for ever (closing or switching a project hung).
TEST(SourceDirectoryObserver, AReleaseWhileTheReaderWakesForAFenceEndsIt) {
    test::TempDirectory dir;
    struct Window {
        std::mutex lock;
        std::condition_variable changed;
        bool reached = false;
        bool released = false;
    };
    const auto window = std::make_shared<Window>();
    SourceDirectoryObserver::Steps steps;
    // Holds the reader's first wake-up, the fence's, before its drain until
    // the release has written its own.
    steps.beforeDrain = [window] {
        std::unique_lock lock(window->lock);
        if (window->reached) {
            return;
        }
        window->reached = true;
        window->changed.notify_all();
        window->changed.wait(lock, [&] { return window->released; });
    };
    steps.releaseWoke = [window] {
        const std::lock_guard lock(window->lock);
        window->released = true;
        window->changed.notify_all();
    };
    // Left alive when the release hangs: the reader may still post to it.
    auto* main = new ManualExecutor();
    auto observer = SourceDirectoryObserver::make(
        dir.path().string(), *main, [](const app::SourceDirectoryChange&) {}, steps);
    observer->fence([] {});
    {
        std::unique_lock lock(window->lock);
        ASSERT_TRUE(window->changed.wait_for(lock, 20s, [&] { return window->reached; }))
            << "the fence never woke the reader";
    }
    std::promise<void> ended;
    std::future<void> returned = ended.get_future();
    std::thread releasing([observer = std::move(observer), ended = std::move(ended)]() mutable {
        observer.reset();
        ended.set_value();
    });
    if (returned.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "the release never returned: the reader slept through it";
        releasing.detach();
        return;
    }
    releasing.join();
    main->runUntilIdle();
    delete main;
}

TEST(SourceDirectoryObserver, AFolderThatCannotBeWatchedFailsWithTheSystemText) {
    test::TempDirectory dir;
    ManualExecutor main;
    std::ofstream(dir / "file") << "x";
    const std::pair<fs::path, const char*> kCases[] = {
        {dir / "missing", "No such file or directory"},
        {dir / "file", "Not a directory"},
    };
    for (const auto& [path, text] : kCases) {
        try {
            SourceDirectoryObserver::make(path.string(), main,
                                          [](const app::SourceDirectoryChange&) {});
            ADD_FAILURE() << path;
        } catch (const ProjectError& error) {
            EXPECT_EQ(error.kind(), ProjectError::Kind::storage);
            EXPECT_EQ(std::string(error.what()),
                      "Cannot watch source directory: " + path.string() + ": " + text);
        }
    }
}

} // namespace source_directory_observer_test
