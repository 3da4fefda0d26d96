// A RAW worker that speaks the library's protocol (libraw_worker_protocol.h)
// and lies, as a worker whose memory a file corrupted may: it runs no LibRaw
// and answers every request in the one way $ZORVIK_LYING_WORKER names:
//  - "honest": a sound empty reply (the facts of a 1 x 1 camera named
//    "stand-in <its process id>"), after
//    $ZORVIK_LYING_WORKER_DELAY_MS milliseconds;
//  - "preview-size": 1 GiB of bytes in a sealed memory file of 4 KB;
//  - "grown-area": its output area grown to 1 GiB, and the bytes said to be
//    there: 1,073,737,728 of a preview, or a 1 x 357,912,576 picture;
//  - "wrapping-display": a 4294887032 x 2863365041 picture in 41,704 bytes
//    (three bytes a pixel wrap 2^64 to that);
//  - "tall-display": a 1 x 100,000,000 picture, its bytes in a sparse file;
//  - "two-descriptors": a sound 4 KB reply carrying two descriptors;
//  - "many-descriptors": the same carrying 200 descriptors, more than the
//    library receives (its control message is cut short);
//  - "silent": reads the request and never answers, as LibRaw caught in a
//    loop;
//  - "slow-ready": says it is ready only after 30 s;
//  - "never-ready": never says it is ready;
//  - "wrong-number": the honest reply, with another request's number;
//  - "twice" and "twice-late": answers a preview request with the file's
//    own bytes (the input area's, or the descriptor's), and then, unasked
//    and with the same number, with as many bytes of 0xEE, another picture:
//    at once, or $ZORVIK_LYING_WORKER_LATE_MS (20 if unset) milliseconds
//    later, when the library may have sent it the next request;
//  - "guesses-next": as "twice-late", the unasked answer carrying the next
//    number after its request's;
//  - "babbles": as "twice-late", the unasked message being no reply at all;
//  - "computes-slowly": the honest reply after computing, steadily but
//    with a fifth of a processor (2 ms of work in every 10 ms), for
//    $ZORVIK_LYING_WORKER_DELAY_MS milliseconds, as a worker on a machine
//    loaded five times over;
//  - "computes-its-share": the honest reply after spending
//    $ZORVIK_LYING_WORKER_DELAY_MS milliseconds of processor time, computing
//    all the time it is given a processor, however small a share of one
//    that is;
//  - "starts-slowly": the same before it says it is ready, then honest;
//  - "runaway": computes without end, at full speed;
//  - "crawls": computes without end with a tenth of a processor, as a
//    runaway on a machine loaded ten times over;
//  - "killed-as-taken": the honest reply, but the first
//    $ZORVIK_LYING_WORKER_KILLED workers started (counted by the marker
//    files they make in $ZORVIK_LYING_WORKER_MARKS) are killed (SIGKILL) as
//    their first request comes, as by a user or the system;
//  - "stops-computing": computes for 100 ms, then waits for nothing that
//    comes.
// With $ZORVIK_LYING_WORKER_CPU set, it runs on that processor alone.
// Every other reply returns its request's number. Like the real worker it
// ends with its caller (endWithCaller).
#include "native/core/arw/libraw_worker_protocol.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zorvik::libraw_worker;

constexpr int kSocket = 3;
constexpr int kOutputArea = 5;
constexpr int kInputArea = 6;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

bool displays(Operation operation) {
    return operation == Operation::RenderDisplay || operation == Operation::RenderDisplayTo;
}

