// The functions of libraw_adapter.h: each runs its in-process form
// (libraw_in_process.h) in a RAW worker process (libraw_worker_pool.h) and
// rebuilds its result from the worker's reply. A fuzz build runs them in its
// own process instead, where a crash inside LibRaw is the fuzzer's find; in
// any other build the in-process forms are not even compiled in (`if
// constexpr` leaves them unnamed), so the library does not link LibRaw.
#include "native/core/arw/descriptor_datastream.h"
#include "native/core/arw/libraw_adapter.h"
#include "native/core/arw/libraw_in_process.h"
#include "native/core/arw/libraw_worker_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace zorvik {

namespace {

using namespace libraw_worker;

#ifdef ZORVIK_LIBRAW_IN_PROCESS
// A call over bytes goes through overBytes and a call over a stream through overStream; both build
// a Request, wait for the worker's Exchange and pass it to settled, which turns the worker's own
// failures into this process's. The small results are then taken from the reply itself, while
// pixels and previews are either copied out with readData or lent through a keeper by borrowed.
// The sizes a reply states for pictures are compared with its byte count before those bytes are
// used, and a mismatch is reported as kRawDecoderCrashed, as if the worker had died.
constexpr bool kInProcess = true;
#else
constexpr bool kInProcess = false;
#endif

// A worker's reply as the in-process function would have ended: its
// failure, or memory exhaustion thrown as it would have been.
Result<Exchange> settled(Result<Exchange> exchanged) {
    if (exchanged && exchanged->reply.status == Reply::Status::OutOfMemory) {
        throw std::bad_alloc();
    }
    if (exchanged && exchanged->reply.status == Reply::Status::Failed) {
        return Failure{exchanged->reply.failure};
    }
    // An exchange that failed by itself also ends here unchanged: both tests above need a reply to
    // look at.
    return exchanged;
}

Result<Exchange> overBytes(Operation operation, FileView view,
                           FileReadCancellation cancellation = {}) {
    // A stop already requested is answered here, before a worker is involved.
    if (cancellation.cancelled()) {
        return Failure{kRawReadCancelled};
    }
    Request request;
    request.operation = operation;
    request.fileBytes = view.size;
    // Follows from whether there is a callback, so a caller that passes no cancellation gets a
    // request that is not stoppable.
    request.stoppable = cancellation.callback != nullptr;
    // The -1 stands in the descriptor's place: the file's bytes come from the view here, where
    // overStream passes a descriptor and an empty view.
    return settled(exchange(request, -1, view, cancellation));
}

// The worker does the reading, so the stream object sees none of it by itself. Each return below
// is therefore preceded by recordWorkerOutcome, which takes, in order: read failed, calls, bytes,
// cancelled, over budget.
Result<Exchange> overStream(Operation operation, DescriptorDatastream& stream) {
    const FileReadCancellation cancellation = stream.budget().cancellation();
    Request request;
    request.operation = operation;
    request.fileBytes = stream.fileSize();
    request.limits = stream.budget().limits();
    request.stoppable = cancellation.callback != nullptr;
    // Asked once before the worker starts, as the stream asks before its
    // first read, so that a stop already requested costs no worker.
    if (cancellation.cancelled()) {
        stream.recordWorkerOutcome(false, 0, 0, true, false);
        return Failure{kRawReadCancelled};
    }
    auto exchanged = exchange(request, stream.descriptor(), {}, cancellation);
    if (!exchanged) {
        // A failed exchange has no reply to take counts from, so they are recorded as 0, and the
        // two stop flags are derived from which failure it was.
        stream.recordWorkerOutcome(false, 0, 0, exchanged.error() == kRawReadCancelled,
                                   exchanged.error() == kRawReadTooLong);
        return exchanged.failure();
    }
    const Reply& reply = exchanged->reply;
    // Recorded before settled runs, because settled may throw or return a failure and the stream
    // would then miss what the worker read. It also has to precede the move below, since `reply`
    // refers into `exchanged`.
    stream.recordWorkerOutcome(reply.readFailed, reply.streamCalls, reply.streamBytes,
                               reply.cancelled, reply.overBudget);
    return settled(std::move(exchanged));
}

// Borrowed bytes: the worker's memory file, mapped for as long as the result
// lives.
class MappedKeeper final : public LibRawKeeper {
public:
    // Takes over an existing mapping; `size` must be the length it was mapped with, as the
    // destructor unmaps exactly that much.
    MappedKeeper(void* data, std::size_t size) : data_(data), size_(size) {}
    // A copy would unmap the same range a second time, by when something else may be mapped there.
    MappedKeeper(const MappedKeeper&) = delete;
    MappedKeeper& operator=(const MappedKeeper&) = delete;
    ~MappedKeeper() override { ::munmap(data_, size_); }

private:
    void* data_;
    std::size_t size_;
};

// Borrowed bytes: the worker's output area, lent for as long as the result
// lives.
class LeaseKeeper final : public LibRawKeeper {
public:
    // Needs no destructor of its own: the lease ends when the member is destroyed with the keeper.
    explicit LeaseKeeper(AreaLease lease) : lease_(std::move(lease)) {}

private:
    AreaLease lease_;
};

// The reply's bytes and what keeps them.
struct Borrowed {
    std::unique_ptr<LibRawKeeper> keeper;
    const std::uint8_t* bytes = nullptr;
};

// Takes the output area out of the exchange when there is one, so readData must not be called on
// the same exchange afterwards. The reply is left as it was, and callers go on reading it.
Result<Borrowed> borrowed(Exchange& exchanged) {
    // A mapping of length 0 is refused by mmap, which would surface below as memory exhaustion; a
    // reply without bytes is reported as a crashed decoder instead.
    if (exchanged.reply.dataBytes == 0) {
        return Failure{kRawDecoderCrashed};
    }
    if (exchanged.area) {
        // Taken before the move on the next line: a braced list is evaluated left to right, so
        // inside it the area would already have been given away when its address was asked for.
        const std::uint8_t* bytes = exchanged.area.data();
        return Borrowed{std::make_unique<LeaseKeeper>(std::move(exchanged.area)), bytes};
    }
    const auto size = static_cast<std::size_t>(exchanged.reply.dataBytes);
    // Populated at once: the caller reads every page (a preview is decoded,
    // sensor data measured), and one call maps them far faster than a fault
    // per page.
    void* data =
        ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, exchanged.data.get(), 0);
    // mmap signals failure with MAP_FAILED, which is not null, so a null test would let it
    // through.
    if (data == MAP_FAILED) {
        throw std::bad_alloc();
    }
    // A mapping outlives the closing of its descriptor, so the keeper alone is enough and the
    // exchange may go.
    return Borrowed{std::make_unique<MappedKeeper>(data, size), static_cast<std::uint8_t*>(data)};
}

