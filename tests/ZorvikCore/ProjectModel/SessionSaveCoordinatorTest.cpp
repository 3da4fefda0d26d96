/*
 * Exercises the coordinator that gathers submitted window sessions for 450 ms and then saves the
 * newest one. The fixture runs it on a manual executor and a fake clock, so nothing moves until a
 * test calls start, advance or runUntilIdle. A submitted snapshot reaches FakeSessionStore either
 * when the deadline passes or when a test flushes. The store's revision or error then shows in
 * status; a failed flush also throws to its caller, while a failure on the deadline path goes to
 * the report callback. TearDown has to drain all of this before the fixture's members go away.
 */
#include "ZorvikCore/ProjectModel/SessionSaveCoordinator.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/FakeClock.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/UnhandledError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zorvik {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of SessionSaveStatus and not move into the test namespace below.
void PrintTo(const SessionSaveStatus& status, std::ostream* out) {
    *out << "{dirty " << status.dirty << ", saving " << status.saving << ", lastRevision "
         << (status.lastRevision ? std::to_string(*status.lastRevision) : "absent")
         << ", lastError " << status.lastError.value_or("absent") << "}";
}

namespace session_save_coordinator_test {

using namespace std::chrono_literals;

const ProjectID kProject = ProjectID::random();
const WindowID kWindow = WindowID::random();

// A valid session told apart from others by its left sidebar's width.
WindowSessionSnapshot session(double marker, const ProjectID& project = kProject) {
    // The marker is a real width and is validated on submission, so it must be an acceptable one:
    // the tests use 200 and up, while 119.99 is refused. The window identity is the same for every
    // session.
    WindowSessionSnapshot snapshot(project, kWindow, std::nullopt);
    snapshot.leftSidebar.width = marker;
    return snapshot;
}

// The project database's session save, as the coordinator sees it: records
// every call, can hold a save open until the test releases it, and can fail
// the next save.
class FakeSessionStore {
public:
    Task<std::int64_t> save(WindowSessionSnapshot snapshot) {
        // Recorded before any waiting or failing, so saved lists the calls that were started, not
        // the ones that succeeded.
        saved.push_back(snapshot.leftSidebar.width);
        ++running;
        // Keeps the highest number of saves open at once; a value of 1 shows that saves did not
        // overlap.
        maxRunning = std::max(maxRunning, running);
        // Taken and cleared when the save starts. A held save therefore keeps its own failure
        // until it is released, and the save after it succeeds unless a test sets the field again.
        std::optional<ProjectError> failure = std::exchange(nextFailure, std::nullopt);
        if (holdSaves) {
            OneShot<> gate;
            // The queue holds a copy of the gate this coroutine waits on, and resuming or failing
            // that copy ends the wait here.
            gates.push_back(gate);
            co_await gate;
        }
        --running;
        if (failure) {
            throw *failure;
        }
        // A failed save uses up no revision. Starting from 40, the first success returns 41 and
        // the second 42, whatever failed in between.
        co_return ++revision;
    }

    // Lets the oldest held save finish.
    void releaseOne() {
        // This assertion leaves only this helper, not the test that called it. After a release,
        // the caller runs the executor so that the save can finish.
        ASSERT_FALSE(gates.empty()) << "no save is being held";
        OneShot<> gate = gates.front();
        gates.pop_front();
        gate.resume();
    }

