#pragma once

// The functions of libraw_adapter.h run with LibRaw in the calling process:
// the code a RAW worker process runs for them (libraw_worker_service.h), with
// the same contracts, except that nothing guards the caller against a crash
// inside LibRaw, and that LibRaw's JPEG decoder prints its warnings to the
// calling process's standard error. Only the worker, the fuzz targets (whose
// finds are crashes in this very code) and tests call these, and only they
// link them (the CMake target ZorvikRawInProcess, or the fuzz build's
// library); the library calls libraw_adapter.h.

#include "native/core/arw/libraw_adapter.h"

#include <cstdint>

namespace zorvik::in_process {

// Told the pixels of a file's sensor as soon as LibRaw has read its header:
// the RAW worker passes them on to the library, whose patience with a
// worker that computes follows them (libraw_worker_pool.h). Set once, before
// any call; none by default.
using SensorObserver = void (*)(std::uint64_t pixels);
void setSensorObserver(SensorObserver observer);

Result<LibRawFileInfo> inspectWithLibRaw(FileView view);
Result<std::vector<std::uint8_t>> extractJpegPreviewWithLibRaw(FileView view);
Result<LibRawContainer> inspectAndExtractPreviewWithLibRaw(FileView view);
Result<LibRawBorrowedContainer> inspectAndBorrowPreviewWithLibRaw(DescriptorDatastream& stream);
Result<std::vector<std::uint8_t>> extractJpegPreviewWithLibRaw(DescriptorDatastream& stream);
Result<std::optional<NormalizedPoint>>
cameraFocusLocationWithLibRaw(FileView view, FileReadCancellation cancellation = {});
Result<LibRawThumbnail> readThumbnailWithLibRaw(FileView view, FileReadCancellation cancellation);
Result<LibRawImage> decodeWithLibRaw(FileView view);
Result<LibRawBorrowedImage> decodeBorrowedWithLibRaw(FileView view);
Result<LibRawBorrowedImage> decodeBorrowedWithLibRaw(DescriptorDatastream& stream);
Result<LibRawDisplayImage> renderDisplayWithLibRaw(FileView view);
Result<LibRawDisplayLayout>
renderDisplayToWithLibRaw(FileView view, LibRawDisplayDestination destination, void* context);

} // namespace zorvik::in_process
