#pragma once

#include "ZorvikApp/Engine/ThumbnailBitmap.h"
#include "ZorvikApp/Images/BoundedDiskWriter.h"
#include "ZorvikApp/Images/EncodedImageCache.h"

#include <cstdint>
#include <memory>

namespace zorvik::app {

// The thumbnail service's writer of freshly decoded previews into the
// encoded image cache: at most 8 values and 8 MiB of bitmaps (bytes per row
// x height) held, counting the one being written. It has no pressure mode of
// its own: the service discards its queue when it enters memory pressure or
// clears its cache, and goes on submitting previews of demand requests while
// pressured.
class PreviewDiskWriter final : public BoundedDiskWriter<std::shared_ptr<const ThumbnailBitmap>> {
public:
    static constexpr std::int64_t defaultByteLimit = 8 << 20;
    static constexpr std::int64_t defaultEntryLimit = 8;

    // Writes through `disk`'s storePreview, ignoring its answer. REQUIRES:
    // `disk` not null.
    PreviewDiskWriter(Executor& base, std::shared_ptr<EncodedImageCache> disk,
                      std::int64_t byteLimit = defaultByteLimit,
                      std::int64_t entryLimit = defaultEntryLimit);
    PreviewDiskWriter(Executor& base, std::int64_t byteLimit, std::int64_t entryLimit, Store store);

    // Bytes per row x height, saturating.
    static std::int64_t cost(const std::shared_ptr<const ThumbnailBitmap>& bitmap);
};

} // namespace zorvik::app