// Copies the reply's bytes to `destination` (exactly dataBytes long).
bool readData(const Exchange& exchanged, std::uint8_t* destination) {
    if (exchanged.area) {
        std::memcpy(destination, exchanged.area.data(),
                    static_cast<std::size_t>(exchanged.reply.dataBytes));
        return true;
    }
    // pread may deliver less than asked, so each turn requests the rest at its own offset: if 4096
    // of 10000 bytes arrive first, the next read asks for 5904 bytes at offset 4096.
    std::uint64_t done = 0;
    while (done < exchanged.reply.dataBytes) {
        const ssize_t read = ::pread(exchanged.data.get(), destination + done,
                                     static_cast<std::size_t>(exchanged.reply.dataBytes - done),
                                     static_cast<off_t>(done));
        // Interrupted by a signal before anything was read: the same range is asked for again.
        if (read < 0 && errno == EINTR) {
            continue;
        }
        // 0 means the memory file ended before dataBytes; without this exit the loop would never
        // finish.
        if (read <= 0) {
            return false;
        }
        done += static_cast<std::uint64_t>(read);
    }
    return true;
}

// The exchange checked the reply's size against its request's bounds, and
// its memory file against the size, before anything is allocated here.
Result<std::vector<std::uint8_t>> copiedData(const Exchange& exchanged) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(exchanged.reply.dataBytes));
    // A partly filled vector is dropped, not returned.
    if (!readData(exchanged, bytes.data())) {
        return Failure{kRawDecoderCrashed};
    }
    return bytes;
}

