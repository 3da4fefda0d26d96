/*
 * Watches memory pressure on a background thread and posts each change of level to an executor.
 * start arms two kernel triggers and, if it cannot have both, leaves the thread to sample the
 * memory figures instead; a trigger that fails later causes the same switch. Both loops pass their
 * level to report, which drops repeats and posts the rest. The posted calls share a Delivery
 * object with the monitor, so they can outlive it and find out that it has gone. The executor is
 * held by reference and must outlive the monitor.
 */
#include "ZorvikCore/Platform/MemoryPressureMonitor.h"

#include "ZorvikCore/Foundation/SystemCallError.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace zorvik {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Resetting to -1 makes a second call harmless. The destructor relies on this, because
// watchTriggers may have closed the same trigger descriptors before the thread ended.
void closeDescriptor(int& descriptor) {
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
}

// One armed trigger, or -1 when the kernel has no PSI or refuses it. The
// trigger text goes with its terminating NUL, as the kernel expects.
int armTrigger(const std::string& path, const char* trigger) {
    const int descriptor = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return -1;
    }
    const std::size_t length = std::strlen(trigger) + 1;
    ssize_t written = -1;
    do {
        written = ::write(descriptor, trigger, length);
    } while (written < 0 && errno == EINTR);
    // A partly written trigger counts as a refused one.
    if (written != static_cast<ssize_t>(length)) {
        ::close(descriptor);
        return -1;
    }
    // An ordinary file takes the write too but never fires: only the
    // kernel's pressure files (procfs, or a cgroup's memory.pressure) are
    // triggers.
    struct statfs system {};
    if (::fstatfs(descriptor, &system) != 0 ||
        (system.f_type != PROC_SUPER_MAGIC && system.f_type != CGROUP2_SUPER_MAGIC)) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// Reads until end of file rather than asking for the size first, since procfs files commonly
// report a size of 0. The limit is tested before each read, so the text can pass 1 MiB by less
// than one buffer. A read error ends the loop and returns what has arrived so far; a text that
// lacks a needed line is then turned down by parseMemInfo.
std::optional<std::string> readSmallFile(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return std::nullopt;
    }
    std::string text;
    std::array<char, 4096> buffer{};
    while (text.size() < 1024 * 1024) {
        const ssize_t length = ::read(descriptor, buffer.data(), buffer.size());
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length <= 0) {
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(length));
    }
    ::close(descriptor);
    return text;
}

// The number of a "Name:   123 kB" line, when `line` is one for `name`.
std::optional<std::uint64_t> memInfoValue(std::string_view line, std::string_view name) {
    // Requiring the colon right after the name stops a longer name with the same beginning from
    // matching. The size test comes first so that indexing at name.size() stays in range.
    if (line.size() <= name.size() || line.substr(0, name.size()) != name ||
        line[name.size()] != ':') {
        return std::nullopt;
    }
    std::string_view rest = line.substr(name.size() + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
        rest.remove_prefix(1);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc() || end == rest.data()) {
        return std::nullopt;
    }
    // What follows the digits must be exactly " kB": "MemTotal:   123 kB" gives 123, while a bare
    // "123" is absent.
    const std::string_view unit(end, static_cast<std::size_t>(rest.data() + rest.size() - end));
    if (unit != " kB") {
        return std::nullopt;
    }
    return value;
}

// Depends on the enumerators being declared from mildest to most severe; reordering them would
// break the comparison in levelFor.
int severity(MemoryPressureLevel level) {
    return static_cast<int>(level);
}

} // namespace

// What a posted change needs: it runs only while the monitor lives.
struct MemoryPressureMonitor::Delivery {
    Delivery(Executor& executor, Handler handler)
        : executor(executor), handler(std::move(handler)) {}
    Executor& executor;
    Handler handler;
    // Set by the destructor and checked by both the watching thread and the posted calls.
    std::atomic<bool> released{false};
    // On the executor only.
    MemoryPressureLevel delivered = MemoryPressureLevel::normal;
};

