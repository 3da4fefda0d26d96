// Fuzz target of the embedded-preview path of a RAW file in memory, the one
// thumbnails take (zorvik_preview and its descriptor and snapshot forms):
// LibRaw opens the bytes through the budgeted memory stream, unpacks the
// preview, and reads the file's facts. LibRaw runs uninstrumented, under the
// address sanitizer's allocator.
#include "fuzz/FuzzSink.h"
#include "native/core/arw/libraw_in_process.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zorvik::FileView view{data, size};
    const auto container = zorvik::in_process::inspectAndExtractPreviewWithLibRaw(view);
    if (container) {
        zorvik::fuzz::consume(container->preview.data(), container->preview.size());
        zorvik::fuzz::consume(container->info.model);
        zorvik::fuzz::consume(container->info.captureTime);
        zorvik::fuzz::consumeValue(container->info.width + container->info.height +
                                   container->info.orientation);
    } else {
        zorvik::fuzz::consume(container.error());
    }
    return 0;
}
