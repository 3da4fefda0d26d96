/*
 * Turns requests and replies into flat byte messages and back, moves each over a socket with at
 * most one descriptor, and judges whether a reply's sizes fit its request. Writer appends fields
 * and Reader takes them off in the same order; nothing in the bytes names a field, so encoder and
 * decoder must change together. A reply passes through receiveMessage, decodeReply and then
 * replyWithinBounds, and its sizes mean nothing until the last has agreed. endWithCaller stands
 * apart and belongs to the worker's start.
 */
#include "native/core/arw/libraw_worker_protocol.h"

#include "native/core/arw/libraw_sensor_claim.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <type_traits>
#include <unistd.h>

namespace zorvik::libraw_worker {

namespace {

class Writer {
public:
    // A std::string argument picks the overload below instead, since a plain function wins over an
    // equally good template.
    template <class T>
    void put(const T& value) {
        // Keeps out types such as std::vector, whose own bytes hold a pointer that means nothing
        // in another process.
        static_assert(std::is_trivially_copyable_v<T>);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
        bytes_.insert(bytes_.end(), bytes, bytes + sizeof(T));
    }
    // "abc" takes 7 bytes: 4 for the length, then 3 for the text, with no terminator.
    void put(const std::string& text) {
        put(static_cast<std::uint32_t>(text.size()));
        bytes_.insert(bytes_.end(), text.begin(), text.end());
    }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads fields in order; once a read runs past the end, every later read
// fails too and ok() is false.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    template <class T>
    void get(T& value) {
        // A failed read leaves the value as the caller initialised it.
        static_assert(std::is_trivially_copyable_v<T>);
        if (!take(sizeof(T))) {
            return;
        }
        // take has already moved position_ past the field, so the field starts sizeof(T) before
        // it: reading 4 bytes at 8 leaves position_ at 12 and copies from 8.
        std::memcpy(&value, bytes_.data() + position_ - sizeof(T), sizeof(T));
    }
    void get(std::string& text) {
        std::uint32_t length = 0;
        get(length);
        // The length comes from the peer, so it is held against the bytes left before the string
        // allocates anything. If the length itself could not be read it is still 0, and take
        // refuses because ok_ is already false.
        if (!take(length)) {
            return;
        }
        text.assign(reinterpret_cast<const char*>(bytes_.data() + position_ - length), length);
    }
    // Read as a byte and not copied into the bool, because a bool holding anything but 0 or 1 is
    // undefined behaviour; a byte of 2 fails the whole message.
    void get(bool& flag) {
        std::uint8_t byte = 0;
        get(byte);
        ok_ = ok_ && byte <= 1;
        flag = byte == 1;
    }
    // Bytes left over fail a message just as missing ones do.
    bool done() const { return ok_ && position_ == bytes_.size(); }

private:
    bool take(std::size_t length) {
        // position_ never exceeds the size, so the subtraction cannot wrap, while position_ +
        // length could for a huge length.
        if (!ok_ || length > bytes_.size() - position_) {
            ok_ = false;
            return false;
        }
        position_ += length;
        return true;
    }