    // Markers of every save call, in call order.
    std::vector<double> saved;
    // Read when a save starts, so clearing it does not free the saves already waiting in gates.
    bool holdSaves = false;
    std::optional<ProjectError> nextFailure;
    std::int64_t revision = 40;
    int running = 0;
    int maxRunning = 0;
    std::deque<OneShot<>> gates;
};

class SessionSaveCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The previous reporter is kept so that TearDown can put it back.
        previousReporter_ = setUnhandledErrorReporter(
            [this](std::string_view message) { unhandled_.emplace_back(message); });
        coordinator_ = makeCoordinator(SessionSaveCoordinator::sleepingDelay(clock_));
    }

    void TearDown() override {
        // Let every held save and armed debounce end, so no task outlives the
        // executor, and check that no failure went unobserved.
        store_.holdSaves = false;
        while (!store_.gates.empty()) {
            store_.releaseOne();
            executor_.runUntilIdle();
        }
        // Gives up the fixture's reference before time moves on. An armed debounce still holds the
        // coordinator, and one hour is far beyond its 450 ms.
        coordinator_.reset();
        advance(1h);
        EXPECT_EQ(executor_.queuedCount(), 0u);
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(unhandled_.empty()) << unhandled_.front();
        // Restored last: the installed reporter captures this fixture and must not remain in place
        // after it is destroyed.
        setUnhandledErrorReporter(std::move(previousReporter_));
    }

    std::shared_ptr<SessionSaveCoordinator>
    makeCoordinator(SessionSaveCoordinator::DelayFunction delay) {
        // Both callbacks capture the fixture, so it must outlive all work the coordinator has
        // started. They hand over snapshot and text by value, which places them in the coroutine's
        // own frame for as long as it is suspended.
        return SessionSaveCoordinator::create(
            executor_, kProject,
            [this](WindowSessionSnapshot snapshot) { return store_.save(std::move(snapshot)); },
            std::move(delay), [this](std::string text) { return record(std::move(text)); });
    }

    // Fails its first wait, then sleeps one interval on the fake clock.
    Task<void> flakyDelay() {
        // Counted in the fixture because every wait runs a new coroutine, whose locals would start
        // again from nothing.
        if (++delayCalls_ == 1) {
            throw ProjectError::storage("Timer unavailable");
        }
        co_await clock_.sleep(450ms);
    }

    Task<void> record(std::string text) {
        reported_.push_back(std::move(text));
        co_return;
    }

    // Starts `task` and runs everything that can run without time passing.
    template <class T>
    SharedTask<T> start(Task<T> task) {
        // The returned task may still be unfinished when it waits for a held save or for the
        // clock, so callers check isDone before they read it.
        SharedTask<T> running = spawn(executor_, std::move(task));
        executor_.runUntilIdle();
        return running;
    }

    void submit(double marker) {
        // Submitting is expected to finish at once without waiting for the debounce. A refusal is
        // rethrown by get and fails the test, so tests that expect one call the coordinator
        // directly.
        const SharedTask<void> done = start(coordinator_->submit(session(marker)));
        ASSERT_TRUE(done.isDone());
        done.get();
    }

    // The error `flush` ended with, or absent when it returned normally.
    static std::optional<ProjectError> failureOf(const SharedTask<void>& flush) {
        EXPECT_TRUE(flush.isDone());
        // Only ProjectError is turned into a result; an exception of another type escapes and
        // fails the test.
        try {
            flush.get();
        } catch (const ProjectError& error) {
            return error;
        }
        return std::nullopt;
    }

    SessionSaveStatus status() {
        const SharedTask<SessionSaveStatus> done = start(coordinator_->status());
        EXPECT_TRUE(done.isDone());
        return done.get();
    }

    void advance(Clock::Duration duration) {
        // The clock goes first: it wakes the sleepers that are due, and the executor then runs
        // what they queued.
        clock_.advance(duration);
        executor_.runUntilIdle();
    }

    // Members are destroyed in reverse order, so the coordinator goes before the executor, clock
    // and store declared above it.
    ManualExecutor executor_;
    FakeClock clock_;
    FakeSessionStore store_;
    std::vector<std::string> reported_;
    std::shared_ptr<SessionSaveCoordinator> coordinator_;
    int delayCalls_ = 0;

private:
    std::vector<std::string> unhandled_;
    UnhandledErrorReporter previousReporter_;
};

// A storage error leaves the snapshot pending for another try, unlike ProjectError::invalid, after
// which it is dropped.
const ProjectError kDiskFull = ProjectError::storage("Disk full");

TEST_F(SessionSaveCoordinatorTest, BurstOfTenSubmissionsIsOneSaveOfTheTenthAfterOneInterval) {
    for (int i = 1; i <= 10; ++i) {
        submit(200 + i);
        // Time passes only between submissions: nine steps of 40 ms put the tenth at 360 ms.
        if (i < 10) {
            advance(40ms);
        }
    }
    // The interval runs from the first submission (t = 0), not the last (t = 360 ms).
    advance(449ms - 360ms);
    EXPECT_TRUE(store_.saved.empty());
    EXPECT_EQ(status(), (SessionSaveStatus{true, false, std::nullopt, std::nullopt}));

    // Brings the total to 450 ms. The saved marker is 200 + 10 = 210, and no timer is left, so the
    // later submissions did not arm deadlines of their own.
    advance(1ms);
    EXPECT_EQ(store_.saved, std::vector<double>{210});
    EXPECT_EQ(status(), (SessionSaveStatus{false, false, 41, std::nullopt}));
    EXPECT_TRUE(reported_.empty());
    EXPECT_EQ(clock_.pendingTimers(), 0u);

    // A later change starts a new burst with its own interval.
    submit(300);
    advance(450ms);
    EXPECT_EQ(store_.saved, (std::vector<double>{210, 300}));
}

