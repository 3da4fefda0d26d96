#include "native/core/arw/libraw_worker_protocol.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <type_traits>
#include <unistd.h>

namespace zorvik::libraw_worker {

namespace {

class Writer {
public:
    template <class T>
    void put(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
        bytes_.insert(bytes_.end(), bytes, bytes + sizeof(T));
    }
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
        static_assert(std::is_trivially_copyable_v<T>);
        if (!take(sizeof(T))) {
            return;
        }
        std::memcpy(&value, bytes_.data() + position_ - sizeof(T), sizeof(T));
    }
    void get(std::string& text) {
        std::uint32_t length = 0;
        get(length);
        if (!take(length)) {
            return;
        }
        text.assign(reinterpret_cast<const char*>(bytes_.data() + position_ - length), length);
    }
    void get(bool& flag) {
        std::uint8_t byte = 0;
        get(byte);
        ok_ = ok_ && byte <= 1;
        flag = byte == 1;
    }
    bool done() const { return ok_ && position_ == bytes_.size(); }

private:
    bool take(std::size_t length) {
        if (!ok_ || length > bytes_.size() - position_) {
            ok_ = false;
            return false;
        }
        position_ += length;
        return true;
    }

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
    in.get(operation);
    in.get(request.fileBytes);
    in.get(request.limits.calls);
    in.get(request.limits.bytes);
    in.get(request.stoppable);
    in.get(request.outputArea);
    if (!in.done() || operation < static_cast<std::uint32_t>(Operation::Inspect) ||
        operation > static_cast<std::uint32_t>(Operation::RenderDisplayTo)) {
        return std::nullopt;
    }
    request.operation = static_cast<Operation>(operation);
    return request;
}

std::vector<std::uint8_t> encode(const Reply& reply) {
    Writer out;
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
    const NormalizedPoint focus = reply.focus.value_or(NormalizedPoint{});
    out.put(focus.x);
    out.put(focus.y);
    return out.take();
}

std::optional<Reply> decodeReply(std::span<const std::uint8_t> message) {
    Reader in(message);
    Reply reply;
    std::uint32_t status = 0;
    in.get(status);
    replyFields([&in](auto& field) { in.get(field); }, reply);
    bool hasFocus = false;
    NormalizedPoint focus;
    in.get(hasFocus);
    in.get(focus.x);
    in.get(focus.y);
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
    descriptor = -1;
    std::vector<std::uint8_t> message(kMaximumMessageBytes);
    iovec part{message.data(), message.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t received = 0;
    do {
        received = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    for (cmsghdr* passed = received >= 0 ? CMSG_FIRSTHDR(&header) : nullptr; passed != nullptr;
         passed = CMSG_NXTHDR(&header, passed)) {
        if (passed->cmsg_level == SOL_SOCKET && passed->cmsg_type == SCM_RIGHTS &&
            passed->cmsg_len == CMSG_LEN(sizeof(int))) {
            std::memcpy(&descriptor, CMSG_DATA(passed), sizeof(int));
        }
    }
    if (received <= 0 || (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
        if (descriptor >= 0) {
            ::close(descriptor);
            descriptor = -1;
        }
        return std::nullopt;
    }
    message.resize(static_cast<std::size_t>(received));
    return message;
}

} // namespace zorvik::libraw_worker
