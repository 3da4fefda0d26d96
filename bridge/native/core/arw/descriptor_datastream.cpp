/*
 * Serves reads, seeks and small text parses over a file descriptor from one window of bytes,
 * refilled when a read finds the position outside it. Reads and seeks charge the budget first and
 * then move position_. Single bytes come through nextByte and fill, while long reads bypass the
 * window through readDirect; both paths end in readAt, the one place that touches the file. A
 * failed file read sets failed_, after which neither path reads the file again.
 */
#include "native/core/arw/descriptor_datastream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace zorvik {

namespace {

DescriptorDatastream::ReadObserver readObserver;

} // namespace

void DescriptorDatastream::setReadObserver(ReadObserver observer) {
    readObserver = observer;
}

// Calls the observer around one pread, which leaves the descriptor's own file offset alone, so
// position_ is the only place the stream keeps. An error and the end of the file both reach the
// observer as 0 bytes. The callers look at errno afterwards, so an observer must leave it as it
// was.
ssize_t DescriptorDatastream::readAt(unsigned char* destination, std::uint64_t length,
                                     std::uint64_t offset) {
    if (readObserver.begins != nullptr) {
        readObserver.begins();
    }
    const ssize_t got = ::pread(descriptor_, destination, static_cast<std::size_t>(length),
                                static_cast<off_t>(offset));
    if (readObserver.ends != nullptr) {
        readObserver.ends(got > 0 ? static_cast<std::uint64_t>(got) : 0);
    }
    return got;
}

DescriptorDatastream::DescriptorDatastream(int descriptor, std::uint64_t size,
                                           FileReadCancellation cancellation)
    : DescriptorDatastream(descriptor, size, cancellation, RawReadBudget::limitsFor(size)) {}

DescriptorDatastream::DescriptorDatastream(int descriptor, std::uint64_t size,
                                           FileReadCancellation cancellation,
                                           RawReadBudget::Limits limits)
    : descriptor_(descriptor), size_(size), budget_(limits, cancellation) {}

bool DescriptorDatastream::fill() {
    // An empty window covers no position, so this fails until a fill succeeds. It comes before the
    // failed_ test, so bytes still held are served even after a failure in readDirect.
    if (position_ >= windowStart_ && position_ < windowStart_ + window_.size()) {
        return true;
    }
    if (failed_ || position_ >= size_) {
        return false;
    }
    budget_.poll();
    // In a file of 300000 bytes, a fill at position 262144 reads the last 37856 bytes.
    const std::uint64_t length = std::min(kWindowBytes, size_ - position_);
    window_.resize(static_cast<std::size_t>(length));
    std::uint64_t done = 0;
    while (done < length) {
        const ssize_t got = readAt(window_.data() + done, length - done, position_ + done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // An error, or the file ended before the size it had at the
            // start: it changed, and the caller refuses what was read.
            failed_ = true;
            // The window may be partly overwritten while windowStart_ still names its old place,
            // so its bytes must not be served.
            window_.clear();
            return false;
        }
        done += static_cast<std::uint64_t>(got);
    }
    windowStart_ = position_;
    return true;
}

// Returns whole items, as fread does, though the position also passes a partial last one. With
// size 4, count 3 and 10 bytes left, it charges 10, records 2 as unserved, copies 10 and returns
// 2.
int DescriptorDatastream::read(void* destination, std::size_t size, std::size_t count) {
    if (size == 0 || count == 0) {
        return 0;
    }
    const std::uint64_t wanted = static_cast<std::uint64_t>(size) * count;
    if (wanted / size != count) {
        budget_.charge(0);
        return 0;
    }
    budget_.charge(std::min(wanted, remaining()));
    if (wanted > remaining()) {
        budget_.unserved(wanted - remaining());
    }
    auto* out = static_cast<unsigned char*>(destination);
    std::uint64_t copied = 0;
    while (copied < wanted) {
        const bool inWindow =
            position_ >= windowStart_ && position_ < windowStart_ + window_.size();
        // Bytes the window holds at the position are used up first. With 1000 of them and 300000
        // wanted, 1000 are copied and the other 299000, more than a full window, are read
        // directly.
        if (!inWindow && wanted - copied >= kWindowBytes) {
            // A large read (an embedded preview, a run of sensor rows) goes
            // straight to its destination: through the window every byte
            // would be copied twice.
            const std::uint64_t got = readDirect(out + copied, wanted - copied);
            copied += got;
            if (got == 0) {
                break;
            }
            continue;
        }
        if (!fill()) {
            break;
        }
        const std::uint64_t offset = position_ - windowStart_;
        const std::uint64_t chunk =
            std::min<std::uint64_t>(wanted - copied, window_.size() - offset);
        std::memcpy(out + copied, window_.data() + offset, static_cast<std::size_t>(chunk));
        copied += chunk;
        position_ += chunk;
    }
    return static_cast<int>(copied / size);
}