TEST_F(SessionSaveCoordinatorTest, RefusedSubmissionChangesNothing) {
    struct Case {
        const char* name;
        WindowSessionSnapshot snapshot;
        ProjectError expected;
    };
    const Case cases[] = {
        {"other project", session(200, ProjectID::random()),
         ProjectError::invalid("Invalid project or tab session identity")},
        {"sidebar too narrow", session(119.99), ProjectError::invalid("Invalid sidebar width")},
    };
    // Gives the coordinator a pending snapshot and an armed deadline, the state that the refusals
    // below must leave untouched.
    submit(250);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SharedTask<void> done = start(coordinator_->submit(c.snapshot));
        ASSERT_TRUE(done.isDone());
        try {
            done.get();
            ADD_FAILURE() << "submission accepted";
        } catch (const ProjectError& error) {
            EXPECT_EQ(error, c.expected);
        }
        EXPECT_EQ(status(), (SessionSaveStatus{true, false, std::nullopt, std::nullopt}));
        EXPECT_EQ(clock_.pendingTimers(), 1u) << "only the first submission's deadline";
    }
    advance(450ms);
    EXPECT_EQ(store_.saved, std::vector<double>{250}) << "the valid snapshot stays the pending one";
}

TEST_F(SessionSaveCoordinatorTest, FlushSavesAtOnceAndDisarmsTheDeadlineSilently) {
    submit(200);
    const SharedTask<void> flush = start(coordinator_->flush());
    // The flush is complete without any advance of the clock, so it does not wait for the
    // debounce.
    EXPECT_FALSE(failureOf(flush));
    EXPECT_EQ(store_.saved, std::vector<double>{200});
    EXPECT_EQ(status(), (SessionSaveStatus{false, false, 41, std::nullopt}));
    EXPECT_EQ(clock_.pendingTimers(), 0u) << "the debounce's sleep was cancelled";

    // Goes well past 450 ms, when the original deadline would have fired.
    advance(1s);
    EXPECT_EQ(store_.saved.size(), 1u);
    EXPECT_TRUE(reported_.empty()) << "cancelling the deadline is not a failure";
}

TEST_F(SessionSaveCoordinatorTest, FlushWithNothingToSaveReturnsAtOnce) {
    const SharedTask<void> flush = start(coordinator_->flush());
    EXPECT_FALSE(failureOf(flush));
    EXPECT_TRUE(store_.saved.empty());
    // Equal to a default status: no revision was used and no error was recorded.
    EXPECT_EQ(status(), SessionSaveStatus{});
}

TEST_F(SessionSaveCoordinatorTest, SubmissionDuringASaveIsSavedRightAfterIt) {
    store_.holdSaves = true;
    submit(200);
    const SharedTask<void> flush = start(coordinator_->flush());
    EXPECT_FALSE(flush.isDone());
    // Still dirty while the save is open, since the snapshot counts as saved only once the store
    // returns.
    EXPECT_EQ(status(), (SessionSaveStatus{true, true, std::nullopt, std::nullopt}));

    submit(201);
    store_.releaseOne();
    executor_.runUntilIdle();
    // No time has passed: the waiting flush wrote the newer snapshot itself.
    EXPECT_EQ(store_.saved, (std::vector<double>{200, 201}));
    EXPECT_FALSE(flush.isDone());
    // Revision 41 belongs to marker 200, while 201 is now being written. That is why the status
    // shows a last revision and is still dirty and saving.
    EXPECT_EQ(status(), (SessionSaveStatus{true, true, 41, std::nullopt}));

    store_.releaseOne();
    executor_.runUntilIdle();
    EXPECT_FALSE(failureOf(flush));
    EXPECT_EQ(status(), (SessionSaveStatus{false, false, 42, std::nullopt}));
    EXPECT_EQ(store_.maxRunning, 1);

    // The second submission's deadline finds nothing left to save.
    advance(450ms);
    EXPECT_EQ(store_.saved.size(), 2u);
}

