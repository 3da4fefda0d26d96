// Two programs on one project (two logins, two machines on a shared folder):
// each ran the project's file queue, so both carried out, and stopped, the
// same journal's tasks. One process runs a project's file queue; a store
// opened while another process runs it says so, in the interface language,
// and changes no file: its decisions and Undo are refused, its queue runs
// nothing, until the other process has closed the project.

#include "tests/ZorvikApp/Stores/OtherProgram.h"
#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/ZorvikApp/Stores/SettledQueue.h"
#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/support/ChildProcess.h"

#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace project_open_elsewhere_test {

using namespace zorvik;
using namespace zorvik::test;
using app::PhotoDecision;
namespace fs = std::filesystem;

// Another program's opening of the project: it opens the project's
// repository and asks to run its file queue, says whether it may ("1" or
// "0"), and keeps the project open until the parent lets it go.
const ChildEntryRegistration
    queueOwner("project-file-queue-owner", [](const std::vector<std::string>& arguments) {
        ThreadPool pool(1, "queue-owner");
        const std::shared_ptr<ProjectRepository> repository =
            syncWait(ProjectRepository::open(pool.lane(Lane::userInitiated), arguments.at(0)));
        const bool held = syncWait(repository->claimFileQueue());
        OtherProgram::say(held ? '1' : '0');
        ::close(OtherProgram::answerDescriptor);
        char ignored = 0;
        while (::read(OtherProgram::releaseDescriptor, &ignored, 1) > 0) {
        }
        return std::string(held ? "held" : "refused");
    });

// Whether the other program runs the project's file queue (waits for its
// answer).
bool runsTheQueue(OtherProgram& other) {
    return other.answer() == '1';
}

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
        OtherProgram other("project-file-queue-owner", {folder});
        EXPECT_FALSE(runsTheQueue(other));
        other.finish();
    }
    EXPECT_FALSE(harness.store->openElsewhere.value());

    // Closed here and opened there: opened here again, the project says so
    // and changes nothing, in either language.
    closeStore(harness);
    OtherProgram other("project-file-queue-owner", {folder});
    ASSERT_TRUE(runsTheQueue(other));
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
