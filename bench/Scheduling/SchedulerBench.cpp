#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Scheduling/BoundedTaskScheduler.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <string>
#include <vector>

namespace zorvik {
namespace {

// Requests whose operations wait until the bench finishes them, oldest first.
struct Workload {
    ManualExecutor executor;
    BoundedTaskScheduler scheduler{executor, 64, 10000};
    std::deque<OneShot<>> running;
    std::vector<SharedTask<void>> tasks;
    long submitted = 0;
    long identities = 0;

    static Task<void> request(Workload& workload, std::set<std::string> keys,
                              std::vector<FileTreeAccess> trees) {
        // Identifiers from a counter: random UUIDs would cost more than the
        // admission itself.
        UUID id;
        const auto n = static_cast<std::uint64_t>(++workload.identities);
        for (std::size_t i = 0; i < 8; ++i) {
            id.bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
        }
        RequestContext context{ProjectID(id), std::nullopt, TaskID(id), RequestID(id), 0,
                               std::nullopt};
        auto operation = [&workload]() -> Task<void> {
            OneShot<> gate;
            workload.running.push_back(gate);
            co_await gate;
        };
        co_await workload.scheduler.run(std::move(context), std::move(keys), std::move(trees),
                                        WorkPriority::background, std::move(operation));
    }

    void submit(std::set<std::string> keys, std::vector<FileTreeAccess> trees = {}) {
        tasks.push_back(spawn(executor, request(*this, std::move(keys), std::move(trees))));
        ++submitted;
    }
};

FileTreeScope folder(int number) {
    return FileTreeScope({{"volume:" + std::to_string(number) + ":1", {}}, {"volume:2:1", {"f"}}});
}

// One admission with 64 running and 10,000 waiting: the oldest running
// operation ends, the scheduler releases it and drains the queue (starting
// the next eligible request), and a new request joins the back of the queue.
// With blocked > 0, that share of the first 10,000 waiting requests (per ten)
// shares the key "file-operation-mutation" with an operation that never ends:
// they stay queued, and every drain walks past them. Every request also reads
// a folder tree.
void BM_AdmissionWith64RunningAnd10000Waiting(benchmark::State& state) {
    const int blockedPerTen = static_cast<int>(state.range(0));
    Workload workload;
    workload.submit({"file-operation-mutation"});
    workload.executor.runUntilIdle();
    const OneShot<> holder = workload.running.front();
    workload.running.pop_front();
    const auto next = [&workload](bool blocked) {
        const long n = workload.submitted;
        std::set<std::string> keys{"request-" + std::to_string(n)};
        if (blocked) {
            keys.insert("file-operation-mutation");
        }
        std::vector<FileTreeAccess> trees{
            FileTreeAccess(folder(static_cast<int>(n % 97)), FileTreeAccessMode::read)};
        workload.submit(std::move(keys), std::move(trees));
    };
    while (workload.submitted < 64) {
        next(false);
    }
    while (workload.submitted < 64 + 10000) {
        next(workload.submitted % 10 < blockedPerTen);
    }
    workload.executor.runUntilIdle();
    for (auto _ : state) {
        if (workload.running.size() != 63) {
            state.SkipWithError("the workload lost its running requests");
            break;
        }
        workload.running.front().resume();
        workload.running.pop_front();
        next(false);
        workload.executor.runUntilIdle();
    }
    state.SetItemsProcessed(state.iterations());
    const SharedTask<SchedulerSnapshot> snapshot =
        spawn(workload.executor, workload.scheduler.snapshot());
    workload.executor.runUntilIdle();
    state.counters["running"] = static_cast<double>(snapshot.get().active.size());
    state.counters["waiting"] = static_cast<double>(snapshot.get().waiting.size());
    holder.resume();
    while (!workload.running.empty()) {
        workload.running.front().resume();
        workload.running.pop_front();
        workload.executor.runUntilIdle();
    }
}
BENCHMARK(BM_AdmissionWith64RunningAnd10000Waiting)->Arg(0)->Arg(5)->Arg(9);

} // namespace
} // namespace zorvik