    // A view only: the message must outlive the reader.
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

void putFlag(Writer& out, bool flag) {
    out.put(static_cast<std::uint8_t>(flag ? 1 : 0));
}

// The fields of the reply, in order, for both directions.
template <class Visit>
void replyFields(Visit&& visit, auto& reply) {
    // A field visited here is both sent and read, so one added to Reply needs a line here to
    // travel. The number, status and focus are left to encode and decodeReply.
    visit(reply.failure);
    visit(reply.readFailed);
    visit(reply.cancelled);
    visit(reply.overBudget);
    visit(reply.streamCalls);
    visit(reply.streamBytes);
    auto& info = reply.info;
    visit(info.model);
    visit(info.captureTime);
    visit(info.width);
    visit(info.height);
    visit(info.iso);
    visit(info.rawWidth);
    visit(info.rawHeight);
    visit(info.bitsPerSample);
    visit(info.thumbnailWidth);
    visit(info.thumbnailHeight);
    visit(info.hasThumbnail);
    visit(info.orientation);
    visit(reply.openFailure);
    visit(reply.unpackFailure);
    visit(reply.flip);
    visit(reply.jpeg);
    auto& bayer = reply.bayer;
    visit(bayer.rawWidth);
    visit(bayer.rawHeight);
    visit(bayer.stride);
    visit(bayer.cfa);
    visit(bayer.bitsPerSample);
    visit(bayer.left);
    visit(bayer.top);
    visit(bayer.width);
    visit(bayer.height);
    visit(bayer.black);
    visit(bayer.maximum);
    visit(bayer.uniformBlack);
    visit(reply.width);
    visit(reply.height);
    visit(reply.dataBytes);
    visit(reply.dataInArea);
}

} // namespace

bool readsStream(Operation operation) {
    return operation == Operation::InspectAndBorrowPreviewFromStream ||
           operation == Operation::ExtractPreviewFromStream ||
           operation == Operation::DecodeBorrowedFromStream;
}

std::vector<std::uint8_t> encode(const Request& request) {
    Writer out;
    out.put(request.number);
    // Goes out as the enum's 32-bit underlying type; decodeRequest reads it as a plain number and
    // casts only after checking its range.
    out.put(request.operation);
    out.put(request.fileBytes);
    out.put(request.limits.calls);
    out.put(request.limits.bytes);
    putFlag(out, request.stoppable);
    putFlag(out, request.outputArea);
    return out.take();
}

std::optional<Request> decodeRequest(std::span<const std::uint8_t> message) {
    Reader in(message);
    Request request;
    std::uint32_t operation = 0;
    in.get(request.number);
    in.get(operation);
    in.get(request.fileBytes);
    in.get(request.limits.calls);
    in.get(request.limits.bytes);
    in.get(request.stoppable);
    in.get(request.outputArea);
    // Accepts 1 to 12, so 0 and 13 are refused. The check leans on Inspect being the first
    // operation and RenderDisplayTo the last; one added after it must take its place here.
    if (!in.done() || operation < static_cast<std::uint32_t>(Operation::Inspect) ||
        operation > static_cast<std::uint32_t>(Operation::RenderDisplayTo)) {
        return std::nullopt;
    }
    request.operation = static_cast<Operation>(operation);
    return request;
}

std::vector<std::uint8_t> encode(const Reply& reply) {
    Writer out;
    out.put(reply.number);
    out.put(reply.status);
    replyFields(
        [&out](const auto& field) {
            if constexpr (std::is_same_v<std::decay_t<decltype(field)>, bool>) {
                putFlag(out, field);
            } else {
                out.put(field);
            }
        },
        reply);
    putFlag(out, reply.focus.has_value());
    // The point is sent even when there is none, so that the fields after the flag are the same in
    // either case; the flag alone tells the reader whether to keep it.
    const NormalizedPoint focus = reply.focus.value_or(NormalizedPoint{});
    out.put(focus.x);
    out.put(focus.y);
    return out.take();
}

std::optional<Reply> decodeReply(std::span<const std::uint8_t> message) {
    Reader in(message);
    Reply reply;
    std::uint32_t status = 0;
    in.get(reply.number);
    in.get(status);
    replyFields([&in](auto& field) { in.get(field); }, reply);
    bool hasFocus = false;
    NormalizedPoint focus;
    in.get(hasFocus);
    in.get(focus.x);
    in.get(focus.y);
    // OutOfMemory has the highest status value, so 3 and above are refused before the cast.
    if (!in.done() || status > static_cast<std::uint32_t>(Reply::Status::OutOfMemory)) {
        return std::nullopt;
    }
    reply.status = static_cast<Reply::Status>(status);
    if (hasFocus) {
        reply.focus = focus;
    }
    return reply;
}

bool sendMessage(int socket, std::span<const std::uint8_t> message, int descriptor) {
    // iovec has no const form; sendmsg only reads through the pointer.
    iovec part{const_cast<std::uint8_t*>(message.data()), message.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (descriptor >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* passed = CMSG_FIRSTHDR(&header);
        passed->cmsg_level = SOL_SOCKET;
        // The kernel gives the receiver its own duplicate, so the sender's descriptor stays open
        // and remains the sender's to close.
        passed->cmsg_type = SCM_RIGHTS;
        passed->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(passed), &descriptor, sizeof(int));
    }
    while (true) {
        const ssize_t sent = ::sendmsg(socket, &header, MSG_NOSIGNAL);
        if (sent >= 0) {
            return static_cast<std::size_t>(sent) == message.size();
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

std::optional<std::vector<std::uint8_t>> receiveMessage(int socket, int& descriptor) {
    // Set first, so that every refusal below leaves the caller with no descriptor to close.
    descriptor = -1;
    std::vector<std::uint8_t> message(kMaximumMessageBytes);
    iovec part{message.data(), message.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    // Room for more descriptors than a message may carry, so that those a
    // broken peer sends beyond the one are received here and closed; what
    // does not fit even so the kernel drops, and says so (MSG_CTRUNC).
    constexpr std::size_t kDescriptorRoom = 16;
    alignas(cmsghdr) char control[CMSG_SPACE(kDescriptorRoom * sizeof(int))] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t received = 0;
    do {
        // Close-on-exec is set as the descriptor arrives, leaving no moment in which a process
        // started by another thread could inherit it.
        received = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    // Every descriptor is gathered before the message is judged, since each is already open in
    // this process and a refusal has to close them all.
    std::vector<int> passed;
    bool foreign = false;
    for (cmsghdr* item = received >= 0 ? CMSG_FIRSTHDR(&header) : nullptr; item != nullptr;
         item = CMSG_NXTHDR(&header, item)) {
        if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SCM_RIGHTS) {
            foreign = true;
            continue;
        }
        // cmsg_len counts the header too: where CMSG_LEN(0) is 16, a length of 24 means two
        // descriptors.
        const std::size_t count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int passedDescriptor = -1;
            std::memcpy(&passedDescriptor, CMSG_DATA(item) + i * sizeof(int), sizeof(int));
            passed.push_back(passedDescriptor);
        }
    }
    // A count of 0 is the end of the stream, and MSG_TRUNC marks a message longer than the buffer.
    if (received <= 0 || (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || foreign ||
        passed.size() > 1) {
        for (const int unwanted : passed) {
            ::close(unwanted);
        }
        return std::nullopt;
    }
    if (!passed.empty()) {
        // From here the caller owns the descriptor and must close it.
        descriptor = passed.front();
    }
    message.resize(static_cast<std::size_t>(received));
    return message;
}

namespace {

// a * b, or nothing when it does not fit.
std::optional<std::uint64_t> product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) {
        return std::nullopt;
    }
    return result;
}

constexpr std::uint64_t kSideLimit = 65536;

bool sensorDataWithinBounds(const LibRawBayerView& bayer, std::uint64_t dataBytes) {
    // Counted by stride, not rawWidth, so padding at the row ends is included: a stride of 100 and
    // 50 rows make 5,000 samples, and dataBytes must be exactly 10,000. The visible area's sums
    // are widened to 64 bits so that a huge left or top cannot wrap back into range.
    const auto samples = product(bayer.stride, bayer.rawHeight);
    return bayer.rawWidth > 0 && bayer.rawHeight > 0 && bayer.rawWidth < kSideLimit &&
           bayer.rawHeight < kSideLimit && bayer.stride >= bayer.rawWidth &&
           bayer.stride < 2 * kSideLimit && samples && *samples <= kMaxSensorSamples &&
           dataBytes == *samples * 2 && std::uint64_t{bayer.left} + bayer.width <= bayer.rawWidth &&
           std::uint64_t{bayer.top} + bayer.height <= bayer.rawHeight;
}

bool pictureWithinBounds(const Reply& reply) {
    const auto pixels = product(reply.width, reply.height);
    return reply.width > 0 && reply.height > 0 && reply.width < kSideLimit &&
           reply.height < kSideLimit && pixels && *pixels <= kMaxSensorSamples &&
           reply.dataBytes == *pixels * 3;
}

} // namespace

bool replyWithinBounds(const Request& request, const Reply& reply) {
    // A reply that did not succeed may claim no bytes. The switch is reached only by a success
    // with dataBytes above 0.
    if (reply.status != Reply::Status::Succeeded || reply.dataBytes == 0) {
        return reply.dataBytes == 0;
    }
    switch (request.operation) {
    case Operation::ExtractPreview:
    case Operation::InspectAndExtractPreview:
    case Operation::InspectAndBorrowPreviewFromStream:
    case Operation::ExtractPreviewFromStream:
        return reply.dataBytes <= request.fileBytes;
    case Operation::ReadThumbnail: {
        // For a file of 1,000 bytes the limit is 1,000 for a JPEG and 3,000 otherwise; a product
        // that overflows is refused.
        const auto expanded = product(request.fileBytes, reply.jpeg ? 1 : 3);
        return expanded && reply.dataBytes <= *expanded;
    }
    case Operation::Decode:
        // Rows must be packed here, with no padding, whereas the borrowed decodes may have a
        // stride wider than rawWidth.
        return reply.bayer.stride == reply.bayer.rawWidth &&
               sensorDataWithinBounds(reply.bayer, reply.dataBytes);
    case Operation::DecodeBorrowed:
    case Operation::DecodeBorrowedFromStream:
        return sensorDataWithinBounds(reply.bayer, reply.dataBytes);
    case Operation::RenderDisplay:
    case Operation::RenderDisplayTo:
        return pictureWithinBounds(reply);
    case Operation::Inspect:
    case Operation::CameraFocusLocation:
        return false;
    }
    // Reached only by a value outside the enum. With no default case, the compiler can warn when a
    // new operation has no bound.
    return false;
}

bool endWithCaller(const char* callerPid) {
    if (callerPid == nullptr) {
        return false;
    }
    const char* end = callerPid + std::strlen(callerPid);
    pid_t caller = 0;
    const auto parsed = std::from_chars(callerPid, end, caller);
    // The whole argument must be a number: "123x" stops parsing at the x and is refused, as is an
    // empty string. Process 1 is refused because it commonly adopts orphans, so having it as
    // parent would not show that the caller still lives.
    if (parsed.ec != std::errc() || parsed.ptr != end || caller <= 1) {
        return false;
    }
    // Before the check: a caller that ends after it is then surely noticed.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        return false;
    }
    return ::getppid() == caller;
}

} // namespace zorvik::libraw_worker