// The Bayer geometry of a reply, checked against its bytes.
bool soundBayer(const LibRawBayerView& bayer, std::uint64_t dataBytes) {
    std::uint64_t count = 0;
    return bayer.rawWidth > 0 && bayer.rawHeight > 0 && bayer.stride >= bayer.rawWidth &&
           !__builtin_mul_overflow(bayer.stride, std::uint64_t{bayer.rawHeight}, &count) &&
           count <= dataBytes / 2;
}

Result<LibRawBorrowedImage> borrowedImage(Result<Exchange> exchanged) {
    if (!exchanged) {
        return exchanged.failure();
    }
    LibRawBayerView bayer = exchanged->reply.bayer;
    // Once this holds there is at least one sample, so the test for an empty reply in borrowed
    // does not fire for images.
    if (!soundBayer(bayer, exchanged->reply.dataBytes)) {
        return Failure{kRawDecoderCrashed};
    }
    auto data = borrowed(*exchanged);
    if (!data) {
        return data.failure();
    }
    // Set only now, to an address in this process; whatever pointer and count the reply carried
    // are replaced.
    bayer.data = reinterpret_cast<const std::uint16_t*>(data->bytes);
    // Cannot overflow: soundBayer did the same multiplication with a check.
    bayer.count = bayer.stride * bayer.rawHeight;
    return LibRawBorrowedImage(std::move(data->keeper), bayer);
}

// Takes the exchange by reference so that the caller can still move the file information out of
// the reply afterwards.
Result<LibRawBorrowedPreview> borrowedPreview(Exchange& exchanged) {
    auto data = borrowed(exchanged);
    if (!data) {
        return data.failure();
    }
    const std::span<const std::uint8_t> bytes(data->bytes,
                                              static_cast<std::size_t>(exchanged.reply.dataBytes));
    return LibRawBorrowedPreview(std::move(data->keeper), bytes);
}

} // namespace

Result<LibRawFileInfo> inspectWithLibRaw(FileView view) {
    if (view.empty()) {
        return Failure{kEmptyFileView};
    }
    // Outside a template the branch not taken must still compile, so the in-process declarations
    // have to match these signatures in every build; it just leaves no reference for the linker.
    if constexpr (kInProcess) {
        return in_process::inspectWithLibRaw(view);
    }
    auto exchanged = overBytes(Operation::Inspect, view);
    if (!exchanged) {
        return exchanged.failure();
    }
    return std::move(exchanged->reply.info);
}

Result<std::vector<std::uint8_t>> extractJpegPreviewWithLibRaw(FileView view) {
    if (view.empty()) {
        return Failure{kEmptyFileView};
    }
    if constexpr (kInProcess) {
        return in_process::extractJpegPreviewWithLibRaw(view);
    }
    auto exchanged = overBytes(Operation::ExtractPreview, view);
    if (!exchanged) {
        return exchanged.failure();
    }
    return copiedData(*exchanged);
}

Result<LibRawContainer> inspectAndExtractPreviewWithLibRaw(FileView view) {
    if (view.empty()) {
        return Failure{kEmptyFileView};
    }
    if constexpr (kInProcess) {
        return in_process::inspectAndExtractPreviewWithLibRaw(view);
    }
    auto exchanged = overBytes(Operation::InspectAndExtractPreview, view);
    if (!exchanged) {
        return exchanged.failure();
    }
    // Fetched before the information is moved out, so a failed copy fails the whole call and no
    // half-filled container is returned.
    auto preview = copiedData(*exchanged);
    if (!preview) {
        return preview.failure();
    }
    return LibRawContainer{std::move(exchanged->reply.info), preview.take()};
}

