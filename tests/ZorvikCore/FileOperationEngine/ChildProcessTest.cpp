// Runs that need a process of their own: mounts in a private mount namespace
// (a bind mount of the same disk, a volume without room) and a user other
// than root. Each child runs the engine on threads it starts itself.

#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/ZorvikCore/VerifiedFileIO/VerifiedFileIOTestSupport.h"

#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

namespace fs = std::filesystem;

namespace zorvik {
namespace {

using test::EngineProject;
using test::EngineRun;
using test::groupFiles;

// Both sides of a bind mount report the same device, yet a rename between
// them fails: the engine must copy.
TEST(FileOperationEngineInChild, MoveBetweenTwoMountsOfOneFileSystemCopies) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer cannot follow threads started after fork()";
#endif
    // The output folder lies inside "Mounted", which the child binds to
    // "Target" on the same disk before it binds the rules and decides.
    EngineProject project(SelectedAction::move, std::nullopt);
    const fs::path target = project.disk.makeDirectory("Target");
    const fs::path mounted = project.disk / "Mounted";
    std::map<std::string, std::string> digests;
    for (const auto& file : groupFiles) {
        digests[file] = test::fileDigest(project.source / file);
    }
    const fs::path projectFolder = project.disk / "Project";
    // The child opens the database on its own threads.
    project.repository.reset();

    const auto prepare = [&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0) {
            return "cannot make a private mount namespace (needs CAP_SYS_ADMIN)";
        }
        fs::create_directory(mounted);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(target.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return "cannot bind-mount a folder";
        }
        return {};
    };
    const auto body = [&]() -> std::string {
        ThreadPool pool(2, "engine-child");
        auto repository =
            syncWait(ProjectRepository::open(pool.lane(Lane::utility), projectFolder.string()));
        auto rules = syncWait(repository->rules());
        rules.selectedDestination = (mounted / "Selected").string();
        rules.selectedOutputReference.reset();
        syncWait(repository->updateRules(rules));
        const auto group = test::groupWithKey(*repository, "Day1/DSC01234");
        const auto operation =
            syncWait(repository->decideAndEnqueue(group.id, GroupDecision::selected)).operation;
        std::string answer;
        {
            EngineRun run(repository, &pool.lane(Lane::utility));
            const auto record = run.execute(operation.id());
            answer = std::string(rawValue(record.state)) + " " + record.error.value_or("") +
                     (record.transferUsesCopy == true ? "copied" : "renamed");
        }
        repository.reset();
        return answer;
    };
    const auto run = test::inChild(prepare, body);
    if (!run.answer) {
        GTEST_SKIP() << run.reason;
    }
    EXPECT_EQ(*run.answer, "completed copied");
    for (const auto& file : groupFiles) {
        EXPECT_EQ(test::fileDigest(target / "Selected" / file), digests[file]);
        EXPECT_FALSE(fs::exists(project.source / file));
    }
}

} // namespace
} // namespace zorvik

namespace zorvik {
namespace {

// Runs the engine for the group's selected decision in a forked child, on
// threads of its own, after `prepare` (mounting, dropping root) and after the
// child has pointed the selected output at `output`. Answers
// "<state>: <error>" or why the child could not be prepared (skip).
test::ChildAnswer executeInChild(const fs::path& projectFolder, const fs::path& output,
                                 const std::function<std::string()>& prepare) {
    const auto body = [&]() -> std::string {
        ThreadPool pool(2, "engine-child");
        auto repository =
            syncWait(ProjectRepository::open(pool.lane(Lane::utility), projectFolder.string()));
        std::string answer;
        {
            auto rules = syncWait(repository->rules());
            if (rules.selectedDestination != output.string()) {
                rules.selectedDestination = output.string();
                rules.selectedOutputReference.reset();
                syncWait(repository->updateRules(rules));
            }
            const auto group = test::groupWithKey(*repository, "Day1/DSC01234");
            const auto operation =
                syncWait(repository->decideAndEnqueue(group.id, GroupDecision::selected)).operation;
            EngineRun run(repository, &pool.lane(Lane::utility));
            const auto record = run.execute(operation.id());
            answer = std::string(rawValue(record.state)) + ": " + record.error.value_or("");
        }
        repository.reset();
        return answer;
    };
    return test::inChild(prepare, body);
}

TEST(FileOperationEngineInChild, OutputVolumeWithoutRoomIsRefusedBeforeAnyCopy) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer cannot follow threads started after fork()";
#endif
    EngineProject project(SelectedAction::copy, std::nullopt, 512u << 10);
    const fs::path small = project.disk.makeDirectory("Small");
    const auto sources = test::treeDigest(project.source);
    project.repository.reset();
    const auto run = executeInChild(project.disk / "Project", small / "Selected", [&] {
        if (::unshare(CLONE_NEWNS) != 0) {
            return std::string("cannot make a private mount namespace (needs CAP_SYS_ADMIN)");
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("zorvik-small", small.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
            return std::string("cannot mount a small tmpfs");
        }
        return std::string();
    });
    if (!run.answer) {
        GTEST_SKIP() << run.reason;
    }
    EXPECT_EQ(*run.answer, "blocked: Output volume has insufficient space");
    EXPECT_EQ(test::treeDigest(project.source), sources);
}

// Root passes every permission check: the run happens as uid 65534, who owns
// the project but not the output's parent folder.
TEST(FileOperationEngineInChild, ReadOnlyOutputFolderIsRefused) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer cannot follow threads started after fork()";
#endif
    EngineProject project(SelectedAction::copy);
    const fs::path locked = project.disk.makeDirectory("Locked");
    // Bound while writable: the rules refuse an output nobody may write.
    auto rules = syncWait(project.repository->rules());
    rules.selectedDestination = (locked / "Selected").string();
    rules.selectedOutputReference.reset();
    syncWait(project.repository->updateRules(rules));
    project.repository.reset();
    for (const auto& entry : fs::recursive_directory_iterator(project.disk.path())) {
        if (entry.path() != locked) {
            ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
        }
    }
    ASSERT_EQ(::chown(project.disk.path().c_str(), 65534, 65534), 0);
    const auto sources = test::treeDigest(project.source);
    const auto run =
        executeInChild(project.disk / "Project", locked / "Selected", test::dropToNobody);
    if (!run.answer) {
        GTEST_SKIP() << run.reason;
    }
    EXPECT_EQ(*run.answer, "blocked: Output is not writable");
    EXPECT_EQ(test::treeDigest(project.source), sources);
    EXPECT_EQ(test::folderEntries(locked), std::vector<std::string>{});
}

} // namespace
} // namespace zorvik
