// Fuzz target of the JPEG marker walks: the structure check with its EXIF
// block, the frame header search and the ICC profile assembly.
#include "fuzz/FuzzSink.h"
#include "native/core/jpeg/jpeg_markers.h"
#include "native/core/jpeg/jpeg_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zorvik::ByteSpan bytes(data, size);
    if (const auto frame = zorvik::findJpegFrame(bytes)) {
        zorvik::fuzz::consumeValue(frame->width + frame->height + frame->precision);
    }
    const auto metadata = zorvik::inspectJpegMetadata(bytes);
    if (metadata) {
        zorvik::fuzz::consume(metadata->model);
        zorvik::fuzz::consume(metadata->captureTime);
        zorvik::fuzz::consumeValue(metadata->width + metadata->height + metadata->iso +
                                   metadata->orientation);
    } else {
        zorvik::fuzz::consume(metadata.error());
    }
    // The ICC walk runs only after the start-of-image marker was verified.
    if (size >= 2 && data[0] == 0xff && data[1] == 0xd8) {
        if (const auto structure = zorvik::scanJpegStructure(bytes); structure) {
            zorvik::fuzz::consume(structure->exif.data(), structure->exif.size());
        }
        const auto profile = zorvik::assembleIccProfile(bytes);
        if (profile) {
            zorvik::fuzz::consume(profile->data(), profile->size());
        } else {
            zorvik::fuzz::consume(profile.error());
        }
    }
    return 0;
}
