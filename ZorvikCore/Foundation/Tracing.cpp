/*
 * Routes trace events from any thread to at most one installed sink, and implements the memory and
 * Chrome sinks. The record functions build an event, deliver() stamps it with the calling thread's
 * id and passes it to the current sink, which stores it or appends it to a JSON buffer. An atomic
 * flag lets callers skip all this while tracing is off; install() changes it together with the
 * sink under one mutex. Each sink protects its own data with a separate mutex.
 */
#include "ZorvikCore/Foundation/Tracing.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Foundation/SystemCallError.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace zorvik::tracing {

namespace detail {
// Relaxed access is enough because the flag only decides whether to try: the sink pointer itself
// is read under the holder's mutex.
std::atomic<bool> enabled{false};
} // namespace detail

namespace {

struct Installed {
    std::mutex mutex;
    std::shared_ptr<TraceSink> sink; // guarded by mutex
};

Installed& installed() {
    // Built on first use, which C++ makes thread-safe, so it does not depend on the order in which
    // static objects are initialised.
    static Installed holder;
    return holder;
}

std::shared_ptr<TraceSink> currentSink() {
    auto& holder = installed();
    std::lock_guard lock(holder.mutex);
    // The returned copy keeps the sink alive through record(), even if install() replaces it
    // meanwhile, and lets record() run without this lock.
    return holder.sink;
}

std::int64_t threadID() {
    // Cached per thread, so the system call is made once for each thread that records.
    thread_local const std::int64_t id = ::gettid();
    return id;
}

void deliver(TraceEvent event) {
    event.threadID = threadID();
    // The sink may have been removed since the caller tested the flag; the event is then dropped.
    if (auto sink = currentSink()) {
        sink->record(event);
    }
}

std::string microseconds(std::int64_t nanoseconds) {
    // Integral microseconds and three decimals, without floating point.
    const bool negative = nanoseconds < 0;
    // Negating after the conversion to unsigned keeps the smallest 64-bit value from overflowing.
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(nanoseconds)
                                             : static_cast<std::uint64_t>(nanoseconds);
    std::string fraction = numberText::integer(magnitude % 1000);
    // The remainder is padded to three digits: 5 gives "0.005", and -1234567 gives "-1234.567".
    return std::string(negative ? "-" : "") + numberText::integer(magnitude / 1000) + "." +
           std::string(3 - fraction.size(), '0') + fraction;
}

} // namespace

namespace detail {

std::int64_t now() noexcept {
    // The first call fixes the epoch before it reads the clock again, so the result is never
    // negative. Interval relies on this, since it uses -1 to mean "not recorded".
    static const auto epoch = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                epoch)
        .count();
}

void recordInterval(std::string_view name, std::int64_t start, std::string text) {
    TraceEvent event;
    event.kind = TraceEvent::Kind::interval;
    event.name = std::string(name);
    event.startNanoseconds = start;
    event.durationNanoseconds = now() - start;
    event.detail = std::move(text);
    deliver(std::move(event));
}

void recordCounter(std::string_view name, std::int64_t value) {
    TraceEvent event;
    event.kind = TraceEvent::Kind::counter;
    event.name = std::string(name);
    event.startNanoseconds = now();
    event.value = value;
    deliver(std::move(event));
}

void recordInstant(std::string_view name, std::string text) {
    TraceEvent event;
    event.kind = TraceEvent::Kind::instant;
    event.name = std::string(name);
    event.startNanoseconds = now();
    event.detail = std::move(text);
    deliver(std::move(event));
}

} // namespace detail

void MemoryTraceSink::record(const TraceEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
}

std::vector<TraceEvent> MemoryTraceSink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void MemoryTraceSink::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

ChromeTraceSink::ChromeTraceSink(const std::string& path) {
    descriptor_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor_ < 0) {
        throwSystemCallError("Create trace file");
    }
    pending_ = "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[";
}

ChromeTraceSink::~ChromeTraceSink() {
    close();
}

