#pragma once

// Shared by the browser tests: an analysis source that records what it is
// asked and answers as the test says, and the end of a thumbnail test.

#include "ZorvikApp/Engine/FocusAnalysis.h"
#include "ZorvikApp/Engine/ThumbnailBitmap.h"
#include "ZorvikApp/Images/ThumbnailService.h"
#include "tests/ZorvikApp/PhotoCanvas/ViewTestLoop.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <QImage>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvik::test {

using app::FocusAnalysis;
using app::FocusAnalysisResult;

inline std::shared_ptr<const FocusAnalysis> someAnalysis() {
    auto value = std::make_shared<FocusAnalysis>();
    value->bitmap =
        app::ThumbnailBitmap::make(QImage(64, 48, QImage::Format_RGBA8888_Premultiplied));
    value->faceBitmap =
        app::ThumbnailBitmap::make(QImage(32, 24, QImage::Format_RGBA8888_Premultiplied));
    value->metadata.imageWidth = 640;
    value->metadata.imageHeight = 480;
    return value;
}

// Every analysis asked for, by file name and lane; the current photo's
// answer is immediate (an error when `failing`), warming waits for `warm`.
struct AnalysisSource {
    std::vector<std::string> asked;
    OneShot<> warm;
    bool failing = false;

    static Task<FocusAnalysisResult> analyze(AnalysisSource* source, AssetReadRequest request,
                                             Lane lane) {
        const std::string name = std::filesystem::path(request.path).filename().string();
        source->asked.push_back(name + (lane == Lane::utility ? " ahead" : ""));
        if (lane == Lane::utility) {
            co_await source->warm;
            co_return FocusAnalysisResult::available(someAnalysis());
        }
        if (source->failing) {
            co_return FocusAnalysisResult::unavailable("The photo could not be read");
        }
        co_return FocusAnalysisResult::available(someAnalysis());
    }
};

// Whether every job `pool` (of `threads` workers) had queued before this
// call has finished: one job per worker on the least urgent lane, all
// holding their worker until every one has started, so no other job can
// still be running or waiting ahead of them.
inline void awaitIdle(ThreadPool& pool, std::size_t threads) {
    // Shared with the jobs: they may still be leaving the wait after the
    // caller has gone on.
    struct Barrier {
        std::mutex mutex;
        std::condition_variable all;
        std::size_t arrived = 0;
    };
    const auto barrier = std::make_shared<Barrier>();
    for (std::size_t i = 0; i < threads; ++i) {
        pool.lane(Lane::background).post([barrier, threads] {
            std::unique_lock lock(barrier->mutex);
            ++barrier->arrived;
            barrier->all.notify_all();
            barrier->all.wait(lock, [&] { return barrier->arrived >= threads; });
        });
    }
    std::unique_lock lock(barrier->mutex);
    barrier->all.wait(lock, [&] { return barrier->arrived >= threads; });
}

// Steps `main` and Qt until the thumbnail service and its blocking pool have
// nothing left on the way back, so a test's service and executor can go.
inline void drainThumbnails(ManualExecutor& main, app::ThumbnailService& service,
                            ThreadPool& blocking, std::size_t threads) {
    for (int round = 0; round < 100; ++round) {
        settle(main);
        awaitIdle(blocking, threads);
        SharedTask<std::size_t> running = spawn(main, service.runningWork());
        if (!stepUntil(main, [&running] { return running.isDone(); })) {
            return;
        }
        settle(main);
        if (running.get() == 0 && main.queuedCount() == 0) {
            return;
        }
    }
}

} // namespace zorvik::test
