#include "native/core/fork_generation.h"

#include <pthread.h>
#include <sqlite3.h>

#include <array>
#include <cstddef>

namespace zorvik::fork_generation {

namespace {

std::atomic<std::uint64_t> generation{0};

constexpr std::size_t kMostSteps = 8;
std::atomic<void (*)()> steps[kMostSteps];

// SQLite's process-wide mutexes, all nine but the three APP ones, which
// every connection of the process takes (the catalogue's, and the host's
// own: they share one libsqlite3): MEM on every allocation, VFS1 on every
// open and close of a database file, PRNG, MAIN and OPEN while connections
// are made, LRU and PMEM around the shared page cache, VFS2 and VFS3 in the
// other file systems. A child forked while another
// thread holds one inherits it locked for good, and its first catalogue call
// waits for ever. So the fork waits until no thread holds any: each is taken
// before the fork, and let go of on both sides after it, where nothing has
// changed while they were held. They are taken outermost first, in the order
// SQLite itself nests them (a shared-cache open holds OPEN while it opens
// the file, the unix files' VFS1 allocates, the random numbers look up the
// default file system under MAIN, MAIN allocates), so the fork never waits
// for a thread that waits for what the fork holds. The three APP mutexes are
// left alone: SQLite never takes them, and a host that does may hold one
// while it waits for the thread that forks.
constexpr std::array kSqliteMutexes = {
    SQLITE_MUTEX_STATIC_OPEN, SQLITE_MUTEX_STATIC_VFS1, SQLITE_MUTEX_STATIC_VFS2,
    SQLITE_MUTEX_STATIC_VFS3, SQLITE_MUTEX_STATIC_PRNG, SQLITE_MUTEX_STATIC_LRU,
    SQLITE_MUTEX_STATIC_PMEM, SQLITE_MUTEX_STATIC_MAIN, SQLITE_MUTEX_STATIC_MEM};
std::array<sqlite3_mutex*, kSqliteMutexes.size()> heldAcrossFork{};

// lcms2 needs nothing of the kind: the library uses it only through its
// global context (no context argument), whose plug-ins and defaults are read
// without a lock; the one process-wide mutex of lcms2 (its list of contexts)
// guards only contexts made with cmsCreateContext, which the library never
// makes. Its other mutexes belong to one profile or transform each, which a
// child never shares with the parent's calls.

// Runs in the thread that forks, before the fork. sqlite3_mutex_alloc of a
// static mutex allocates nothing: it hands out the mutex the current mutex
// implementation keeps for it.
void forkPrepares() {
    for (std::size_t index = 0; index < kSqliteMutexes.size(); ++index) {
        heldAcrossFork[index] = ::sqlite3_mutex_alloc(kSqliteMutexes[index]);
        ::sqlite3_mutex_enter(heldAcrossFork[index]);
    }
}

void letGoOfSqlite() {
    for (std::size_t index = heldAcrossFork.size(); index-- > 0;) {
        ::sqlite3_mutex_leave(heldAcrossFork[index]);
        heldAcrossFork[index] = nullptr;
    }
}

// Runs in the child alone, right after fork: SQLite's mutexes let go of, an
// atomic increment and the steps, nothing that may allocate or lock.
void childStarts() {
    letGoOfSqlite();
    generation.fetch_add(1, std::memory_order_acq_rel);
    for (auto& step : steps) {
        if (void (*const run)() = step.load(std::memory_order_acquire)) {
            run();
        }
    }
}

[[maybe_unused]] const bool counted =
    ::pthread_atfork(&forkPrepares, &letGoOfSqlite, &childStarts) == 0;

} // namespace

std::uint64_t current() noexcept {
    return generation.load(std::memory_order_acquire);
}

bool atChildStart(void (*step)()) noexcept {
    for (auto& slot : steps) {
        void (*free)() = nullptr;
        if (slot.compare_exchange_strong(free, step, std::memory_order_acq_rel)) {
            return true;
        }
    }
    return false;
}

} // namespace zorvik::fork_generation