void ChromeTraceSink::record(const TraceEvent& event) {
    // Text fields go through the JSON library for escaping (a trace is read
    // by a person, so bytes that are not UTF-8 become U+FFFD); numbers are
    // written by numberText, independent of the locale.
    Json text = Json::object();
    text["name"] = event.name;
    std::string line = "{";
    line += "\"name\":" + json::dumpForDisplay(text["name"]) + ",\"cat\":\"zorvik\",\"pid\":" +
            numberText::integer(static_cast<std::int64_t>(::getpid())) +
            ",\"tid\":" + numberText::integer(event.threadID) +
            ",\"ts\":" + microseconds(event.startNanoseconds);
    switch (event.kind) {
    case TraceEvent::Kind::interval:
        line += ",\"ph\":\"X\",\"dur\":" + microseconds(event.durationNanoseconds);
        break;
    case TraceEvent::Kind::counter:
        line += ",\"ph\":\"C\",\"args\":{\"value\":" + numberText::integer(event.value) + "}";
        break;
    case TraceEvent::Kind::instant:
        line += ",\"ph\":\"i\",\"s\":\"t\"";
        break;
    }
    if (!event.detail.empty() && event.kind != TraceEvent::Kind::counter) {
        text["detail"] = event.detail;
        line += ",\"args\":{\"detail\":" + json::dumpForDisplay(text["detail"]) + "}";
    }
    line += "}";
    // Taken only after the line is complete, so threads do not wait for each other's formatting.
    std::lock_guard lock(mutex_);
    if (descriptor_ < 0) {
        return;
    }
    // The separator goes before each event rather than after it, so the array never ends in a
    // trailing comma.
    pending_ += std::exchange(first_, false) ? "\n" : ",\n";
    pending_ += line;
    // Small events are gathered into writes of at least 65,536 bytes; flush() and close() write
    // out whatever is left.
    if (pending_.size() >= 64 * 1024) {
        write(std::exchange(pending_, {}));
    }
}

void ChromeTraceSink::flush() {
    std::lock_guard lock(mutex_);
    if (descriptor_ >= 0) {
        write(std::exchange(pending_, {}));
    }
}

void ChromeTraceSink::close() {
    std::lock_guard lock(mutex_);
    // Makes a second call harmless, such as the destructor's after an explicit close().
    if (descriptor_ < 0) {
        return;
    }
    pending_ += "\n]}\n";
    write(std::exchange(pending_, {}));
    ::close(descriptor_);
    descriptor_ = -1;
}

void ChromeTraceSink::write(std::string_view text) {
    // A trace that cannot be written is dropped: tracing must never fail the
    // work it observes.
    while (!text.empty()) {
        const ssize_t n = ::write(descriptor_, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        // A write may accept only part of the text; the loop continues with the remainder.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::shared_ptr<TraceSink> install(std::shared_ptr<TraceSink> sink) {
    auto& holder = installed();
    std::shared_ptr<TraceSink> previous;
    {
        std::lock_guard lock(holder.mutex);
        // Flag and pointer change under the same lock, so two concurrent installs cannot leave
        // them disagreeing.
        detail::enabled.store(sink != nullptr, std::memory_order_relaxed);
        previous = std::exchange(holder.sink, std::move(sink));
    }
    // Flushed after the lock is released, so file output does not hold up threads fetching the new
    // sink.
    if (previous) {
        previous->flush();
    }
    return previous;
}

std::shared_ptr<TraceSink> installedSink() {
    return currentSink();
}

bool installFromEnvironment() {
    const char* path = std::getenv(fileVariable);
    // Without a path the current sink stays installed, and the result reports whether tracing was
    // already on.
    if (path == nullptr || *path == '\0') {
        return enabled();
    }
    // The file is opened before install() runs, so a failure to create it leaves the previous sink
    // in place.
    install(std::make_shared<ChromeTraceSink>(path));
    return true;
}

} // namespace zorvik::tracing
