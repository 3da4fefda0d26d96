#include "native/core/arw/libraw_worker_pool.h"

#include "native/core/arw/libraw_worker_area.h"
#include "native/core/arw/libraw_worker_control.h"
#include "native/core/arw/pool/bound_setting.h"
#include "native/core/arw/pool/call_retry.h"
#include "native/core/arw/pool/inherited_descriptors.h"
#include "native/core/arw/pool/request_number.h"
#include "native/core/arw/pool/work_watch.h"
#include "native/core/arw/raw_read_budget.h"
#include "native/core/fork_generation.h"
#include "native/core/io/executable_path.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The folder of the installed worker relative to the installed library's;
// the build passes it (bridge/CMakeLists.txt).
#ifndef ZORVIK_RAW_WORKER_FROM_LIBRARY
#define ZORVIK_RAW_WORKER_FROM_LIBRARY "../libexec/zorvik"
#endif

extern char** environ;

namespace zorvik::libraw_worker {

// An output area and whether it is lent (to a call, or to a result).
struct LendableArea {
    SharedArea area;
    std::atomic<bool> lent{false};
    // The process that made it. A result holding it may be released in a
    // forked child, which must neither give back the pages of an area the
    // parent still uses nor close a descriptor it closed as it started.
    pid_t owner = ::getpid();

    LendableArea() = default;
    LendableArea(const LendableArea&) = delete;
    LendableArea& operator=(const LendableArea&) = delete;
    ~LendableArea() {
        if (owner != ::getpid()) {
            area.forgetDescriptor();
        } else {
            forgetWorkerDescriptor(area.descriptor());
        }
    }
    bool inherited() const { return owner != ::getpid(); }
};

OwnedDescriptor& OwnedDescriptor::operator=(OwnedDescriptor&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        descriptor_ = other.release();
    }
    return *this;
}

OwnedDescriptor::~OwnedDescriptor() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

namespace {

// The descriptors a worker starts with (bridge/worker/zorvik_raw_worker.cpp).
constexpr int kWorkerSocket = 3;
constexpr int kWorkerControl = 4;
constexpr int kWorkerOutputArea = 5;
constexpr int kWorkerInputArea = 6;
// What of an area stays with it after a call: a 24-megapixel file, its
// sensor data or its developed picture fit.
constexpr std::uint64_t kKeptAreaBytes = 64u << 20;
// How long the workers may sit idle before their areas' pages go back.
constinit BoundSetting idleBeforeGivingBack{std::chrono::milliseconds(2000)};
// How often a call with a stop request asks it, and how long a worker may
// take to answer a stop before it is killed.
constinit BoundSetting stopPoll{std::chrono::milliseconds(10)};
constexpr auto kStopGrace = std::chrono::milliseconds(50);

constinit BoundSetting stallLimit{kStallLimit};
// How often a wait samples its worker's progress (work_watch.h).
constexpr auto kWorkSampleInterval = std::chrono::milliseconds(100);

// How long a wait for a worker sleeps in poll: until the next sample of its
// progress, or sooner, at the stop poll interval, when it has a stop
// request to ask.
int workerPollTimeout(bool stoppable) {
    return static_cast<int>(
        (stoppable ? std::min(stopPoll.get(), kWorkSampleInterval) : kWorkSampleInterval).count());
}

void workerEnded();

struct Worker {
    pid_t pid = -1;
    // Counted among the running workers (Pool), until it ends.
    bool counted = false;
    OwnedDescriptor socket;
    // Its stop word, and what it tells of its work (libraw_worker_control.h).
    ControlPage* control = nullptr;
    // The file bytes of requests over bytes in memory.
    SharedArea input;
    // The results' bytes; a lease may keep it after the worker is gone.
    std::shared_ptr<LendableArea> output;

    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() {
        forgetWorkerDescriptor(socket.get());
        forgetWorkerDescriptor(input.descriptor());
        if (control != nullptr) {
            ::munmap(control, kControlBytes);
        }
        if (pid > 0) {
            // A worker ends here only when it is discarded: killed, so it is
            // surely gone, and reaped, so no zombie stays behind.
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (counted) {
            workerEnded();
        }
    }

    // Reaps the worker if it has ended (killed from outside while idle);
    // true then.
    bool reapIfEnded() {
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
        }
        return pid <= 0;
    }

