/*
 * Answers RAW requests one after another over a socket. serveRequests receives a message, perhaps
 * with a file descriptor, and run passes it to the in_process function for its operation. Small
 * results travel in the Reply itself, while pixels and previews go to the lent output area or to a
 * memory file sent along with the reply. The observers reach the control page through one
 * namespace-level pointer, so the page is mapped before they are registered. After each request
 * the printed text is checked, then the memory file is sealed, and only then is the reply numbered
 * and sent, because each of those steps may replace the reply.
 */
#include "native/core/arw/libraw_worker_service.h"

#include "native/core/arw/descriptor_datastream.h"
#include "native/core/arw/libraw_in_process.h"
#include "native/core/arw/libraw_worker_area.h"
#include "native/core/arw/libraw_worker_control.h"
#include "native/core/arw/libraw_worker_protocol.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace zorvik::libraw_worker {

namespace {

// The control page (libraw_worker_control.h): the library learns from it
// the sensor's pixels once LibRaw has read the file's header, and the reads
// from the request's file, so that a worker waiting for its file is not
// taken for one that stands still.
ControlPage* control = nullptr;

// Called through the sensor observer that serveRequests installs. Relaxed order is enough because
// the number stands alone: no other memory is published with it.
void tellSensorPixels(std::uint64_t pixels) {
    if (control != nullptr) {
        control->sensorPixels.store(pixels, std::memory_order_relaxed);
    }
}

// Works as a pair with tellReadEnds: while a read is under way, readsBegun stands ahead of
// readsEnded. Neither count is reset between requests here, so a watcher has to compare values
// rather than expect a start from zero.
void tellReadBegins() {
    if (control != nullptr) {
        control->readsBegun.fetch_add(1, std::memory_order_relaxed);
    }
}

// Both additions are relaxed, so a watcher that sees the new readsEnded cannot conclude that
// bytesRead already includes that read.
void tellReadEnds(std::uint64_t bytes) {
    if (control != nullptr) {
        control->bytesRead.fetch_add(bytes, std::memory_order_relaxed);
        control->readsEnded.fetch_add(1, std::memory_order_relaxed);
    }
}
// What of LibRaw's printed words a failure carries.
constexpr std::size_t kPrintedBytes = 512;

// `context` is the control page's stop word, handed over by run. Any value but zero asks for a
// stop, and the word is only read here, not cleared.
bool stopAsked(void* context) {
    return static_cast<const std::atomic<std::uint32_t>*>(context)->load(
               std::memory_order_relaxed) != 0;
}

// Where a reply's bytes go: the output area when the request lends it and it
// can hold them, else a memory file of their own.
struct Output {
    // An owned descriptor, or -1 when the bytes are in the area or there are none. The struct has
    // no destructor, so whoever holds the Output has to close it by hand on every path.
    int descriptor = -1;
    std::uint64_t bytes = 0;
    bool inArea = false;
};

// The worker's two areas (libraw_worker_area.h).
struct Areas {
    SharedArea input;
    SharedArea output;
};

// For LibRaw to develop into: the output area when lent, else a memory file
// of the picture's size, mapped writable.
struct WritableOutput {
    SharedArea* area = nullptr; // when lent
    Output output;
    // Stays null when the area was used, which is how run knows whether there is something to
    // unmap.
    std::uint8_t* mapped = nullptr; // the memory file's mapping
};

// Loops because write may take fewer bytes than offered; `written` carries the progress into the
// next round. A size of zero succeeds without a call.
bool writeAll(int descriptor, const std::uint8_t* data, std::uint64_t size) {
    std::uint64_t written = 0;
    while (written < size) {
        // Caps each call at 1 GiB, below what Linux transfers in a single write. If each write is
        // taken whole, 2.5 GiB go out as 1, 1 and 0.5 GiB.
        const std::uint64_t chunk = std::min<std::uint64_t>(size - written, 1u << 30);
        const ssize_t done = ::write(descriptor, data + written, chunk);
        // Interrupted before anything was written: `written` is unchanged, so the same chunk is
        // offered again.
        if (done < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure too, since a write that makes no progress would keep the loop
        // going forever.
        if (done <= 0) {
            return false;
        }
        written += static_cast<std::uint64_t>(done);
    }
    return true;
}

// `size` bytes at `data` where the reply's bytes go; throws std::bad_alloc
// when there is no memory for them.
Output outputOf(const void* data, std::uint64_t size, SharedArea* area) {
    // When the area is not lent or cannot hold the bytes, the memory file below takes over, so a
    // small area costs a file but not the request.
    if (area != nullptr && size > 0 && area->reserve(size, size)) {
        std::memcpy(area->data(), data, static_cast<std::size_t>(size));
        return Output{-1, size, true};
    }
    // Sealing has to be allowed at creation. Without the flag, the F_ADD_SEALS call in
    // serveRequests would fail and turn the finished result into OutOfMemory.
    const int descriptor = ::memfd_create("zorvik-raw-output", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (descriptor < 0 || !writeAll(descriptor, static_cast<const std::uint8_t*>(data), size)) {
        // The caller has not received an Output yet, so the descriptor has no other owner that
        // could close it after the throw.
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        throw std::bad_alloc();
    }
    return Output{descriptor, size, false};
}

// Handed to renderDisplayToWithLibRaw as a callback, with run's WritableOutput as `context`, so
// that the picture is developed straight into its final place instead of being copied there.
// Failure is told by an empty span, not by an exception as in outputOf. The record in `context` is
// filled only after each step has worked, and it has room for one result.
std::span<std::uint8_t> allocateOutput(void* context, const LibRawDisplayLayout& layout) {
    auto* output = static_cast<WritableOutput*>(context);
    if (output->area != nullptr && output->area->reserve(layout.byteCount, layout.byteCount)) {
        output->output = Output{-1, layout.byteCount, true};
        return {output->area->data(), static_cast<std::size_t>(layout.byteCount)};
    }
    const int descriptor = ::memfd_create("zorvik-raw-output", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (descriptor < 0) {
        return {};
    }
    // A new memory file has no length, and touching a mapped page beyond a file's end raises
    // SIGBUS, so it gets its full size before it is mapped.
    if (::ftruncate(descriptor, static_cast<off_t>(layout.byteCount)) != 0) {
        ::close(descriptor);
        return {};
    }
    // The mapping has to be shared: with a private one the pixels would stay in this process and
    // the file sent to the program would hold zeros.
    void* mapped =
        ::mmap(nullptr, layout.byteCount, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (mapped == MAP_FAILED) {
        ::close(descriptor);
        return {};
    }
    output->output = Output{descriptor, layout.byteCount, false};
    output->mapped = static_cast<std::uint8_t*>(mapped);
    return {output->mapped, static_cast<std::size_t>(layout.byteCount)};
}

// Returns true when there is an error, having moved the reply to Failed with the error's text;
// callers fill in results only under `!fail(...)`. A success leaves the reply's status untouched.
template <class T>
bool fail(const Result<T>& result, Reply& reply) {
    if (result) {
        return false;
    }
    reply.status = Reply::Status::Failed;
    reply.failure = result.error();
    return true;
}

// Keeps the geometry and drops the pointer and sample count: an address in this process means
// nothing to the receiver, which gets the samples through the output instead.
void setBayer(const LibRawBayerView& view, Reply& reply) {
    reply.bayer = view;
    reply.bayer.data = nullptr;
    reply.bayer.count = 0;
}

// Runs one request; the reply's bytes, if any, go to `output`.
void run(const Request& request, int file, std::atomic<std::uint32_t>* stop, Areas& areas,
         Reply& reply, Output& output) {
    // A request that is not stoppable gets an empty cancellation, so the stop word is not
    // consulted for it.
    const FileReadCancellation cancellation =
        request.stoppable ? FileReadCancellation{&stopAsked, stop} : FileReadCancellation{};
    SharedArea* const area = request.outputArea ? &areas.output : nullptr;
    // Binds the area, so each case passes just data and size. The qualified name inside is needed
    // because a plain outputOf would refer to this variable itself.
    const auto outputOf = [area](const void* data, std::uint64_t size) {
        return libraw_worker::outputOf(data, size, area);
    };
    if (readsStream(request.operation)) {
        DescriptorDatastream stream(file, request.fileBytes, cancellation, request.limits);
        // Each case calls this right after LibRaw returns and before looking at the result, so a
        // failed reply also says whether the stream failed to read, was cancelled or ran over its
        // budget.
        const auto recordStream = [&] {
            reply.readFailed = stream.readFailed();
            reply.cancelled = stream.cancelled();
            reply.overBudget = stream.overBudget();
            reply.streamCalls = stream.budget().calls();
            reply.streamBytes = stream.budget().bytes();
        };
        switch (request.operation) {
        case Operation::InspectAndBorrowPreviewFromStream: {
            auto container = in_process::inspectAndBorrowPreviewWithLibRaw(stream);
            recordStream();
            if (!fail(container, reply)) {
                reply.info = container->info;
                // The bytes are copied out within this block, while `container` still lives.
                const auto bytes = container->preview.bytes();
                output = outputOf(bytes.data(), bytes.size());
            }
            break;
        }
        case Operation::ExtractPreviewFromStream: {
            auto preview = in_process::extractJpegPreviewWithLibRaw(stream);
            recordStream();
            if (!fail(preview, reply)) {
                output = outputOf(preview->data(), preview->size());
            }
            break;
        }
        case Operation::DecodeBorrowedFromStream: {
            auto image = in_process::decodeBorrowedWithLibRaw(stream);
            recordStream();
            if (!fail(image, reply)) {
                setBayer(image->view(), reply);
                // The count is in samples of two bytes and outputOf takes bytes: 1,000 samples
                // make 2,000 bytes. The view is asked for again because setBayer cleared only the
                // reply's copy of the pointer.
                output = outputOf(image->view().data, image->view().count * 2);
            }
            break;
        }
        default:
            break;
        }
        return;
    }

    // Only the first fileBytes of the area belong to this request. If that many cannot be mapped,
    // the operation is still called, with an empty view.
    const FileView view = areas.input.mapAtLeast(request.fileBytes)
                              ? FileView{areas.input.data(), request.fileBytes}
                              : FileView{};
    switch (request.operation) {
    case Operation::Inspect: {
        auto info = in_process::inspectWithLibRaw(view);
        if (!fail(info, reply)) {
            reply.info = *info;
        }
        break;
    }
    case Operation::ExtractPreview: {
        auto preview = in_process::extractJpegPreviewWithLibRaw(view);
        if (!fail(preview, reply)) {
            output = outputOf(preview->data(), preview->size());
        }
        break;
    }
    case Operation::InspectAndExtractPreview: {
        auto container = in_process::inspectAndExtractPreviewWithLibRaw(view);
        if (!fail(container, reply)) {
            reply.info = container->info;
            output = outputOf(container->preview.data(), container->preview.size());
        }
        break;
    }
    case Operation::CameraFocusLocation: {
        // Of the operations that work on the input area, this one and ReadThumbnail are the two
        // handed the cancellation; for the others `stoppable` has no effect.
        auto point = in_process::cameraFocusLocationWithLibRaw(view, cancellation);
        if (!fail(point, reply)) {
            reply.focus = *point;
        }
        break;
    }
    case Operation::ReadThumbnail: {
        auto thumbnail = in_process::readThumbnailWithLibRaw(view, cancellation);
        if (!fail(thumbnail, reply)) {
            reply.openFailure = thumbnail->openFailure;
            reply.unpackFailure = thumbnail->unpackFailure;
            reply.flip = thumbnail->flip;
            reply.jpeg = thumbnail->jpeg;
            const auto bytes = thumbnail->bytes.bytes();
            // Without this check an empty thumbnail would get an empty memory file, and
            // serveRequests turns a success with such a file into OutOfMemory, which would lose
            // the two failure fields set above.
            if (!bytes.empty()) {
                output = outputOf(bytes.data(), bytes.size());
            }
        }
        break;
    }
    case Operation::Decode: {
        auto image = in_process::decodeWithLibRaw(view);
        if (!fail(image, reply)) {
            LibRawBayerView geometry;
            geometry.rawWidth = image->rawWidth;
            geometry.rawHeight = image->rawHeight;
            // Rows follow one another without padding, so the step from row to row is the raw
            // width.
            geometry.stride = image->rawWidth;
            geometry.cfa = image->cfa;
            geometry.bitsPerSample = image->bitsPerSample;
            geometry.left = image->left;
            geometry.top = image->top;
            geometry.width = image->width;
            geometry.height = image->height;
            geometry.black = image->black;
            geometry.maximum = image->maximum;
            geometry.uniformBlack = image->uniformBlack;
            setBayer(geometry, reply);
            output = outputOf(image->pixels.data(), image->pixels.size() * 2);
        }
        break;
    }
    case Operation::DecodeBorrowed: {
        auto image = in_process::decodeBorrowedWithLibRaw(view);
        if (!fail(image, reply)) {
            setBayer(image->view(), reply);
            output = outputOf(image->view().data, image->view().count * 2);
        }
        break;
    }
    case Operation::RenderDisplay: {
        auto image = in_process::renderDisplayWithLibRaw(view);
        if (!fail(image, reply)) {
            reply.width = image->width;
            reply.height = image->height;
            output = outputOf(image->pixels.data(), image->pixels.size());
        }
        break;
    }
    case Operation::RenderDisplayTo: {
        WritableOutput developed;
        developed.area = area;
        auto layout = in_process::renderDisplayToWithLibRaw(view, &allocateOutput, &developed);
        // Unmapped before the result is looked at, since both outcomes are done with the mapping.
        // The pixels stay in the memory file, which its descriptor keeps alive.
        if (developed.mapped != nullptr) {
            ::munmap(developed.mapped, developed.output.bytes);
        }
        if (!fail(layout, reply)) {
            reply.width = layout->width;
            reply.height = layout->height;
            // Ownership of the descriptor, if there is one, passes to serveRequests here. On
            // failure it stays with this case, which closes it below.
            output = developed.output;
        } else if (developed.output.descriptor >= 0) {
            ::close(developed.output.descriptor);
        }
        break;
    }
    default:
        break;
    }
}

// What was printed since the last call, up to kPrintedBytes, and the output
// file emptied for the next.
std::string takePrinted(int output) {
    // With output going to a file, stdio holds text back in its buffers; unflushed, it would turn
    // up in a later request's check and be blamed on that one.
    std::fflush(stdout);
    std::fflush(stderr);
    char text[kPrintedBytes];
    ssize_t length = 0;
    do {
        // Reads from offset 0 without moving the file offset. The rewind further down is a step of
        // its own because truncating does not move the offset either, and the next text would then
        // follow a gap of zero bytes.
        length = ::pread(output, text, sizeof text, 0);
    } while (length < 0 && errno == EINTR);
    // Nothing printed (the rule) leaves the file empty and at its start.
    if (length != 0 && ::ftruncate(output, 0) == 0) {
        ::lseek(output, 0, SEEK_SET);
    }
    std::string printed(text, length > 0 ? static_cast<std::size_t>(length) : 0);
    // Text made only of newlines and spaces shrinks to nothing here and so does not fail the
    // request.
    while (!printed.empty() && (printed.back() == '\n' || printed.back() == ' ')) {
        printed.pop_back();
    }
    // Keeps the failure message on one line: "a\nb\n" loses its last newline above and becomes "a
    // b".
    for (char& c : printed) {
        if (c == '\n') {
            c = ' ';
        }
    }
    return printed;
}

} // namespace

int serveRequests(int socket, int controlPage, int output, int outputArea, int inputArea) {
    Areas areas{SharedArea(inputArea), SharedArea(outputArea)};
    void* page = ::mmap(nullptr, kControlBytes, PROT_READ | PROT_WRITE, MAP_SHARED, controlPage, 0);
    // The one case that returns 1; a socket that ends returns 0.
    if (page == MAP_FAILED) {
        return 1;
    }
    // Made and cleared by the library, which maps it too.
    control = static_cast<ControlPage*>(page);
    auto* stop = &control->stop;
    // Both observers are in place before kReady goes out, so the first request is already counted.
    in_process::setSensorObserver(&tellSensorPixels);
    DescriptorDatastream::setReadObserver({&tellReadBegins, &tellReadEnds});
    if (!sendMessage(socket, kReady, -1)) {
        return 0;
    }
    while (true) {
        // Reset in each round, so a message without a descriptor cannot be mistaken for one that
        // brings the previous, closed number.
        int file = -1;
        const auto message = receiveMessage(socket, file);
        if (!message) {
            return 0;
        }
        const auto request = decodeRequest(*message);
        // run writes a status only on failure, so success is the status a new Reply starts with.
        Reply reply;
        Output data;
        // A descriptor must come exactly when the operation reads a stream. Descriptor 5 with an
        // operation that works on the input area compares true with false and is refused; the
        // descriptor is still closed below.
        if (!request || (file >= 0) != readsStream(request->operation)) {
            reply.status = Reply::Status::Failed;
            reply.failure = "malformed RAW worker request";
        } else {
            try {
                run(*request, file, stop, areas, reply, data);
            } catch (const std::bad_alloc&) {
                // run may have filled part of the reply before memory ran out, so it starts again
                // from an empty one.
                reply = Reply{};
                reply.status = Reply::Status::OutOfMemory;
                if (data.descriptor >= 0) {
                    ::close(data.descriptor);
                }
                data = Output{};
            }
        }
        if (file >= 0) {
            ::close(file);
        }
        // Taken after failed and malformed requests as well, so that their text is gone before the
        // next request. It overrides only a success: a failure keeps its own reason.
        const std::string printed = takePrinted(output);
        if (!printed.empty() && reply.status == Reply::Status::Succeeded) {
            // LibRaw's JPEG decoder reports damaged data only by printing it
            // and goes on with a damaged picture.
            reply = Reply{};
            reply.status = Reply::Status::Failed;
            reply.failure = "RAW image data is damaged (" + printed + ")";
            if (data.descriptor >= 0) {
                ::close(data.descriptor);
            }
            data = Output{};
        }
        // For 4,096 bytes in the area the reply says dataBytes 4,096 and dataInArea true, and no
        // descriptor is sent. A reply without data says 0.
        reply.dataBytes = data.descriptor >= 0 || data.inArea ? data.bytes : 0;
        reply.dataInArea = data.inArea && data.bytes > 0;
        // Sealed at its size: the program maps it, and a file that shrank
        // under a mapping would fault the program.
        if (data.descriptor >= 0 &&
            (reply.dataBytes == 0 || ::fcntl(data.descriptor, F_ADD_SEALS,
                                             F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)) {
            ::close(data.descriptor);
            // The number is closed and must be neither sent nor closed again below.
            data.descriptor = -1;
            reply.dataBytes = 0;
            // A success whose memory file is empty or cannot be sealed ends up here and is
            // reported as out of memory; a reply that already failed keeps its status.
            if (reply.status == Reply::Status::Succeeded) {
                reply = Reply{};
                reply.status = Reply::Status::OutOfMemory;
            }
        }
        // Set last: the reply may have been replaced above.
        reply.number = request ? request->number : 0;
        // Passing a descriptor over a socket gives the receiver its own reference, so the worker
        // closes its number whether or not the send worked.
        const bool sent = sendMessage(socket, encode(reply), data.descriptor);
        if (data.descriptor >= 0) {
            ::close(data.descriptor);
        }
        if (!sent) {
            return 0;
        }
        // LibRaw's sensor buffers go back to the system between calls, so
        // an idle worker holds little.
        if (request && (request->operation == Operation::Decode ||
                        request->operation == Operation::DecodeBorrowed ||
                        request->operation == Operation::DecodeBorrowedFromStream ||
                        request->operation == Operation::RenderDisplay ||
                        request->operation == Operation::RenderDisplayTo)) {
            ::malloc_trim(0);
        }
    }
}

} // namespace zorvik::libraw_worker
