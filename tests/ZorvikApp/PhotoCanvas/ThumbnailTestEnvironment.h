#pragma once

// The real thumbnail service as the views use it, for view tests: the real
// decoder (counting its calls) behind a disk cache in a temporary folder,
// its light steps on the test's main executor, its blocking steps on a small
// pool, and a ledger of the test's own.

#include "ZorvikApp/Engine/SourceProofCache.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"
#include "ZorvikApp/Images/EncodedImageCache.h"
#include "ZorvikApp/Images/ThumbnailDecoder.h"
#include "ZorvikApp/Images/ThumbnailService.h"
#include "ZorvikApp/Images/ThumbnailSlots.h"

#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/ThreadPool.h"
#include "tests/ZorvikApp/Engine/SourceTestSupport.h"
#include "tests/ZorvikApp/Images/DecodeGate.h"
#include "tests/support/TempDirectory.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace zorvik::test {

class ThumbnailEnvironment {
public:
    explicit ThumbnailEnvironment(ManualExecutor& main)
        : main_(main), proofs(main), gate(main, 3, true),
          disk(app::EncodedImageCache::make(blocking.lane(Lane::utility),
                                            cacheFolder.path().string(), 1 << 28)),
          service(
              {main, blocking.lane(Lane::utility), proofs, gate},
              app::ThumbnailService::defaultByteLimit, disk, true,
              [this](const app::SourceInput& input, int maximum, const app::NativeFocusRequest&) {
                  ++decodes;
                  const DecodeGate::Passage passage(decodeGate);
                  return app::ThumbnailDecoder::decode(input, maximum);
              }) {}

    // The service's strands post to the test's main executor: what they
    // left there runs now, while the service still exists, and the pool
    // is joined while everything its jobs touch still exists.
    ~ThumbnailEnvironment() {
        decodeGate.open();
        drain(main_);
        pool_.reset();
        main_.runUntilIdle();
    }

    // Runs `main` until the service has no work left, so nothing on the pool
    // outlives the service; call before the environment goes.
    void drain(ManualExecutor& main) {
        for (int round = 0; round < 20000; ++round) {
            main.runUntilIdle();
            const std::size_t running = finish(main, spawn(main, service.runningWork()));
            if (running == 0 && main.queuedCount() == 0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ManualExecutor& main_;
    const TempDirectory cacheFolder;
    // Joined first when the environment goes, while everything its jobs
    // touch still exists.
    std::unique_ptr<ThreadPool> pool_ = std::make_unique<ThreadPool>(2, "view-test-io");
    ThreadPool& blocking = *pool_;
    app::SourceProofCache proofs;
    app::ThumbnailSlots gate;
    std::shared_ptr<app::EncodedImageCache> disk;
    std::atomic<int> decodes{0};
    // Open unless a test holds decodes inside.
    DecodeGate decodeGate;
    app::ThumbnailService service;
    std::shared_ptr<app::DisplayResourceLedger> ledger = app::DisplayResourceLedger::make(4096);
};

} // namespace zorvik::test