std::uint64_t DescriptorDatastream::readDirect(unsigned char* destination, std::uint64_t length) {
    length = std::min(length, remaining());
    std::uint64_t done = 0;
    while (done < length && !failed_) {
        // Polled as often as the window's reads poll it.
        budget_.poll();
        const std::uint64_t chunk = std::min(kWindowBytes, length - done);
        std::uint64_t chunkDone = 0;
        while (chunkDone < chunk) {
            const ssize_t got =
                readAt(destination + done + chunkDone, chunk - chunkDone, position_ + chunkDone);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                // As in fill(): the file changed under the stream.
                failed_ = true;
                break;
            }
            chunkDone += static_cast<std::uint64_t>(got);
        }
        // Bytes that arrived before a failure still count and move the position. The window is
        // left alone, since it still matches its own part of the file.
        done += chunkDone;
        position_ += chunkDone;
    }
    return done;
}

// Moves only position_; the window stays, so a return to bytes it holds costs no file read.
int DescriptorDatastream::seek(std::int64_t offset, int whence) {
    budget_.charge(0);
    std::int64_t base = 0;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = static_cast<std::int64_t>(position_);
        break;
    case SEEK_END:
        base = static_cast<std::int64_t>(size_);
        break;
    default:
        return -1;
    }
    std::int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target)) {
        return -1;
    }
    // As LibRaw's own streams do: clamp to the file.
    position_ = static_cast<std::uint64_t>(
        std::clamp<std::int64_t>(target, 0, static_cast<std::int64_t>(size_)));
    return 0;
}

int DescriptorDatastream::get_char() {
    budget_.charge(1);
    if (position_ >= size_) {
        budget_.unserved(1);
    }
    return nextByte();
}

int DescriptorDatastream::nextByte() {
    if (!fill()) {
        return -1;
    }
    const int value = window_[static_cast<std::size_t>(position_ - windowStart_)];
    ++position_;
    return value;
}

// Like fgets: at most size - 1 bytes, the line end kept, then a NUL. Null means that no byte was
// read.
char* DescriptorDatastream::gets(char* text, int size) {
    budget_.charge(std::min<std::uint64_t>(size > 0 ? size : 0, remaining()));
    if (size <= 0 || position_ >= size_) {
        return nullptr;
    }
    int length = 0;
    while (length < size - 1) {
        const int c = nextByte();
        if (c < 0) {
            break;
        }
        text[length++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    text[length] = '\0';
    return length > 0 ? text : nullptr;
}

int DescriptorDatastream::scanf_one(const char* format, void* value) {
    // LibRaw reads one number of a text header: at most 24 characters.
    budget_.charge(std::min<std::uint64_t>(24, remaining()));
    char text[25];
    const std::uint64_t start = position_;
    int length = 0;
    while (length < 24) {
        const int c = nextByte();
        if (c < 0) {
            break;
        }
        text[length++] = static_cast<char>(c);
    }
    text[length] = '\0';
    position_ = start;
    const int result = std::sscanf(text, format, value);
    if (result > 0) {
        // Past the number: to the next blank, NUL or line end, as LibRaw's
        // own streams move.
        int moved = 0;
        // Each round steps over one byte and looks at the next without passing it, so the stream
        // stops on the separator. For "12 34" it steps over 1 and 2 and ends at the blank. The
        // first byte is not tested, and moved ends the walk after 25 steps.
        while (position_ < size_) {
            ++position_;
            ++moved;
            const int c = nextByte();
            if (c >= 0) {
                --position_;
            }
            if (c == 0 || c == ' ' || c == '\t' || c == '\n' || moved > 24) {
                break;
            }
        }
    }
    return result;
}

} // namespace zorvik
