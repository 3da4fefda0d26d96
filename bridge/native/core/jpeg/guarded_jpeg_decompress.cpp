#include "native/core/jpeg/guarded_jpeg_decompress.h"

// jpeglib.h needs size_t and FILE declared first.
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

#include <cstring>
#include <string>

namespace zorvik {
namespace {

// The start-of-scan segments of `jpeg`, counted by walking its markers up to
// one more than `atMost`: a few hundred kilobytes of repeated scans are
// walked in well under a millisecond, where the library would walk the whole
// picture for each of the first kMaxJpegScans before the monitor refused it.
int countScans(ByteSpan jpeg, int atMost) {
    const std::size_t size = jpeg.size();
    int count = 0;
    std::size_t at = 2;
    while (at + 1 < size && count <= atMost) {
        if (jpeg[at] != 0xFF) {
            const void* next = std::memchr(jpeg.data() + at, 0xFF, size - at);
            if (next == nullptr) {
                break;
            }
            at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - jpeg.data());
            continue;
        }
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) {
            ++at; // a fill byte
            continue;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2; // a stuffed byte, TEM or a restart marker: no length
            continue;
        }
        if (marker == 0xD9 || at + 4 > size) {
            break; // end of image, or of the bytes
        }
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        if (length < 2) {
            break;
        }
        if (marker == 0xDA) {
            ++count;
        }
        at += 2 + length;
    }
    return count;
}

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
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = decode.pixels + decode.stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    return true;
}

} // namespace

Status decompressJpegPixels(const JpegPixelDecode& decode) {
    if (countScans(decode.bytes, kMaxJpegScans) > kMaxJpegScans) {
        return Failure{std::string(kTooManyJpegScans)};
    }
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