    // Whether its socket has anything to read, or has ended: from a worker
    // that is idle, or has just been read its answer, that is a message
    // nobody asked for, or the worker's end.
    bool hasMoreToSay() const {
        pollfd pending{socket.get(), POLLIN, 0};
        return ::poll(&pending, 1, 0) != 0;
    }
};

// Runs posix_spawn on a thread of its own that lives as long as the process.
// A worker asks the kernel to kill it when the thread that started it ends
// (endWithCaller); started from a calling thread, it would die with that
// thread, which may end long before the program does. One per process: a
// forked child makes its own (startAfreshInChild), since it has none of the
// parent's threads and its copy of the parent's condition variable may hold
// waiters that exist only in the parent.
class Spawner {
public:
    int spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
              const posix_spawnattr_t* attributes, char* const arguments[]) {
        Job job{pid, path, actions, attributes, arguments};
        std::unique_lock lock(mutex_);
        if (!started_) {
            try {
                std::thread([this] { run(); }).detach();
            } catch (const std::system_error&) {
                return EAGAIN;
            }
            started_ = true;
        }
        queue_.push_back(&job);
        wake_.notify_all();
        wake_.wait(lock, [&job] { return job.done; });
        return job.result;
    }

private:
    struct Job {
        pid_t* pid;
        const char* path;
        const posix_spawn_file_actions_t* actions;
        const posix_spawnattr_t* attributes;
        char* const* arguments;
        int result = 0;
        bool done = false;
    };

    // Never returns.
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return !queue_.empty(); });
            Job* job = queue_.front();
            queue_.erase(queue_.begin());
            lock.unlock();
            job->result = ::posix_spawn(job->pid, job->path, job->actions, job->attributes,
                                        const_cast<char* const*>(job->arguments), environ);
            lock.lock();
            job->done = true;
            wake_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Job*> queue_;
    bool started_ = false;
};

// The process's one `T`, made at its first use. Never destroyed: its thread
// is never ended, and calls may run on threads that outlive static
// destruction. A forked child drops the parent's (startAfreshInChild).
template <class T>
T& processWide(std::atomic<T*>& slot) {
    T* current = slot.load(std::memory_order_acquire);
    if (current != nullptr) {
        return *current;
    }
    auto made = std::make_unique<T>();
    if (slot.compare_exchange_strong(current, made.get(), std::memory_order_acq_rel)) {
        return *made.release();
    }
    return *current;
}

std::atomic<Spawner*> sharedSpawner{nullptr};

Spawner& spawner() {
    return processWide(sharedSpawner);
}

std::string errorText(int error) {
    return std::strerror(error);
}

Failure notStarted(const std::string& reason) {
    return Failure{"the RAW decoder could not be started: " + reason};
}

// A worker's work watch (work_watch.h), sampled at most every
// kWorkSampleInterval however often its wait wakes.
class SampledWatch {
public:
    using Clock = WorkWatch::Clock;

    SampledWatch(const Worker& worker, Clock::time_point start)
        : worker_(worker),
          watch_(start, sampleWorker(worker.pid, *worker.control), stallLimit.get()),
          lastSample_(start) {}

    const WorkWatch& update(Clock::time_point now) {
        if (now - lastSample_ >= kWorkSampleInterval) {
            lastSample_ = now;
            watch_.update(now, sampleWorker(worker_.pid, *worker_.control));
        }
        return watch_;
    }

private:
    const Worker& worker_;
    WorkWatch watch_;
    Clock::time_point lastSample_;
};

std::string secondsText(std::chrono::milliseconds time) {
    char text[24];
    const auto written = std::to_chars(text, text + sizeof text,
                                       std::max<std::int64_t>(1, (time.count() + 500) / 1000));
    return std::string(text, written.ptr);
}

// When a wait asks its stop request: once per stop poll interval, though
// the wait wakes more often to sample the worker's processor time, so that
// a caller sees the same asks however long the work takes.
class StopAsking {
public:
    explicit StopAsking(std::chrono::steady_clock::time_point start) : last_(start) {}
    bool due(std::chrono::steady_clock::time_point now) {
        if (now - last_ < stopPoll.get()) {
            return false;
        }
        last_ = now;
        return true;
    }

private:
    std::chrono::steady_clock::time_point last_;
};

