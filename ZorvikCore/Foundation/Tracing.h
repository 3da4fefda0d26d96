#pragma once

// Named intervals, counters and instants for performance work, under the
// stage names the code uses ("Thumbnail.Request", "FullImage.Decode",
// "Clarity.Score", ...). Off by default; while off, an Interval or a counter
// costs one relaxed atomic load. When a sink is installed every event goes to
// it: MemoryTraceSink for tests, ChromeTraceSink to write a Chrome trace file
// (chrome://tracing, Perfetto) for benchmarks.
//
// Thread-safe: events may be recorded from any thread, and sinks installed or
// removed at any time (an event racing with removal may reach the old sink).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::tracing {

struct TraceEvent {
    enum class Kind { interval, counter, instant };

    Kind kind = Kind::instant;
    std::string name;
    // Steady-clock nanoseconds since the first event of the process.
    std::int64_t startNanoseconds = 0;
    // Intervals only.
    std::int64_t durationNanoseconds = 0;
    // Counters only.
    std::int64_t value = 0;
    // The kernel's thread id.
    std::int64_t threadID = 0;
    // Free text that travels with the event ("" for none).
    std::string detail;
};

// Receives events. REQUIRES: record() is thread-safe.
class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void record(const TraceEvent& event) = 0;
    // Makes what was recorded durable (a file sink writes it out).
    virtual void flush() {}
};

// Keeps every event in memory, for tests.
class MemoryTraceSink final : public TraceSink {
public:
    void record(const TraceEvent& event) override;
    std::vector<TraceEvent> events() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<TraceEvent> events_; // guarded by mutex_
};

// Writes the Chrome trace event format: {"traceEvents":[...]} with complete
// ("X") events for intervals, "C" for counters and "i" for instants, times in
// microseconds. Events are written as they come; the closing brackets are
// written by close() or the destructor (viewers also accept a file cut short
// by a crash). Names that are not UTF-8 are written with replacement
// characters so the file stays valid JSON.
class ChromeTraceSink final : public TraceSink {
public:
    // Creates or truncates the file; throws SystemCallError when it cannot.
    explicit ChromeTraceSink(const std::string& path);
    ~ChromeTraceSink() override;
    ChromeTraceSink(const ChromeTraceSink&) = delete;
    ChromeTraceSink& operator=(const ChromeTraceSink&) = delete;

    void record(const TraceEvent& event) override;
    void flush() override;
    // Finishes the file; later events are dropped.
    void close();

private:
    void write(std::string_view text);

    std::mutex mutex_;
    // Guarded by mutex_.
    int descriptor_ = -1;
    bool first_ = true;
    std::string pending_;
};

namespace detail {
extern std::atomic<bool> enabled;
std::int64_t now() noexcept;
void recordInterval(std::string_view name, std::int64_t start, std::string detail);
void recordCounter(std::string_view name, std::int64_t value);
void recordInstant(std::string_view name, std::string detail);
} // namespace detail

inline bool enabled() noexcept {
    return detail::enabled.load(std::memory_order_relaxed);
}

// Installs the sink that receives every event (null turns tracing off) and
// returns the previous one, flushed.
std::shared_ptr<TraceSink> install(std::shared_ptr<TraceSink> sink);
std::shared_ptr<TraceSink> installedSink();

// The environment variable naming a Chrome trace file.
inline constexpr const char* fileVariable = "ZORVIK_TRACE_FILE";
// Installs a ChromeTraceSink writing to $ZORVIK_TRACE_FILE when it is set and
// not empty; returns whether tracing is now on. A file that cannot be
// created throws SystemCallError.
bool installFromEnvironment();

// One named interval, from construction to destruction.
// REQUIRES: name outlives the object (a string literal, typically).
class Interval {
public:
    explicit Interval(std::string_view name) noexcept
        : name_(name), start_(enabled() ? detail::now() : -1) {}
    ~Interval() {
        if (start_ >= 0) {
            detail::recordInterval(name_, start_, std::move(detail_));
        }
    }
    Interval(const Interval&) = delete;
    Interval& operator=(const Interval&) = delete;

    // Whether this interval is being recorded (tracing was on at its start).
    bool active() const noexcept { return start_ >= 0; }
    // Attaches text to the event; ignored unless active().
    void setDetail(std::string detail) {
        if (active()) {
            detail_ = std::move(detail);
        }
    }

private:
    std::string_view name_;
    std::int64_t start_;
    std::string detail_;
};

inline void counter(std::string_view name, std::int64_t value) {
    if (enabled()) {
        detail::recordCounter(name, value);
    }
}

inline void instant(std::string_view name, std::string_view text = {}) {
    if (enabled()) {
        detail::recordInstant(name, std::string(text));
    }
}

} // namespace zorvik::tracing
