/*
 * Turns begin and end calls into events stamped with time and thread, and passes them to the
 * installed sink. Log::emit copies the sink pointer under the log's mutex, builds the event and
 * records it outside that lock on the calling thread. The sinks then serialize concurrent records
 * with their own mutex, either storing events or writing them as JSON text. Thread names come from
 * a thread-local string, with the system name as fallback.
 */
#include "native/optical/trace_log.h"

#include "native/core/json_escape.h"
#include "native/core/number_text.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <unistd.h>

namespace zorvik::trace {

namespace {

thread_local std::string tlsFullName;

std::uint64_t nowNs() noexcept {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

} // namespace

Sink::~Sink() = default;

void MemorySink::record(const Event& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
}

std::vector<Event> MemorySink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void MemorySink::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

ChromeTraceSink::ChromeTraceSink(const std::string& path) {
    // Mode "w" truncates an existing file; the glibc "e" flag keeps the descriptor from leaking
    // into programs started by exec.
    file_ = std::fopen(path.c_str(), "we");
    if (file_ == nullptr) {
        throw std::runtime_error(std::string("trace file open: ") + std::strerror(errno));
    }
    std::fputs("[\n", file_);
    std::fflush(file_);
}

// Takes no lock: emit holds a shared_ptr while recording, so a sink owned that way is destroyed
// only after its last record returns.
ChromeTraceSink::~ChromeTraceSink() {
    std::fputs("\n]\n", file_);
    std::fclose(file_);
}

void ChromeTraceSink::record(const Event& event) {
    // Microseconds with three decimals, as the format expects.
    const std::uint64_t micros = event.timeNs / 1000;
    const std::uint64_t fraction = event.timeNs % 1000;
    const auto pid = static_cast<std::uint64_t>(::getpid());

    std::string line;
    std::lock_guard lock(mutex_);
    // insert reports true only the first time a thread id is seen, so the naming record is written
    // at most once per thread, ahead of that thread's first event.
    if (namedThreads_.insert(event.threadId).second && !event.threadName.empty()) {
        // The comma goes before every record except the first, so the array never ends in a
        // trailing comma.
        line += first_ ? "" : ",\n";
        first_ = false;
        line += R"({"name":"thread_name","ph":"M","pid":)";
        cli::appendInteger(line, pid);
        line += R"(,"tid":)";
        cli::appendInteger(line, event.threadId);
        line += R"(,"args":{"name":)";
        cli::appendJsonString(line, event.threadName);
        line += "}}";
    }
    line += first_ ? "" : ",\n";
    first_ = false;
    line += R"({"name":)";
    // Chrome shows the event name; the stage (message) is the useful one.
    cli::appendJsonString(line, event.phase == Event::Phase::Begin && !event.message.empty()
                                    ? std::string_view(event.message)
                                    : std::string_view(event.name));
    line += R"(,"cat":)";
    cli::appendJsonString(line, event.name);
    line += event.phase == Event::Phase::Begin ? R"(,"ph":"B","ts":)" : R"(,"ph":"E","ts":)";
    cli::appendInteger(line, micros);
    line += '.';
    // Digits are written one by one to keep leading zeros: 1005 ns gives micros 1 and fraction 5,
    // hence "1.005".
    line += static_cast<char>('0' + fraction / 100);
    line += static_cast<char>('0' + fraction / 10 % 10);
    line += static_cast<char>('0' + fraction % 10);
    line += R"(,"pid":)";
    cli::appendInteger(line, pid);
    line += R"(,"tid":)";
    cli::appendInteger(line, event.threadId);
    line += R"(,"args":{"id":)";
    cli::appendInteger(line, event.id);
    line += "}}";
    // Still under the lock, so records from different threads cannot interleave and the file order
    // matches the use of first_.
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
}

Log::Log(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

std::uint64_t Log::generateId() noexcept {
    // Relaxed order is enough because only the uniqueness of the number matters, not the order of
    // other memory.
    std::uint64_t id = nextId_.fetch_add(1, std::memory_order_relaxed);
    // After 2^64 - 2 intervals the counter would reach the reserved values.
    while (id == 0 || id == ~std::uint64_t{0}) {
        id = nextId_.fetch_add(1, std::memory_order_relaxed);
    }
    return id;
}

void Log::begin(std::uint64_t id, std::string_view name, std::string_view message) noexcept {
    emit(Event::Phase::Begin, id, name, message);
}

void Log::end(std::uint64_t id, std::string_view name) noexcept {
    emit(Event::Phase::End, id, name, {});
}

std::shared_ptr<Sink> Log::setSink(std::shared_ptr<Sink> sink) {
    std::lock_guard lock(mutex_);
    enabled_.store(sink != nullptr, std::memory_order_relaxed);
    // After the swap the parameter holds the previous sink, so returning it leaves any final
    // release, which may close a file, to happen outside the lock. An emit that already copied the
    // old sink may still record into it afterwards.
    sink_.swap(sink);
    return sink;
}

void Log::emit(Event::Phase phase, std::uint64_t id, std::string_view name,
               std::string_view message) noexcept {
    std::shared_ptr<Sink> sink;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
    }
    // A caller's enabled() check can be outdated by now, because the sink may have been removed in
    // between.
    if (!sink) {
        return;
    }
    // String copies can throw on allocation failure, and an exception escaping this noexcept
    // function would terminate the process.
    try {
        Event event;
        event.phase = phase;
        event.id = id;
        event.name.assign(name);
        event.message.assign(message);
        event.timeNs = nowNs();
        event.threadId = currentThreadId();
        event.threadName = currentThreadName();
        sink->record(event);
    } catch (...) {
        // Tracing never fails the traced work.
    }
}

void setCurrentThreadName(std::string_view shortName, std::string_view fullName) {
    char systemName[16] = {};
    // Copying at most 15 bytes into the zeroed buffer keeps the terminating NUL:
    // "optical-decoder-7" becomes "optical-decoder".
    std::memcpy(systemName, shortName.data(), std::min<std::size_t>(shortName.size(), 15));
    ::pthread_setname_np(::pthread_self(), systemName);
    tlsFullName.assign(fullName);
}

std::string currentThreadName() {
    if (!tlsFullName.empty()) {
        return tlsFullName;
    }
    char systemName[16] = {};
    if (::pthread_getname_np(::pthread_self(), systemName, sizeof systemName) != 0) {
        // An empty name makes ChromeTraceSink omit the naming record.
        return {};
    }
    return systemName;
}

std::uint64_t currentThreadId() noexcept {
    return static_cast<std::uint64_t>(::syscall(SYS_gettid));
}

} // namespace zorvik::trace
