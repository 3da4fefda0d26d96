// The file queue's state is one model: the user's pause, the photo folder
// away, the queue run by another program, the project closed and opened
// again. Whatever path the photographer takes through them, the queue runs
// once nothing stops it, and only then; the window says paused only while
// the user's pause holds, and that another program runs the queue only
// while one does.
//
// Before, three paths ended stopped for the rest of the session: the folder
// away at an opening (the queue was never let run, and its return let only
// a queue that had run go on); Continue while the folder was away (the pause
// stayed, also across a restart); another program's death (its interrupted
// task showed running with nobody running it, a key on that photo was
// refused "Choose Retry", the notice that nothing is decided here stayed,
// and the queue was taken over only at the next key or reload).

#include "tests/ZorvikApp/Stores/OtherProgram.h"
#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/ZorvikApp/Stores/SettledQueue.h"
#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/support/ChildProcess.h"

#include "ZorvikApp/Stores/ProjectFileQueueState.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace project_file_queue_state_test {

using namespace zorvik;
using namespace zorvik::test;
using app::PhotoDecision;
using app::ProjectFileQueueState;
namespace fs = std::filesystem;

// Another program on the project: it opens the project and takes its file
// queue as soon as nobody holds it (a Zorvik that waits for it), saying "H";
// then it starts the first task waiting in the journal and says "T" once
// that task's copy has landed in the output folder, where it stays (the test
// kills it there, as a crash would), or says "N" when no task waits or the
// task ended. It keeps the project until it is let go or killed.
const ChildEntryRegistration
    queueTaker("file-queue-taker", [](const std::vector<std::string>& arguments) {
        ThreadPool pool(1, "queue-taker");
        const std::shared_ptr<ProjectRepository> repository =
            syncWait(ProjectRepository::open(pool.lane(Lane::userInitiated), arguments.at(0)));
        // The lock is looked at again and again, as the program does.
        while (!syncWait(repository->claimFileQueue())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        OtherProgram::say('H');
        std::optional<OperationID> waiting;
        for (const FileOperationRecord& record :
             syncWait(repository->unfinishedOperations()).listing.records) {
            if (record.state == FileOperationState::queued) {
                waiting = record.plan.id;
                break;
            }
        }
        if (waiting) {
            EngineRun run(repository);
            run.onBoundary = [](const FileOperationBoundary& point) {
                if (point == FileOperationBoundary::afterCommit(0)) {
                    OtherProgram::say('T');
                    for (;;) {
                        ::pause();
                    }
                }
            };
            (void)run.executeOutcome(*waiting);
        }
        OtherProgram::say('N');
        char ignored = 0;
        while (::read(OtherProgram::releaseDescriptor, &ignored, 1) > 0) {
        }
        return std::string("released");
    });

enum class Step {
    pause,
    carryOn,
    folderAway,
    folderBack,
    reopen,
    otherOpens,
    otherDies,
    decide,
    // A key on the photo whose task the other program left interrupted.
    decideInterrupted,
    // The other program dies amid a task, and a key on that task's photo
    // comes before the store's next look at the lock.
    keyAfterDeath,
};

const char* name(Step step) {
    switch (step) {
    case Step::pause:
        return "pause";
    case Step::carryOn:
        return "continue";
    case Step::folderAway:
        return "folder away";
    case Step::folderBack:
        return "folder back";
    case Step::reopen:
        return "close and reopen";
    case Step::otherOpens:
        return "another program opens";
    case Step::otherDies:
        return "the other program dies";
    case Step::decide:
        return "pick";
    case Step::decideInterrupted:
        return "reject the interrupted photo";
    case Step::keyAfterDeath:
        return "the other program dies, a key on its photo at once";
    }
    return "?";
}

// What the test expects of the queue: the model the store must follow.
struct Model {
    enum class Other { none, waiting, holding };
    bool paused = false;
    bool folderAway = false;
    Other other = Other::none;
    // The photo whose task the other program left running, while no pick
    // or reject on it was checked since.
    std::optional<int> interrupted;
    // Photos decided and not yet carried out.
    int waitingWork = 0;

    bool elsewhere() const { return other == Other::holding; }
    bool runs() const { return !paused && !folderAway && !elsewhere(); }
};

// One store over a real project, stepped through a sequence, checked after
// every step against the model.
class QueueStateRun {
public:
    explicit QueueStateRun(int photos)
        : harness_(photos), away_(awayPlaceFor(harness_.shoot.disk, harness_.shoot.source)),
          photos_(photos) {
        harness_.run(harness_.store->load());
        harness_.run(harness_.store->resumeOpened());
        settle();
    }
    ~QueueStateRun() {
        if (other_) {
            other_->kill();
        }
        if (model_.folderAway) {
            fs::rename(away_, harness_.shoot.source);
        }
    }

    const Model& model() const { return model_; }

    // Whether `step` means something now (a folder back needs it away).
    bool applies(Step step) const {
        switch (step) {
        case Step::folderAway:
            return !model_.folderAway;
        case Step::folderBack:
            return model_.folderAway;
        case Step::otherOpens:
            return model_.other == Model::Other::none;
        case Step::otherDies:
            return model_.other != Model::Other::none;
        case Step::decide:
            return !model_.folderAway && nextPhoto_ <= photos_;
        case Step::decideInterrupted:
            // Under the user's pause a key on it is refused, naming Continue.
            return model_.interrupted.has_value() && model_.runs();
        case Step::keyAfterDeath:
            return model_.interrupted.has_value() && model_.elsewhere() && !model_.paused &&
                   !model_.folderAway;
        default:
            return true;
        }
    }

    void apply(Step step) {
        app::ProjectStore& store = *harness_.store;
        switch (step) {
        case Step::pause:
            // As the window's Pause does.
            harness_.run(store.fileQueue().pause());
            model_.paused = true;
            break;
        case Step::carryOn:
            harness_.run(store.resumeOperations(true));
            model_.paused = false;
            break;
        case Step::folderAway:
            fs::rename(harness_.shoot.source, away_);
            // As the volume check tells every open project.
            harness_.run(store.sourceChanged());
            model_.folderAway = true;
            break;
        case Step::folderBack:
            fs::rename(away_, harness_.shoot.source);
            harness_.run(store.sourceChanged());
            model_.folderAway = false;
            break;
        case Step::reopen:
            reopen();
            break;
        case Step::otherOpens:
            other_.emplace("file-queue-taker",
                           std::vector<std::string>{harness_.shoot.repository->directory()});
            model_.other = Model::Other::waiting;
            break;
        case Step::otherDies:
            otherDies();
            break;
        case Step::decide:
            decide(nextPhoto_++, PhotoDecision::selected);
            break;
        case Step::decideInterrupted:
            decide(*model_.interrupted, PhotoDecision::skipped);
            model_.interrupted.reset();
            break;
        case Step::keyAfterDeath:
            other_->kill();
            other_.reset();
            model_.other = Model::Other::none;
            decide(*model_.interrupted, PhotoDecision::skipped);
            model_.interrupted.reset();
            break;
        }
        settle();
    }

    // Every failed expectation names the step, through the caller's trace.
    void check() {
        app::ProjectStore& store = *harness_.store;
        EXPECT_EQ(store.fileOperations->paused, model_.paused) << "the window's word on the pause";
        EXPECT_EQ(store.openElsewhere.value(), model_.elsewhere());
        EXPECT_EQ(elsewhereNoticeShown(), model_.elsewhere())
            << "the notice that nothing is decided here";
        EXPECT_FALSE(store.fileQueue().worker().has_value()) << "settled";
        if (model_.runs()) {
            for (const FileOperationRecord& record : harness_.shoot.journal()) {
                EXPECT_TRUE(terminal(record.state))
                    << "left " << rawValue(record.state)
                    << " though nothing stops the queue: " << record.error.value_or("");
            }
            model_.waitingWork = 0;
        } else if (model_.waitingWork > 0) {
            bool unfinished = false;
            for (const FileOperationRecord& record : harness_.shoot.journal()) {
                unfinished = unfinished || !terminal(record.state);
            }
            EXPECT_TRUE(unfinished) << "a task ran though the queue is stopped";
        }
    }

private:
    bool elsewhereNoticeShown() const {
        for (const app::ProjectNotice& notice : harness_.store->error.pending()) {
            if (contains(notice.message, "另一个 Zorvik")) {
                return true;
            }
        }
        return false;
    }

    void decide(int photo, PhotoDecision decision) {
        const SharedTask<void> decided = spawn(
            harness_.runtime.main, harness_.store->decide(decision, harness_.shoot.group(photo)));
        ASSERT_TRUE(harness_.runUntilWithin([&] { return decided.isDone(); }));
        if (model_.elsewhere()) {
            EXPECT_EQ(refusalKind(decided), app::RefusalKind::decision) << outcome(decided);
            return;
        }
        EXPECT_EQ(outcome(decided), "ok") << ShootProject::key(photo);
        ++model_.waitingWork;
    }

    void reopen() {
        harness_.run(harness_.store->close());
        if (model_.other == Model::Other::waiting) {
            // Let go here, the queue goes to the program that waits for it.
            ASSERT_EQ(other_->answer(), 'H');
            model_.other = Model::Other::holding;
            const char task = other_->answer();
            if (task == 'T') {
                model_.interrupted = interruptedPhoto();
            }
        }
        harness_.loadStore();
        harness_.run(harness_.store->resumeOpened());
    }

    // The photo of the task the journal holds running.
    std::optional<int> interruptedPhoto() const {
        for (const FileOperationRecord& record : harness_.shoot.journal()) {
            if (record.state == FileOperationState::running) {
                for (int photo = 1; photo <= photos_; ++photo) {
                    if (harness_.shoot.group(photo) == record.plan.groupID) {
                        return photo;
                    }
                }
            }
        }
        ADD_FAILURE() << "the other program said it was amid a task; none is running";
        return std::nullopt;
    }

    void otherDies() {
        const bool held = model_.elsewhere();
        other_->kill();
        other_.reset();
        model_.other = Model::Other::none;
        if (!held) {
            return;
        }
        // Nothing is asked of the store: it sees the lock let go at its next
        // look.
        harness_.clock.advance(ProjectFileQueueState::holderLookInterval);
        EXPECT_TRUE(harness_.runUntilWithin([&] { return !harness_.store->openElsewhere.value(); }))
            << "the queue was not taken over at the next look";
        // The main thread stopped right where the look found the lock free:
        // the take-over has begun and waits for its reads. Until it has
        // marked what the other program left and let the queue run, that
        // program's tasks lie in the journal as it left them (one it
        // stopped for the folder's absence, say), and a look at them proves
        // nothing yet.
        EXPECT_FALSE(quiet()) << "the store counts as settled amid its take-over of the queue";
    }

    // Until the store has done what the step started: no job, no take-over
    // of the queue, no worker, no decision or read in flight, and, when
    // nothing stops the queue, nothing left in the journal for it to run.
    void settle() {
        const bool done =
            harness_.runUntilWithin([&] { return quiet(); }, std::chrono::seconds(20));
        EXPECT_TRUE(done) << "the store did not settle";
        harness_.runtime.main.runUntilIdle();
    }

    // Whether the store has done what the step started, as settle() waits
    // for it.
    bool quiet() {
        app::ProjectStore& store = *harness_.store;
        return !store.busy.value() && !store.takingOverQueue() && !store.fileQueue().worker() &&
               !store.fileOperations->activeID && store.pendingDecisions.value() == 0 &&
               !store.readingFacts() && (!model_.runs() || harness_.shoot.journalHasNothingToRun());
    }

    StoreHarness harness_;
    const fs::path away_;
    const int photos_;
    Model model_;
    int nextPhoto_ = 1;
    std::optional<OtherProgram> other_;
};

// Runs `steps`, checking the model after each; every failure names the
// sequence and the step.
void runSteps(const std::string& sequence, const std::vector<Step>& steps, int photos) {
    SCOPED_TRACE(sequence);
    QueueStateRun run(photos);
    std::string done;
    for (const Step step : steps) {
        done += std::string(done.empty() ? "" : ", ") + name(step);
        SCOPED_TRACE("after: " + done);
        if (!run.applies(step)) {
            ADD_FAILURE() << "the sequence asks for " << name(step) << " where it means nothing";
            return;
        }
        run.apply(step);
        run.check();
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

TEST(ProjectFileQueueState, EveryPathEndsRunningOnceNothingStopsTheQueue) {
    using S = Step;
    const struct Row {
        const char* name;
        std::vector<Step> steps;
    } rows[] = {
        {"the folder away at an opening, then back: later picks are carried out",
         {S::folderAway, S::reopen, S::folderBack, S::decide}},
        {"picks waiting at a restart with the folder away run once it is back",
         {S::pause, S::decide, S::decide, S::folderAway, S::reopen, S::carryOn, S::folderBack}},
        {"Continue while the folder is away lifts the pause; its return runs the queue",
         {S::pause, S::decide, S::folderAway, S::carryOn, S::folderBack}},
        {"the same across a restart",
         {S::pause, S::decide, S::folderAway, S::carryOn, S::reopen, S::folderBack}},
        {"the folder's return keeps the user's pause",
         {S::pause, S::decide, S::folderAway, S::folderBack, S::carryOn}},
        {"a program that died amid a task: its task runs here, a key on its photo is taken",
         {S::pause, S::decide, S::otherOpens, S::reopen, S::carryOn, S::otherDies,
          S::decideInterrupted}},
        {"a key on the interrupted photo before the store's next look",
         {S::pause, S::decide, S::otherOpens, S::reopen, S::carryOn, S::keyAfterDeath}},
        {"the same taken over with the folder away, and the photo decided after its return",
         {S::pause, S::decide, S::otherOpens, S::reopen, S::carryOn, S::folderAway, S::otherDies,
          S::folderBack, S::decideInterrupted}},
        {"a program that closed with nothing to do: decisions are made here at once",
         {S::otherOpens, S::reopen, S::decide, S::otherDies, S::decide}},
        {"a task the other program stopped for the folder's absence runs once the folder is "
         "back and that program is gone",
         {S::pause, S::decide, S::folderAway, S::otherOpens, S::reopen, S::carryOn, S::folderBack,
          S::otherDies}},
    };
    for (const Row& row : rows) {
        runSteps(row.name, row.steps, 4);
    }
}

// Random walks through the same steps. The seed is printed; set
// ZORVIK_QUEUE_STATE_SEED to replay one.
TEST(ProjectFileQueueState, RandomPathsFollowTheModel) {
    std::uint64_t seed = std::random_device{}();
    if (const char* given = std::getenv("ZORVIK_QUEUE_STATE_SEED")) {
        seed = std::strtoull(given, nullptr, 10);
    }
    std::cout << "ZORVIK_QUEUE_STATE_SEED=" << seed << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937_64 random(seed);
    // Weighted towards the steps that leave work waiting and hand the queue
    // to the other program, so that its death amid a task is met often.
    const Step choices[] = {Step::pause,         Step::carryOn,      Step::folderAway,
                            Step::folderBack,    Step::reopen,       Step::reopen,
                            Step::otherOpens,    Step::otherOpens,   Step::otherDies,
                            Step::decide,        Step::decide,       Step::decideInterrupted,
                            Step::keyAfterDeath, Step::keyAfterDeath};
    constexpr int sequences = 20;
    constexpr int stepsEach = 20;
    constexpr int photos = 10;
    for (int sequence = 0; sequence < sequences; ++sequence) {
        const std::string label =
            "seed " + std::to_string(seed) + ", sequence " + std::to_string(sequence + 1);
        SCOPED_TRACE(label);
        QueueStateRun run(photos);
        std::string done;
        for (int taken = 0; taken < stepsEach;) {
            const Step step = choices[std::uniform_int_distribution<std::size_t>(
                0, std::size(choices) - 1)(random)];
            if (!run.applies(step)) {
                continue;
            }
            ++taken;
            done += std::string(done.empty() ? "" : ", ") + name(step);
            SCOPED_TRACE("after: " + done);
            run.apply(step);
            run.check();
            if (HasFailure()) {
                return;
            }
        }
        std::cout << label << ": " << done << std::endl;
    }
}

} // namespace project_file_queue_state_test
