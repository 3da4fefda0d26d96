#pragma once

// The library's contact with LibRaw (0.20, thread-safe build libraw_r), over
// RAW file bytes in memory or an open file. LibRaw runs in RAW worker
// processes (libraw_worker_pool.h), never in the calling process: a file
// that crashes LibRaw (an overflow glibc stops with an abort, a wild read,
// an exit) costs a worker, which is replaced, and the call fails with
// kRawDecoderCrashed ("the RAW decoder crashed on this file"; the caller
// names the file), so no input file can end the program. A worker that runs
// on without answering past kRawWorkerHangSeconds is killed the same way and
// the call fails with "RAW file could not be read in reasonable time". Each
// operation creates its own LibRaw processor in a worker, does as little
// LibRaw work as its purpose needs, and destroys it before the worker
// answers; what a borrowed result holds is the worker's output in shared
// memory. Any number of calls may run at once on different threads, each in
// a worker of its own.
//
// Every operation takes a FileView of the whole file; a null or empty view
// fails with "empty file view". A failing LibRaw call gives "LibRaw <call>:
// <LibRaw's text>" for the calls "open_buffer", "unpack", "unpack_thumb",
// "dcraw_process", "dcraw_make_mem_image" and "copy_mem_image". LibRaw never
// writes to standard error: the operations that unpack the sensor data fail
// with "RAW sensor data is missing or cut short" when it ends early and "RAW
// image data is damaged" when LibRaw reports a data error, even where LibRaw
// itself would go on and return a black or white picture (or one made of
// whatever its read buffers held); what LibRaw or its JPEG decoder prints
// during a call that would otherwise succeed fails it with "RAW image data is
// damaged (<what it printed>)". Before they unpack, they refuse a sensor the
// file cannot hold or a decode may not (libraw_sensor_claim.h): "RAW sensor
// data is missing or cut short", "RAW sensor is larger than a decode may
// hold" (the caller names the file). LibRaw reads the file
// only through a stream with a work budget for the file's size
// (raw_read_budget.h): a damaged file that sends it round a loop fails with
// "RAW file could not be read in reasonable time" (the caller names the
// file). Only memory exhaustion can escape as an exception, except from
// renderDisplayToWithLibRaw, which reports it as a result.
//
// The library itself does not link LibRaw (the CTest LibRawContainment
// reads the built library's dynamic section and symbols): the functions
// below send each call to a worker (libraw_isolated.cpp). What runs LibRaw
// is libraw_in_process.h, implemented in libraw_adapter.cpp, the one file
// that makes a LibRaw processor or opens one, each reading through a stream
// with the budget and the stop request (the same test reads the worker's
// objects for that); it is compiled only into the worker, the fuzz targets
// and the tests that run LibRaw in their own process.

#include "native/core/arw/sony_focus_location.h"
#include "native/core/io/file_view.h"
#include "native/core/result.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorvik {

// The failure of every operation over a null or empty view.
inline constexpr const char* kEmptyFileView = "empty file view";
// LibRaw's text for its error code LIBRAW_IO_ERROR: what its open_buffer
// answers for no bytes.
inline constexpr const char* kLibRawInputOutputError = "Input/output error";

struct LibRawFileInfo {
    std::string model;
    // Local time "%Y:%m:%d %H:%M:%S"; empty when LibRaw has no timestamp.
    std::string captureTime;
    // The first raw inset crop's size when that crop is valid, else LibRaw's
    // image size.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t iso = 0; // rounded; 0 when not finite, negative or too large
    std::uint32_t rawWidth = 0;
    std::uint32_t rawHeight = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint32_t thumbnailWidth = 0;
    std::uint32_t thumbnailHeight = 0;
    bool hasThumbnail = false;
    // EXIF orientation from LibRaw's flip: 0 -> 1, 3 -> 3, 5 -> 8, 6 -> 6,
    // any other flip -> 0.
    std::uint16_t orientation = 0;
};

// The EXIF orientation of a LibRaw flip value (see LibRawFileInfo), 0 for a
// flip that has none.
std::uint16_t orientationFromLibRawFlip(int flip);

// Colour filter letters 'R', 'G', 'B' of the 2 x 2 pattern indexed by the
// parity of the position in the raw buffer: index 2 * (row % 2) + (col % 2).
// The letters include LibRaw's sensor margins, so a sample at buffer row r,
// column c has the colour cfa[2 * (r % 2) + (c % 2)] whatever the margins.
using CfaPattern = std::array<char, 4>;

