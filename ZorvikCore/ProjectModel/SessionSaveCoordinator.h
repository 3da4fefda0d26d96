#pragma once

#include "ZorvikCore/ProjectModel/StableID.h"
#include "ZorvikCore/ProjectModel/WindowSessionSnapshot.h"
#include "ZorvikCore/Runtime/Actor.h"
#include "ZorvikCore/Runtime/Clock.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zorvik {

// What a session save coordinator is doing, as status() reports it.
struct SessionSaveStatus {
    // A snapshot is pending or a save is in flight.
    bool dirty = false;
    // A save is in flight.
    bool saving = false;
    // Revision returned by the last save that completed and was recorded.
    std::optional<std::int64_t> lastRevision;
    // Description of the last recorded save failure; cleared by the next
    // recorded success.
    std::optional<std::string> lastError;

    friend bool operator==(const SessionSaveStatus&, const SessionSaveStatus&) = default;
};

// Turns a project window's stream of session snapshots into few, ordered
// writes: keeps only the newest unsaved snapshot, waits one debounce
// interval after the first change of a burst (later changes do not restart
// it), then saves the newest snapshot, with at most one save in flight.
// flush() saves at once and returns when nothing is left unsaved; callers
// flush before they let a window go (close, tab suspension, quit), since a
// snapshot pending when the coordinator dies is discarded.
//
// An actor: every field is touched only on its strand. submit() and status()
// never suspend; flush() suspends only while awaiting a save, and the
// debounce task only at the delay, its flush and its error report, so other
// calls may run at those points and every result is matched to its save by
// the submission's generation.
//
// Owned through std::shared_ptr: the debounce task and every save task hold
// the coordinator until they end. The base executor must outlive it and
// them.
class SessionSaveCoordinator final : public Actor,
                                     public std::enable_shared_from_this<SessionSaveCoordinator> {
public:
    // Writes one snapshot durably and returns the revision it was stored
    // under. Called on the coordinator's strand; it may hop anywhere.
    using SaveFunction = std::function<Task<std::int64_t>(WindowSessionSnapshot)>;
    // The debounce wait: ends when the interval has passed; throws
    // CancellationError when its task's stop token is stopped. Called on the
    // strand by the submission that arms the debounce, and the interval must
    // count from that call: the returned task may start only later, when the
    // base executor gets to it, and a busy pool must not stretch the wait.
    using DelayFunction = std::function<Task<void>()>;
    // Receives the description of a failure no caller can receive (a save or
    // delay failing in the debounce task). Should not throw; it runs with a
    // stop token of its own, so a stopped debounce does not cut it short.
    using ErrorReporter = std::function<Task<void>(std::string)>;

    static constexpr std::chrono::milliseconds defaultInterval{450};

    // The default debounce: sleeps until `interval` after the call on
    // `clock` (the system clock is CLOCK_BOOTTIME, so time asleep counts),
    // cancellable.
    static DelayFunction sleepingDelay(Clock& clock, Clock::Duration interval = defaultInterval);

    // REQUIRES: `save`, `delay` and `reportError` not empty.
    static std::shared_ptr<SessionSaveCoordinator> create(Executor& base, ProjectID projectID,
                                                          SaveFunction save, DelayFunction delay,
                                                          ErrorReporter reportError);
    // With the default delay: 0.45 s on the shared system clock.
    static std::shared_ptr<SessionSaveCoordinator>
    create(Executor& base, ProjectID projectID, SaveFunction save, ErrorReporter reportError);

    ~SessionSaveCoordinator();

    Task<SessionSaveStatus> status();

    // Accepts `snapshot` as the newest state (dropping any older pending one
    // unsaved) and arms the debounce unless it is already armed. Does not
    // wait for any save.
    // Throws what snapshot.validate(projectID) throws, or ProjectError
    // invalid "Session generation exhausted" when no generation is left;
    // nothing changes then.
    Task<void> submit(WindowSessionSnapshot snapshot);

    // Disarms the debounce and saves until nothing is pending and no save is
    // in flight, including snapshots submitted while it waits. Throws the
    // error of a failed save it was waiting on; the failed snapshot then
    // stays pending (unless a newer one is) for the next flush, except one
    // the save refused as invalid, which no later flush could store.
    Task<void> flush();

    // Sets the generation counter, for tests of its exhaustion.
    Task<void> setGenerationForTesting(std::int64_t generation);

private:
    struct Pending {
        WindowSessionSnapshot snapshot;
        std::int64_t generation = 0;
    };
    struct Flight {
        Pending pending;
        SharedTask<std::int64_t> task;
    };

    SessionSaveCoordinator(Executor& base, ProjectID projectID, SaveFunction save,
                           DelayFunction delay, ErrorReporter reportError);

    static Task<void> debounce(std::shared_ptr<SessionSaveCoordinator> self, Task<void> delay);
    static Task<std::int64_t> runSave(std::shared_ptr<SessionSaveCoordinator> self,
                                      WindowSessionSnapshot snapshot);
    Task<void> report(std::string text);

    // Set at construction; safe to read anywhere.
    const ProjectID projectID_;
    const SaveFunction save_;
    const DelayFunction delay_;
    const ErrorReporter reportError_;

    // On the strand only.
    std::int64_t generation_ = 0;
    std::optional<Pending> pending_;
    std::optional<Flight> flight_;
    std::optional<SharedTask<void>> deadline_;
    std::optional<std::int64_t> lastRevision_;
    std::optional<std::string> lastError_;
};

} // namespace zorvik
