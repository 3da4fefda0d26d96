#include "native/core/jpeg/guarded_jpeg_decompress.h"

#include "native/core/jpeg/jpeg_decode_cost.h"

// jpeglib.h needs size_t and FILE declared first.
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <string>

namespace zorvik {
namespace {

// Why a decode jumped out of the library.
enum class Escape { none, library, scans, cancelled };

// The decompressor with its error manager and progress monitor; the
// library's callbacks find it through client_data.
struct Guard {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf escape{};
    Escape reason = Escape::none;
    bool stopOnWarning = true;
    FileReadCancellation stop;
    char message[JMSG_LENGTH_MAX] = {};

    [[noreturn]] void leave(Escape why) {
        reason = why;
        std::longjmp(escape, 1);
    }
};

Guard& guardOf(j_common_ptr info) {
    return *static_cast<Guard*>(info->client_data);
}

[[noreturn]] void errorExit(j_common_ptr info) {
    Guard& guard = guardOf(info);
    info->err->format_message(info, guard.message);
    guard.leave(Escape::library);
}

// Warnings (level -1) fail the decode when asked to; trace messages are
// dropped. Nothing goes to the process's standard error.
void emitMessage(j_common_ptr info, int level) {
    if (level >= 0) {
        return;
    }
    Guard& guard = guardOf(info);
    ++info->err->num_warnings;
    if (guard.stopOnWarning) {
        info->err->format_message(info, guard.message);
        guard.leave(Escape::library);
    }
}

void outputMessage(j_common_ptr) {}

// Called before every row of blocks the library reads or writes, and at
// every new scan while it reads the file.
void progressMonitor(j_common_ptr info) {
    Guard& guard = guardOf(info);
    if (guard.info.input_scan_number > kMaxJpegScans) {
        guard.leave(Escape::scans);
    }
    if (guard.stop.cancelled()) {
        guard.leave(Escape::cancelled);
    }
}

// The library's part, between the jump target and the last call. Only
// trivially destructible locals live here, so a jump back skips nothing.
bool run(Guard& guard, const JpegPixelDecode& decode) {
    if (setjmp(guard.escape) != 0) {
        return false;
    }
    jpeg_decompress_struct& info = guard.info;
    // Creating keeps the error manager and client_data set before.
    jpeg_create_decompress(&info);
    info.progress = &guard.progress;
    jpeg_mem_src(&info, decode.bytes.data(), static_cast<unsigned long>(decode.bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.scale_num = static_cast<unsigned int>(decode.scaleEighths);
    info.scale_denom = 8;
    info.out_color_space = JCS_EXT_RGB;
    jpeg_start_decompress(&info);
    if (info.output_width != decode.width || info.output_height != decode.height) {
        std::snprintf(guard.message, sizeof guard.message,
                      "decoded size differs from the expected size");
        guard.reason = Escape::library;
        return false;
    }
    // Rows of about a megabyte at a time, each band zeroed by the vector
    // just before the library writes it, while its memory is at hand anyway.
    std::vector<std::uint8_t>& pixels = *decode.pixels;
    const std::size_t stride = std::size_t{decode.width} * 3;
    const std::size_t whole = stride * decode.height;
    const std::size_t band =
        std::max<std::size_t>(stride, (std::size_t{1} << 20) / stride * stride);
    while (info.output_scanline < info.output_height) {
        const std::size_t end = stride * (info.output_scanline + std::size_t{1});
        if (pixels.size() < end) {
            pixels.resize(std::min(whole, pixels.size() + band));
        }
        JSAMPROW row = pixels.data() + (end - stride);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    return true;
}

} // namespace

bool isJpegScanRefusal(std::string_view message) {
    return message.ends_with(kTooManyJpegScans) || message.ends_with(kJpegScansBeyondFileSize);
}

Status checkJpegDecodeBounds(ByteSpan jpeg) {
    const JpegDecodeCost cost = jpegDecodeCost(jpeg, kMaxJpegScans);
    if (cost.scans > kMaxJpegScans) {
        return Failure{std::string(kTooManyJpegScans)};
    }
    const std::uint64_t bits = std::uint64_t{jpeg.size()} * 8;
    if (cost.blocks > bits) {
        return Failure{std::string(kJpegPictureBeyondFileSize)};
    }
    if (cost.scanBlocks > kJpegScanBlocksPerBit * bits + kJpegFreeScanBlocks) {
        return Failure{std::string(kJpegScansBeyondFileSize)};
    }
    return success();
}

Status decompressJpegPixels(const JpegPixelDecode& decode) {
    if (!decode.boundsChecked) {
        if (auto bounded = checkJpegDecodeBounds(decode.bytes); !bounded) {
            return bounded;
        }
    }
    if (decode.stop.cancelled()) {
        return Failure{std::string(kJpegDecodeCancelled)};
    }
    // Reserved, not touched: the pages come as the rows are written.
    decode.pixels->clear();
    decode.pixels->reserve(std::size_t{decode.width} * 3 * decode.height);
    Guard guard;
    guard.stopOnWarning = decode.stopOnWarning;
    guard.stop = decode.stop;
    guard.info.err = jpeg_std_error(&guard.errors);
    guard.info.client_data = &guard;
    guard.errors.error_exit = &errorExit;
    guard.errors.emit_message = &emitMessage;
    guard.errors.output_message = &outputMessage;
    guard.progress.progress_monitor = &progressMonitor;
    const bool decoded = run(guard, decode);
    jpeg_destroy_decompress(&guard.info);
    if (decoded) {
        return success();
    }
    switch (guard.reason) {
    case Escape::scans:
        return Failure{std::string(kTooManyJpegScans)};
    case Escape::cancelled:
        return Failure{std::string(kJpegDecodeCancelled)};
    case Escape::none:
    case Escape::library:
        break;
    }
    return Failure{guard.message[0] != '\0' ? std::string(guard.message) : "unknown error"};
}

} // namespace zorvik