Result<LibRawBorrowedContainer> inspectAndBorrowPreviewWithLibRaw(DescriptorDatastream& stream) {
    if constexpr (kInProcess) {
        return in_process::inspectAndBorrowPreviewWithLibRaw(stream);
    }
    auto exchanged = overStream(Operation::InspectAndBorrowPreviewFromStream, stream);
    if (!exchanged) {
        return exchanged.failure();
    }
    auto preview = borrowedPreview(*exchanged);
    if (!preview) {
        return preview.failure();
    }
    return LibRawBorrowedContainer{std::move(exchanged->reply.info), preview.take()};
}

Result<std::vector<std::uint8_t>> extractJpegPreviewWithLibRaw(DescriptorDatastream& stream) {
    if constexpr (kInProcess) {
        return in_process::extractJpegPreviewWithLibRaw(stream);
    }
    auto exchanged = overStream(Operation::ExtractPreviewFromStream, stream);
    if (!exchanged) {
        return exchanged.failure();
    }
    return copiedData(*exchanged);
}

Result<std::optional<NormalizedPoint>>
cameraFocusLocationWithLibRaw(FileView view, FileReadCancellation cancellation) {
    if (view.empty()) {
        return Failure{kEmptyFileView};
    }
    if constexpr (kInProcess) {
        return in_process::cameraFocusLocationWithLibRaw(view, cancellation);
    }
    auto exchanged = overBytes(Operation::CameraFocusLocation, view, cancellation);
    if (!exchanged) {
        return exchanged.failure();
    }
    // No focus point is a success holding an empty optional, not a failure.
    return exchanged->reply.focus;
}

Result<LibRawThumbnail> readThumbnailWithLibRaw(FileView view, FileReadCancellation cancellation) {
    if (view.empty()) {
        // What LibRaw's own open_buffer answers for no bytes.
        LibRawThumbnail thumbnail;
        // Unlike in the other operations, an empty view is a successful result here, with the
        // failure as text inside it.
        thumbnail.openFailure = kLibRawInputOutputError;
        return thumbnail;
    }
    if constexpr (kInProcess) {
        return in_process::readThumbnailWithLibRaw(view, cancellation);
    }
    auto exchanged = overBytes(Operation::ReadThumbnail, view, cancellation);
    if (!exchanged) {
        return exchanged.failure();
    }
    Reply& reply = exchanged->reply;
    LibRawThumbnail thumbnail;
    thumbnail.openFailure = std::move(reply.openFailure);
    thumbnail.unpackFailure = std::move(reply.unpackFailure);
    thumbnail.flip = reply.flip;
    thumbnail.jpeg = reply.jpeg;
    // No bytes is an ordinary answer here, for instance when LibRaw could not unpack the
    // thumbnail. borrowed would call it a crash, so it is asked only when there is something to
    // hold.
    if (reply.dataBytes > 0) {
        auto bytes = borrowedPreview(*exchanged);
        if (!bytes) {
            return bytes.failure();
        }
        thumbnail.bytes = bytes.take();
    }
    return thumbnail;
}

Result<LibRawImage> decodeWithLibRaw(FileView view) {
    if (view.empty()) {
        return Failure{kEmptyFileView};
    }
    if constexpr (kInProcess) {
        return in_process::decodeWithLibRaw(view);
    }
    auto exchanged = overBytes(Operation::Decode, view);
    if (!exchanged) {
        return exchanged.failure();
    }
    const LibRawBayerView& bayer = exchanged->reply.bayer;
    // Stricter than for a borrowed image, because LibRawImage has no stride and its rows must
    // touch. readData writes dataBytes bytes into `pixels`, so the exact match also keeps that
    // copy inside the vector: 4 x 2 samples must come as 16 bytes. soundBayer goes first, since it
    // rules out an overflow in the product.
    if (!soundBayer(bayer, exchanged->reply.dataBytes) || bayer.stride != bayer.rawWidth ||
        exchanged->reply.dataBytes != bayer.stride * bayer.rawHeight * 2) {
        return Failure{kRawDecoderCrashed};
    }
    LibRawImage image;
    image.pixels.resize(static_cast<std::size_t>(bayer.stride * bayer.rawHeight));
    if (!readData(*exchanged, reinterpret_cast<std::uint8_t*>(image.pixels.data()))) {
        return Failure{kRawDecoderCrashed};
    }
    image.rawWidth = bayer.rawWidth;
    image.rawHeight = bayer.rawHeight;
    // Widened before doubling, so that a large width does not wrap at 32 bits.
    image.rowBytes = std::uint64_t{bayer.rawWidth} * 2;
    image.cfa = bayer.cfa;
    image.bitsPerSample = bayer.bitsPerSample;
    image.left = bayer.left;
    image.top = bayer.top;
    image.width = bayer.width;
    image.height = bayer.height;
    image.black = bayer.black;
    image.maximum = bayer.maximum;
    image.uniformBlack = bayer.uniformBlack;
    return image;
}