TEST_F(SessionSaveCoordinatorTest, DebounceAndExplicitFlushShareOneSave) {
    store_.holdSaves = true;
    submit(200);
    advance(450ms);
    ASSERT_EQ(store_.saved, std::vector<double>{200}) << "the deadline started the save";

    const SharedTask<void> closing = start(coordinator_->flush());
    EXPECT_FALSE(closing.isDone()) << "the window's flush waits for the running save";
    store_.releaseOne();
    executor_.runUntilIdle();
    EXPECT_FALSE(failureOf(closing));
    // The flush joined the running save and, with nothing newer pending, did not write 200 a
    // second time.
    EXPECT_EQ(store_.saved, std::vector<double>{200});
    EXPECT_EQ(status(), (SessionSaveStatus{false, false, 41, std::nullopt}));
}

TEST_F(SessionSaveCoordinatorTest, FailedSaveStaysPendingAndTheNextFlushRetriesIt) {
    submit(200);
    EXPECT_FALSE(failureOf(start(coordinator_->flush())));

    submit(201);
    // Set after the first save has succeeded, so it hits marker 201. The trace is 200 stored as
    // 41, 201 failed, then 201 stored as 42 with the error cleared.
    store_.nextFailure = kDiskFull;
    EXPECT_EQ(failureOf(start(coordinator_->flush())), kDiskFull);
    EXPECT_EQ(status(), (SessionSaveStatus{true, false, 41, "Disk full"}))
        << "lastRevision keeps the last success";

    EXPECT_FALSE(failureOf(start(coordinator_->flush())));
    EXPECT_EQ(store_.saved, (std::vector<double>{200, 201, 201}));
    EXPECT_EQ(status(), (SessionSaveStatus{false, false, 42, std::nullopt}));
}

// A snapshot the store refuses as it is (over its size limit, say) was kept
// pending and written again by every later flush, failing each time.
TEST_F(SessionSaveCoordinatorTest, SnapshotRefusedAsInvalidIsNotWrittenAgain) {
    submit(200);
    const auto refused = ProjectError::invalid("Browser snapshot exceeds 1 MiB");
    store_.nextFailure = refused;
    EXPECT_EQ(failureOf(start(coordinator_->flush())), refused);
    EXPECT_EQ(status(),
              (SessionSaveStatus{false, false, std::nullopt, "Browser snapshot exceeds 1 MiB"}));

    // The recorded error is history, not pending work: this flush returns normally and does not
    // call the store.
    EXPECT_FALSE(failureOf(start(coordinator_->flush())));
    EXPECT_EQ(store_.saved, std::vector<double>{200});
    // The next change is saved as usual.
    submit(201);
    EXPECT_FALSE(failureOf(start(coordinator_->flush())));
    EXPECT_EQ(store_.saved, (std::vector<double>{200, 201}));
    // The refused write took no revision, so this first success is 41, and it clears the old
    // error.
    EXPECT_EQ(status(), (SessionSaveStatus{false, false, 41, std::nullopt}));
}

TEST_F(SessionSaveCoordinatorTest, FailedSaveIsDroppedWhenANewerSnapshotArrived) {
    store_.holdSaves = true;
    submit(200);
    const SharedTask<void> flush = start(coordinator_->flush());
    submit(201);
    // Fail the save that is already running.
    store_.gates.front().fail(std::make_exception_ptr(kDiskFull));
    store_.gates.pop_front();
    executor_.runUntilIdle();
    EXPECT_EQ(failureOf(flush), kDiskFull);
    // The flush ends with the error rather than going on to 201, which stays pending and unsaved.
    EXPECT_EQ(status(), (SessionSaveStatus{true, false, std::nullopt, "Disk full"}));

    store_.holdSaves = false;
    EXPECT_FALSE(failureOf(start(coordinator_->flush())));
    EXPECT_EQ(store_.saved, (std::vector<double>{200, 201})) << "200 was not retried";
}

