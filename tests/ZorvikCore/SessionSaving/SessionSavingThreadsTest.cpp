#include "ZorvikCore/ProjectModel/SessionSaveCoordinator.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvik {
namespace {

constexpr int kThreads = 4;
constexpr int kPerThread = 200;

const ProjectID kProject = ProjectID::random();
const WindowID kWindow = WindowID::random();

// Submission i of thread t carries the left sidebar width 120 + 150 t + i / 2,
// so every saved snapshot tells who submitted it and when.
double marker(int thread, int i) {
    return 120 + 150 * thread + 0.5 * i;
}
int threadOf(double width) {
    return static_cast<int>((width - 120) / 150);
}
int indexOf(double width) {
    return static_cast<int>((width - 120 - 150 * threadOf(width)) * 2);
}

// Saves on a blocking lane, as the project database does, and notes any
// overlap between two saves.
class ThreadedStore {
public:
    explicit ThreadedStore(ThreadPool& io) : io_(io) {}

    Task<std::int64_t> save(WindowSessionSnapshot snapshot) {
        co_return co_await io_.runBlocking(
            Lane::utility, [this, width = snapshot.leftSidebar.width] {
                if (running_.fetch_add(1) != 0) {
                    overlapped_ = true;
                }
                std::lock_guard lock(mutex_);
                saved_.push_back(width);
                const auto revision = static_cast<std::int64_t>(saved_.size());
                running_.fetch_sub(1);
                return revision;
            });
    }

    std::vector<double> saved() const {
        std::lock_guard lock(mutex_);
        return saved_;
    }
    bool overlapped() const { return overlapped_; }

private:
    ThreadPool& io_;
    mutable std::mutex mutex_;
    std::vector<double> saved_;
    std::atomic<int> running_{0};
    std::atomic<bool> overlapped_{false};
};

// Windows of several threads submit and flush at once while saves and
// debounce waits run on pool threads: saves never overlap, they follow the
// order of the submissions, and the final flush leaves the newest state saved.
TEST(SessionSavingThreads, ConcurrentSubmissionsAndFlushes) {
    // Declared so that the blocking pool goes first: its last jobs post back
    // to strands on the actor pool.
    ThreadPool actors(3, "test-actors");
    ThreadPool io(2, "test-io");
    ThreadedStore store(io);
    std::mutex reportedMutex;
    std::vector<std::string> reported;

    auto coordinator = SessionSaveCoordinator::create(
        actors.lane(Lane::userInitiated), kProject,
        [&store](WindowSessionSnapshot snapshot) { return store.save(std::move(snapshot)); },
        // A debounce that passes through another thread and back.
        [&io]() -> Task<void> { co_await io.runBlocking(Lane::background, [] {}); },
        [&reportedMutex, &reported](std::string text) -> Task<void> {
            std::lock_guard lock(reportedMutex);
            reported.push_back(std::move(text));
            co_return;
        });

    std::vector<std::thread> windows;
    for (int t = 0; t < kThreads; ++t) {
        windows.emplace_back([&coordinator, t] {
            for (int i = 0; i < kPerThread; ++i) {
                WindowSessionSnapshot snapshot(kProject, kWindow, std::nullopt);
                snapshot.leftSidebar.width = marker(t, i);
                syncWait(coordinator->submit(std::move(snapshot)));
                if (i % 50 == 49) {
                    syncWait(coordinator->flush());
                }
            }
        });
    }
    for (auto& window : windows) {
        window.join();
    }
    syncWait(coordinator->flush());

    const std::vector<double> saved = store.saved();
    ASSERT_FALSE(saved.empty());
    EXPECT_FALSE(store.overlapped());
    // Saves follow generation order, so each thread's snapshots appear in the
    // order it submitted them.
    std::vector<int> lastIndex(kThreads, -1);
    for (const double width : saved) {
        const int t = threadOf(width);
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_GT(indexOf(width), lastIndex[static_cast<std::size_t>(t)]) << "thread " << t;
        lastIndex[static_cast<std::size_t>(t)] = indexOf(width);
    }
    EXPECT_EQ(indexOf(saved.back()), kPerThread - 1) << "the newest state was saved last";
    const SessionSaveStatus status = syncWait(coordinator->status());
    EXPECT_EQ(status, (SessionSaveStatus{false, false, static_cast<std::int64_t>(saved.size()),
                                         std::nullopt}));
    std::lock_guard lock(reportedMutex);
    EXPECT_TRUE(reported.empty());
}

} // namespace
} // namespace zorvik
