/*
 * Reads size, capture facts and orientation from the markers and EXIF block of a JPEG without
 * decoding pixels. The structure scan must succeed first, since it supplies the frame and the EXIF
 * view. Its failures end the call, while an EXIF block that cannot be read leaves the defaults in
 * place.
 */
#include "native/core/jpeg/jpeg_metadata.h"

#include "native/core/jpeg/exif_reader.h"

#include <limits>

namespace zorvik {
namespace {

constexpr std::string_view kPrefix = "JPEG metadata: ";
constexpr std::uint64_t kMaxPixels = 100'000'000;

Failure fail(std::string_view message) {
    return Failure{std::string(kPrefix) + std::string(message)};
}

} // namespace

Result<JpegMetadata> inspectJpegMetadata(ByteSpan bytes) {
    if (bytes.size() <= 3 || bytes[0] != 0xff || bytes[1] != 0xd8) {
        return fail("missing JPEG start marker");
    }
    if (static_cast<std::uint64_t>(bytes.size()) >> 63 != 0) {
        return fail("input exceeds ImageIO length limit");
    }
    auto structure = scanJpegStructure(bytes);
    // There is no fallback to findJpegFrame as in decodeJpeg, so a malformed structure is refused
    // even when its frame could be read.
    if (!structure) {
        return fail(structure.error());
    }
    JpegMetadata metadata;
    metadata.hasIccProfile = structure->hasIccProfile;
    const auto& frame = structure->frame;
    if (!frame || frame->width == 0 || frame->height == 0 ||
        std::uint64_t{frame->width} * frame->height > kMaxPixels) {
        return fail("missing or unsafe pixel dimensions");
    }
    metadata.width = frame->width;
    metadata.height = frame->height;
    if (structure->exif.empty()) {
        return metadata;
    }
    auto exif = readExif(FileView{structure->exif.data(), structure->exif.size()});
    if (!exif) {
        return metadata;
    }
    // An orientation of 0 keeps the default of 1. Above 8 the call fails, where decodeJpeg would
    // go on with 1.
    if (exif->orientation && *exif->orientation != 0) {
        if (*exif->orientation > 8) {
            return fail("invalid EXIF orientation");
        }
        metadata.orientation = static_cast<std::uint16_t>(*exif->orientation);
    }
    metadata.model = exif->model;
    metadata.captureTime = exif->dateTimeOriginal.empty() ? exif->dateTime : exif->dateTimeOriginal;
    metadata.iso = exif->isoSpeedRatings.value_or(exif->isoSpeed.value_or(0));
    return metadata;
}

} // namespace zorvik
