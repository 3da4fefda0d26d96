#pragma once

// Shared by the project store benchmarks: a main thread the benchmark steps
// as the program's event loop would, an open project store made as the
// program makes it, and a shoot of small real JPEGs in a real folder.

#include "bench/Registry/ProjectBenchSupport.h"
#include "tests/support/JpegFixture.h"

#include "ZorvikApp/Engine/EngineRuntime.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/UserPreferences.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/SystemClock.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zorvik::bench {

using SteadyClock = std::chrono::steady_clock;

// The program's main thread: runs posted jobs in order on the thread that
// steps it, and waits for new ones until a deadline.
class PacedMainThread final : public Executor {
public:
    void post(Job job) override {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(job));
        }
        posted_.notify_one();
    }
    bool isCurrent() const noexcept override { return std::this_thread::get_id() == owner_; }

    // Runs jobs until `done` holds or `deadline` passes.
    void runUntil(SteadyClock::time_point deadline, const std::function<bool()>& done) {
        owner_ = std::this_thread::get_id();
        while (!done()) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                if (!posted_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) {
                    return;
                }
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            job();
        }
    }
    bool idle() const {
        std::lock_guard lock(mutex_);
        return queue_.empty();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Job> queue_;
    std::thread::id owner_ = std::this_thread::get_id();
};

inline Task<std::optional<app::FaceClarityResult>> noFaces(AssetReadRequest) {
    co_return std::nullopt;
}

inline Task<std::optional<double>> noScore(AssetReadRequest) {
    co_return std::nullopt;
}

inline Task<void> noCaches() {
    co_return;
}

inline double milliseconds(SteadyClock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The one-minute load average.
inline double machineLoad() {
    std::ifstream file("/proc/loadavg");
    double load = 0;
    file >> load;
    return load;
}

// An open project store over `repository`, made as the program makes it,
// its work run on a paced main thread of its own; `settling` is how long the
// read after decisions waits for a quiet moment.
struct BenchStore {
    // `boundary`: handed to the file-operation engine (a benchmark that
    // holds an operation at one step).
    BenchStore(const std::shared_ptr<ProjectRepository>& repository,
               std::chrono::milliseconds settling,
               FileOperationCoordinator::BoundaryHook boundary = {})
        : services{runtime, SystemClock::shared(), preferences, noFaces, noScore, noCaches,
                   settling} {
        const Project definition = syncWait(repository->project());
        const SourceStatus status = SourceLocator::check(definition.source);
        std::shared_ptr<BoundedTaskScheduler> shared(std::shared_ptr<void>(), &scheduler);
        store = app::ProjectStore::make(services, repository, shared, definition,
                                        syncWait(repository->rules()), status, std::move(boundary));
    }
    BenchStore(const BenchStore&) = delete;
    BenchStore& operator=(const BenchStore&) = delete;
    ~BenchStore() {
        SharedTask<void> closing = spawn(main, store->close());
        settle([&] { return closing.isDone(); });
        store.reset();
        main.runUntil(SteadyClock::now() + std::chrono::seconds(1), [this] { return main.idle(); });
    }

    // Runs the main thread until `done` holds and nothing is queued on it.
    void settle(const std::function<bool()>& done) {
        main.runUntil(SteadyClock::now() + std::chrono::minutes(10),
                      [&] { return done() && main.idle(); });
        if (!done()) {
            throw std::runtime_error("the store did not settle");
        }
    }
    // Runs `task` to its end on the main thread.
    void run(Task<void> task) {
        SharedTask<void> running = spawn(main, std::move(task));
        settle([&] { return running.isDone(); });
        running.get();
    }
    // The groups the store lists, which must be `expected` many.
    std::vector<GroupID> groups(std::int64_t expected) const {
        std::vector<GroupID> listed;
        for (const PhotoAssetGroup& group : store->groups.value()) {
            listed.push_back(group.id);
        }
        if (listed.size() != static_cast<std::size_t>(expected)) {
            throw std::runtime_error("the project lost photos");
        }
        return listed;
    }

    // In the order they are made, and destroyed the other way round.
    ThreadPool tasks{2, "bench-tasks"};
    ThreadPool blocking{4, "bench-files"};
    PacedMainThread main;
    app::EngineRuntime runtime{tasks, blocking, main, {}};
    BoundedTaskScheduler scheduler{tasks.lane(Lane::userInitiated), 4, 64};
    app::InMemoryUserPreferences preferences;
    app::ProjectStoreServices services;
    std::shared_ptr<app::ProjectStore> store;
};

// The name of shoot photo `index`: "IMG_00000.JPG" onward.
inline std::string shootPhotoName(std::int64_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%05lld.JPG", static_cast<long long>(index));
    return name;
}

// Fills `source` with `photos` copies of one small real JPEG, each file with
// bytes of its own after the picture.
inline void writeSmallShoot(const std::filesystem::path& source, std::int64_t photos) {
    const std::vector<std::uint8_t> jpeg = test::makeJpeg(test::JpegOptions{});
    std::string bytes(jpeg.begin(), jpeg.end());
    bytes.resize(bytes.size() + 4'096, '\0');
    for (std::int64_t i = 0; i < photos; ++i) {
        std::memcpy(bytes.data() + bytes.size() - sizeof i, &i, sizeof i);
        std::ofstream(source / shootPhotoName(i), std::ios::binary) << bytes;
    }
}

} // namespace zorvik::bench