// Waits for the worker's word that it is ready, asking `cancellation` at
// the stop poll interval (a worker that is ready sooner costs no ask); a
// stop fails with kRawReadCancelled. A worker that loads slowly on a loaded
// machine is given time while it computes (up to kReadyDeadline); one that
// stands still for the stall limit did not start.
std::optional<Failure> awaitReady(Worker& worker, const std::string& executable,
                                  FileReadCancellation cancellation) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto deadline = start + kReadyDeadline;
    SampledWatch sampled(worker, start);
    const bool stoppable = cancellation.callback != nullptr;
    StopAsking asking(start);
    while (true) {
        const auto now = Clock::now();
        const WorkWatch& watch = sampled.update(now);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        if (left <= 0) {
            return notStarted(
                executable + " did not start within " +
                secondsText(std::chrono::duration_cast<std::chrono::milliseconds>(kReadyDeadline)) +
                " s");
        }
        if (watch.stalled(now)) {
            return notStarted(executable + " did not start: it stood still for " +
                              secondsText(stallLimit.get()) + " s");
        }
        pollfd ready{worker.socket.get(), POLLIN, 0};
        const int polled =
            ::poll(&ready, 1,
                   static_cast<int>(std::min<std::int64_t>(left, workerPollTimeout(stoppable))));
        if (polled < 0 && errno != EINTR) {
            return notStarted(executable + " did not start");
        }
        if (polled > 0) {
            int unexpected = -1;
            const auto hello = receiveMessage(worker.socket.get(), unexpected);
            if (unexpected >= 0) {
                ::close(unexpected);
            }
            if (!hello || *hello != std::vector<std::uint8_t>(kReady.begin(), kReady.end())) {
                return notStarted(executable + " did not start");
            }
            return std::nullopt;
        }
        if (asking.due(Clock::now()) && cancellation.cancelled()) {
            return Failure{kRawReadCancelled};
        }
    }
}

Result<std::unique_ptr<Worker>> spawnWorker(FileReadCancellation cancellation) {
    const std::string executable = workerExecutable();
    if (executable.empty()) {
        return notStarted("zorvik-raw-worker not found");
    }
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        return notStarted(errorText(errno));
    }
    OwnedDescriptor ours(pair[0]);
    OwnedDescriptor theirs(pair[1]);
    OwnedDescriptor control(::memfd_create("zorvik-raw-worker-control", MFD_CLOEXEC));
    OwnedDescriptor output(::memfd_create("zorvik-raw-worker-output", MFD_CLOEXEC));
    SharedArea inputArea = SharedArea::create("zorvik-raw-input-area");
    auto outputArea = std::make_shared<LendableArea>();
    outputArea->area = SharedArea::create("zorvik-raw-output-area");
    if (control.get() < 0 || output.get() < 0 || inputArea.invalid() ||
        outputArea->area.invalid() || ::ftruncate(control.get(), kControlBytes) != 0) {
        return notStarted(errorText(errno));
    }
    void* page =
        ::mmap(nullptr, kControlBytes, PROT_READ | PROT_WRITE, MAP_SHARED, control.get(), 0);
    if (page == MAP_FAILED) {
        return notStarted(errorText(errno));
    }
    auto worker = std::make_unique<Worker>();
    worker->control = new (page) ControlPage();
    worker->input = std::move(inputArea);
    worker->output = std::move(outputArea);
    noteWorkerDescriptor(worker->input.descriptor());
    noteWorkerDescriptor(worker->output->area.descriptor());

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // The worker's standard input reads nothing; its output goes to a memory
    // file it reads back itself, never to the program's terminal or log.
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, output.get(), 1);
    ::posix_spawn_file_actions_adddup2(&actions, output.get(), 2);
    ::posix_spawn_file_actions_adddup2(&actions, theirs.get(), kWorkerSocket);
    ::posix_spawn_file_actions_adddup2(&actions, control.get(), kWorkerControl);
    ::posix_spawn_file_actions_adddup2(&actions, worker->output->area.descriptor(),
                                       kWorkerOutputArea);
    ::posix_spawn_file_actions_adddup2(&actions, worker->input.descriptor(), kWorkerInputArea);
    // Descriptors the program opened without close-on-exec stay its own.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, kWorkerInputArea + 1);
    // Default signal handling and no blocked signals, whatever the calling
    // thread has; a group of its own, so the terminal's Ctrl+C stops the
    // program (whose end ends the workers) rather than a worker mid-call.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                POSIX_SPAWN_SETPGROUP);
    // The worker's one argument: this process's id, for endWithCaller.
    char caller[16] = {};
    std::to_chars(caller, caller + sizeof caller - 1, ::getpid());
    char* arguments[] = {const_cast<char*>(executable.c_str()), caller, nullptr};
    pid_t pid = -1;
    const int spawned = spawner().spawn(&pid, executable.c_str(), &actions, &attributes, arguments);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        return notStarted(executable + ": " + errorText(spawned));
    }
    worker->pid = pid;
    worker->socket = std::move(ours);
    noteWorkerDescriptor(worker->socket.get());
    // The worker says it is ready once loaded, so that its start is not
    // counted against the first call's time, and a worker that cannot even
    // load (a missing library) is a start that failed, not a crash on a file.
    theirs = OwnedDescriptor();
    if (auto failure = awaitReady(*worker, executable, cancellation)) {
        return *failure;
    }
    return worker;
}

