#include "native/core/arw/libraw_worker_pool.h"

#include "native/core/arw/libraw_worker_area.h"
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
#include <condition_variable>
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

// An output area and whether it is lent (to a call, or to a result).
struct LendableArea {
    SharedArea area;
    std::atomic<bool> lent{false};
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
constexpr std::int64_t kIdleBeforeGivingBackMilliseconds = 2000;
std::atomic<std::int64_t> idleBeforeGivingBackMilliseconds{kIdleBeforeGivingBackMilliseconds};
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
    // The file bytes of requests over bytes in memory.
    SharedArea input;
    // The results' bytes; a lease may keep it after the worker is gone.
    std::shared_ptr<LendableArea> output;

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
    worker->stop = new (page) std::atomic<std::uint32_t>(0);
    worker->input = std::move(inputArea);
    worker->output = std::move(outputArea);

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

// The idle workers, reused newest first (their pages are warm), and the
// giving back of their areas' pages once no call has come for a while.
class Pool {
public:
    // An idle worker whose output area is free, else a new one.
    Result<std::unique_ptr<Worker>> acquire() {
        {
            const std::lock_guard lock(mutex_);
            noteActivityLocked();
            for (auto found = idle_.rbegin(); found != idle_.rend(); ++found) {
                if (!(*found)->output->lent.load(std::memory_order_acquire)) {
                    auto worker = std::move(*found);
                    idle_.erase(std::next(found).base());
                    return worker;
                }
            }
        }
        return spawnWorker();
    }

    void release(std::unique_ptr<Worker> worker) {
        worker->stop->store(0, std::memory_order_relaxed);
        worker->input.giveBack(kKeptAreaBytes);
        std::unique_lock lock(mutex_);
        noteActivityLocked();
        if (idle_.size() < kMaximumIdle) {
            idle_.push_back(std::move(worker));
            return;
        }
        // Discarded outside the lock: the kill waits for the worker's end.
        lock.unlock();
        worker.reset();
    }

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
        if (!tidying_) {
            tidying_ = true;
            try {
                std::thread([this] { tidy(); }).detach();
            } catch (const std::system_error&) {
                // Without the thread the areas keep their pages; nothing else
                // depends on it.
            }
            return;
        }
        wake_.notify_one();
    }

    // Never returns: waits for calls, and gives the pages back once they
    // stopped coming.
    void tidy() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return !givenBack_; });
            const auto due = lastActivity_ +
                             std::chrono::milliseconds(
                                 idleBeforeGivingBackMilliseconds.load(std::memory_order_relaxed));
            if (Clock::now() < due) {
                wake_.wait_until(lock, due);
                continue;
            }
            giveBackIdleLocked();
            givenBack_ = true;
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

    // Twice as many as the machine runs calls at once: each call may leave
    // its worker's area lent to a result while the next call runs. More stay
    // only as long as their call.
    const std::size_t kMaximumIdle = 2 * std::max(2u, std::thread::hardware_concurrency());
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::unique_ptr<Worker>> idle_;
    Clock::time_point lastActivity_ = Clock::now();
    bool givenBack_ = true;
    bool tidying_ = false;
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
    // Given back before it is free: once free, the next call may write it.
    area_->area.giveBack(kKeptAreaBytes);
    area_->lent.store(false, std::memory_order_release);
    area_.reset();
    pool().noteActivity();
}

namespace {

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

} // namespace

Result<Exchange> exchange(const Request& sent, int file, FileView bytes,
                          FileReadCancellation cancellation) {
    Request request = sent;
    const bool overBytes = !readsStream(request.operation);
    // A worker found idle may have died meanwhile (killed from outside): its
    // socket refuses the request, and a fresh one is tried once.
    std::unique_ptr<Worker> worker;
    AreaLease lease;
    for (int attempt = 0; attempt < 2 && !worker; ++attempt) {
        auto acquired = pool().acquire();
        if (!acquired) {
            return acquired.failure();
        }
        if (overBytes) {
            if (auto failure = giveFile(**acquired, bytes, cancellation)) {
                pool().release(acquired.take());
                return *failure;
            }
        }
        bool expected = false;
        request.outputArea = (*acquired)->output->lent.compare_exchange_strong(
            expected, true, std::memory_order_acquire);
        lease = request.outputArea ? AreaLease((*acquired)->output) : AreaLease();
        if (sendMessage((*acquired)->socket.get(), encode(request), overBytes ? -1 : file)) {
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
    if (!reply) {
        return Failure{kRawDecoderCrashed};
    }
    // The bytes where the reply says, and only there.
    const bool inArea = reply->dataBytes > 0 && reply->dataInArea;
    const bool inFile = reply->dataBytes > 0 && !reply->dataInArea;
    if (inFile != (data.get() >= 0) || (inArea && !request.outputArea) ||
        (inArea && !worker->output->area.mapAtLeast(reply->dataBytes))) {
        return Failure{kRawDecoderCrashed};
    }
    if (!inArea) {
        lease = AreaLease();
    }
    pool().release(std::move(worker));
    return Exchange{std::move(*reply), std::move(data), std::move(lease)};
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

void giveBackIdleAreas() {
    pool().giveBackIdle();
}

std::uint64_t idleAreaBytes() {
    return pool().idleAreaBytes();
}

void setIdleBeforeGivingBack(std::chrono::milliseconds idle) {
    idleBeforeGivingBackMilliseconds.store(idle.count() > 0 ? idle.count()
                                                            : kIdleBeforeGivingBackMilliseconds,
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
