// How long a scan's reconcile holds the project database's write lock, and
// what that costs another process deciding at the same time: a second
// program (or a window's decisions through another connection) whose
// statements wait up to the 5 s busy timeout. At 100,000 photos, for the
// first scan (every group and member inserted) and for a rescan after the
// folder moved (every member's path rewritten). A forked child decides on
// 16 photos as fast as it can for the whole scan; every decision must land.
// Each write transaction of the scan is timed from the moment it holds the
// lock ("BEGIN IMMEDIATE" done, or the first write of a deferred one) to
// the moment its commit lets the lock go (SQLite's write-ahead-log hook,
// called before the automatic checkpoint, which runs without the lock), or
// the end of its "ROLLBACK". A decision's wait is the time its "BEGIN
// IMMEDIATE" took; the longest decision is also given whole (its own write,
// sync and, now and then, the automatic checkpoint of the scan's pages).

#include "bench/Registry/ProjectBenchSupport.h"
#include "bench/Registry/StageTiming.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/Task.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvik {
namespace {

using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Every write transaction of one connection, as long as it held the lock.
struct LockHolds {
    sqlite3* db = nullptr;
    std::optional<Clock::time_point> lockedSince;
    std::vector<double> milliseconds;

    void released(Clock::time_point now) {
        if (lockedSince) {
            milliseconds.push_back(millisecondsBetween(*lockedSince, now));
        }
        lockedSince.reset();
    }

    // Called once a commit has let the lock go; then checkpoints as SQLite's
    // own hook does (at 1,000 pages), which this one replaces.
    static int committed(void* context, sqlite3* db, const char* name, int pages) {
        static_cast<LockHolds*>(context)->released(Clock::now());
        if (pages >= 1'000) {
            sqlite3_wal_checkpoint(db, name);
        }
        return SQLITE_OK;
    }

