/*
 * Fits the bounded writer to focus analyses by supplying a cost function and a store function;
 * queueing, budgets and draining stay in the base class.
 */
#include "ZorvikApp/Images/AnalysisDiskWriter.h"

#include <stdexcept>
#include <utility>

namespace zorvik::app {

namespace {

AnalysisDiskWriter::Store storeInto(std::shared_ptr<EncodedImageCache> disk) {
    if (!disk) {
        throw std::invalid_argument("AnalysisDiskWriter needs an encoded image cache");
    }
    // The coroutine reads `disk` through this lambda object, which must therefore outlive each
    // task it returns; the queue holds it for the drain's whole run.
    return [disk = std::move(disk)](std::shared_ptr<const FocusAnalysis> analysis, std::string key,
                                    std::uint64_t token) -> Task<void> {
        (void)co_await disk->storeAnalysis(std::move(analysis), std::move(key), token);
    };
}

} // namespace

AnalysisDiskWriter::AnalysisDiskWriter(Executor& base, std::shared_ptr<EncodedImageCache> disk,
                                       std::int64_t byteLimit, std::int64_t entryLimit)
    : AnalysisDiskWriter(base, byteLimit, entryLimit, storeInto(std::move(disk))) {}

AnalysisDiskWriter::AnalysisDiskWriter(Executor& base, std::int64_t byteLimit,
                                       std::int64_t entryLimit, Store store)
    : BoundedDiskWriter(base, byteLimit, entryLimit, &AnalysisDiskWriter::cost, std::move(store)) {}

std::int64_t AnalysisDiskWriter::cost(const std::shared_ptr<const FocusAnalysis>& analysis) {
    // A null analysis costs no bytes but still takes an entry.
    return analysis ? analysis->cacheCost() : 0;
}

} // namespace zorvik::app
