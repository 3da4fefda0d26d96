#pragma once

#include "ZorvikApp/Engine/FocusAnalysis.h"
#include "ZorvikApp/Images/BoundedDiskWriter.h"
#include "ZorvikApp/Images/EncodedImageCache.h"

#include <cstdint>
#include <memory>

namespace zorvik::app {

// The focus overlay service's writer of freshly computed analyses into the
// encoded image cache: at most 2 values and 48 MiB (FocusAnalysis::cacheCost)
// held, counting the one being written. Under memory pressure it drops its
// queue and refuses every submission until pressure ends.
class AnalysisDiskWriter final : public BoundedDiskWriter<std::shared_ptr<const FocusAnalysis>> {
public:
    static constexpr std::int64_t defaultByteLimit = 48 << 20;
    static constexpr std::int64_t defaultEntryLimit = 2;

    // Writes through `disk`'s storeAnalysis, ignoring its answer. REQUIRES:
    // `disk` not null.
    AnalysisDiskWriter(Executor& base, std::shared_ptr<EncodedImageCache> disk,
                       std::int64_t byteLimit = defaultByteLimit,
                       std::int64_t entryLimit = defaultEntryLimit);
    AnalysisDiskWriter(Executor& base, std::int64_t byteLimit, std::int64_t entryLimit,
                       Store store);

    // Entering pressure also discards the queued analyses.
    Task<void> setMemoryPressure(bool pressured) { return setPressure(pressured); }

    static std::int64_t cost(const std::shared_ptr<const FocusAnalysis>& analysis);
};

} // namespace zorvik::app
