/*
 * Turns JPEG bytes into an upright RGB8 image by checking the markers, then running
 * decodeJpegTurbo, the ICC conversion and the EXIF rotation in turn. The marker scan supplies the
 * frame size and the EXIF view, while the ICC chunks are collected by a second walk over the same
 * bytes. Only the decode step is given the stop; once it returns, the remaining steps run to their
 * end. Size limits are checked on the source before decoding and again on the final image.
 */
#include "native/core/jpeg/jpeg_decoder.h"

#include "native/core/image/orient_rgb.h"
#include "native/core/io/file_view.h"
#include "native/core/jpeg/exif_reader.h"
#include "native/core/jpeg/icc_transform.h"
#include "native/core/jpeg/turbo_decoder.h"

#include <algorithm>
#include <new>

namespace zorvik {
namespace {

constexpr std::string_view kPrefix = "JPEG decode: ";
constexpr std::uint64_t kMaxPixels = 100'000'000;

Failure fail(std::string_view message) {
    return Failure{std::string(kPrefix) + std::string(message)};
}

// The EXIF orientation to apply: 1 when absent, unreadable or out of range.
std::uint16_t exifOrientation(const JpegStructure& structure) {
    if (structure.exif.empty()) {
        return 1;
    }
    auto exif = readExif(FileView{structure.exif.data(), structure.exif.size()});
    if (!exif || !exif->orientation || *exif->orientation < 1 || *exif->orientation > 8) {
        return 1;
    }
    return static_cast<std::uint16_t>(*exif->orientation);
}

// Works on the image in place and reports nothing: on each early return the pixels stay as they
// were. The pixel count is width times height, so the rows must lie together without padding.
void convertToSrgb(ByteSpan bytes, OwnedImage& image) {
    auto profile = assembleIccProfile(bytes);
    if (!profile || profile->empty()) {
        return;
    }
    auto transform = IccTransform::toSrgb(*profile);
    if (!transform) {
        return;
    }
    transform->apply(image.pixels.data(), std::uint64_t{image.width} * image.height);
}

Result<OwnedImage> decode(ByteSpan bytes, std::uint32_t maxDimension, FileReadCancellation stop) {
    if (bytes.size() <= 3 || bytes[0] != 0xff || bytes[1] != 0xd8) {
        return fail("missing JPEG start marker");
    }
    if (static_cast<std::uint64_t>(bytes.size()) >> 63 != 0) {
        return fail("input exceeds ImageIO length limit");
    }
    auto structure = scanJpegStructure(bytes);
    // A failed strict scan does not end the decode: findJpegFrame may still find a frame that
    // comes before the fault. The EXIF view is lost in that case, so the orientation below is
    // taken as 1.
    const std::optional<JpegFrame> frame = structure ? structure->frame : findJpegFrame(bytes);
    if (!frame || frame->width == 0 || frame->height == 0) {
        return fail("missing or invalid pixel dimensions");
    }
    // Dividing gives the same answer as comparing the product, with no overflow to think about. A
    // 10000 x 10000 source gives 10000 > 10000, which is false, so exactly 100 megapixels pass.
    if (frame->width > kMaxPixels / frame->height) {
        return fail("source dimensions exceed 100 megapixel safety limit");
    }
    const std::uint64_t target =
        maxDimension == 0 ? std::max(frame->width, frame->height) : maxDimension;
    if (target >= (std::uint64_t{1} << 31)) {
        return fail("unsupported requested dimension");
    }
    auto decoded = decodeJpegTurbo(bytes, static_cast<std::uint32_t>(target), stop);
    if (!decoded) {
        return decoded.failure();
    }
    OwnedImage image = decoded.take();
    convertToSrgb(bytes, image);
    const std::uint16_t orientation = structure ? exifOrientation(*structure) : 1;
    if (orientation != 1) {
        auto oriented = orientRgb8(image, orientation);
        if (!oriented) {
            return oriented.failure();
        }
        image = oriented.take();
    }
    // Both sides are held to the same target, so the test is right whether or not the rotation
    // swapped them.
    if (image.width == 0 || image.height == 0 || image.width > target || image.height > target ||
        image.width > kMaxPixels / image.height) {
        return fail("decoded dimensions exceed safety or requested limit");
    }
    return image;
}

} // namespace

Result<OwnedImage> decodeJpeg(ByteSpan bytes, std::uint32_t maxDimension,
                              FileReadCancellation stop) {
    // Covers allocations outside decodeJpegTurbo too, such as the assembled profile.
    try {
        return decode(bytes, maxDimension, stop);
    } catch (const std::bad_alloc&) {
        return fail("pixel allocation failed");
    }
}

} // namespace zorvik