std::unique_ptr<MemoryPressureMonitor>
MemoryPressureMonitor::start(Executor& executor, Handler handler, Options options) {
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        throwSystemCallError("Create memory pressure wake descriptor");
    }
    int warning = armTrigger(options.pressurePath, warningTrigger);
    // The triggers are kept as a pair or not at all. If the critical one is refused, the warning
    // one is closed and becomes -1, which is why the constructor can choose the mode from the
    // warning descriptor alone.
    int critical = warning >= 0 ? armTrigger(options.pressurePath, criticalTrigger) : -1;
    if (critical < 0) {
        closeDescriptor(warning);
    }
    auto delivery = std::make_shared<Delivery>(executor, std::move(handler));
    return std::unique_ptr<MemoryPressureMonitor>(new MemoryPressureMonitor(
        std::move(options), wake, warning, critical, std::move(delivery)));
}

std::unique_ptr<MemoryPressureMonitor> MemoryPressureMonitor::start(Executor& executor,
                                                                    Handler handler) {
    return start(executor, std::move(handler), Options{});
}

MemoryPressureSource::Factory MemoryPressureMonitor::factory(Executor& executor) {
    // The executor is captured by reference, so it must outlive the returned factory as well as
    // the monitors made with it.
    return [&executor](Handler handler) -> std::unique_ptr<MemoryPressureSource> {
        return start(executor, std::move(handler));
    };
}

MemoryPressureMonitor::MemoryPressureMonitor(Options options, int wake, int warningTrigger,
                                             int criticalTrigger,
                                             std::shared_ptr<Delivery> delivery)
    : options_(std::move(options)), wake_(wake), delivery_(std::move(delivery)),
      warningTrigger_(warningTrigger), criticalTrigger_(criticalTrigger),
      mode_(warningTrigger >= 0 ? Mode::pressureTriggers : Mode::availableMemory) {
    try {
        // Started in the constructor body, after the members the thread uses have been
        // initialised. The mode is tested a second time because watchTriggers may return having
        // switched to sampling; after a stop request the mode is unchanged and the thread simply
        // ends.
        thread_ = std::thread([this] {
            if (mode_.load(std::memory_order_relaxed) == Mode::pressureTriggers) {
                watchTriggers();
            }
            if (mode_.load(std::memory_order_relaxed) == Mode::availableMemory) {
                sample();
            }
        });
    } catch (const std::system_error& error) {
        // The destructor does not run when a constructor throws, so the descriptors are closed by
        // hand here.
        closeDescriptor(warningTrigger_);
        closeDescriptor(criticalTrigger_);
        ::close(wake_);
        throw SystemCallError("Start memory pressure monitor", error.code().value());
    }
}

MemoryPressureMonitor::~MemoryPressureMonitor() {
    // The order matters: the flag first, so that posted calls turn into no-ops, then the wake,
    // then the join, and only then the closing of descriptors the thread may still be polling.
    delivery_->released.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
    closeDescriptor(warningTrigger_);
    closeDescriptor(criticalTrigger_);
    ::close(wake_);
}

MemoryPressureLevel MemoryPressureMonitor::currentLevel() const {
    return delivery_->delivered;
}

void MemoryPressureMonitor::report(MemoryPressureLevel level) {
    // reported_ starts at normal, so an initial normal level is never posted.
    if (level == reported_) {
        return;
    }
    reported_ = level;
    const std::shared_ptr<Delivery> delivery = delivery_;
    // The call captures the shared Delivery and not the monitor, which may be destroyed before the
    // executor gets to it. The delivered level is stored before the handler runs, so a handler
    // that asks for currentLevel sees the new one.
    delivery->executor.post([delivery, level] {
        if (!delivery->released.load(std::memory_order_acquire)) {
            delivery->delivered = level;
            delivery->handler(level);
        }
    });
}