// The idle workers, reused newest first (their pages are warm), and the
// giving back of their areas' pages once no call has come for a while.
class Pool {
public:
    Pool() : wakeTidy_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // An idle worker whose output area is free, else a new one while fewer
    // than the limit run, else an idle worker whose area is lent, else the
    // first that comes back; a stop ends the wait with kRawReadCancelled.
    // `fresh` asks for a worker that has answered nobody (call_retry.h): a
    // new one, for which the oldest idle worker makes room when the limit
    // runs.
    Result<std::unique_ptr<Worker>> acquire(FileReadCancellation cancellation, bool fresh) {
        std::vector<std::unique_ptr<Worker>> ended;
        std::unique_lock lock(mutex_);
        noteActivityLocked();
        while (true) {
            reapEndedLocked(ended);
            // A limit lowered while more ran holds from the next call on.
            for (std::size_t over = running_ - std::min(running_, limit());
                 over > 0 && !idle_.empty(); --over) {
                ended.push_back(std::move(idle_.front()));
                idle_.erase(idle_.begin());
            }
            if (fresh && running_ >= limit() && !idle_.empty()) {
                ended.push_back(std::move(idle_.front()));
                idle_.erase(idle_.begin());
            }
            if (!ended.empty()) {
                // Killed and reaped without the lock; each then counts as
                // ended, which may make room for a new worker.
                lock.unlock();
                ended.clear();
                lock.lock();
                continue;
            }
            for (auto found = idle_.rbegin(); !fresh && found != idle_.rend(); ++found) {
                if (!(*found)->output->lent.load(std::memory_order_acquire)) {
                    auto worker = std::move(*found);
                    idle_.erase(std::next(found).base());
                    return worker;
                }
            }
            if (running_ < limit()) {
                ++running_;
                lock.unlock();
                auto spawned = spawnWorker(cancellation);
                if (!spawned) {
                    workerEnded();
                    return spawned.failure();
                }
                (*spawned)->counted = true;
                return spawned;
            }
            if (!fresh && !idle_.empty()) {
                auto worker = std::move(idle_.back());
                idle_.pop_back();
                return worker;
            }
            if (cancellation.cancelled()) {
                return Failure{kRawReadCancelled};
            }
            freed_.wait_for(lock, stopPoll.get());
        }
    }

    void release(std::unique_ptr<Worker> worker) {
        worker->control->stop.store(0, std::memory_order_relaxed);
        worker->input.giveBack(kKeptAreaBytes);
        std::vector<std::unique_ptr<Worker>> ended;
        std::unique_lock lock(mutex_);
        noteActivityLocked();
        reapEndedLocked(ended);
        if (idle_.size() < limit()) {
            idle_.push_back(std::move(worker));
            freed_.notify_one();
            // To watch it while it is idle.
            wakeTidyLocked();
            return;
        }
        // Discarded outside the lock: the kill waits for the worker's end.
        lock.unlock();
        worker.reset();
    }

    // A counted worker has ended (or its start failed).
    void ended() {
        const std::lock_guard lock(mutex_);
        --running_;
        freed_.notify_one();
    }

    // In a forked child, for the pool it inherited and leaves: closes the
    // child's copy of the tidying thread's wake-up, touching nothing else.
    void abandon() {
        if (const int wake = wakeTidy_.release(); wake >= 0) {
            ::close(wake);
        }
    }

    std::size_t limit() const {
        const std::size_t chosen = limit_.load(std::memory_order_relaxed);
        return chosen > 0 ? chosen : kDefaultLimit;
    }
    void setLimit(std::size_t workers) { limit_.store(workers, std::memory_order_relaxed); }