// A memory file of `bytes` (sparse), sealed as the library requires.
int sealedFile(std::uint64_t bytes) {
    const int descriptor = ::memfd_create("lying-output", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (descriptor < 0 || ::ftruncate(descriptor, static_cast<off_t>(bytes)) != 0 ||
        ::fcntl(descriptor, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        std::_Exit(3);
    }
    return descriptor;
}

// Sends `message` with `count` copies of `descriptor`.
bool sendWithCopies(std::span<const std::uint8_t> message, int descriptor, std::size_t count) {
    iovec part{const_cast<std::uint8_t*>(message.data()), message.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    std::vector<char> control(CMSG_SPACE(count * sizeof(int)));
    header.msg_control = control.data();
    header.msg_controllen = control.size();
    cmsghdr* passed = CMSG_FIRSTHDR(&header);
    passed->cmsg_level = SOL_SOCKET;
    passed->cmsg_type = SCM_RIGHTS;
    passed->cmsg_len = CMSG_LEN(count * sizeof(int));
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(CMSG_DATA(passed) + i * sizeof(int), &descriptor, sizeof(int));
    }
    return ::sendmsg(kSocket, &header, MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
}

// A sealed memory file holding `bytes`.
int sealedCopy(const std::vector<std::uint8_t>& bytes) {
    const int descriptor = ::memfd_create("lying-output", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (descriptor < 0 ||
        ::write(descriptor, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fcntl(descriptor, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        std::_Exit(3);
    }
    return descriptor;
}

// Computes for `milliseconds` with a fifth of a processor.
void computeSlowly(std::chrono::milliseconds milliseconds) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + milliseconds;
    while (Clock::now() < end) {
        const auto busyUntil = Clock::now() + std::chrono::milliseconds(2);
        while (Clock::now() < busyUntil) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
}

// Computes without end with a tenth of a processor.
[[noreturn]] void crawl() {
    using Clock = std::chrono::steady_clock;
    while (true) {
        const auto busyUntil = Clock::now() + std::chrono::milliseconds(1);
        while (Clock::now() < busyUntil) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(9));
    }
}

// Whether this worker is among the first $ZORVIK_LYING_WORKER_KILLED started:
// it makes the first marker file of those not yet made.
bool amongTheKilled() {
    const char* marks = std::getenv("ZORVIK_LYING_WORKER_MARKS");
    const char* killed = std::getenv("ZORVIK_LYING_WORKER_KILLED");
    const int count = killed != nullptr ? std::atoi(killed) : 0;
    for (int mark = 0; marks != nullptr && mark < count; ++mark) {
        const std::string path = std::string(marks) + "/" + std::to_string(mark);
        const int made = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (made >= 0) {
            ::close(made);
            return true;
        }
    }
    return false;
}

// Computes at full speed for `milliseconds` (for ever when negative).
void computeFast(std::chrono::milliseconds milliseconds) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + milliseconds;
    while (milliseconds.count() < 0 || Clock::now() < end) {
    }
}

// Computes until this process has spent `milliseconds` of processor time.
void computeProcessorTime(std::chrono::milliseconds milliseconds) {
    const auto spent = [] {
        timespec now{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    const auto end = spent() + milliseconds;
    while (spent() < end) {
    }
}

std::chrono::milliseconds milliseconds(const char* variable, int otherwise) {
    const char* value = std::getenv(variable);
    return std::chrono::milliseconds(value != nullptr ? std::atoi(value) : otherwise);
}

// Sends `reply` with `bytes` as its preview.
bool sendPreview(Reply reply, const std::vector<std::uint8_t>& bytes) {
    reply.dataBytes = bytes.size();
    const int data = sealedCopy(bytes);
    const bool sent = sendMessage(kSocket, encode(reply), data);
    ::close(data);
    return sent;
}

// Answers one request as `lie` says; `file` is the request's descriptor (a
// stream operation's), else -1. False when the library is gone.
bool answer(const std::string& lie, const Request& request, int file) {
    Reply reply;
    reply.number = request.number;
    if (lie == "twice" || lie == "twice-late" || lie == "guesses-next" || lie == "babbles") {
        std::vector<std::uint8_t> bytes(request.fileBytes);
        if (::pread(file >= 0 ? file : kInputArea, bytes.data(), bytes.size(), 0) !=
            static_cast<ssize_t>(bytes.size())) {
            std::_Exit(3);
        }
        if (!sendPreview(reply, bytes)) {
            return false;
        }
        if (lie != "twice") {
            std::this_thread::sleep_for(milliseconds("ZORVIK_LYING_WORKER_LATE_MS", 20));
        }
        if (lie == "guesses-next") {
            ++reply.number;
        }
        if (lie == "babbles") {
            const std::vector<std::uint8_t> babble(7, 0xBB);
            return sendMessage(kSocket, babble, -1);
        }
        return sendPreview(reply, std::vector<std::uint8_t>(bytes.size(), 0xEE));
    }
    if (lie == "wrong-number") {
        reply.number = request.number + 1;
        return sendMessage(kSocket, encode(reply), -1);
    }
    if (lie == "runaway") {
        computeFast(std::chrono::milliseconds(-1));
    }
    if (lie == "crawls") {
        crawl();
    }
    if (lie == "stops-computing") {
        computeFast(std::chrono::milliseconds(100));
        while (true) {
            ::pause();
        }
    }
    if (lie == "honest" || lie == "computes-slowly" || lie == "starts-slowly" ||
        lie == "killed-as-taken" || lie == "computes-its-share") {
        if (lie == "computes-its-share") {
            computeProcessorTime(milliseconds("ZORVIK_LYING_WORKER_DELAY_MS", 0));
        } else if (lie == "computes-slowly") {
            computeSlowly(milliseconds("ZORVIK_LYING_WORKER_DELAY_MS", 0));
        } else if (lie == "honest") {
            std::this_thread::sleep_for(milliseconds("ZORVIK_LYING_WORKER_DELAY_MS", 0));
        }
        reply.info.model = "stand-in " + std::to_string(::getpid());
        reply.info.width = reply.info.height = reply.info.rawWidth = reply.info.rawHeight = 1;
        return sendMessage(kSocket, encode(reply), -1);
    }
    if (lie == "silent") {
        while (true) {
            ::pause();
        }
    }
    if (lie == "preview-size") {
        reply.dataBytes = kGiB;
        const int data = sealedFile(4096);
        return sendMessage(kSocket, encode(reply), data);
    }
    if (lie == "grown-area") {
        if (::ftruncate(kOutputArea, static_cast<off_t>(kGiB)) != 0) {
            std::_Exit(3);
        }
        reply.dataInArea = true;
        reply.dataBytes = kGiB - 4096;
        if (displays(request.operation)) {
            reply.width = 1;
            reply.height = static_cast<std::uint32_t>(reply.dataBytes / 3);
        }
        return sendMessage(kSocket, encode(reply), -1);
    }
    if (lie == "wrapping-display" || lie == "tall-display") {
        const bool wrapping = lie == "wrapping-display";
        reply.width = wrapping ? 4294887032u : 1u;
        reply.height = wrapping ? 2863365041u : 100'000'000u;
        reply.dataBytes = std::uint64_t{reply.width} * reply.height * 3;
        return sendMessage(kSocket, encode(reply), sealedFile(reply.dataBytes));
    }
    if (lie == "two-descriptors" || lie == "many-descriptors") {
        reply.dataBytes = 4096;
        return sendWithCopies(encode(reply), sealedFile(4096), lie == "two-descriptors" ? 2 : 200);
    }
    std::_Exit(4);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || !endWithCaller(argv[1])) {
        return 1;
    }
    if (const char* processor = std::getenv("ZORVIK_LYING_WORKER_CPU"); processor != nullptr) {
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(std::atoi(processor), &only);
        if (::sched_setaffinity(0, sizeof only, &only) != 0) {
            return 5;
        }
    }
    const char* chosen = std::getenv("ZORVIK_LYING_WORKER");
    const std::string lie = chosen != nullptr ? chosen : "honest";
    if (lie == "slow-ready") {
        std::this_thread::sleep_for(std::chrono::seconds(30));
    }
    if (lie == "starts-slowly") {
        computeSlowly(milliseconds("ZORVIK_LYING_WORKER_DELAY_MS", 0));
    }
    while (lie == "never-ready") {
        ::pause();
    }
    if (!sendMessage(kSocket, kReady, -1)) {
        return 0;
    }
    const bool killed = lie == "killed-as-taken" && amongTheKilled();
    while (true) {
        int file = -1;
        const auto message = receiveMessage(kSocket, file);
        if (!message) {
            return 0;
        }
        if (killed) {
            ::kill(::getpid(), SIGKILL);
        }
        const auto request = decodeRequest(*message);
        const bool answered = request && answer(lie, *request, file);
        if (file >= 0) {
            ::close(file);
        }
        if (!answered) {
            return 0;
        }
    }
}
