#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The native library's own small tracing layer: named intervals that a sink
// records. It cannot use the application's tracing (the library calls no code
// of the application), so it keeps this one. Tracing is off until a sink is
// installed; the environment variable ZORVIK_NATIVE_TRACE_FILE installs a
// Chrome trace file sink on the optical log (see optical::signpostLog).
namespace zorvik::trace {

struct Event {
    enum class Phase { Begin, End };
    Phase phase = Phase::Begin;
    // Interval identifier; begin and end of one interval carry the same one.
    std::uint64_t id = 0;
    // Interval name ("Optical.Stage") and message (the stage; empty at end).
    std::string name;
    std::string message;
    // Steady clock, nanoseconds.
    std::uint64_t timeNs = 0;
    // Kernel thread id and the thread's full name (see setCurrentThreadName).
    std::uint64_t threadId = 0;
    std::string threadName;
};

// Receives events from any thread; implementations synchronise themselves and
// must not throw out of record (the log swallows failures anyway).
class Sink {
public:
    virtual ~Sink();
    virtual void record(const Event& event) = 0;
};

// Keeps every event in memory; used by tests.
class MemorySink final : public Sink {
public:
    void record(const Event& event) override;
    std::vector<Event> events() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// Streams events into a Chrome trace file (JSON array form, loadable in
// chrome://tracing and Perfetto). Each event is flushed as it is written so a
// crash keeps what came before; the closing bracket, which the format allows
// to be missing, is written when the sink is destroyed.
class ChromeTraceSink final : public Sink {
public:
    // Throws std::runtime_error "trace file open: <error text>" when the file
    // cannot be created. The file is replaced if it exists.
    explicit ChromeTraceSink(const std::string& path);
    ~ChromeTraceSink() override;
    ChromeTraceSink(const ChromeTraceSink&) = delete;
    ChromeTraceSink& operator=(const ChromeTraceSink&) = delete;

    void record(const Event& event) override;

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    bool first_ = true;
    std::set<std::uint64_t> namedThreads_;
};

// One named log ("subsystem", "category"). Thread-safe.
class Log {
public:
    Log(std::string subsystem, std::string category);
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    const std::string& subsystem() const noexcept { return subsystem_; }
    const std::string& category() const noexcept { return category_; }

    // True while a sink is installed. One relaxed atomic load.
    bool enabled() const noexcept { return enabled_.load(std::memory_order_relaxed); }

    // A new interval identifier: never 0 and never all bits set.
    std::uint64_t generateId() noexcept;

    // Hand an event to the sink, if any. Never throws; a failing sink loses
    // the event rather than the caller's work.
    void begin(std::uint64_t id, std::string_view name, std::string_view message) noexcept;
    void end(std::uint64_t id, std::string_view name) noexcept;

    // Installs a sink (null turns tracing off) and returns the previous one.
    std::shared_ptr<Sink> setSink(std::shared_ptr<Sink> sink);

private:
    void emit(Event::Phase phase, std::uint64_t id, std::string_view name,
              std::string_view message) noexcept;

    // Set at construction.
    const std::string subsystem_;
    const std::string category_;
    // Guarded by mutex_; enabled_ mirrors whether sink_ is set.
    std::mutex mutex_;
    std::shared_ptr<Sink> sink_;
    std::atomic<bool> enabled_{false};
    std::atomic<std::uint64_t> nextId_{1};
};

// Names the calling thread. The kernel keeps at most 15 bytes of a thread
// name, so the system name is `shortName` (cut to 15 bytes) while traces keep
// `fullName`.
void setCurrentThreadName(std::string_view shortName, std::string_view fullName);

// The calling thread's full name: the one given to setCurrentThreadName, else
// the system's name of the thread.
std::string currentThreadName();

// Kernel id of the calling thread.
std::uint64_t currentThreadId() noexcept;

} // namespace zorvik::trace
