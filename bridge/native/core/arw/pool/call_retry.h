#pragma once

// When a RAW call is tried again (libraw_worker_pool.h): only for a fault of
// the worker's, never for one of the file's. A worker that answered with a
// message that is not this request's answer (one it sent late, twice or
// unasked) is confused; one that refused the request or was killed by a
// signal no file can raise (killed from outside) is lost. Either says
// nothing of the file, which has not been tried yet, so the call is tried
// again on a fresh worker: one that has answered nobody, so has nothing
// queued for another call. A crash, a hang, nonsense and a stop are the
// call's end. Bounded: a worker that is confused every time is a broken
// worker, and the call then fails as a crash does.

#include <utility>

namespace zorvik::libraw_worker {

enum class WorkerFault { None, Confused, Lost };

// Tries in all, the first included.
inline constexpr int kMostAttempts = 3;

// Runs `attempt(fresh, fault)` until it ends with no worker fault, at most
// kMostAttempts times, and returns what the last one returned; `fresh` is
// false for the first try and true for every try again. `attempt` sets
// `fault` (cleared before each try).
template <class Attempt>
auto retryOnWorkerFaults(Attempt&& attempt) {
    WorkerFault fault = WorkerFault::None;
    auto result = attempt(false, fault);
    for (int tried = 1; fault != WorkerFault::None && tried < kMostAttempts; ++tried) {
        fault = WorkerFault::None;
        result = attempt(true, fault);
    }
    return result;
}

} // namespace zorvik::libraw_worker
