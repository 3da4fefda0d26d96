#pragma once

#include "ZorvikCore/Platform/MemoryPressureSource.h"
#include "ZorvikCore/Runtime/Executor.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace zorvik {

// The system's memory-pressure signal on Linux, delivered on an executor (the
// main thread's in the program).
//
// Where the kernel accepts pressure-stall triggers (PSI, /proc/pressure/memory)
// two triggers are armed, each on a descriptor of its own:
//   warning:  "some 500000 2000000"  some task stalled on memory for 0.5 s of a 2 s window
//   critical: "full 500000 2000000"  every task stalled for 0.5 s of a 2 s window
// (the kernel refuses windows under 2 s to unprivileged processes, and on
// some kernels to everyone, with EINVAL). A trigger only ever says "it
// happened": the level falls back to normal once neither trigger has fired
// for `quietPeriod`, and from critical to warning once only the warning one
// has fired within that period.
//
// Elsewhere (no PSI, triggers refused, or a trigger torn down later) the
// monitor samples MemAvailable against MemTotal in /proc/meminfo every
// `sampleInterval`:
//   warning below 10 % available, critical below 5 %;
//   a level is left only once available memory is 2 percentage points above
//   its threshold, so a reading hovering at a threshold does not flap.
// A /proc/meminfo that cannot be read or parsed reports nothing.
//
// One thread per monitor waits for triggers (poll for POLLPRI) or sleeps
// between samples; an eventfd wakes it to stop. Level changes are posted to
// the executor; a posted change that has not run when the monitor is
// destroyed is dropped. Destroy the monitor on the executor's thread.
class MemoryPressureMonitor final : public MemoryPressureSource {
public:
    enum class Mode { pressureTriggers, availableMemory };

    struct Options {
        std::string pressurePath = "/proc/pressure/memory";
        std::string memInfoPath = "/proc/meminfo";
        std::chrono::milliseconds quietPeriod{10000};
        std::chrono::milliseconds sampleInterval{1000};
    };

    static constexpr const char* warningTrigger = "some 500000 2000000";
    static constexpr const char* criticalTrigger = "full 500000 2000000";
    // Available memory as a share of the total, in percent.
    static constexpr double warningBelowPercent = 10;
    static constexpr double criticalBelowPercent = 5;
    static constexpr double leaveAbovePercent = 2;

    // Starts watching. Throws SystemCallError only when the stop descriptor
    // or the thread cannot be made; an unusable PSI file selects sampling.
    static std::unique_ptr<MemoryPressureMonitor> start(Executor& executor, Handler handler,
                                                        Options options);
    static std::unique_ptr<MemoryPressureMonitor> start(Executor& executor, Handler handler);
    // A factory for owners that take an injectable source.
    static Factory factory(Executor& executor);

    ~MemoryPressureMonitor() override;

    // How the monitor watches. Fixed at start, except that a trigger the
    // kernel tears down switches the monitor to sampling.
    Mode mode() const noexcept { return mode_.load(std::memory_order_acquire); }
    MemoryPressureLevel currentLevel() const override;

    // MemTotal and MemAvailable in KiB from /proc/meminfo text; absent when
    // either is missing or malformed, or the total is 0.
    struct MemInfo {
        std::uint64_t totalKiB = 0;
        std::uint64_t availableKiB = 0;
    };
    static std::optional<MemInfo> parseMemInfo(std::string_view text);

    // The level for a reading, given the level before it (thresholds above).
    static MemoryPressureLevel levelFor(const MemInfo& reading, MemoryPressureLevel previous);

private:
    struct Delivery;

    MemoryPressureMonitor(Options options, int wake, int warningTrigger, int criticalTrigger,
                          std::shared_ptr<Delivery> delivery);
    void watchTriggers();
    void sample();
    void report(MemoryPressureLevel level);

    // Set at construction.
    const Options options_;
    const int wake_;
    const std::shared_ptr<Delivery> delivery_;

    // The watching thread only.
    int warningTrigger_;
    int criticalTrigger_;
    MemoryPressureLevel reported_ = MemoryPressureLevel::normal;

    // Written by the watching thread, read anywhere.
    std::atomic<Mode> mode_;

    std::thread thread_;
};

} // namespace zorvik