// An owned copy of the raw Bayer buffer.
struct LibRawImage {
    std::vector<std::uint16_t> pixels; // rawWidth * rawHeight, no padding
    std::uint32_t rawWidth = 0;
    std::uint32_t rawHeight = 0;
    std::uint64_t rowBytes = 0; // rawWidth * 2
    CfaPattern cfa{};
    std::uint16_t bitsPerSample = 0;
    // The visible area inside the buffer.
    std::uint32_t left = 0, top = 0, width = 0, height = 0;
    std::uint32_t black = 0;
    std::uint32_t maximum = 0;
    // LibRaw's per-channel black offsets and pattern size are all 0.
    bool uniformBlack = false;
};

// What keeps a borrowed result's bytes valid: the LibRaw processor that
// holds them (in a worker), or the shared memory a worker wrote them to.
class LibRawKeeper {
public:
    virtual ~LibRawKeeper() = default;
};

// A view of the raw Bayer buffer a LibRaw processor holds.
struct LibRawBayerView {
    const std::uint16_t* data = nullptr;
    std::uint64_t count = 0; // stride * rawHeight
    std::uint32_t rawWidth = 0;
    std::uint32_t rawHeight = 0;
    std::uint64_t stride = 0; // samples from one row start to the next
    CfaPattern cfa{};
    std::uint16_t bitsPerSample = 0;
    std::uint32_t left = 0, top = 0, width = 0, height = 0;
    std::uint32_t black = 0;
    std::uint32_t maximum = 0;
    bool uniformBlack = false;
};

// Owns what holds unpacked raw data, and a view of its buffer, valid exactly
// as long as this object holds it.
// Move-only: the moved-from object has no processor and an all-zero view.
// May be read from several threads while alive and not moved.
class LibRawBorrowedImage {
public:
    using Impl = LibRawKeeper;
    LibRawBorrowedImage() noexcept;
    LibRawBorrowedImage(std::unique_ptr<Impl> impl, const LibRawBayerView& view) noexcept;
    LibRawBorrowedImage(LibRawBorrowedImage&& other) noexcept;
    LibRawBorrowedImage& operator=(LibRawBorrowedImage&& other) noexcept;
    LibRawBorrowedImage(const LibRawBorrowedImage&) = delete;
    LibRawBorrowedImage& operator=(const LibRawBorrowedImage&) = delete;
    ~LibRawBorrowedImage();

    const LibRawBayerView& view() const { return view_; }

private:
    std::unique_ptr<Impl> impl_;
    LibRawBayerView view_;
};

// A developed image: tightly packed RGB8, rows top to bottom.
struct LibRawDisplayImage {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct LibRawDisplayLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t stride = 0;    // width * 3
    std::uint64_t byteCount = 0; // stride * height
};

// Asked once, after all LibRaw processing succeeded, for the memory the
// developed image goes to; returns exactly layout.byteCount writable bytes,
// or an empty span when it has none.
using LibRawDisplayDestination = std::span<std::uint8_t> (*)(void* context,
                                                             const LibRawDisplayLayout& layout);

// Metadata only (open, no unpacking). "zero RAW dimensions" for a raw size
// of 0.
Result<LibRawFileInfo> inspectWithLibRaw(FileView view);

// The embedded JPEG preview (open, unpack_thumb), copied. Failures: "LibRaw
// thumbnail is not JPEG", "LibRaw thumbnail is empty" (3 bytes or fewer),
// "LibRaw thumbnail has invalid JPEG markers" (no SOI at the start or EOI at
// the end).
Result<std::vector<std::uint8_t>> extractJpegPreviewWithLibRaw(FileView view);

// inspectWithLibRaw and extractJpegPreviewWithLibRaw with one LibRaw open:
// what a catalogue analysis needs of every RAW file. The first failure is
// the one reported, with the same messages.
struct LibRawContainer {
    LibRawFileInfo info;
    std::vector<std::uint8_t> preview;
};
Result<LibRawContainer> inspectAndExtractPreviewWithLibRaw(FileView view);

