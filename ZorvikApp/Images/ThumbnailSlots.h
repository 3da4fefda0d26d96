#pragma once

#include "ZorvikCore/Runtime/Actor.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/Task.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace zorvik::app {

// A counting admission gate with three waiting lanes, so that a fast scroll
// cannot flood the machine with decodes: every image and analysis service
// takes a slot before it touches a file or starts a decode and gives it back
// when that stage is over. A released slot passes straight to the next
// waiter (completing requests first when the gate prioritises them, then
// ordinary ones, then prefetches, each lane in arrival order), so a newly
// arriving request can never take it first.
//
// An actor: its state lives on its strand. Waiters are suspended tasks of
// other services; a waiter's cancellation hops onto the strand, where it
// races with release(): whichever removes the waiter first decides whether
// it gets the slot (true) or nothing (false). The gate must outlive every
// call and every waiter.
class ThumbnailSlots final : public Actor {
public:
    // REQUIRES: limit >= 1 (else std::logic_error).
    ThumbnailSlots(Executor& base, int limit, bool prioritizeCompletion);

    // The process-wide gates over EngineRuntime::shared(): light image work
    // (3, completions first), model clarity scoring (3), the full-image
    // decodes of the detail view (1) and the heavy focus analyses (1). The
    // last two are apart so a full image asked for at 100 % never waits
    // behind the analyses of the photo on show and its neighbours (seconds
    // each on a loaded machine); at most one of each runs at a time.
    static ThumbnailSlots& shared();
    // The previews views ask for to show now (ThumbnailService): 2,
    // completions first, apart from shared() so they never wait for slots
    // that prefetches and the analysis hold.
    static ThumbnailSlots& onScreen();
    static ThumbnailSlots& ranking();
    static ThumbnailSlots& fullImage();
    static ThumbnailSlots& analysis();

    // Suspends until a slot is held and returns true, or returns false when
    // the calling task is cancelled before or while waiting. A true answer
    // must be matched by exactly one release(). `completing`: only to finish
    // work already started (validation before publication); `prefetching`:
    // only for prefetches.
    Task<bool> acquire(bool completing, bool prefetching);

    // Takes a slot without waiting: true when the task is not cancelled, a
    // slot is free and nobody waits.
    Task<bool> acquireIfAvailable();

    // Gives a slot back (to the next waiter, else to the pool). Never
    // suspends: the hand-over runs on the strand. Any thread.
    void release();

    // Slots held and waiters queued, for tests and diagnostics.
    Task<int> activeCount();
    Task<std::size_t> waitingCount();

private:
    using WaiterID = std::uint64_t;

    struct WaitLane {
        std::vector<WaiterID> ids;
        std::size_t next = 0;
    };

    // Posted to the strand from whatever thread requests the stop.
    struct CancelHandler {
        ThumbnailSlots* gate;
        WaiterID id;
        void operator()() const;
    };

    // On the strand only.
    void releaseNow();
    bool wakeFirst(WaitLane& lane);

    // Set at construction.
    const int limit_;
    const bool prioritizeCompletion_;
    // On the strand only.
    int active_ = 0;
    WaiterID nextID_ = 1;
    std::unordered_map<WaiterID, OneShot<bool>> waiting_;
    WaitLane order_;
    WaitLane completions_;
    WaitLane prefetch_;
};

} // namespace zorvik::app