    void noteActivity() {
        const std::lock_guard lock(mutex_);
        noteActivityLocked();
    }

    void giveBackIdle() {
        const std::lock_guard lock(mutex_);
        giveBackIdleLocked();
    }

    std::uint64_t idleAreaBytes() {
        const std::lock_guard lock(mutex_);
        std::uint64_t bytes = 0;
        for (const auto& worker : idle_) {
            bytes += worker->input.residentBytes() + worker->output->area.residentBytes();
        }
        return bytes;
    }

private:
    using Clock = std::chrono::steady_clock;

    void noteActivityLocked() {
        lastActivity_ = Clock::now();
        if (!givenBack_) {
            return;
        }
        givenBack_ = false;
        if (!tidying_ && wakeTidy_.get() >= 0) {
            tidying_ = true;
            try {
                std::thread([this] { tidy(); }).detach();
            } catch (const std::system_error&) {
                // Without the thread the areas keep their pages, and an idle
                // worker that ended is reaped by the next call.
            }
            return;
        }
        wakeTidyLocked();
    }

    // Makes the tidying thread look again at the idle workers and the time.
    void wakeTidyLocked() {
        if (wakeTidy_.get() >= 0) {
            const std::uint64_t one = 1;
            // A full counter wakes the thread all the same.
            [[maybe_unused]] const ssize_t written = ::write(wakeTidy_.get(), &one, sizeof one);
        }
    }

    // Never returns: watches the idle workers' sockets, so that one that
    // ends (killed from outside) or says anything unasked is reaped at once,
    // and gives the areas' pages back once calls stopped coming. It sleeps
    // in poll, without a timeout while the pages are given back: an idle
    // program is not woken by it.
    void tidy() {
        std::vector<pollfd> watched;
        std::unique_lock lock(mutex_);
        while (true) {
            // Declared before the unlock: killed and reaped without the lock.
            std::vector<std::unique_ptr<Worker>> ended;
            reapEndedLocked(ended);
            int timeout = -1;
            if (!givenBack_) {
                const auto due = lastActivity_ + idleBeforeGivingBack.get();
                const auto now = Clock::now();
                if (now < due) {
                    // Rounded up, so that the wake finds the time come.
                    timeout = static_cast<int>(std::min<std::int64_t>(
                        std::chrono::ceil<std::chrono::milliseconds>(due - now).count(),
                        std::numeric_limits<int>::max()));
                } else {
                    giveBackIdleLocked();
                    givenBack_ = true;
                }
            }
            watched.assign(1, pollfd{wakeTidy_.get(), POLLIN, 0});
            for (const auto& worker : idle_) {
                watched.push_back(pollfd{worker->socket.get(), POLLIN, 0});
            }
            lock.unlock();
            ended.clear();
            // A worker taken by a call meanwhile may wake this with its
            // answer; the idle ones are looked at again under the lock.
            ::poll(watched.data(), watched.size(), timeout);
            if (watched.front().revents != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t read = ::read(wakeTidy_.get(), &count, sizeof count);
            }
            lock.lock();
        }
    }

    // An idle worker's areas are not in use, except an output area still lent
    // to a result (whose end counts as activity, so it is given back later).
    void giveBackIdleLocked() {
        for (const auto& worker : idle_) {
            worker->input.giveBack(0);
            if (!worker->output->lent.load(std::memory_order_acquire)) {
                worker->output->area.giveBack(0);
            }
        }
    }

    // Moves the idle workers that have ended (killed from outside), reaped,
    // and those that sent anything unasked, to `ended`: no call takes such a
    // message for its answer.
    void reapEndedLocked(std::vector<std::unique_ptr<Worker>>& ended) {
        for (auto worker = idle_.begin(); worker != idle_.end();) {
            if ((*worker)->reapIfEnded() || (*worker)->hasMoreToSay()) {
                ended.push_back(std::move(*worker));
                worker = idle_.erase(worker);
            } else {
                ++worker;
            }
        }
    }

    // As many workers as the machine runs calls at once, at most 8: each may
    // hold a developed picture of hundreds of megabytes while it works, and
    // more than the cores only wait for each other.
    const std::size_t kDefaultLimit =
        std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
    std::atomic<std::size_t> limit_{0};
    std::mutex mutex_;
    // Wakes the tidying thread (an eventfd): it sleeps in poll.
    OwnedDescriptor wakeTidy_;
    // Signalled when a worker comes back idle or ends.
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Worker>> idle_;
    // The workers started and not yet ended: idle, or serving a call.
    std::size_t running_ = 0;
    Clock::time_point lastActivity_ = Clock::now();
    bool givenBack_ = true;
    bool tidying_ = false;
};

