/*
 * Exercises the queue that turns journaled file operations into work on disk, first as a pure
 * choice over small tables of records, then with a real journal and engine in a test project. In
 * the second part a decision goes to the repository only, so the queue must be refreshed before
 * its worker is started. The test then steps the main thread until no worker is set, and compares
 * the journal's states, the published statuses and the files themselves. Tests that must catch a
 * copy midway put a gate at the engine's boundary before the commit and halt the queue while the
 * copy stands there.
 */
#include "ZorvikApp/Stores/ProjectFileOperationQueue.h"

#include "tests/ZorvikApp/Stores/StoreTestSupport.h"
#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"

#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace zorvik::test {
namespace project_file_operation_queue_test {

using app::ProjectFileOperationQueue;
using app::ProjectFileOperationStatus;
using S = FileOperationState;

// ---- Selection over one table of journals -------------------------------

struct JournalRow {
    // A label local to one case; `undoOf`, `retry` and `expected` refer to rows by it, so it has
    // to be unique within the journal.
    std::string name;
    // Rows with the same letter share one group ID, which is what lets a blocked row hold back a
    // later one.
    char group;
    S state;
    // The label of the row this one undoes, or "" for an ordinary operation. It must name a row of
    // the same journal, since the lookup by `at` throws otherwise.
    std::string undoOf = "";
};

struct SelectionCase {
    std::string what;
    std::vector<JournalRow> journal;
    // Labels of the rows marked to run again, passed to the selection as a set of IDs.
    std::vector<std::string> retry;
    // The row the worker runs now; "" for none.
    std::string expected;
};

// Each case is one journal, listed oldest first, and the single row that may run. In "a blocked
// head holds back its group only", a1 is blocked and unmarked, so a2 of the same group is passed
// over and b1 is chosen; marking a1 in the next case makes a1 itself the choice.
const SelectionCase selectionCases[] = {
    {"empty journal", {}, {}, ""},
    {"terminal records only",
     {{"a1", 'a', S::completed}, {"b1", 'b', S::superseded}, {"c1", 'c', S::undone}},
     {},
     ""},
    {"first queued record in journal order",
     {{"a1", 'a', S::completed}, {"b1", 'b', S::queued}, {"a2", 'a', S::queued}},
     {},
     "b1"},
    {"a blocked head holds back its group only",
     {{"a1", 'a', S::blocked}, {"a2", 'a', S::queued}, {"b1", 'b', S::queued}},
     {},
     "b1"},
    {"a retried blocked head runs before its group's queued record",
     {{"a1", 'a', S::blocked}, {"a2", 'a', S::queued}, {"b1", 'b', S::queued}},
     {"a1"},
     "a1"},
    {"left running by a crash: waits until marked",
     {{"a1", 'a', S::running}, {"b1", 'b', S::partial}},
     {},
     ""},
    {"left running by a crash and marked: runs again",
     {{"a1", 'a', S::running}, {"b1", 'b', S::paused}},
     {"b1"},
     "b1"},
    {"a non-terminal undo runs before its partial target",
     {{"a1", 'a', S::partial}, {"b1", 'b', S::paused}, {"u1", 'a', S::queued, "a1"}},
     {},
     "u1"},
    {"the target of a pending undo is passed over even when marked",
     {{"a1", 'a', S::paused}, {"u1", 'a', S::blocked, "a1"}},
     {"a1"},
     ""},
    {"a finished undo no longer hides its target",
     {{"a1", 'a', S::queued}, {"u1", 'a', S::completed, "a1"}},
     {},
     "a1"},
};

// Calls the selection as a static function, with no queue, journal file or executor behind it: the
// answer can depend only on the records and the retry set handed in.
TEST(ProjectFileOperationQueueSelection, ChoosesFromJournalTable) {
    for (const auto& testCase : selectionCases) {
        SCOPED_TRACE(testCase.what);
        std::map<std::string, OperationID> ids;
        std::map<char, GroupID> groups;
        std::vector<FileOperationRecord> records;
        for (const auto& row : testCase.journal) {
            // All IDs are made before any record is built, so an undo can name its target wherever
            // the two rows stand in the table.
            ids.emplace(row.name, OperationID::random());
        }
        for (const auto& row : testCase.journal) {
            // `try_emplace` keeps the ID a letter got first. For rows a1, a2 and b1 this gives two
            // groups, with a1 and a2 in the same one.
            groups.try_emplace(row.group, GroupID::random());
            // The project ID is fresh for each row and the rules, source and members stay empty;
            // what a case varies is the order, group, state and undo link.
            FileOperationPlan plan{.id = ids.at(row.name),
                                   .projectID = ProjectID::random(),
                                   .groupID = groups.at(row.group),
                                   .rules = {},
                                   .source = {},
                                   .action = FileAction::copy,
                                   .members = {}};
            if (!row.undoOf.empty()) {
                plan.undoOf = ids.at(row.undoOf);
            }
            records.emplace_back(plan, row.state, std::nullopt);
        }
        std::unordered_set<OperationID> retry;
        for (const auto& name : testCase.retry) {
            retry.insert(ids.at(name));
        }
        const auto chosen = ProjectFileOperationQueue::select(records, retry);
        if (testCase.expected.empty()) {
            EXPECT_FALSE(chosen.has_value());
        } else {
            // Has to be an ASSERT: the next line reads through the optional, which is undefined
            // when it is empty.
            ASSERT_TRUE(chosen.has_value());
            EXPECT_EQ(chosen->plan.id, ids.at(testCase.expected));
        }
    }
}

// ---- The queue over a real journal and the real engine ------------------

Task<void> keep(std::vector<ProjectFileOperationStatus>* into, ProjectFileOperationStatus status) {
    // The status is a by-value parameter, so it lives in the coroutine's frame and stays valid
    // however late the task runs. `into` is only a pointer and must outlive the task.
    into->push_back(std::move(status));
    co_return;
}

// A registered project of `photos` photos, the program's executors and the
// project's queue, recording every publication and every files-changed call
// (with the operation the queue named active at that moment).
struct QueueHarness {
    // Photos are numbered from 1. The defaults give a queue that copies selected photos, only
    // marks rejected ones and has no hook at the engine's boundaries.
    explicit QueueHarness(int photos, StoreRuntime::Limits limits = {},
                          ProjectFileOperationQueue::BoundaryHook boundary = {},
                          SelectedAction action = SelectedAction::copy,
                          RejectedAction rejected = RejectedAction::markOnly)
        : shoot(photos, 0, action, rejected), runtime(limits.concurrent, limits.waiting) {
        queue = ProjectFileOperationQueue::make(shoot.repository, runtime.scheduler,
                                                std::move(boundary), runtime.runtime);
        // Both callbacks capture `this`, so a harness must stay where it was built. They are set
        // before a test can refresh or start the queue, so no publication is missed.
        queue->didChange = [this](ProjectFileOperationStatus status) {
            return keep(&published, std::move(status));
        };
        queue->didMutateFiles = [this]() -> Task<void> {
            // Asks the queue for its status at the moment of the call; the entry is empty if no
            // operation is named active then.
            mutatedWhileActive.push_back(queue->status().activeID);
            co_return;
        };
    }