    static int profile(unsigned, void* context, void* statement, void* nanoseconds) {
        auto& holds = *static_cast<LockHolds*>(context);
        auto* stmt = static_cast<sqlite3_stmt*>(statement);
        const std::string_view sql = sqlite3_sql(stmt);
        const auto now = Clock::now();
        if (sql == "BEGIN IMMEDIATE") {
            if (sqlite3_get_autocommit(holds.db) == 0) {
                holds.lockedSince = now;
            }
        } else if (sql == "COMMIT" || sql == "ROLLBACK") {
            // A commit that wrote pages was timed by committed().
            holds.released(now);
        } else if (!holds.lockedSince && !sqlite3_stmt_readonly(stmt) &&
                   sqlite3_get_autocommit(holds.db) == 0) {
            // The first write of a deferred transaction took the lock as it
            // began.
            holds.lockedSince =
                now - std::chrono::nanoseconds(*static_cast<const std::int64_t*>(nanoseconds));
        }
        return 0;
    }
};

void onStrand(ProjectRepository& repository, const std::function<void()>& body) {
    syncWait([](ProjectRepository& target, const std::function<void()>& run) -> Task<void> {
        co_await resumeOn(target.strand());
        run();
    }(repository, body));
}

// The photos the child decides on, apart from the scanned ones.
std::vector<DiscoveredGroup> decidedPhotos() {
    std::vector<DiscoveredGroup> photos;
    for (int i = 0; i < 16; ++i) {
        const std::string stem = "Decided/P" + numberText::integer(100 + i);
        DiscoveredMember file;
        file.relativePath = stem + ".ARW";
        file.currentPath = "/photos/Shoot/" + file.relativePath;
        file.kind = AssetMemberKind::raw;
        file.version = SourceVersion{1'000 + i, 1'700'000'000'000'000'000 + i,
                                     "7:" + numberText::integer(i), std::nullopt};
        photos.push_back(DiscoveredGroup{stem, {std::move(file)}, {}});
    }
    return photos;
}

std::int64_t readNumber(std::string_view& text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (!text.empty()) {
        text.remove_prefix(1);
    }
    return error == std::errc() ? value : -1;
}

// What the deciding child saw.
struct Deciding {
    std::int64_t decisions = 0;
    std::int64_t failures = 0;
    // The longest "BEGIN IMMEDIATE" of a decision, and the longest decision.
    double maxWaitMs = 0;
    double maxDecisionMs = 0;
    std::string firstFailure;
};

// The longest "BEGIN IMMEDIATE" of a connection, in microseconds.
int longestBegin(unsigned, void* context, void* statement, void* nanoseconds) {
    if (std::string_view(sqlite3_sql(static_cast<sqlite3_stmt*>(statement))) == "BEGIN IMMEDIATE") {
        auto& longest = *static_cast<std::int64_t*>(context);
        longest = std::max(longest, *static_cast<const std::int64_t*>(nanoseconds) / 1'000);
    }
    return 0;
}

// Decides on `groups` in a forked child until the parent writes to `stop`;
// each decision's time is its wait for the lock plus its own short write.
// Returns once the child has made its first decision; finish() ends it.
class DecidingChild {
public:
    DecidingChild(const std::string& folder, const std::vector<GroupID>& groups) {
        int started[2];
        int stop[2];
        int answer[2];
        if (::pipe2(started, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0 ||
            ::pipe2(answer, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        pid_ = ::fork();
        if (pid_ < 0) {
            throw std::runtime_error("fork failed");
        }
        if (pid_ == 0) {
            run(folder, groups, started[1], stop[0], answer[1]);
        }
        ::close(started[1]);
        ::close(stop[0]);
        ::close(answer[1]);
        stop_ = stop[1];
        answer_ = answer[0];
        char ready = 0;
        if (::read(started[0], &ready, 1) != 1) {
            throw std::runtime_error("the deciding child did not start");
        }
        ::close(started[0]);
    }

    Deciding finish() {
        (void)::write(stop_, "x", 1);
        std::string report;
        char buffer[512];
        for (ssize_t n = 0; (n = ::read(answer_, buffer, sizeof buffer)) > 0;) {
            report.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(stop_);
        ::close(answer_);
        // "<decisions> <failures> <longest wait> <longest decision> <first
        // failure>", times in µs
        std::string_view text = report;
        Deciding seen;
        seen.decisions = readNumber(text);
        seen.failures = readNumber(text);
        seen.maxWaitMs = static_cast<double>(readNumber(text)) / 1e3;
        seen.maxDecisionMs = static_cast<double>(readNumber(text)) / 1e3;
        seen.firstFailure = std::string(text);
        return seen;
    }

private:
    [[noreturn]] static void run(const std::string& folder, const std::vector<GroupID>& groups,
                                 int started, int stop, int answer) {
        std::int64_t count = 0;
        std::int64_t failures = 0;
        std::int64_t maxWait = 0;
        std::int64_t maxDecision = 0;
        std::string firstFailure;
        {
            // Only this thread exists in the child: it brings its own pool.
            ThreadPool pool(1, "deciding-child");
            const auto repository =
                syncWait(ProjectRepository::open(pool.lane(Lane::userInitiated), folder));
            onStrand(*repository, [&] {
                sqlite3_trace_v2(repository->connection().handle(), SQLITE_TRACE_PROFILE,
                                 &longestBegin, &maxWait);
            });
            char ignored = 0;
            for (bool first = true; first || ::read(stop, &ignored, 1) != 1; first = false) {
                const auto round = count / static_cast<std::int64_t>(groups.size());
                const auto value =
                    round % 2 == 0 ? GroupDecision::selected : GroupDecision::rejected;
                const auto start = Clock::now();
                try {
                    (void)syncWait(repository->decide(groups[count % groups.size()], value));
                    ++count;
                } catch (const ProjectError& error) {
                    if (failures++ == 0) {
                        firstFailure = error.message();
                    }
                }
                maxDecision = std::max<std::int64_t>(
                    maxDecision,
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start)
                        .count());
                if (first) {
                    (void)::write(started, "s", 1);
                }
            }
        }
        const std::string report = numberText::integer(count) + " " +
                                   numberText::integer(failures) + " " +
                                   numberText::integer(maxWait) + " " +
                                   numberText::integer(maxDecision) + " " + firstFailure;
        (void)::write(answer, report.data(), report.size());
        ::_exit(0);
    }

    pid_t pid_ = -1;
    int stop_ = -1;
    int answer_ = -1;
};

struct ScanRow {
    std::string scan;
    std::int64_t photos = 0;
    double scanMs = 0;
    std::size_t transactions = 0;
    double longestMs = 0;
    Deciding deciding;
};

std::vector<ScanRow>& scanRows() {
    static std::vector<ScanRow> rows;
    return rows;
}

// range(0) photos; range(1) 0 for the first scan, 1 for a rescan after the
// source folder was renamed (every member found by version at a new path).
void BM_ScanWhileAnotherProcessDecides(benchmark::State& state) {
    const std::int64_t count = state.range(0);
    const bool moved = state.range(1) == 1;
    auto discovered = bench::discoveryResult(count);
    const auto decided = decidedPhotos();
    discovered.insert(discovered.end(), decided.begin(), decided.end());
    for (auto _ : state) {
        test::TempDirectory base;
        auto repository = bench::newProject(base);
        if (moved) {
            syncWait(repository->reconcile(discovered, true));
            for (auto& photo : discovered) {
                for (auto& file : photo.members) {
                    file.currentPath.replace(0, std::strlen("/photos/Shoot/"), "/photos/Moved/");
                }
            }
        } else {
            syncWait(repository->reconcile(decided, true));
        }
        std::vector<GroupID> groups;
        for (const auto& group : syncWait(repository->groups())) {
            if (group.pairingKey.starts_with("Decided/")) {
                groups.push_back(group.id);
            }
        }

        LockHolds holds;
        onStrand(*repository, [&] {
            holds.db = repository->connection().handle();
            sqlite3_trace_v2(holds.db, SQLITE_TRACE_PROFILE, &LockHolds::profile, &holds);
            sqlite3_wal_hook(holds.db, &LockHolds::committed, &holds);
        });
        DecidingChild child(repository->directory(), groups);
        auto found = discovered;
        const auto start = Clock::now();
        syncWait(repository->reconcile(std::move(found), true));
        const double scanMs = millisecondsBetween(start, Clock::now());
        const Deciding deciding = child.finish();
        onStrand(*repository, [&] {
            sqlite3_trace_v2(holds.db, 0, nullptr, nullptr);
            sqlite3_wal_autocheckpoint(holds.db, 1'000);
        });
        state.SetIterationTime(scanMs / 1e3);

        ScanRow row{moved ? "rescan, folder moved" : "first scan",
                    count,
                    scanMs,
                    holds.milliseconds.size(),
                    holds.milliseconds.empty()
                        ? 0.0
                        : *std::max_element(holds.milliseconds.begin(), holds.milliseconds.end()),
                    deciding};
        state.counters["scan_ms"] = row.scanMs;
        state.counters["write_transactions"] = static_cast<double>(row.transactions);
        state.counters["longest_hold_ms"] = row.longestMs;
        state.counters["decisions"] = static_cast<double>(deciding.decisions);
        state.counters["decision_failures"] = static_cast<double>(deciding.failures);
        state.counters["max_decision_wait_ms"] = deciding.maxWaitMs;
        state.counters["longest_decision_ms"] = deciding.maxDecisionMs;
        state.SetLabel("load " + bench::loadAverages() +
                       (deciding.firstFailure.empty() ? "" : "; " + deciding.firstFailure));
        scanRows().push_back(std::move(row));
        repository.reset();
    }
}
BENCHMARK(BM_ScanWhileAnotherProcessDecides)
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

// The closing table of the runs above, in the order they ran.
void printScanLockTable() {
    if (scanRows().empty()) {
        return;
    }
    const auto ms = [](double value) {
        return bench::fixedText(value, value < 10 ? 1 : 0);
    };
    std::cout << "\nScan write transactions while another process decides (load "
              << bench::loadAverages() << ")\n"
              << "| scan | photos | scan ms | write transactions | longest ms | decisions | "
                 "failures | max decision wait ms | longest decision ms |\n"
              << "|---|---|---|---|---|---|---|---|---|\n";
    for (const ScanRow& row : scanRows()) {
        std::cout << "| " << row.scan << " | " << row.photos << " | " << ms(row.scanMs) << " | "
                  << row.transactions << " | " << ms(row.longestMs) << " | "
                  << row.deciding.decisions << " | " << row.deciding.failures << " | "
                  << ms(row.deciding.maxWaitMs) << " | " << ms(row.deciding.maxDecisionMs)
                  << " |\n";
    }
}

} // namespace zorvik