// The embedded JPEG preview where it was unpacked, held with what owns it
// instead of copied out. Move-only; bytes() is empty
// once moved from.
class LibRawBorrowedPreview {
public:
    using Impl = LibRawKeeper;
    LibRawBorrowedPreview() noexcept;
    LibRawBorrowedPreview(std::unique_ptr<Impl> impl, std::span<const std::uint8_t> bytes) noexcept;
    LibRawBorrowedPreview(LibRawBorrowedPreview&& other) noexcept;
    LibRawBorrowedPreview& operator=(LibRawBorrowedPreview&& other) noexcept;
    LibRawBorrowedPreview(const LibRawBorrowedPreview&) = delete;
    LibRawBorrowedPreview& operator=(const LibRawBorrowedPreview&) = delete;
    ~LibRawBorrowedPreview();

    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    std::unique_ptr<Impl> impl_;
    std::span<const std::uint8_t> bytes_;
};

// inspectAndExtractPreviewWithLibRaw from a stream (see
// descriptor_datastream.h), opened with LibRaw's "open_datastream", with the
// preview borrowed: a copy of a preview of several megabytes would cost its
// fresh pages for every RAW file a scan reads. Same failures. The stream
// must outlive the result.
struct LibRawBorrowedContainer {
    LibRawFileInfo info;
    LibRawBorrowedPreview preview;
};
class DescriptorDatastream;
Result<LibRawBorrowedContainer> inspectAndBorrowPreviewWithLibRaw(DescriptorDatastream& stream);
// The preview alone from a stream, as extractJpegPreviewWithLibRaw: only the
// container and the preview are read, not the sensor data.
Result<std::vector<std::uint8_t>> extractJpegPreviewWithLibRaw(DescriptorDatastream& stream);

// The camera's focus point in 0..1 of the upright picture, for Sony files
// whose focus mode is an autofocus mode; nothing otherwise (open only). A
// stop that `cancellation` asks for while LibRaw reads fails the call with
// kRawReadCancelled.
Result<std::optional<NormalizedPoint>>
cameraFocusLocationWithLibRaw(FileView view, FileReadCancellation cancellation = {});

// What the analyses' photo decoder takes of a RAW file (open, unpack_thumb),
// with LibRaw's own failures left for it to word: the container's flip and
// the thumbnail as LibRaw unpacked it, not checked, borrowed with its
// processor. An empty view fails to open as LibRaw's open_buffer would.
struct LibRawThumbnail {
    // LibRaw's text for the error code of the open (nothing else is set
    // then) or of the thumbnail's unpacking (only `flip` is set then); empty
    // when the call succeeded.
    std::string openFailure;
    std::string unpackFailure;
    int flip = 0;
    // LibRaw says the thumbnail is a JPEG.
    bool jpeg = false;
    // Empty when LibRaw unpacked no bytes.
    LibRawBorrowedPreview bytes;
};
// Failures: only the stream's stops, kRawReadTooLong for a spent budget (the
// caller names the file) and kRawReadCancelled when `cancellation` asked
// for a stop while LibRaw read.
Result<LibRawThumbnail> readThumbnailWithLibRaw(FileView view, FileReadCancellation cancellation);

// The raw Bayer data (open, unpack), copied, or borrowed from the processor.
// Failures: "LibRaw returned invalid Bayer buffer geometry", "LibRaw returned
// unsupported CFA color" (for example a sensor without a colour filter).
Result<LibRawImage> decodeWithLibRaw(FileView view);
Result<LibRawBorrowedImage> decodeBorrowedWithLibRaw(FileView view);
// The same from a stream, opened with LibRaw's "open_datastream": LibRaw
// reads the sensor data straight from the file, without a copy of the whole
// file in memory. The stream must outlive the result.
Result<LibRawBorrowedImage> decodeBorrowedWithLibRaw(DescriptorDatastream& stream);

// Develops the picture to 8-bit sRGB with the camera's white balance and no
// automatic brightening, oriented as LibRaw's flip says. "invalid RGB8
// display bitmap" when LibRaw's bitmap is not what was asked for.
Result<LibRawDisplayImage> renderDisplayWithLibRaw(FileView view);

// As renderDisplayWithLibRaw, but LibRaw writes straight into the memory the
// destination returns. Failures besides the above: "display destination is
// missing" (checked first), "display bitmap exceeds processed-image payload
// limit", "invalid display destination size", "display allocation failed",
// "display export failed: <message>", "display export failed".
Result<LibRawDisplayLayout>
renderDisplayToWithLibRaw(FileView view, LibRawDisplayDestination destination, void* context);

} // namespace zorvik
