#pragma once

// Shared by the project-store tests: the program's executors with the main
// thread as a manual executor the test steps, and a registered project over a
// real source folder of small JPEG photos whose selected photos are copied
// into a real output folder.

#include "tests/ZorvikCore/Deciding/DecidingTestSupport.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDirectory.h"

#include "ZorvikApp/Engine/EngineRuntime.h"
#include "ZorvikCore/FileOperationEngine/FileOperationBoundary.h"
#include "ZorvikCore/Persistence/ProjectRegistryRepository.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/ThreadPool.h"
#include "ZorvikCore/Scheduling/BoundedTaskScheduler.h"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorvik::test {

// The main thread is `main`, stepped by the test; strands run on a small
// actor pool, blocking work on the tests' blocking pool. Work coming back
// from the pools is posted to `main`, so the test decides when it runs.
struct StoreRuntime {
    // The scheduler's limits.
    struct Limits {
        int concurrent = 4;
        int waiting = 64;
    };
    StoreRuntime(int concurrent = 4, int waiting = 64)
        : scheduler(tasks.lane(Lane::userInitiated), concurrent, waiting) {}

    ManualExecutor main;
    ThreadPool tasks{2, "store-test"};
    app::EngineRuntime runtime{tasks, blockingPool(), main, {}};
    BoundedTaskScheduler scheduler;

    // Runs main-thread jobs until `done` holds, waiting (without a clock)
    // while none is queued.
    void runUntil(const std::function<bool()>& done);
    // Spawns `task` on the main thread and steps it to its end.
    template <class T>
    T run(Task<T> task) {
        SharedTask<T> running = spawn(main, std::move(task));
        runUntil([&running] { return running.isDone(); });
        return running.get();
    }
};

// Holds one file operation at a boundary until the test opens the gate, or
// until the operation's task is cancelled (then it throws the cancellation,
// as a long copy interrupted there would). Only the first arrival waits; it
// posts an empty job to `main` so a test stepping `main` notices.
class BoundaryGate {
public:
    BoundaryGate(Executor& main, FileOperationBoundary at) : main_(main), at_(at) {}
    // The hook to hand to the engine; the gate must outlive it.
    std::function<Task<void>(FileOperationBoundary)> hook();
    bool reached() const { return reached_.load(); }
    void open() { open_.resume(); }

private:
    static Task<void> pass(BoundaryGate* gate, FileOperationBoundary point);
    Executor& main_;
    FileOperationBoundary at_;
    std::atomic<bool> reached_{false};
    std::atomic<bool> used_{false};
    OneShot<> open_;
};

// A real JPEG (TurboJPEG, 64x48) with an EXIF capture time, followed by
// `padding` bytes after its end so large files stay quick to make.
std::string capturedJpeg(std::uint32_t seed, const std::string& captureTime,
                         std::size_t padding = 0);

// A project registered through the registry under a private home: source
// "<disk>/Shoot" with `photos` JPEGs "IMG_0001.JPG", ... (the first one padded
// to `firstPhotoBytes` when given), selected photos copied (or moved) to
// "<disk>/Out/Selected", rejected ones only marked (or put in the Trash);
// discovered and reconciled.
struct ShootProject {
    explicit ShootProject(int photos, std::size_t firstPhotoBytes = 0,
                          SelectedAction action = SelectedAction::copy,
                          RejectedAction rejected = RejectedAction::markOnly);

    TemporaryHome home;
    TempDirectory disk;
    std::filesystem::path source;
    std::filesystem::path output;
    Project project;
    ProjectRules rules;
    std::shared_ptr<ProjectRegistryRepository> registry;
    std::shared_ptr<ProjectRepository> repository;

    // "IMG_0001" for 1.
    static std::string key(int photo);
    GroupID group(int photo) const;
    // The group's current decision as stored, "undecided" when none.
    std::string decision(int photo) const;
    // The journal's records, in journal order.
    std::vector<FileOperationRecord> journal() const;
    // No record of the journal is queued or running: the file queue has run
    // what was decided.
    bool journalHasNothingToRun() const;
    FileOperationRecord record(const OperationID& id) const;
};

} // namespace zorvik::test