    // Journals a decision and returns the ID of the operation made for it. The queue is not told:
    // until a refresh reads the journal, its status does not list the operation.
    OperationID decide(int photo, GroupDecision value = GroupDecision::selected) {
        return syncWait(shoot.repository->decideAndEnqueue(shoot.group(photo), value))
            .operation.plan.id;
    }
    // Starts the worker after a refresh and steps the main thread until it
    // has ended.
    void runWorker() {
        // The refresh is run to its end first, so the worker is asked for with the latest
        // decisions already read.
        runtime.run(queue->refresh());
        queue->startWorker();
        waitIdle();
    }
    void waitIdle() {
        // An empty `worker()` is the sign that the work has ended. Where a paused, held or closed
        // queue started none, the condition holds from the outset.
        runtime.runUntil([this] { return !queue->worker().has_value(); });
    }
    // Reads the journal rather than the queue's list, because finished operations are no longer
    // listed there.
    S state(const OperationID& id) const { return shoot.record(id).state; }

    // The queue is made from the repository and the scheduler of these two members, so they are
    // declared before it: built first, destroyed after it.
    ShootProject shoot;
    StoreRuntime runtime;
    std::shared_ptr<ProjectFileOperationQueue> queue;
    std::vector<ProjectFileOperationStatus> published;
    std::vector<std::optional<OperationID>> mutatedWhileActive;
};

// Follows three plain copies from decision to finished file, checking the result on disk, the
// journal, the files-changed calls and the publications in turn.
TEST(ProjectFileOperationQueue, CopiesEveryQueuedGroupIntoTheOutputFolder) {
    QueueHarness harness(3);
    // A braced list is evaluated left to right, so the decisions are journaled as 1, 2, 3 and
    // `ops` holds that order; the comparison by index further down relies on it.
    const std::vector<OperationID> ops{harness.decide(1), harness.decide(2), harness.decide(3)};
    harness.runWorker();

    for (int photo = 1; photo <= 3; ++photo) {
        const std::string name = ShootProject::key(photo) + ".JPG";
        EXPECT_EQ(fileDigest(harness.shoot.output / name), fileDigest(harness.shoot.source / name));
    }
    for (const auto& id : ops) {
        EXPECT_EQ(harness.state(id), S::completed);
    }
    // Files changed once per copy, while the copy was still named active.
    ASSERT_EQ(harness.mutatedWhileActive.size(), 3u);
    for (std::size_t i = 0; i < ops.size(); ++i) {
        EXPECT_EQ(harness.mutatedWhileActive[i], ops[i]);
    }
    // The engine's checkpoints were published as they came: some publication
    // shows each operation running before the journal's final refresh.
    for (const auto& id : ops) {
        bool sawRunning = false;
        for (const auto& status : harness.published) {
            for (const auto& listed : status.records) {
                // `&&` binds tighter than `|=`, so the flag is set by one matching record and
                // later publications cannot clear it.
                sawRunning |= listed.plan.id == id && listed.state == S::running;
            }
        }
        EXPECT_TRUE(sawRunning);
    }
    const auto& last = harness.published.back();
    EXPECT_FALSE(last.activeID.has_value());
    EXPECT_FALSE(last.error.has_value());
    // The count of 3 stands beside an empty list, so it cannot be derived from the listed records.
    EXPECT_EQ(last.completed(), 3);
    EXPECT_EQ(last.pending(), 0);
    EXPECT_TRUE(last.records.empty()) << "finished records are counted, not listed";
}

// A read of the journal made before a copy ran (the folder's facts read
// with it) and shown once the copy has finished and the queue has read the
// journal again: it would list the finished copy as queued, and the window
// would say a file task is under way until the next read. It is older than
// what is shown, so it changes nothing; a read begun after it is shown.
TEST(ProjectFileOperationQueue, AReadOlderThanTheOneShownChangesNothing) {
    QueueHarness harness(2);
    const OperationID copy = harness.decide(1);
    // The read's place in the order is taken before the journal is read, and handed back with the
    // result. The refreshes in `runWorker` begin later, which makes `early` the older one.
    const std::uint64_t early = harness.queue->readBegins();
    const UnfinishedOperations before =
        harness.runtime.run(harness.shoot.repository->unfinishedOperations());
    // Makes sure the old read really lists the copy; with an empty listing the checks below would
    // pass without proving anything.
    ASSERT_EQ(before.listing.records.size(), 1u);
    harness.runWorker();
    ASSERT_EQ(harness.state(copy), S::completed);
    ASSERT_TRUE(harness.queue->status().records.empty());

    // Offers the old listing, one unfinished copy, to a queue that already shows none unfinished
    // and one completed.
    harness.runtime.run(harness.queue->refresh(before, early));
    EXPECT_TRUE(harness.queue->status().records.empty()) << "the finished copy listed again";
    EXPECT_EQ(harness.queue->status().completed(), 1);
    EXPECT_TRUE(harness.published.back().records.empty()) << "the finished copy published again";

    // A read begun later than the one shown is shown.
    const OperationID second = harness.decide(2);
    const std::uint64_t late = harness.queue->readBegins();
    // The inner run finishes reading the journal before the outer one hands the listing to the
    // queue. `late` was taken after the last shown read began, so this one is accepted.
    harness.runtime.run(harness.queue->refresh(
        harness.runtime.run(harness.shoot.repository->unfinishedOperations()), late));
    ASSERT_EQ(harness.queue->status().records.size(), 1u);
    EXPECT_EQ(harness.queue->status().records.front().plan.id, second);
}

// An undo is an operation of its own, with its own ID, and passes through the same queue as the
// move it reverses.
TEST(ProjectFileOperationQueue, RunsAMoveAndThenItsUndoPuttingThePhotoBack) {
    QueueHarness harness(1, {}, {}, SelectedAction::move);
    const fs::path original = harness.shoot.source / "IMG_0001.JPG";
    const fs::path moved = harness.shoot.output / "IMG_0001.JPG";
    // Taken before the move, since afterwards there is no file at this path to compare with.
    const std::string digest = fileDigest(original);
    const OperationID move = harness.decide(1);
    harness.runWorker();
    ASSERT_EQ(harness.state(move), S::completed);
    EXPECT_FALSE(fs::exists(original));
    EXPECT_EQ(fileDigest(moved), digest);

    const OperationID undo =
        syncWait(harness.shoot.repository->enqueueUndo(move)).operation.plan.id;
    harness.runWorker();
    EXPECT_EQ(harness.state(undo), S::completed);
    // The two records end differently: the undo is completed, while its target leaves the
    // completed state for undone.
    EXPECT_EQ(harness.state(move), S::undone);
    EXPECT_EQ(fileDigest(original), digest);
    EXPECT_FALSE(fs::exists(moved));
    EXPECT_FALSE(harness.queue->status().error.has_value());
    EXPECT_EQ(harness.mutatedWhileActive.back(), undo);
}

TEST(ProjectFileOperationQueue, PutsARejectedPhotoInTheUsersTrash) {
    QueueHarness harness(1, {}, {}, SelectedAction::copy, RejectedAction::trash);
    const fs::path original = harness.shoot.source / "IMG_0001.JPG";
    // The digest identifies the photo later, so the test need not know which name it gets in the
    // Trash.
    const std::string digest = fileDigest(original);
    const OperationID trash = harness.decide(1, GroupDecision::rejected);
    harness.runWorker();
    EXPECT_EQ(harness.state(trash), S::completed);
    EXPECT_FALSE(fs::exists(original));
    EXPECT_FALSE(harness.queue->status().error.has_value());
    EXPECT_EQ(harness.mutatedWhileActive, (std::vector<std::optional<OperationID>>{trash}));
    // The photo lies in the freedesktop Trash of the temporary home.
    std::vector<std::string> trashed;
    const fs::path files = harness.shoot.home.dataHome() / "Trash/files";
    // Iterating over a folder that does not exist throws. With this check a missing Trash leaves
    // `trashed` empty and shows up as a failed comparison instead.
    if (fs::exists(files)) {
        for (const auto& entry : fs::recursive_directory_iterator(files)) {
            if (entry.is_regular_file()) {
                trashed.push_back(fileDigest(entry.path()));
            }
        }
    }
    // Comparing the whole list also demands that the photo lies there exactly once and that
    // nothing else was trashed.
    EXPECT_EQ(trashed, std::vector<std::string>{digest});
}

// A refresh publishes even when it finds nothing, so a window gets its first status from an empty
// journal too; a start without eligible work leaves no worker set.
TEST(ProjectFileOperationQueue, EmptyJournalPublishesAnEmptyListAndStartsNothing) {
    QueueHarness harness(1);
    harness.runtime.run(harness.queue->refresh());
    ASSERT_EQ(harness.published.size(), 1u);
    EXPECT_TRUE(harness.published[0].records.empty());
    harness.queue->startWorker();
    EXPECT_FALSE(harness.queue->worker().has_value());
}

TEST(ProjectFileOperationQueue, PausedQueueListsNewOperationsAndRunsThemAfterResume) {
    QueueHarness harness(2);
    harness.runtime.run(harness.queue->pause());
    const OperationID first = harness.decide(1);
    // The refresh still lists the new operation, but the start that follows it does nothing while
    // the queue is paused.
    harness.runWorker();
    EXPECT_FALSE(harness.queue->worker().has_value());
    EXPECT_EQ(harness.state(first), S::queued);
    ASSERT_EQ(harness.published.back().records.size(), 1u);
    EXPECT_TRUE(harness.published.back().paused);

    harness.runtime.run(harness.queue->resume(true));
    harness.waitIdle();
    EXPECT_EQ(harness.state(first), S::completed);
    EXPECT_FALSE(harness.queue->status().paused);
}

// A failure belongs to its group and to its record: photo 2 goes on, while photo 1's error stays
// in the status through later runs until it is retried.
TEST(ProjectFileOperationQueue, FailureHoldsBackItsGroupUntilRetriedAndStaysPublished) {
    QueueHarness harness(2);
    // The first photo is away while its copy runs: the copy stops blocked.
    const fs::path away = harness.shoot.disk / "away.JPG";
    const fs::path photo = harness.shoot.source / "IMG_0001.JPG";
    fs::rename(photo, away);
    // The decision is accepted although the file is away; the failure appears only when the copy
    // runs.
    const OperationID blocked = harness.decide(1);
    const OperationID other = harness.decide(2);
    harness.runWorker();

    EXPECT_EQ(harness.state(blocked), S::blocked);
    EXPECT_EQ(harness.state(other), S::completed);
    const auto stored = harness.shoot.record(blocked).error;
    ASSERT_TRUE(stored.has_value());
    // The status shows the very error stored in the journal's record, not a text of its own.
    EXPECT_EQ(harness.queue->status().error, stored);
    EXPECT_EQ(harness.queue->status().failures().size(), 1u);

    // Still shown after other work ran, until a retry.
    harness.decide(2, GroupDecision::rejected);
    harness.runWorker();
    EXPECT_EQ(harness.queue->status().error, stored);

    // The photo must be back before the retry, or the copy would meet the same missing file again.
    fs::rename(away, photo);
    harness.runtime.run(harness.queue->retry(blocked));
    // Checked before waiting for the worker: the old error is gone once the retry call has ended,
    // not only when the copy succeeds.
    EXPECT_FALSE(harness.queue->status().error.has_value());
    harness.waitIdle();
    EXPECT_EQ(harness.state(blocked), S::completed);
    EXPECT_EQ(fileDigest(harness.shoot.output / "IMG_0001.JPG"), fileDigest(photo));
    EXPECT_FALSE(harness.queue->status().error.has_value());
}

// A refusal by the scheduler is not a failure of the operation: the record stays queued, the error
// goes to the status, and the worker ends instead of trying again and again.
TEST(ProjectFileOperationQueue, RefusalBeforeStartIsPublishedAndStopsTheWorker) {
    // One running slot, no waiting room: while the test holds the slot, the
    // engine's admission is refused before the copy starts.
    QueueHarness harness(1, {.concurrent = 1, .waiting = 0});
    OneShot<> release;
    // Atomic because the holding task runs on a lane of the runtime while the test's thread reads
    // the flag.
    std::atomic<bool> holding{false};
    // Captures locals by reference, so the test must wait for this task before it returns;
    // `held.blockingWait()` below does so.
    auto hold = [&]() -> Task<void> {
        holding.store(true);
        co_await release;
    };
    const RequestContext context{.projectID = harness.shoot.project.id,
                                 .tabID = std::nullopt,
                                 .taskID = TaskID::random(),
                                 .requestID = RequestID::random(),
                                 .generation = 0,
                                 .sourceVersion = std::nullopt};
    const SharedTask<void> held =
        spawn(harness.runtime.tasks.lane(Lane::userInitiated),
              harness.runtime.scheduler.run(context, "test-hold", WorkPriority::foreground, hold));
    // The slot must be taken before the copy asks for it; without this wait the copy could get in
    // first and simply succeed.
    while (!holding.load()) {
        std::this_thread::yield();
    }

    const OperationID op = harness.decide(1);
    harness.runWorker();
    EXPECT_EQ(harness.state(op), S::queued);
    EXPECT_EQ(harness.queue->status().error, "Task queue is full");
    EXPECT_FALSE(harness.queue->status().activeID.has_value());
    // One attempt only: activeID was set once for it.
    int attempts = 0;
    std::optional<OperationID> previous;
    for (const auto& status : harness.published) {
        // Counts the changes from no active operation to some. Publications showing none, op, op,
        // none add 0, 1, 0, 0: one attempt, however many statuses were published during it.
        attempts += status.activeID.has_value() && !previous.has_value();
        previous = status.activeID;
    }
    EXPECT_EQ(attempts, 1);

    release.resume();
    // Waits for the holding request to end, so that the retry does not find the slot still
    // occupied.
    held.blockingWait();
    harness.runtime.run(harness.queue->retry(std::nullopt));
    harness.waitIdle();
    EXPECT_EQ(harness.state(op), S::completed);
    EXPECT_FALSE(harness.queue->status().error.has_value());
}

// A pause during a copy is an interruption, not a failure: the record ends paused, no error is
// shown, and the output file does not appear until a resume with recovery.
TEST(ProjectFileOperationQueue, PauseDuringACopyLeavesItPausedWithoutErrorAndResumeFinishesIt) {
    StoreRuntime::Limits limits;
    // The hook is needed to construct the harness, while the gate needs the harness's main
    // executor. The hook therefore shares an empty optional that is filled afterwards; it
    // dereferences it unchecked, so it must be filled before a worker starts.
    auto gate = std::make_shared<std::optional<BoundaryGate>>();
    QueueHarness harness(1, limits,
                         [gate](FileOperationBoundary point) { return (*gate)->hook()(point); });
    gate->emplace(harness.runtime.main, FileOperationBoundary::beforeCommit(0));
    const OperationID op = harness.decide(1);
    harness.runtime.run(harness.queue->refresh());
    harness.queue->startWorker();
    // From here the copy stands just before its commit, a fixed point at which the pause can be
    // asked.
    harness.runtime.runUntil([&] { return (*gate)->reached(); });

    harness.runtime.run(harness.queue->pause());
    // Checked without further stepping: the pause call ends only once the worker is gone.
    EXPECT_FALSE(harness.queue->worker().has_value());
    EXPECT_EQ(harness.state(op), S::paused);
    EXPECT_FALSE(harness.queue->status().error.has_value());
    EXPECT_FALSE(fs::exists(harness.shoot.output / "IMG_0001.JPG"));

    // Without recovery the paused head waits; with it, it runs again.
    harness.runtime.run(harness.queue->resume(false));
    harness.waitIdle();
    EXPECT_EQ(harness.state(op), S::paused);
    harness.runtime.run(harness.queue->resume(true));
    harness.waitIdle();
    EXPECT_EQ(harness.state(op), S::completed);
    EXPECT_EQ(fileDigest(harness.shoot.output / "IMG_0001.JPG"),
              fileDigest(harness.shoot.source / "IMG_0001.JPG"));
}

Task<void> takeHold(ProjectFileOperationQueue& queue,
                    std::optional<ProjectFileOperationQueue::Hold>& into) {
    // A task has to be run to obtain the hold, so it is handed out through the reference. Keeping
    // it in an optional lets the caller choose when it ends, by a reset.
    into.emplace(co_await queue.hold());
}

// A hold (an undo journaling its operation) stops the worker as a pause
// does, but nobody paused: no publication says paused, and a resume asked
// meanwhile starts nothing until the hold has ended.
TEST(ProjectFileOperationQueue, AHoldStopsTheWorkerWithoutAPauseUntilItEnds) {
    auto gate = std::make_shared<std::optional<BoundaryGate>>();
    QueueHarness harness(2, {},
                         [gate](FileOperationBoundary point) { return (*gate)->hook()(point); });
    gate->emplace(harness.runtime.main, FileOperationBoundary::beforeCommit(0));
    const OperationID first = harness.decide(1);
    const OperationID second = harness.decide(2);
    harness.runtime.run(harness.queue->refresh());
    harness.queue->startWorker();
    harness.runtime.runUntil([&] { return (*gate)->reached(); });
    // Marks where the publications from the hold onwards begin; the loop at the end starts at this
    // index.
    const std::size_t before = harness.published.size();

    std::optional<ProjectFileOperationQueue::Hold> hold;
    harness.runtime.run(takeHold(*harness.queue, hold));
    EXPECT_TRUE(harness.queue->held());
    EXPECT_FALSE(harness.queue->worker().has_value());
    EXPECT_EQ(harness.state(first), S::paused) << "stopped resumable";
    harness.runtime.run(harness.queue->resume(true));
    // Lets the main thread finish whatever the resume left behind, so a worker started late would
    // be seen by the next check.
    harness.runtime.main.runUntilIdle();
    EXPECT_FALSE(harness.queue->worker().has_value()) << "no worker starts while held";
    EXPECT_EQ(harness.state(second), S::queued);

    hold.reset();
    EXPECT_FALSE(harness.queue->held());
    EXPECT_FALSE(harness.queue->worker().has_value()) << "ending a hold starts nothing";
    // The hold's owner has to ask for the worker itself. This one start carries both the paused
    // first copy and the still queued second.
    harness.queue->startWorker();
    harness.waitIdle();
    EXPECT_EQ(harness.state(first), S::completed);
    EXPECT_EQ(harness.state(second), S::completed);
    // Without a publication after `before` the loop below would check nothing and still pass.
    ASSERT_GT(harness.published.size(), before);
    for (std::size_t i = before; i < harness.published.size(); ++i) {
        EXPECT_FALSE(harness.published[i].paused) << "publication " << i;
    }
}

// Guards against a lost resume: a worker that is cancelled but still set must not be mistaken for
// one that will go on with the work.
TEST(ProjectFileOperationQueue, ResumeWhileTheCancelledWorkerFinishesStartsANewOne) {
    auto gate = std::make_shared<std::optional<BoundaryGate>>();
    QueueHarness harness(1, {},
                         [gate](FileOperationBoundary point) { return (*gate)->hook()(point); });
    gate->emplace(harness.runtime.main, FileOperationBoundary::beforeCommit(0));
    const OperationID op = harness.decide(1);
    harness.runtime.run(harness.queue->refresh());
    harness.queue->startWorker();
    harness.runtime.runUntil([&] { return (*gate)->reached(); });

    // Both asked in one turn of the main thread: the resume finds the
    // cancelled worker still set.
    const SharedTask<void> pausing = spawn(harness.runtime.main, harness.queue->pause());
    // Spawned after the pause on the same executor, so it runs behind it while the pause still
    // waits for the worker to end.
    const SharedTask<void> resuming = spawn(harness.runtime.main, harness.queue->resume(true));
    harness.runtime.runUntil([&] { return pausing.isDone() && resuming.isDone(); });
    harness.waitIdle();
    EXPECT_EQ(harness.state(op), S::completed);
    EXPECT_FALSE(harness.queue->status().paused);
}

// A stop (the source folder went away) or the user's pause that comes while
// a resume, goOn or retry still reads the journal is the newer word: it stays,
// and nothing runs.
TEST(ProjectFileOperationQueue, AStopOrPauseWhileAResumeReadsTheJournalStays) {
    // Chooses which call is overtaken by the halt; `pause` in the table chooses the kind of halt.
    enum class Ask { resume, goOn, retry };
    const struct {
        const char* name;
        Ask ask;
        bool pause;
    } cases[] = {
        {"stop during goOn", Ask::goOn, false},
        {"stop during retry", Ask::retry, false},
        {"pause during resume", Ask::resume, true},
        {"pause during retry", Ask::retry, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QueueHarness harness(1);
        const OperationID op = harness.decide(1);
        ProjectFileOperationQueue& queue = *harness.queue;
        const auto halt = [&] {
            return testCase.pause ? queue.pause() : queue.stop();
        };
        // Halts the queue beforehand, so that the call under test has something to lift and no
        // worker is running when the race begins.
        harness.runtime.run(halt());
        ASSERT_FALSE(queue.worker().has_value());

        // Both asked in one turn: the halt comes while the other reads.
        const SharedTask<void> asked =
            spawn(harness.runtime.main, testCase.ask == Ask::resume ? queue.resume(true)
                                        : testCase.ask == Ask::goOn ? queue.goOn(true)
                                                                    : queue.retry(std::nullopt));
        // Spawned second, which makes the halt the newer request. Both tasks must be done before
        // the outcome is checked.
        const SharedTask<void> halted = spawn(harness.runtime.main, halt());
        harness.runtime.runUntil([&] { return asked.isDone() && halted.isDone(); });
        harness.waitIdle();
        EXPECT_FALSE(queue.worker().has_value());
        // Still queued means that no worker touched the operation, not even briefly.
        EXPECT_EQ(harness.state(op), S::queued);
        // A pause and a stop are kept apart: after the pause cases `paused` is true and
        // `stopped()` false, after the stop cases the reverse.
        EXPECT_EQ(queue.status().paused, testCase.pause);
        EXPECT_EQ(queue.stopped(), !testCase.pause);
    }
}

// Three records show three rules: fresh work runs at once, interrupted work waits for a resume
// with recovery, and blocked work waits for a retry.
TEST(ProjectFileOperationQueue, RecoveryRunsInterruptedRecordsWhileBlockedOnesWaitForRetry) {
    QueueHarness harness(3);
    const OperationID interrupted = harness.decide(1);
    const OperationID refused = harness.decide(2);
    const OperationID fresh = harness.decide(3);
    // As a crash and an earlier refusal left them.
    advance(*harness.shoot.repository, harness.shoot.record(interrupted),
            [](FileOperationRecord& record) { record.state = S::running; });
    // Written straight to the journal, so the queue learns of the state and its error only by the
    // next refresh.
    advance(*harness.shoot.repository, harness.shoot.record(refused),
            [](FileOperationRecord& record) {
                record.state = S::blocked;
                record.error = "Output folder is not writable";
            });

    harness.runWorker();
    // No worker owns this record, yet its running state is left alone: a plain start neither
    // repairs nor repeats it.
    EXPECT_EQ(harness.state(interrupted), S::running);
    EXPECT_EQ(harness.state(refused), S::blocked);
    EXPECT_EQ(harness.state(fresh), S::completed);

    harness.runtime.run(harness.queue->resume(true));
    harness.waitIdle();
    EXPECT_EQ(harness.state(interrupted), S::completed);
    EXPECT_EQ(harness.state(refused), S::blocked);

    harness.runtime.run(harness.queue->retry(refused));
    harness.waitIdle();
    EXPECT_EQ(harness.state(refused), S::completed);
    // The mark for a retry is used up by the run; a leftover one would let the operation run again
    // should it be blocked later.
    EXPECT_TRUE(harness.queue->retryIDs().empty());
}

// Closing ends new work but not the reporting: pause, refresh and checkpoint still publish, while
// resume and retry return without a publication.
TEST(ProjectFileOperationQueue, ClosedQueueNeitherResumesNorRetriesButStillPausesAndRefreshes) {
    QueueHarness harness(1);
    const OperationID op = harness.decide(1);
    harness.queue->close();
    harness.runtime.run(harness.queue->resume(true));
    harness.runtime.run(harness.queue->retry(std::nullopt));
    EXPECT_TRUE(harness.published.empty());
    harness.queue->startWorker();
    EXPECT_FALSE(harness.queue->worker().has_value());

    harness.runtime.run(harness.queue->pause());
    harness.runtime.run(harness.queue->refresh());
    // One publication from the pause and one from the refresh; the second still says paused and
    // lists the waiting operation.
    ASSERT_EQ(harness.published.size(), 2u);
    EXPECT_TRUE(harness.published[1].paused);
    ASSERT_EQ(harness.published[1].records.size(), 1u);
    EXPECT_EQ(harness.state(op), S::queued);

    // A checkpoint for an operation not listed changes nothing but is shown.
    FileOperationRecord stranger = harness.published[1].records[0];
    // The copy differs from the listed record in its ID alone, so the queue can tell that it is
    // not listed only by that ID.
    stranger.plan.id = OperationID::random();
    harness.runtime.run(harness.queue->checkpoint(stranger));
    ASSERT_EQ(harness.published.size(), 3u);
    EXPECT_EQ(harness.published[2].records, harness.published[1].records);
}

} // namespace project_file_operation_queue_test
} // namespace zorvik::test
