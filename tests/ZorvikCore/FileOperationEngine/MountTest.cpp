// A move between two mounts of one file system: both sides report the same
// device, yet a rename between them fails, so the engine must copy.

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

TEST(FileOperationEngineMounts, MoveBetweenTwoMountsOfOneFileSystemCopies) {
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
    if (!run.ran) {
        GTEST_SKIP() << run.output;
    }
    EXPECT_EQ(run.output, "completed copied");
    for (const auto& file : groupFiles) {
        EXPECT_EQ(test::fileDigest(target / "Selected" / file), digests[file]);
        EXPECT_FALSE(fs::exists(project.source / file));
    }
}

} // namespace
} // namespace zorvik
