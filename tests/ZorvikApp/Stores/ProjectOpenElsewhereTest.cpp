// Two programs on one project (two logins, two machines on a shared folder):
// each ran the project's file queue, so both carried out, and stopped, the
// same journal's tasks. One process runs a project's file queue; a store
// opened while another process runs it says so, in the interface language,
// and changes no file: its decisions and Undo are refused, its queue runs
// nothing, until the other process has closed the project.

#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/ZorvikApp/Stores/SettledQueue.h"
#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/support/ChildProcess.h"

#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace project_open_elsewhere_test {

using namespace zorvik;
using namespace zorvik::test;
using app::PhotoDecision;
namespace fs = std::filesystem;

// The descriptors a queue owner child answers on and waits on.
constexpr int answerDescriptor = 3;
constexpr int releaseDescriptor = 4;

// Another program's opening of the project: it opens the project's
// repository and asks to run its file queue, says whether it may ("1" or
// "0"), and keeps the project open until the parent lets it go.
const ChildEntryRegistration
    queueOwner("project-file-queue-owner", [](const std::vector<std::string>& arguments) {
        ThreadPool pool(1, "queue-owner");
        const std::shared_ptr<ProjectRepository> repository =
            syncWait(ProjectRepository::open(pool.lane(Lane::userInitiated), arguments.at(0)));
        const bool held = syncWait(repository->claimFileQueue());
        const char said = held ? '1' : '0';
        if (::write(answerDescriptor, &said, 1) != 1) {
            throw std::runtime_error("the parent stopped listening");
        }
        ::close(answerDescriptor);
        char ignored = 0;
        while (::read(releaseDescriptor, &ignored, 1) > 0) {
        }
        return std::string(held ? "held" : "refused");
    });

// A process of this test binary that opens the project as another program
// would, started at construction; it keeps the project open until finish().
class OtherProgram {
public:
    explicit OtherProgram(const std::string& projectFolder) {
        int answer[2];
        int release[2];
        if (::pipe2(answer, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, answer[1], answerDescriptor);
        posix_spawn_file_actions_adddup2(&actions, release[0], releaseDescriptor);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const std::vector<std::string> command =
            childEntryCommand("project-file-queue-owner", {projectFolder});
        std::vector<char*> argv;
        for (const std::string& part : command) {
            argv.push_back(const_cast<char*>(part.c_str()));
        }
        argv.push_back(nullptr);
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(answer[1]);
        ::close(release[0]);
        answer_ = answer[0];
        release_ = release[1];
        if (spawned != 0) {
            pid_ = -1;
            throw std::runtime_error("posix_spawn failed");
        }
    }
    ~OtherProgram() { finish(); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    // Whether it runs the project's file queue (waits for its answer).
    bool runsTheQueue() {
        char said = 0;
        if (::read(answer_, &said, 1) != 1) {
            ADD_FAILURE() << "the other program ended without an answer";
        }
        return said == '1';
    }

    // Closes the project there: the process ends.
    void finish() {
        if (release_ >= 0) {
            ::close(release_);
            release_ = -1;
        }
        if (answer_ >= 0) {
            ::close(answer_);
            answer_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "the other program " << describeChildStatus(status);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int answer_ = -1;
    int release_ = -1;
};

void closeStore(StoreHarness& harness) {
    const SharedTask<void> closing = spawn(harness.runtime.main, harness.store->close());
    ASSERT_TRUE(harness.runUntilWithin([&closing] { return closing.isDone(); }));
}

TEST(ProjectOpenElsewhere, OneProgramRunsTheFileQueueAnotherIsToldAndChangesNoFile) {
    StoreHarness harness(2);
    const std::string folder = harness.shoot.repository->directory();
    const std::string digest = fileDigest(harness.shoot.source / "IMG_0001.JPG");

    // Opened here first: the other program may not run the queue.
    harness.run(harness.store->load());
    {
        OtherProgram other(folder);
        EXPECT_FALSE(other.runsTheQueue());
    }
    EXPECT_FALSE(harness.store->openElsewhere.value());

    // Closed here and opened there: opened here again, the project says so
    // and changes nothing, in either language.
    closeStore(harness);
    OtherProgram other(folder);
    ASSERT_TRUE(other.runsTheQueue());
    app::ProjectStore& store = harness.loadStore();
    EXPECT_TRUE(store.openElsewhere.value());
    EXPECT_TRUE(contains(store.error.value().value_or(""), "另一个 Zorvik"))
        << store.error.value().value_or("");
    EXPECT_FALSE(store.canUndo());
    const std::size_t journaled = harness.shoot.journal().size();
    const struct {
        std::optional<std::string> language;
        const char* said;
    } cases[] = {{std::nullopt, "这个项目正在另一个 Zorvik 中打开"},
                 {"en", "This project is open in another Zorvik"}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.said);
        if (testCase.language) {
            harness.preferences.setValue(app::UserPreferences::language, *testCase.language);
        }
        const SharedTask<void> picked = spawn(
            harness.runtime.main, store.decide(PhotoDecision::selected, harness.shoot.group(1)));
        harness.runUntil([&] { return picked.isDone(); });
        EXPECT_TRUE(contains(outcome(picked), testCase.said)) << outcome(picked);
        EXPECT_EQ(refusalKind(picked), app::RefusalKind::decision);
        const SharedTask<void> undo = spawn(harness.runtime.main, store.undoLastDecision());
        harness.runUntil([&] { return undo.isDone(); });
        EXPECT_TRUE(contains(outcome(undo), testCase.said)) << outcome(undo);
        EXPECT_EQ(refusalKind(undo), app::RefusalKind::undo);
    }
    harness.run(store.resumeOperations(true));
    harness.settle();
    EXPECT_FALSE(store.fileQueue().worker().has_value());
    EXPECT_EQ(harness.shoot.journal().size(), journaled) << "nothing was journaled here";
    EXPECT_EQ(harness.shoot.decision(1), "undecided");
    EXPECT_EQ(whereThePhotoIs(harness, "IMG_0001.JPG", digest), "source");

    // Closed there: the next reading of the project here runs its queue.
    other.finish();
    harness.run(store.load());
    EXPECT_FALSE(store.openElsewhere.value());
    harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(1)));
    settleQueue(harness);
    EXPECT_EQ(harness.shoot.decision(1), "selected");
    EXPECT_EQ(whereThePhotoIs(harness, "IMG_0001.JPG", digest), "source+output");
    expectNoTaskStopped(harness);
}

} // namespace project_open_elsewhere_test
