// Fuzz target of the program's capture EXIF reader (JPEG APP1, TIFF-based
// RAW, CR3 boxes) and of its search for the JPEG picture a file names.
#include "ZorvikApp/Engine/CaptureExif.h"
#include "fuzz/FuzzSink.h"

#include <algorithm>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto exif = zorvik::app::captureExif::read(std::span(data, size));
    if (exif) {
        zorvik::fuzz::consume(exif->lensModel.value_or(""));
        zorvik::fuzz::consumeValue(exif->focalLength.value_or(0) + exif->fNumber.value_or(0) +
                                   exif->exposureTime.value_or(0));
        zorvik::fuzz::consumeValue(exif->orientation.value_or(0));
    }
    const zorvik::app::ByteSource source =
        [data, size](std::int64_t offset, std::span<std::uint8_t> out) -> std::size_t {
        if (offset < 0 || static_cast<std::size_t>(offset) >= size) {
            return 0;
        }
        const std::size_t count = std::min(out.size(), size - static_cast<std::size_t>(offset));
        std::memcpy(out.data(), data + offset, count);
        return count;
    };
    if (const auto thumbnail =
            zorvik::app::captureExif::jpegThumbnail(source, static_cast<std::int64_t>(size))) {
        zorvik::fuzz::consumeValue(thumbnail->offset + thumbnail->length + thumbnail->orientation);
    }
    return 0;
}