void MemoryPressureMonitor::watchTriggers() {
    std::optional<SteadyClock::time_point> lastWarning;
    std::optional<SteadyClock::time_point> lastCritical;
    while (true) {
        const SteadyClock::time_point now = SteadyClock::now();
        const auto recent = [&](const std::optional<SteadyClock::time_point>& at) {
            return at && now - *at < options_.quietPeriod;
        };
        // Critical implies warning: a full stall is also a partial one.
        const MemoryPressureLevel level = recent(lastCritical)  ? MemoryPressureLevel::critical
                                          : recent(lastWarning) ? MemoryPressureLevel::warning
                                                                : MemoryPressureLevel::normal;
        report(level);

        // At the normal level nothing can expire, so poll waits without a limit for a trigger or
        // the stop signal.
        int timeout = -1;
        if (level != MemoryPressureLevel::normal) {
            const SteadyClock::time_point latest =
                std::max(lastWarning.value_or(now), lastCritical.value_or(now));
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(latest + options_.quietPeriod - now);
            // At least 1 ms: 0 would make poll return at once, and a negative value would make it
            // wait for ever.
            timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 1));
        }
        std::array<pollfd, 3> waits{
            {{wake_, POLLIN, 0}, {warningTrigger_, POLLPRI, 0}, {criticalTrigger_, POLLPRI, 0}}};
        if (::poll(waits.data(), waits.size(), timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Nobody reads the eventfd, so it stays readable once written and a stop sent before poll
        // begins is not lost. Returning here leaves the mode alone, whereas the breaks lead on to
        // sampling.
        if ((waits[0].revents & POLLIN) != 0 ||
            delivery_->released.load(std::memory_order_acquire)) {
            return;
        }
        // POLLERR: the kernel tore the trigger down (its cgroup went away).
        if (((waits[1].revents | waits[2].revents) & (POLLERR | POLLNVAL)) != 0) {
            break;
        }
        const SteadyClock::time_point fired = SteadyClock::now();
        if ((waits[2].revents & POLLPRI) != 0) {
            lastCritical = fired;
            lastWarning = fired;
        } else if ((waits[1].revents & POLLPRI) != 0) {
            lastWarning = fired;
        }
    }
    // reported_ is kept across the switch, so sampling starts from the last level the triggers
    // gave.
    closeDescriptor(warningTrigger_);
    closeDescriptor(criticalTrigger_);
    mode_.store(Mode::availableMemory, std::memory_order_release);
}

void MemoryPressureMonitor::sample() {
    while (true) {
        if (const auto text = readSmallFile(options_.memInfoPath)) {
            if (const auto reading = parseMemInfo(*text)) {
                // Compares with the level last reported, not the one last delivered, which belongs
                // to the executor's thread. If the file gives no reading, the old level stands
                // until the next round.
                report(levelFor(*reading, reported_));
            }
        }
        pollfd wait{wake_, POLLIN, 0};
        // This poll doubles as the sleep between samples, so a stop request ends it early. An
        // interrupting signal merely brings the next sample forward.
        const int ready = ::poll(&wait, 1, static_cast<int>(options_.sampleInterval.count()));
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if ((ready > 0 && (wait.revents & POLLIN) != 0) ||
            delivery_->released.load(std::memory_order_acquire)) {
            return;
        }
    }
}

std::optional<MemoryPressureMonitor::MemInfo>
MemoryPressureMonitor::parseMemInfo(std::string_view text) {
    std::optional<std::uint64_t> total;
    std::optional<std::uint64_t> available;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!total) {
            total = memInfoValue(line, "MemTotal");
        }
        if (!available) {
            available = memInfoValue(line, "MemAvailable");
        }
    }
    // A total of 0 is turned down because levelFor divides by it.
    if (!total || !available || *total == 0) {
        return std::nullopt;
    }
    return MemInfo{*total, *available};
}

MemoryPressureLevel MemoryPressureMonitor::levelFor(const MemInfo& reading,
                                                    MemoryPressureLevel previous) {
    const double percent =
        100.0 * static_cast<double>(reading.availableKiB) / static_cast<double>(reading.totalKiB);
    MemoryPressureLevel level = MemoryPressureLevel::normal;
    if (percent < criticalBelowPercent) {
        level = MemoryPressureLevel::critical;
    } else if (percent < warningBelowPercent) {
        level = MemoryPressureLevel::warning;
    }
    // A level that is the same or worse takes effect at once; the margin below applies only to
    // easing off.
    if (severity(level) >= severity(previous)) {
        return level;
    }
    // Easing off: step down only past the margin above the held level's
    // threshold.
    const double heldThreshold =
        previous == MemoryPressureLevel::critical ? criticalBelowPercent : warningBelowPercent;
    // After critical the bar is 5 + 2 = 7 %: a reading of 6 % stays critical, while 8 % gives
    // warning. After warning it is 12 %, so 11 % stays warning.
    if (percent < heldThreshold + leaveAbovePercent) {
        return previous;
    }
    return level;
}

} // namespace zorvik
