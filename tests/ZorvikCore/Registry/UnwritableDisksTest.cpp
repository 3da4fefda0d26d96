// A project list and a project on a disk that takes no writes, full or
// mounted read-only: opening either says so in words, naming the folder
// whose disk it is, and everything opens as before once the disk takes
// writes again. A small private tmpfs stands for the disk.

#include "tests/ZorvikCore/Registry/RegistryTestSupport.h"
#include "tests/ZorvikCore/VerifiedFileIO/VerifiedFileIOTestSupport.h"

#include "ZorvikCore/Persistence/FolderDiskError.h"
#include "ZorvikCore/Persistence/ProjectRegistryRepository.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace zorvik {
namespace unwritable_disks_test {

using test::TempDirectory;
namespace fs = std::filesystem;

// What an opening ends with: "opened", the disk error's reason, folder and
// message, or any other error's text.
std::string outcome(const std::function<void()>& open) {
    // Handlers are tried in order, so the disk error is matched ahead of the general one and keeps
    // its reason and folder.
    try {
        open();
        return "opened";
    } catch (const FolderDiskError& error) {
        return std::string(error.reason() == FolderDiskError::Reason::full ? "full" : "read-only") +
               " | " + error.folder() + " | " + error.message();
    } catch (const std::exception& error) {
        // The prefix keeps an unrelated failure from passing for a disk error in the comparison.
        return std::string("other | ") + error.what();
    }
}

TEST(UnwritableDisks, OpeningSaysTheDiskOfTheFolderIsFullOrReadOnly) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& top)> takeWrites;
        std::function<void(const fs::path& top)> takeWritesAgain;
        // Expected first field of outcome(), while words is the expected end of its message.
        const char* reason;
        const char* words;
    };
    const Case cases[] = {
        {"full", test::fillDisk, [](const fs::path& top) { fs::remove(top / "filler"); }, "full",
         " is full"},
        {"read-only",
         [](const fs::path& top) {
             // A remount changes the flags and keeps the tmpfs contents, so the project is still
             // there. The kernel refuses it with EBUSY while a file on the disk is open for
             // writing.
             if (::mount(nullptr, top.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                 throw std::runtime_error("cannot remount read-only");
             }
         },
         [](const fs::path& top) {
             // Leaving out MS_RDONLY makes the mount writable again.
             if (::mount(nullptr, top.c_str(), nullptr, MS_REMOUNT, nullptr) != 0) {
                 throw std::runtime_error("cannot remount writable");
             }
         },
         "read-only", " is read-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory mountPoint;
        // Kept apart from the mount point: the tmpfs covers whatever lies beneath it, and the
        // source folder has to stay visible.
        TempDirectory sources;
        const fs::path top = mountPoint.path();
        const fs::path storage = top / "Zorvik";
        // Made before the child starts, so the child's report and the expectation below share one
        // project id and the same paths.
        const test::SampleProject sample = test::sampleProject(sources);
        // Has to match the place where the registry's create() puts the project, because the
        // folder is later opened directly.
        const std::string projectFolder = (storage / ProjectRegistryRepository::projectsFolderName /
                                           sample.project.id.description())
                                              .string();
        // Runs in the child ahead of body. An empty string means the disk is ready; a text says
        // what could not be set up.
        const auto prepare = [&]() -> std::string {
            if (::unshare(CLONE_NEWNS) != 0) {
                return "cannot make a private mount namespace (needs CAP_SYS_ADMIN)";
            }
            // A new namespace can still pass mounts on to the one it was copied from. Making the
            // whole tree private first keeps the tmpfs inside the child; if that fails, the tmpfs
            // is not mounted.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("zorvik-test", top.c_str(), "tmpfs", 0, "size=2m,mode=0700") != 0) {
                return "cannot mount a private tmpfs";
            }
            return {};
        };
        // Results travel back as one text, to be compared in the test process. The pool is
        // declared first and so outlives the repositories that run on its lane.
        const auto body = [&]() -> std::string {
            // A pool of the child's own: the test process's threads are not
            // in the fork.
            ThreadPool pool(1, "unwritable-disk");
            Executor& lane = pool.lane(Lane::userInitiated);
            {
                // The inner scope releases the registry before the disk changes, so that it holds
                // no file open across the remount and the next open starts afresh.
                const auto registry = syncWait(ProjectRegistryRepository::open(lane, storage));
                (void)syncWait(registry->create(sample.project, sample.rules));
            }
            c.takeWrites(top);
            std::string report =
                outcome([&] { (void)syncWait(ProjectRegistryRepository::open(lane, storage)); });
            // Opened without the registry, which cannot be had at this point, so the error should
            // name the project's folder and not the storage folder.
            report += "\n" + outcome([&] {
                          (void)syncWait(ProjectRepository::open(lane, projectFolder));
                      });
            c.takeWritesAgain(top);
            // Same storage folder as before: the listing shows that the failed openings left the
            // project in place.
            const auto registry = syncWait(ProjectRegistryRepository::open(lane, storage));
            const auto listing = syncWait(registry->list());
            report += "\nlisted " + std::to_string(listing.size());
            const auto repository = syncWait(registry->open(sample.project.id, true));
            report += ", opened " + syncWait(repository->project()).name;
            return report;
        };
        const auto run = test::inChild(prepare, body);
        // No answer means the child could not do its part, for instance without the right to
        // mount, so the case is skipped.
        if (!run.answer) {
            GTEST_SKIP() << run.reason;
        }
        const std::string reason = c.reason;
        // Three lines are expected. For the full disk the first reads "full | <storage> | The disk
        // holding <storage> is full", the second says the same of the project folder, and the
        // third is "listed 1, opened " with the project's name. An "opened" in either of the first
        // two fails the comparison.
        EXPECT_EQ(*run.answer, reason + " | " + storage.string() + " | The disk holding " +
                                   storage.string() + c.words + "\n" + reason + " | " +
                                   projectFolder + " | The disk holding " + projectFolder +
                                   c.words + "\nlisted 1, opened " + sample.project.name);
    }
}

} // namespace unwritable_disks_test
} // namespace zorvik