Result<LibRawBorrowedImage> decodeBorrowedWithLibRaw(FileView view) {
    if (view.empty()) {
        return Failure{kEmptyFileView};
    }
    if constexpr (kInProcess) {
        return in_process::decodeBorrowedWithLibRaw(view);
    }
    // A failed exchange is handed on as it is; borrowedImage tests for it first.
    return borrowedImage(overBytes(Operation::DecodeBorrowed, view));
}

Result<LibRawBorrowedImage> decodeBorrowedWithLibRaw(DescriptorDatastream& stream) {
    if constexpr (kInProcess) {
        return in_process::decodeBorrowedWithLibRaw(stream);
    }
    return borrowedImage(overStream(Operation::DecodeBorrowedFromStream, stream));
}

Result<LibRawDisplayImage> renderDisplayWithLibRaw(FileView view) {
    if (view.empty()) {
        return Failure{kEmptyFileView};
    }
    if constexpr (kInProcess) {
        return in_process::renderDisplayWithLibRaw(view);
    }
    auto exchanged = overBytes(Operation::RenderDisplay, view);
    if (!exchanged) {
        return exchanged.failure();
    }
    const Reply& reply = exchanged->reply;
    // Three bytes per pixel, so 6000 x 4000 must come as 72000000 bytes. The first factor is
    // widened so that the product is not computed in 32 bits.
    if (reply.dataBytes != std::uint64_t{reply.width} * reply.height * 3) {
        return Failure{kRawDecoderCrashed};
    }
    auto pixels = copiedData(*exchanged);
    if (!pixels) {
        return pixels.failure();
    }
    return LibRawDisplayImage{pixels.take(), reply.width, reply.height};
}

Result<LibRawDisplayLayout>
renderDisplayToWithLibRaw(FileView view, LibRawDisplayDestination destination, void* context) {
    if (destination == nullptr) {
        return Failure{"display destination is missing"};
    }
    if (view.empty()) {
        return Failure{kEmptyFileView};
    }
    if constexpr (kInProcess) {
        return in_process::renderDisplayToWithLibRaw(view, destination, context);
    }
    // Covers the memory exhaustion that settled throws for the worker as well as one thrown in
    // this process, for example by the destination, so both come back as a result.
    try {
        auto exchanged = overBytes(Operation::RenderDisplayTo, view);
        if (!exchanged) {
            return exchanged.failure();
        }
        const Reply& reply = exchanged->reply;
        LibRawDisplayLayout layout;
        layout.width = reply.width;
        layout.height = reply.height;
        layout.stride = std::uint64_t{layout.width} * 3;
        layout.byteCount = layout.stride * layout.height;
        // Checked before the destination is asked, so it never sees an empty layout or one the
        // worker's bytes do not fill.
        if (layout.byteCount == 0 || reply.dataBytes != layout.byteCount) {
            return Failure{kRawDecoderCrashed};
        }
        const std::span<std::uint8_t> target = destination(context, layout);
        // readData writes layout.byteCount bytes without knowing the target's size, so only an
        // exact match may pass. The empty span of a destination that has no memory ends here too.
        if (target.data() == nullptr || target.size() != layout.byteCount) {
            return Failure{"invalid display destination size"};
        }
        // The destination's memory may already be partly written when this fails.
        if (!readData(*exchanged, target.data())) {
            return Failure{kRawDecoderCrashed};
        }
        return layout;
    } catch (const std::bad_alloc&) {
        return Failure{"display allocation failed"};
    }
}

} // namespace zorvik