std::atomic<Pool*> sharedPool{nullptr};

Pool& pool() {
    return processWide(sharedPool);
}

// In a child forked from a process that used workers: the parent's workers
// stay the parent's. Their sockets, shared with the parent, would let the
// child read answers meant for the parent (and the parent's tidying thread
// see the child's answers and kill the worker); the parent's pool and
// spawner may be locked, or waited on, by threads the child does not have.
// So the child closes its copies of the workers' descriptors, and leaves the
// inherited pool and spawner as they are (destroyed, they would kill the
// parent's workers and wait for threads that do not exist), and makes its
// own at its first RAW call. Runs in the child alone, right after fork (a
// step of the library's fork handler: fork_generation.h).
void startAfreshInChild() {
    closeNotedDescriptors();
    if (Pool* inherited = sharedPool.exchange(nullptr, std::memory_order_acq_rel)) {
        inherited->abandon();
    }
    sharedSpawner.store(nullptr, std::memory_order_release);
}

[[maybe_unused]] const bool childStartsAfresh = fork_generation::atChildStart(&startAfreshInChild);

void workerEnded() {
    pool().ended();
}

enum class Waited { Answered, Died, Hung, Stopped };

// Waits for the worker's reply to `request`, asking `cancellation`
// meanwhile. The worker is given up as hung when it makes no progress for
// the stall limit (work_watch.h: neither computes nor reads, nor waits for
// its file or for a processor), when it has computed for longer than the
// request's work needs (requestDeadline: a runaway), when it has worked on
// the clock for longer than that allows, less its waits for its file and
// for a processor (requestWallDeadline), or after kLongestWait.
Waited awaitReply(Worker& worker, const Request& request, FileReadCancellation cancellation,
                  std::optional<std::vector<std::uint8_t>>& message, int& data) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto ceiling = start + kLongestWait;
    SampledWatch sampled(worker, start);
    std::optional<Clock::time_point> stopAsked;
    const bool stoppable = cancellation.callback != nullptr;
    StopAsking asking(start);
    while (true) {
        pollfd ready{worker.socket.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, workerPollTimeout(stoppable));
        if (polled > 0) {
            message = receiveMessage(worker.socket.get(), data);
            return message ? Waited::Answered : Waited::Died;
        }
        if (polled < 0 && errno != EINTR) {
            return Waited::Died;
        }
        const auto now = Clock::now();
        if (stoppable && !stopAsked && asking.due(now) && cancellation.cancelled()) {
            worker.control->stop.store(1, std::memory_order_relaxed);
            stopAsked = now;
        }
        if (stopAsked && now - *stopAsked > kStopGrace) {
            return Waited::Stopped;
        }
        const WorkWatch& watch = sampled.update(now);
        const auto pixels = worker.control->sensorPixels.load(std::memory_order_relaxed);
        if (watch.stalled(now) || watch.spent() > requestDeadline(request, pixels) ||
            watch.working(now) > requestWallDeadline(request, pixels) || now >= ceiling) {
            return Waited::Hung;
        }
    }
}

// A descriptor that turns readable once the child `pid` has ended (close
// on exec), or -1: a kernel before 5.3 has none. Called by its number, as
// glibc before 2.36 has no pidfd_open.
int processEnding(pid_t pid) {
#ifdef SYS_pidfd_open
    return pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
#else
    return -1;
#endif
}

