// The source, preview and RAW display exports of ZorvikBridge.h. Every path
// and descriptor variant reads the file into memory first (never a mapping of
// a user's file, which faults when another process truncates it). No
// exception crosses the C boundary: previews report every failure as NULL
// with zero sizes, RAW displays as NULL with zero sizes and the reason
// through their error out-parameter, the orientation exports as 0.
#include "Bridge/ZorvikSourceBridge.h"

#include "Bridge/ZorvikBridge.h"
#include "native/analysis/exposure/display_histogram.h"
#include "native/core/arw/libraw_adapter.h"
#include "native/core/c_boundary.h"
#include "native/core/io/descriptor_path.h"
#include "native/optical/request.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>

namespace {

using zorvik::FileReadCancellation;
using zorvik::FileSnapshot;
using zorvik::FileView;

// The empty cancellation means that this read cannot be stopped by a request. The reason for a
// failure is dropped, which fits the callers: the preview and orientation exports have no error
// parameter to put it in.
std::optional<FileSnapshot> readDescriptor(int descriptor) {
    auto snapshot = FileSnapshot::readDescriptor(descriptor, FileSnapshot::kMaximumBytes,
                                                 FileReadCancellation{});
    if (!snapshot) {
        return std::nullopt;
    }
    return snapshot.take();
}

// The path counterpart of readDescriptor, with the same size limit and the same loss of the
// reason.
std::optional<FileSnapshot> readPath(const char* path) {
    auto snapshot = FileSnapshot::readPath(std::string(path), FileSnapshot::kMaximumBytes,
                                           FileReadCancellation{});
    if (!snapshot) {
        return std::nullopt;
    }
    return snapshot.take();
}

// REQUIRES: length is not null and already 0.
std::uint8_t* preview(FileView view, std::size_t* length) {
    // A null view is how a null snapshot handle arrives here, through snapshotView.
    if (view.data == nullptr) {
        return nullptr;
    }
    auto bytes = zorvik::extractJpegPreviewWithLibRaw(view);
    // An empty preview counts as a failure, so a non-null result has at least one byte and malloc
    // is not asked for zero bytes.
    if (!bytes || bytes->empty()) {
        return nullptr;
    }
    // The bytes are copied out of the C++ container because the caller receives a plain malloc
    // block that outlives this call. The length is written only after the copy, so each failure
    // return leaves it at 0.
    auto* buffer = static_cast<std::uint8_t*>(std::malloc(bytes->size()));
    if (buffer == nullptr) {
        return nullptr;
    }
    std::memcpy(buffer, bytes->data(), bytes->size());
    *length = bytes->size();
    return buffer;
}

// The context that allocateDisplay fills while the renderer runs. It has no destructor, so
// rawDisplay must either free the data or hand it to the caller.
struct DisplayBuffer {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// The renderer calls this once it knows the layout, and then writes straight into the block that
// the C caller will receive, which saves a second copy of the whole image.
std::span<std::uint8_t> allocateDisplay(void* context, const zorvik::LibRawDisplayLayout& layout) {
    auto* buffer = static_cast<DisplayBuffer*>(context);
    // Dropping an earlier block first keeps a repeated call from leaking it; on the first call the
    // pointer is null and free does nothing.
    std::free(buffer->data);
    buffer->data = static_cast<std::uint8_t*>(std::malloc(layout.byteCount));
    // The size follows the allocation: after a failed malloc the span is null with length 0, so it
    // cannot claim room that does not exist.
    buffer->size = buffer->data == nullptr ? 0 : static_cast<std::size_t>(layout.byteCount);
    return {buffer->data, buffer->size};
}

// REQUIRES: the three pointers are not null and already 0.
std::uint8_t* rawDisplay(FileView view, std::uint32_t* width, std::uint32_t* height,
                         std::size_t* length, char** error) {
    DisplayBuffer buffer;
    auto layout = zorvik::renderDisplayToWithLibRaw(view, &allocateDisplay, &buffer);
    if (!layout) {
        // A failure may come after the block was allocated, so it is released here; if no
        // allocation took place the pointer is still null. The outputs keep their zeros, because
        // they are written only past this branch.
        std::free(buffer.data);
        zorvik::storeError(error, layout.error());
        return nullptr;
    }
    *width = layout->width;
    *height = layout->height;
    *length = static_cast<std::size_t>(layout->byteCount);
    // Ownership of the malloc block passes to the caller here.
    return buffer.data;
}

// A display of the file read from `read` (a snapshot result), or its reason.
template <class Read>
std::uint8_t* rawDisplayOf(Read read, std::uint32_t* width, std::uint32_t* height,
                           std::size_t* length, char** error) {
    // Reading and rendering share one try block, so a throw from either one ends as NULL with a
    // reason. The bad_alloc handler has to stand before the std::exception one, its base class, or
    // it would not be reached.
    try {
        auto file = read();
        if (!file) {
            zorvik::storeError(error, file.error());
            return nullptr;
        }
        // The file object lives until this call returns, which keeps the view valid during
        // rendering. The display is a separate block and does not depend on it afterwards.
        return rawDisplay(file->view(), width, height, length, error);
    } catch (const std::bad_alloc&) {
        zorvik::storeError(error, "out of memory");
    } catch (const std::exception& failure) {
        zorvik::storeError(error, failure.what());
    } catch (...) {
        zorvik::storeError(error, "RAW display failed");
    }
    return nullptr;
}

// Establishes the precondition of rawDisplay. False means that a pointer was missing, and then
// none of the outputs has been written.
bool clearDisplayOutputs(std::uint32_t* width, std::uint32_t* height, std::size_t* length) {
    if (width == nullptr || height == nullptr || length == nullptr) {
        return false;
    }
    *width = 0;
    *height = 0;
    *length = 0;
    return true;
}

// The value 0 stands for both a missing view and a failed inspection, so callers cannot tell these
// apart.
std::uint16_t rawOrientation(FileView view) {
    if (view.data == nullptr) {
        return 0;
    }
    auto info = zorvik::inspectWithLibRaw(view);
    return info ? info->orientation : 0;
}

// Maps a null handle to an empty view, which lets preview and rawOrientation handle it with their
// null data check. The view borrows the snapshot's bytes and must not outlive the handle.
FileView snapshotView(const ZorvikSourceSnapshot* snapshot) {
    return snapshot == nullptr ? FileView{} : snapshot->snapshot.view();
}

} // namespace

extern "C" {

ZORVIK_EXPORT ZorvikSourceSnapshot*
zorvik_source_snapshot_create(int descriptor, const ZorvikFocusRequest* request, char** error) {
    zorvik::clearError(error);
    try {
        // Unlike the one-shot reads above, this one takes the caller's request, so cancelling that
        // request can end the read; the result then comes back through the same error branch as
        // any other failed read.
        auto snapshot = FileSnapshot::readDescriptor(descriptor, FileSnapshot::kMaximumBytes,
                                                     zorvik::optical::readCancellation(request));
        if (!snapshot) {
            zorvik::storeError(error, snapshot.error());
            return nullptr;
        }
        // The bytes are moved out of the result into the handle, and the descriptor's path is
        // looked up now, since the handle does not keep the descriptor. The caller releases the
        // handle with zorvik_source_snapshot_free.
        return new ZorvikSourceSnapshot{snapshot.take(), zorvik::descriptorPath(descriptor)};
    } catch (const std::exception& failure) {
        zorvik::storeError(error, failure.what());
        return nullptr;
    } catch (...) {
        zorvik::storeError(error, "source snapshot failed");
        return nullptr;
    }
}

ZORVIK_EXPORT const uint8_t* zorvik_source_snapshot_data(const ZorvikSourceSnapshot* snapshot,
                                                         size_t* length) {
    // Without a length the data would be unusable, so a null length gives NULL even for a valid
    // snapshot.
    if (length == nullptr) {
        return nullptr;
    }
    *length = 0;
    if (snapshot == nullptr) {
        return nullptr;
    }
    *length = static_cast<size_t>(snapshot->snapshot.size());
    // The pointer is borrowed: it stays valid until the snapshot is freed and must not be freed
    // itself.
    return snapshot->snapshot.data();
}

ZORVIK_EXPORT void zorvik_source_snapshot_free(ZorvikSourceSnapshot* snapshot) {
    delete snapshot;
}

// The figures cover the file snapshots of the whole process, not one handle, and null outputs are
// skipped.
ZORVIK_EXPORT void zorvik_source_snapshot_statistics(size_t* live_bytes, size_t* live_count,
                                                     size_t* peak_bytes) {
    const auto statistics = FileSnapshot::statistics();
    if (live_bytes != nullptr) {
        *live_bytes = static_cast<size_t>(statistics.liveBytes);
    }
    if (live_count != nullptr) {
        *live_count = static_cast<size_t>(statistics.liveCount);
    }
    if (peak_bytes != nullptr) {
        *peak_bytes = static_cast<size_t>(statistics.peakBytes);
    }
}

ZORVIK_EXPORT uint8_t* zorvik_preview(const char* path, size_t* length) {
    if (path == nullptr || length == nullptr) {
        return nullptr;
    }
    *length = 0;
    try {
        const auto file = readPath(path);
        // The snapshot is a local that ends with this block, which works because preview returns a
        // copy of its own.
        return file ? preview(file->view(), length) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

ZORVIK_EXPORT uint8_t* zorvik_preview_fd(int descriptor, size_t* length) {
    if (length == nullptr) {
        return nullptr;
    }
    *length = 0;
    try {
        const auto file = readDescriptor(descriptor);
        return file ? preview(file->view(), length) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

ZORVIK_EXPORT uint8_t* zorvik_preview_snapshot(const ZorvikSourceSnapshot* snapshot,
                                               size_t* length) {
    if (length == nullptr) {
        return nullptr;
    }
    *length = 0;
    try {
        // No file is read here: the preview comes from the frozen bytes, so it matches whatever
        // else was derived from the same handle.
        return preview(snapshotView(snapshot), length);
    } catch (...) {
        return nullptr;
    }
}

ZORVIK_EXPORT uint8_t* zorvik_raw_display_v2(const char* path, uint32_t* width, uint32_t* height,
                                             size_t* length, char** error) {
    zorvik::clearError(error);
    if (path == nullptr || !clearDisplayOutputs(width, height, length)) {
        return nullptr;
    }
    // The read is passed as a function so that it runs inside rawDisplayOf's try block; even the
    // string built from the path can throw.
    return rawDisplayOf(
        [path] {
            return FileSnapshot::readPath(std::string(path), FileSnapshot::kMaximumBytes,
                                          FileReadCancellation{});
        },
        width, height, length, error);
}

ZORVIK_EXPORT uint8_t* zorvik_raw_display_fd_v2(int descriptor, uint32_t* width, uint32_t* height,
                                                size_t* length, char** error) {
    zorvik::clearError(error);
    if (!clearDisplayOutputs(width, height, length)) {
        return nullptr;
    }
    return rawDisplayOf(
        [descriptor] {
            return FileSnapshot::readDescriptor(descriptor, FileSnapshot::kMaximumBytes,
                                                FileReadCancellation{});
        },
        width, height, length, error);
}

ZORVIK_EXPORT uint8_t* zorvik_raw_display_snapshot_v2(const ZorvikSourceSnapshot* snapshot,
                                                      uint32_t* width, uint32_t* height,
                                                      size_t* length, char** error) {
    zorvik::clearError(error);
    // The outputs are cleared before the handle is checked, so a null snapshot still leaves zero
    // sizes. With the operands swapped, the short circuit would skip the clearing.
    if (!clearDisplayOutputs(width, height, length) || snapshot == nullptr) {
        return nullptr;
    }
    // The snapshot's own bytes, borrowed for the call.
    struct Borrowed {
        // Gives the borrowed bytes the same view() member as FileSnapshot, so that rawDisplayOf
        // can treat both alike without copying the file.
        FileView bytes;
        FileView view() const { return bytes; }
    };
    // Wrapping the view in a Result matches the shape of the file reads, though this one holds a
    // value from the start and so does not take the read error branch.
    return rawDisplayOf(
        [snapshot] { return zorvik::Result<Borrowed>(Borrowed{snapshotView(snapshot)}); }, width,
        height, length, error);
}

// The RAW display in the form of interface 0, which gave
// no reason for a failure (ZorvikBridge.h, "Versions"): hosts built against
// it call these names with four arguments.
ZORVIK_EXPORT uint8_t* zorvik_raw_display(const char* path, uint32_t* width, uint32_t* height,
                                          size_t* length) {
    // The null error pointer is what drops the reason; the image and the sizes are those of the v2
    // call.
    return zorvik_raw_display_v2(path, width, height, length, nullptr);
}

ZORVIK_EXPORT uint8_t* zorvik_raw_display_fd(int descriptor, uint32_t* width, uint32_t* height,
                                             size_t* length) {
    return zorvik_raw_display_fd_v2(descriptor, width, height, length, nullptr);
}

ZORVIK_EXPORT uint8_t* zorvik_raw_display_snapshot(const ZorvikSourceSnapshot* snapshot,
                                                   uint32_t* width, uint32_t* height,
                                                   size_t* length) {
    return zorvik_raw_display_snapshot_v2(snapshot, width, height, length, nullptr);
}

ZORVIK_EXPORT uint16_t zorvik_raw_orientation_fd(int descriptor) {
    try {
        const auto file = readDescriptor(descriptor);
        // A failed read joins the other failures as 0.
        return file ? rawOrientation(file->view()) : 0;
    } catch (...) {
        return 0;
    }
}

ZORVIK_EXPORT uint16_t zorvik_raw_orientation_snapshot(const ZorvikSourceSnapshot* snapshot) {
    try {
        return rawOrientation(snapshotView(snapshot));
    } catch (...) {
        return 0;
    }
}

// Counts foreign four-byte pixels into one flat array of the caller's. The bins are written only
// after the whole measure has succeeded, so a failed or cancelled call leaves them as they were.
ZORVIK_EXPORT bool zorvik_display_histogram(const uint8_t* pixels, uint64_t length, uint32_t width,
                                            uint32_t height, uint64_t bytes_per_row,
                                            const ZorvikFocusRequest* request, uint64_t* bins,
                                            uint64_t bin_count, char** error) {
    zorvik::clearError(error);
    // Four histograms of 256 bins make 1024. A larger array is accepted, and its entries past 1023
    // stay untouched.
    if (bins == nullptr || bin_count < 1024) {
        zorvik::storeError(error, "histogram: output requires 1024 bins");
        return false;
    }
    try {
        // The view only borrows the pixels. The length travels separately, and
        // analyzeDisplayHistogram checks the dimensions and row size against it before it reads a
        // pixel.
        const zorvik::ImageView view{pixels, width, height, bytes_per_row,
                                     zorvik::PixelFormat::Rgbx8};
        // The request is converted to its base Request before its type is erased to void*. That
        // conversion may change the address, and it can no longer happen once only a void* is
        // left. The const_cast merely fits the context's type.
        const zorvik::HistogramCancellation cancellation{
            &zorvik::optical::requestStopProbe,
            const_cast<void*>(
                static_cast<const void*>(static_cast<const zorvik::optical::Request*>(request)))};
        const auto histogram = zorvik::analyzeDisplayHistogram(view, length, cancellation);
        if (!histogram) {
            zorvik::storeError(error, histogram.error());
            return false;
        }
        // The order is fixed for the caller: luma at 0 to 255, red at 256 to 511, green at 512 to
        // 767 and blue at 768 to 1023. Green value 10 is thus counted in bin 522.
        std::copy(histogram->luma.begin(), histogram->luma.end(), bins);
        std::copy(histogram->red.begin(), histogram->red.end(), bins + 256);
        std::copy(histogram->green.begin(), histogram->green.end(), bins + 512);
        std::copy(histogram->blue.begin(), histogram->blue.end(), bins + 768);
        return true;
    } catch (const std::exception& failure) {
        // An exception without a text gets the fixed message, so the caller does not receive an
        // empty reason.
        const bool hasMessage = failure.what() != nullptr && *failure.what() != '\0';
        zorvik::storeError(error, hasMessage ? failure.what() : "histogram: unexpected failure");
        return false;
    } catch (...) {
        zorvik::storeError(error, "histogram: unexpected failure");
        return false;
    }
}

} // extern "C"
