#include "native/core/arw/libraw_worker_pool.h"

#include "native/core/arw/raw_read_budget.h"
#include "native/core/io/executable_path.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace zorvik::libraw_worker {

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
constexpr std::size_t kControlBytes = 4096;
// How often a call with a stop request asks it, and how long a worker may
// take to answer a stop before it is killed.
constexpr int kStopPollMilliseconds = 10;
std::atomic<int> stopPollMilliseconds{kStopPollMilliseconds};
// How long a worker may take to load and say it is ready.
constexpr int kStartMilliseconds = 10'000;
constexpr auto kStopGrace = std::chrono::milliseconds(50);

std::atomic<std::int64_t> hangLimitMilliseconds{
    std::chrono::duration_cast<std::chrono::milliseconds>(kDefaultHangLimit).count()};

struct Worker {
    pid_t pid = -1;
    OwnedDescriptor socket;
    // The first word of the control page: nonzero asks the worker's stream
    // to stop.
    std::atomic<std::uint32_t>* stop = nullptr;

    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() {
        if (stop != nullptr) {
            ::munmap(stop, kControlBytes);
        }
        if (pid > 0) {
            // A worker ends here only when it is discarded: killed, so it is
            // surely gone, and reaped, so no zombie stays behind.
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
};

std::string errorText(int error) {
    return std::strerror(error);
}

Failure notStarted(const std::string& reason) {
    return Failure{"the RAW decoder could not be started: " + reason};
}

Result<std::unique_ptr<Worker>> spawnWorker() {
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
    if (control.get() < 0 || output.get() < 0 || ::ftruncate(control.get(), kControlBytes) != 0) {
        return notStarted(errorText(errno));
    }
    void* page =
        ::mmap(nullptr, kControlBytes, PROT_READ | PROT_WRITE, MAP_SHARED, control.get(), 0);
    if (page == MAP_FAILED) {
        return notStarted(errorText(errno));
    }
    auto worker = std::make_unique<Worker>();
    worker->stop = new (page) std::atomic<std::uint32_t>(0);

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
    // Descriptors the program opened without close-on-exec stay its own.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, kWorkerControl + 1);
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
    char* arguments[] = {const_cast<char*>(executable.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, arguments, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        return notStarted(executable + ": " + errorText(spawned));
    }
    worker->pid = pid;
    worker->socket = std::move(ours);
    // The worker says it is ready once loaded, so that its start is not
    // counted against the first call's time, and a worker that cannot even
    // load (a missing library) is a start that failed, not a crash on a file.
    theirs = OwnedDescriptor();
    pollfd ready{worker->socket.get(), POLLIN, 0};
    int polled = 0;
    do {
        polled = ::poll(&ready, 1, kStartMilliseconds);
    } while (polled < 0 && errno == EINTR);
    int unexpected = -1;
    const auto hello = polled > 0 ? receiveMessage(worker->socket.get(), unexpected) : std::nullopt;
    if (unexpected >= 0) {
        ::close(unexpected);
    }
    if (!hello || *hello != std::vector<std::uint8_t>(kReady.begin(), kReady.end())) {
        return notStarted(executable + " did not start");
    }
    return worker;
}

// The idle workers, reused newest first (their pages are warm).
class Pool {
public:
    Result<std::unique_ptr<Worker>> acquire() {
        {
            const std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                auto worker = std::move(idle_.back());
                idle_.pop_back();
                return worker;
            }
        }
        return spawnWorker();
    }

    void release(std::unique_ptr<Worker> worker) {
        worker->stop->store(0, std::memory_order_relaxed);
        std::unique_lock lock(mutex_);
        if (idle_.size() < kMaximumIdle) {
            idle_.push_back(std::move(worker));
            return;
        }
        // Discarded outside the lock: the kill waits for the worker's end.
        lock.unlock();
        worker.reset();
    }

private:
    // As many as the machine runs calls at once; more stay only as long as
    // their call.
    const std::size_t kMaximumIdle = std::max(2u, std::thread::hardware_concurrency());
    std::mutex mutex_;
    std::vector<std::unique_ptr<Worker>> idle_;
};

Pool& pool() {
    // Never destroyed: calls may run on threads that outlive static
    // destruction, and the workers end with the program anyway.
    static Pool* const shared = new Pool();
    return *shared;
}

enum class Waited { Answered, Died, Hung, Stopped };

// Waits for the worker's reply, asking `cancellation` meanwhile.
Waited awaitReply(Worker& worker, FileReadCancellation cancellation,
                  std::optional<std::vector<std::uint8_t>>& message, int& data) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto hangLimit =
        std::chrono::milliseconds(hangLimitMilliseconds.load(std::memory_order_relaxed));
    std::optional<Clock::time_point> stopAsked;
    const bool stoppable = cancellation.callback != nullptr;
    while (true) {
        pollfd ready{worker.socket.get(), POLLIN, 0};
        const int timeout = stoppable ? stopPollMilliseconds.load(std::memory_order_relaxed) : 100;
        const int polled = ::poll(&ready, 1, timeout);
        if (polled > 0) {
            message = receiveMessage(worker.socket.get(), data);
            return message ? Waited::Answered : Waited::Died;
        }
        if (polled < 0 && errno != EINTR) {
            return Waited::Died;
        }
        const auto now = Clock::now();
        if (stoppable && !stopAsked && cancellation.cancelled()) {
            worker.stop->store(1, std::memory_order_relaxed);
            stopAsked = now;
        }
        if (stopAsked && now - *stopAsked > kStopGrace) {
            return Waited::Stopped;
        }
        if (now - start > hangLimit) {
            return Waited::Hung;
        }
    }
}

} // namespace