// Whether a worker whose socket ended was killed from outside: by a signal
// that no file makes LibRaw raise (a crash faults or aborts), as a user's
// kill or a system ending processes sends. One whose socket has ended is
// ending; it is reaped once it has.
bool killedFromOutside(Worker& worker) {
    using Clock = std::chrono::steady_clock;
    // A worker whose message was refused keeps its socket open.
    pollfd ended{worker.socket.get(), POLLIN | POLLRDHUP, 0};
    if (::poll(&ended, 1, 0) != 1 || (ended.revents & (POLLHUP | POLLRDHUP)) == 0) {
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    // Readable once the worker has ended, so the wait sleeps until then; a
    // kernel before 5.3 has none, and the wait then looks every millisecond.
    // Noted like the worker's own descriptors: a child forked meanwhile
    // closes its copy.
    const OwnedDescriptor ending(processEnding(worker.pid));
    noteWorkerDescriptor(ending.get());
    bool killed = false;
    while (worker.pid > 0) {
        int status = 0;
        const pid_t ended = ::waitpid(worker.pid, &status, WNOHANG);
        if (ended == worker.pid) {
            worker.pid = -1;
            killed =
                WIFSIGNALED(status) && (WTERMSIG(status) == SIGKILL || WTERMSIG(status) == SIGTERM);
            break;
        }
        const auto now = Clock::now();
        if ((ended < 0 && errno != EINTR) || now >= deadline) {
            break;
        }
        if (ending.get() >= 0) {
            pollfd end{ending.get(), POLLIN, 0};
            ::poll(&end, 1,
                   static_cast<int>(
                       std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count()));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    forgetWorkerDescriptor(ending.get());
    return killed;
}

} // namespace

AreaLease& AreaLease::operator=(AreaLease&& other) noexcept {
    if (this != &other) {
        end();
        area_ = std::move(other.area_);
    }
    return *this;
}

AreaLease::~AreaLease() {
    end();
}

const std::uint8_t* AreaLease::data() const {
    return area_ == nullptr ? nullptr : area_->area.data();
}

void AreaLease::end() {
    if (area_ == nullptr) {
        return;
    }
    if (area_->inherited()) {
        area_.reset();
        return;
    }
    // Given back before it is free: once free, the next call may write it.
    area_->area.giveBack(kKeptAreaBytes);
    area_->lent.store(false, std::memory_order_release);
    area_.reset();
    pool().noteActivity();
}

namespace {

// A reply's memory file: sealed against shrinking (so that a mapping of it
// cannot fault) and at least as long as the reply says.
bool soundDataFile(int descriptor, std::uint64_t bytes) {
    struct stat status {};
    const int seals = ::fcntl(descriptor, F_GET_SEALS);
    return seals >= 0 && (seals & F_SEAL_SHRINK) != 0 && ::fstat(descriptor, &status) == 0 &&
           status.st_size >= 0 && static_cast<std::uint64_t>(status.st_size) >= bytes;
}

// Copies `bytes` to the worker's input area, asking `cancellation` between
// pieces: a file may be hundreds of megabytes, and the pages new to the area
// are cleared before they are written.
std::optional<Failure> giveFile(Worker& worker, FileView bytes, FileReadCancellation cancellation) {
    constexpr std::uint64_t kPiece = 8u << 20;
    if (!worker.input.reserve(bytes.size, 0)) {
        return Failure{"the RAW decoder could not be given the file: " + errorText(errno)};
    }
    for (std::uint64_t copied = 0; copied < bytes.size;) {
        if (cancellation.cancelled()) {
            return Failure{kRawReadCancelled};
        }
        const std::uint64_t piece = std::min(bytes.size - copied, kPiece);
        worker.input.prepare(copied + piece);
        std::memcpy(worker.input.data() + copied, bytes.data + copied,
                    static_cast<std::size_t>(piece));
        copied += piece;
    }
    return std::nullopt;
}

// One attempt of exchange, on a worker of the pool (a fresh one when
// `fresh`). `fault` is set when the attempt ended through a fault of the
// worker's that says nothing of the file (call_retry.h): its first message
// is no answer to this request (one it answered late, or twice, or words it
// sent unasked), or it refused the request or was killed from outside.
Result<Exchange> attempt(Request request, int file, FileView bytes,
                         FileReadCancellation cancellation, bool fresh, WorkerFault& fault) {
    request.number = newRequestNumber();
    const bool overBytes = !readsStream(request.operation);
    auto acquired = pool().acquire(cancellation, fresh);
    if (!acquired) {
        return acquired.failure();
    }
    std::unique_ptr<Worker> worker = acquired.take();
    if (overBytes) {
        if (auto failure = giveFile(*worker, bytes, cancellation)) {
            pool().release(std::move(worker));
            return *failure;
        }
    }
    bool expected = false;
    request.outputArea =
        worker->output->lent.compare_exchange_strong(expected, true, std::memory_order_acquire);
    AreaLease lease = request.outputArea ? AreaLease(worker->output) : AreaLease();
    worker->control->sensorPixels.store(0, std::memory_order_relaxed);
    // A worker found idle may have died meanwhile (killed from outside): its
    // socket refuses the request.
    if (!sendMessage(worker->socket.get(), encode(request), overBytes ? -1 : file)) {
        fault = WorkerFault::Lost;
        return Failure{kRawDecoderCrashed};
    }
    std::optional<std::vector<std::uint8_t>> answer;
    int received = -1;
    const Waited waited = awaitReply(*worker, request, cancellation, answer, received);
    OwnedDescriptor data(received);
    switch (waited) {
    case Waited::Answered:
        break;
    case Waited::Died:
        if (killedFromOutside(*worker)) {
            fault = WorkerFault::Lost;
        }
        return Failure{kRawDecoderCrashed};
    case Waited::Hung:
        return Failure{kRawReadTooLong};
    case Waited::Stopped:
        return Failure{kRawReadCancelled};
    }
    // A reply is judged before anything is mapped or allocated for it. One
    // with another request's number is not this call's answer, whatever it
    // holds, nor is a message that is no reply at all: either may have been
    // sent before the request came (talk while idle, an answer sent late).
    auto reply = decodeReply(*answer);
    if (!reply || reply->number != request.number) {
        fault = WorkerFault::Confused;
        return Failure{kRawDecoderCrashed};
    }
    if (!replyWithinBounds(request, *reply)) {
        return Failure{kRawDecoderCrashed};
    }
    // The bytes where the reply says, and only there.
    const bool inArea = reply->dataBytes > 0 && reply->dataInArea;
    const bool inFile = reply->dataBytes > 0 && !reply->dataInArea;
    if (inFile != (data.get() >= 0) || (inArea && !request.outputArea) ||
        (inFile && !soundDataFile(data.get(), reply->dataBytes)) ||
        (inArea && !worker->output->area.mapAtLeast(reply->dataBytes))) {
        return Failure{kRawDecoderCrashed};
    }
    if (!inArea) {
        lease = AreaLease();
    }
    // Anything more from the worker was not asked for: kept, it would be the
    // next call's answer. The answer read is this request's by its number.
    if (worker->hasMoreToSay()) {
        worker.reset();
    } else {
        pool().release(std::move(worker));
    }
    return Exchange{std::move(*reply), std::move(data), std::move(lease)};
}

} // namespace

Result<Exchange> exchange(const Request& request, int file, FileView bytes,
                          FileReadCancellation cancellation) {
    // The worker at fault is gone; the file has not been tried yet.
    return retryOnWorkerFaults([&](bool fresh, WorkerFault& fault) {
        return attempt(request, file, bytes, cancellation, fresh, fault);
    });
}

std::string workerExecutable() {
    if (const char* chosen = std::getenv("ZORVIK_RAW_WORKER"); chosen != nullptr && *chosen) {
        return chosen;
    }
    // The file holding this code; the main program's own name may be
    // relative or missing, and /proc/self/exe names that file surely.
    Dl_info info{};
    std::filesystem::path holder;
    if (::dladdr(reinterpret_cast<const void*>(&workerExecutable), &info) != 0 &&
        info.dli_fname != nullptr && info.dli_fname[0] == '/') {
        holder = info.dli_fname;
    } else {
        holder = executablePath();
    }
    if (holder.empty()) {
        return {};
    }
    // Installed, the worker lies where it was installed, reached from the
    // library's folder by the path the build configured
    // (bridge/CMakeLists.txt), whatever prefix the installation chose; in
    // the build tree it lies beside the library.
    const std::filesystem::path installed =
        (holder.parent_path() / ZORVIK_RAW_WORKER_FROM_LIBRARY / "zorvik-raw-worker")
            .lexically_normal();
    if (::access(installed.c_str(), X_OK) == 0) {
        return installed.string();
    }
    return (holder.parent_path() / "zorvik-raw-worker").string();
}

void setStallLimit(std::chrono::milliseconds limit) {
    stallLimit.set(limit);
}

void setMaximumWorkers(std::size_t workers) {
    pool().setLimit(workers);
}

std::size_t maximumWorkers() {
    return pool().limit();
}

void giveBackIdleAreas() {
    pool().giveBackIdle();
}

std::uint64_t idleAreaBytes() {
    return pool().idleAreaBytes();
}

void setIdleBeforeGivingBack(std::chrono::milliseconds idle) {
    idleBeforeGivingBack.set(idle);
}

void setStopPollInterval(std::chrono::milliseconds interval) {
    stopPoll.set(interval);
}

} // namespace zorvik::libraw_worker
