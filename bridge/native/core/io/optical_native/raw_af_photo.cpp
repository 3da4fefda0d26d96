#include "native/core/io/optical_native/raw_af_photo.h"

#include "native/core/io/discovery.h"
#include "native/core/io/file_snapshot.h"
#include "native/optical/stage_marker.h"

#include <libraw/libraw.h>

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

OwnedImage PhotoDecoder::load(const std::string& path, optical::JpegTimings* timings) {
    const auto format = photoFormat(path);
    if (format == PhotoFormat::Jpeg) {
        return jpeg_.load(path, timings);
    }
    if (format != PhotoFormat::Raw) {
        throw std::runtime_error("Unsupported photo extension: " + path);
    }
    // A user's file is read into memory rather than mapped: a mapping of a
    // file another process truncates faults the whole program.
    const FileSnapshot file = readOrThrow(
        FileSnapshot::readPath(path, FileSnapshot::kMaximumBytes, FileReadCancellation{}));
    return loadBytes(file.view(), true, timings);
}

OwnedImage PhotoDecoder::loadBytes(FileView view, bool raw, optical::JpegTimings* timings) {
    if (!raw) {
        return jpeg_.loadBytes(view.bytes(), timings, 0);
    }
    return loadRawPreview(view, timings);
}

OwnedImage PhotoDecoder::loadDescriptor(int descriptor, bool raw, optical::JpegTimings* timings,
                                        FileReadCancellation cancellation) {
    const FileSnapshot file = readOrThrow(
        FileSnapshot::readDescriptor(descriptor, FileSnapshot::kMaximumBytes, cancellation));
    return loadBytes(file.view(), raw, timings);
}

OwnedImage PhotoDecoder::loadRawPreview(FileView view, optical::JpegTimings* timings) {
    optical::StageMarker stage("RawAF.RawPreview");
    const auto start = std::chrono::steady_clock::now();
    auto processor = std::make_unique<LibRaw>();
    int code = processor->open_buffer(const_cast<std::uint8_t*>(view.data),
                                      static_cast<size_t>(view.size));
    if (code != LIBRAW_SUCCESS) {
        throw std::runtime_error(std::string("RAW AF open:") + libraw_strerror(code));
    }
    std::uint16_t orientation = 0;
    switch (processor->imgdata.sizes.flip) {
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
    if ((code = processor->unpack_thumb()) != LIBRAW_SUCCESS) {
        throw std::runtime_error(std::string("RAW AF preview:") + libraw_strerror(code));
    }
    const auto& thumbnail = processor->imgdata.thumbnail;
    if (thumbnail.tformat != LIBRAW_THUMBNAIL_JPEG || thumbnail.thumb == nullptr ||
        thumbnail.tlength < 1 || thumbnail.tlength > kMaxPreviewBytes) {
        throw std::runtime_error("RAW AF expected bounded JPEG preview");
    }
    const auto librawDone = std::chrono::steady_clock::now();
    OwnedImage image = jpeg_.loadBytes(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(thumbnail.thumb),
                                      thumbnail.tlength),
        timings, orientation);
    if (timings != nullptr) {
        timings->durations["raw_preview"] =
            std::chrono::duration<double>(librawDone - start).count();
    }
    return image;
}

} // namespace zorvik::rawaf