TEST_F(SessionSaveCoordinatorTest, SecondFlushOnAFailedSaveWritesItAgainAtOnce) {
    store_.holdSaves = true;
    submit(200);
    store_.nextFailure = kDiskFull;
    const SharedTask<void> first = start(coordinator_->flush());
    // Joins the save that the first flush started. That save has already consumed nextFailure, so
    // the next write will succeed.
    const SharedTask<void> second = start(coordinator_->flush());
    store_.releaseOne();
    executor_.runUntilIdle();

    EXPECT_EQ(failureOf(first), kDiskFull);
    EXPECT_FALSE(second.isDone()) << "the second flush is writing the restored snapshot";
    EXPECT_EQ(store_.saved, (std::vector<double>{200, 200}));
    // The retry went through the store again and is held by a gate of its own, hence the second
    // release.
    store_.releaseOne();
    executor_.runUntilIdle();
    EXPECT_FALSE(failureOf(second));
    EXPECT_EQ(status(), (SessionSaveStatus{false, false, 41, std::nullopt}));
}

TEST_F(SessionSaveCoordinatorTest, FailureReachedThroughTheDeadlineIsReportedNotThrown) {
    store_.nextFailure = kDiskFull;
    submit(200);
    advance(450ms);
    // No caller is waiting on the deadline path, so the error's text goes to the report callback;
    // the snapshot stays pending.
    EXPECT_EQ(reported_, std::vector<std::string>{"Disk full"});
    EXPECT_EQ(status(), (SessionSaveStatus{true, false, std::nullopt, "Disk full"}));

    // The next submission's deadline saves the newest state.
    submit(201);
    advance(450ms);
    // Marker 201 replaced the pending 200, which is therefore listed once, for its failed attempt.
    EXPECT_EQ(store_.saved, (std::vector<double>{200, 201}));
    EXPECT_EQ(status(), (SessionSaveStatus{false, false, 41, std::nullopt}));
}

// The debounce wait may fail other than by cancellation (a custom delay whose
// timer cannot be set up). That burst is not saved, but the deadline must not
// stay armed: the next submission arms a new one and is saved on time.
TEST_F(SessionSaveCoordinatorTest, DelayFailureDisarmsTheDeadlineSoLaterChangesAreSaved) {
    coordinator_ = makeCoordinator([this] { return flakyDelay(); });
    submit(200);
    // The first wait throws before it sleeps, so the report is there without any time passing.
    EXPECT_EQ(reported_, std::vector<std::string>{"Timer unavailable"});
    EXPECT_TRUE(store_.saved.empty());
    // The session is still dirty, but lastError is absent: it tells of failed saves, and no save
    // was tried.
    EXPECT_EQ(status(), (SessionSaveStatus{true, false, std::nullopt, std::nullopt}));

    submit(201);
    EXPECT_EQ(clock_.pendingTimers(), 1u) << "the submission armed a new deadline";
    advance(450ms);
    EXPECT_EQ(store_.saved, std::vector<double>{201});
    EXPECT_EQ(status(), (SessionSaveStatus{false, false, 41, std::nullopt}));
}

TEST_F(SessionSaveCoordinatorTest, GenerationExhaustionRefusesTheSubmission) {
    constexpr auto kLargest = std::numeric_limits<std::int64_t>::max();
    // Leaves room for exactly one more submission. Marker 200 takes the largest value, and
    // counting up again for 201 would overflow, so that one is refused.
    start(coordinator_->setGenerationForTesting(kLargest - 1)).get();
    submit(200);

    const SharedTask<void> refused = start(coordinator_->submit(session(201)));
    ASSERT_TRUE(refused.isDone());
    try {
        refused.get();
        ADD_FAILURE() << "submission accepted";
    } catch (const ProjectError& error) {
        EXPECT_EQ(error, ProjectError::invalid("Session generation exhausted"));
    }
    EXPECT_FALSE(failureOf(start(coordinator_->flush())));
    EXPECT_EQ(store_.saved, std::vector<double>{200}) << "the last accepted snapshot is saved";
}

TEST_F(SessionSaveCoordinatorTest, RunningWorkKeepsTheCoordinatorAlive) {
    submit(200);
    // A weak reference observes the lifetime without extending it. After the reset below, the
    // fixture's submit and status helpers can no longer be used in this test.
    std::weak_ptr<SessionSaveCoordinator> watch = coordinator_;
    coordinator_.reset();
    EXPECT_FALSE(watch.expired()) << "the armed debounce holds it";
    advance(450ms);
    EXPECT_EQ(store_.saved, std::vector<double>{200});
    EXPECT_TRUE(watch.expired()) << "released once its work ended";
}

} // namespace session_save_coordinator_test
} // namespace zorvik
