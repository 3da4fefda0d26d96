/*
 * Fits the bounded disk writer to previews by giving it a store function and a cost function. One
 * constructor wraps an encoded image cache as the store, and the other takes any store.
 */
#include "ZorvikApp/Images/PreviewDiskWriter.h"

#include <stdexcept>
#include <utility>

namespace zorvik::app {

namespace {

// The returned function shares ownership of the cache, so the cache lives as long as the writer
// holds the function. A null cache throws here, before the base class is built.
PreviewDiskWriter::Store storeInto(std::shared_ptr<EncodedImageCache> disk) {
    if (!disk) {
        throw std::invalid_argument("PreviewDiskWriter needs an encoded image cache");
    }
    return [disk = std::move(disk)](std::shared_ptr<const ThumbnailBitmap> bitmap, std::string key,
                                    std::uint64_t token) -> Task<void> {
        (void)co_await disk->storePreview(std::move(bitmap), std::move(key), token);
    };
}

} // namespace

PreviewDiskWriter::PreviewDiskWriter(Executor& base, std::shared_ptr<EncodedImageCache> disk,
                                     std::int64_t byteLimit, std::int64_t entryLimit)
    : PreviewDiskWriter(base, byteLimit, entryLimit, storeInto(std::move(disk))) {}

PreviewDiskWriter::PreviewDiskWriter(Executor& base, std::int64_t byteLimit,
                                     std::int64_t entryLimit, Store store)
    : BoundedDiskWriter(base, byteLimit, entryLimit, &PreviewDiskWriter::cost, std::move(store)) {}

std::int64_t PreviewDiskWriter::cost(const std::shared_ptr<const ThumbnailBitmap>& bitmap) {
    // A null bitmap holds no pixels and counts nothing towards the byte limit.
    if (!bitmap) {
        return 0;
    }
    return imageCost(bitmap->image().bytesPerLine(), bitmap->image().height());
}

} // namespace zorvik::app
