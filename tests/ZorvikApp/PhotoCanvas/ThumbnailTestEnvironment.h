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
#include "tests/support/TempDirectory.h"

#include <atomic>
#include <memory>

namespace zorvik::test {

class ThumbnailEnvironment {
public:
    explicit ThumbnailEnvironment(Executor& main)
        : proofs(main), gate(main, 3, true),
          disk(app::EncodedImageCache::make(blocking.lane(Lane::utility),
                                            cacheFolder.path().string(), 1 << 28)),
          service(
              {main, blocking.lane(Lane::utility), proofs, gate},
              app::ThumbnailService::defaultByteLimit, disk, true,
              [this](const app::SourceInput& input, int maximum, const app::NativeFocusRequest&) {
                  ++decodes;
                  return app::ThumbnailDecoder::decode(input, maximum);
              }) {}

    const TempDirectory cacheFolder;
    ThreadPool blocking{2, "view-test-io"};
    app::SourceProofCache proofs;
    app::ThumbnailSlots gate;
    std::shared_ptr<app::EncodedImageCache> disk;
    std::atomic<int> decodes{0};
    app::ThumbnailService service;
    std::shared_ptr<app::DisplayResourceLedger> ledger = app::DisplayResourceLedger::make(4096);
};

} // namespace zorvik::test