Result<Exchange> exchange(const Request& request, int file, FileReadCancellation cancellation) {
    const std::vector<std::uint8_t> message = encode(request);
    // A worker found idle may have died meanwhile (killed from outside): its
    // socket refuses the request, and a fresh one is tried once.
    std::unique_ptr<Worker> worker;
    for (int attempt = 0; attempt < 2 && !worker; ++attempt) {
        auto acquired = pool().acquire();
        if (!acquired) {
            return acquired.failure();
        }
        if (sendMessage((*acquired)->socket.get(), message, file)) {
            worker = acquired.take();
        }
    }
    if (!worker) {
        return Failure{kRawDecoderCrashed};
    }
    std::optional<std::vector<std::uint8_t>> answer;
    int received = -1;
    const Waited waited = awaitReply(*worker, cancellation, answer, received);
    OwnedDescriptor data(received);
    switch (waited) {
    case Waited::Answered:
        break;
    case Waited::Died:
        return Failure{kRawDecoderCrashed};
    case Waited::Hung:
        return Failure{kRawReadTooLong};
    case Waited::Stopped:
        return Failure{kRawReadCancelled};
    }
    auto reply = decodeReply(*answer);
    if (!reply || (reply->dataBytes > 0) != (data.get() >= 0)) {
        return Failure{kRawDecoderCrashed};
    }
    pool().release(std::move(worker));
    return Exchange{std::move(*reply), std::move(data)};
}

Result<OwnedDescriptor> memoryFileOf(FileView bytes) {
    OwnedDescriptor file(::memfd_create("zorvik-raw-file", MFD_CLOEXEC));
    if (file.get() < 0) {
        return Failure{"the RAW decoder could not be given the file: " + errorText(errno)};
    }
    std::uint64_t written = 0;
    while (written < bytes.size) {
        const std::uint64_t chunk = std::min<std::uint64_t>(bytes.size - written, 1u << 30);
        const ssize_t done = ::write(file.get(), bytes.data + written, chunk);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return Failure{"the RAW decoder could not be given the file: " +
                           errorText(done < 0 ? errno : ENOSPC)};
        }
        written += static_cast<std::uint64_t>(done);
    }
    return file;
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
    return (holder.parent_path() / "zorvik-raw-worker").string();
}

void setHangLimit(std::chrono::milliseconds limit) {
    hangLimitMilliseconds.store(
        limit.count() > 0
            ? limit.count()
            : std::chrono::duration_cast<std::chrono::milliseconds>(kDefaultHangLimit).count(),
        std::memory_order_relaxed);
}

void setStopPollInterval(std::chrono::milliseconds interval) {
    stopPollMilliseconds.store(interval.count() > 0
                                   ? static_cast<int>(std::min<std::int64_t>(
                                         interval.count(), std::numeric_limits<int>::max()))
                                   : kStopPollMilliseconds,
                               std::memory_order_relaxed);
}

} // namespace zorvik::libraw_worker
