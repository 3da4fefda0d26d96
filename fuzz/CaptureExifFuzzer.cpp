// Fuzz target of the program's capture EXIF reader (JPEG APP1, TIFF-based
// RAW, CR3 boxes).
#include "ZorvikApp/Engine/CaptureExif.h"
#include "fuzz/FuzzSink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto exif = zorvik::app::captureExif::read(std::span(data, size));
    if (exif) {
        zorvik::fuzz::consume(exif->lensModel.value_or(""));
        zorvik::fuzz::consumeValue(exif->focalLength.value_or(0) + exif->fNumber.value_or(0) +
                                   exif->exposureTime.value_or(0));
        zorvik::fuzz::consumeValue(exif->orientation.value_or(0));
    }
    return 0;
}
