/*
 * Brings JPEG and camera RAW sources to one decoded picture by reducing both to JPEG bytes for a
 * shared decoder. Paths are sorted by extension, while descriptors and byte views rely on the
 * caller's raw flag. A RAW source first gives up its embedded preview, whose orientation is taken
 * from the container.
 */
#include "native/core/io/optical_native/raw_af_photo.h"

#include "native/core/arw/libraw_adapter.h"
#include "native/core/io/discovery.h"
#include "native/core/io/file_snapshot.h"
#include "native/optical/stage_marker.h"

#include <chrono>
#include <memory>
#include <stdexcept>

namespace zorvik::rawaf {
namespace {

constexpr std::size_t kMaxPreviewBytes = 67'108'864; // 64 MiB

FileSnapshot readOrThrow(Result<FileSnapshot> result) {
    if (!result) {
        throw std::runtime_error(result.error());
    }
    return result.take();
}

} // namespace

OwnedImage PhotoDecoder::load(const std::string& path, optical::JpegTimings* timings,
                              FileReadCancellation cancellation) {
    const auto format = photoFormat(path);
    if (format == PhotoFormat::Jpeg) {
        return jpeg_.load(path, timings, cancellation);
    }
    if (format != PhotoFormat::Raw) {
        throw std::runtime_error("Unsupported photo extension: " + path);
    }
    // A user's file is read into memory rather than mapped: a mapping of a
    // file another process truncates faults the whole program.
    const FileSnapshot file =
        readOrThrow(FileSnapshot::readPath(path, FileSnapshot::kMaximumBytes, cancellation));
    // The view points into the local snapshot, which stays alive until the decode has returned its
    // own picture.
    return loadBytes(file.view(), true, timings, cancellation);
}

OwnedImage PhotoDecoder::loadBytes(FileView view, bool raw, optical::JpegTimings* timings,
                                   FileReadCancellation cancellation) {
    if (!raw) {
        return jpeg_.loadBytes(view.bytes(), timings, 0, cancellation);
    }
    return loadRawPreview(view, timings, cancellation);
}

OwnedImage PhotoDecoder::loadDescriptor(int descriptor, bool raw, optical::JpegTimings* timings,
                                        FileReadCancellation cancellation) {
    const FileSnapshot file = readOrThrow(
        FileSnapshot::readDescriptor(descriptor, FileSnapshot::kMaximumBytes, cancellation));
    return loadBytes(file.view(), raw, timings, cancellation);
}

OwnedImage PhotoDecoder::loadRawPreview(FileView view, optical::JpegTimings* timings,
                                        FileReadCancellation cancellation) {
    optical::StageMarker stage("RawAF.RawPreview");
    const auto start = std::chrono::steady_clock::now();
    auto read = readThumbnailWithLibRaw(view, cancellation);
    if (!read) {
        throw std::runtime_error(read.error());
    }
    const LibRawThumbnail& thumbnail = *read;
    // Checked before the flip is looked at, so a container that did not open is reported as such
    // and not as an unsupported flip.
    if (!thumbnail.openFailure.empty()) {
        throw std::runtime_error("RAW AF open:" + thumbnail.openFailure);
    }
    std::uint16_t orientation = 0;
    // Translates LibRaw's flip into the EXIF orientation the JPEG decoder expects: 3 is a half
    // turn in both, 6 a quarter turn clockwise in both, but the counterclockwise quarter turn is 5
    // in LibRaw and 8 in EXIF.
    switch (thumbnail.flip) {
    case 0:
        orientation = 1;
        break;
    case 3:
        orientation = 3;
        break;
    case 5:
        orientation = 8;
        break;
    case 6:
        orientation = 6;
        break;
    default:
        throw std::runtime_error("RAW AF unsupported LibRaw flip");
    }
    if (!thumbnail.unpackFailure.empty()) {
        throw std::runtime_error("RAW AF preview:" + thumbnail.unpackFailure);
    }
    const std::span<const std::uint8_t> bytes = thumbnail.bytes.bytes();
    if (!thumbnail.jpeg || bytes.empty() || bytes.size() > kMaxPreviewBytes) {
        throw std::runtime_error("RAW AF expected bounded JPEG preview");
    }
    const auto librawDone = std::chrono::steady_clock::now();
    // The orientation is at least 1 here, so it replaces whatever the preview's own metadata says.
    OwnedImage image = jpeg_.loadBytes(bytes, timings, orientation, cancellation);
    // Added after the decode because the decoder resets the timings when it starts. The value
    // covers extraction and checks, not the JPEG decode.
    if (timings != nullptr) {
        timings->durations["raw_preview"] =
            std::chrono::duration<double>(librawDone - start).count();
    }
    return image;
}

} // namespace zorvik::rawaf
