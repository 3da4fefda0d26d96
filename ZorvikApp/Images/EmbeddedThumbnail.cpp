#include "ZorvikApp/Images/EmbeddedThumbnail.h"

#include "ZorvikApp/Engine/CaptureExif.h"
#include "ZorvikApp/Images/GuardedJpegDecode.h"
#include "ZorvikApp/Images/ThumbnailDecoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zorvik::app::EmbeddedThumbnail {

namespace {

// Reads up to `length` bytes at `offset`; fewer when the file is shorter.
std::vector<std::uint8_t> readAt(int fd, std::uint64_t offset, std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got =
            ::pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

// How much of the file's head finding the thumbnail needs, given its first
// bytes `head`: a JPEG's Exif segment ends where its length says (the APPn
// segments come first; a JPEG whose APPn segments hold none has nothing to
// find); anything else may point anywhere in headBytes.
std::size_t headNeeded(std::span<const std::uint8_t> head) {
    if (head.size() < 2 || head[0] != 0xFF || head[1] != 0xD8) {
        return headBytes;
    }
    std::size_t at = 2;
    while (at + 4 <= head.size()) {
        const std::uint8_t marker = head[at + 1];
        if (head[at] != 0xFF || marker < 0xE0 || marker > 0xEF) {
            return head.size();
        }
        const std::size_t end =
            at + 2 + (static_cast<std::size_t>(head[at + 2]) << 8 | head[at + 3]);
        constexpr std::uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0};
        if (marker == 0xE1 &&
            (at + 10 > head.size() || std::memcmp(head.data() + at + 4, exif, sizeof exif) == 0)) {
            return std::min(end, headBytes);
        }
        at = end;
    }
    return headBytes;
}

} // namespace

std::optional<Location> locate(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
    // The file's bytes past its head read as missing: a thumbnail whose
    // directories lie beyond the head is not found.
    const std::optional<ExifJpegThumbnail> found =
        captureExif::jpegThumbnail(memoryByteSource(head), static_cast<std::int64_t>(fileSize));
    if (!found || found->length > maximumBytes) {
        return std::nullopt;
    }
    const auto offset = static_cast<std::uint64_t>(found->offset);
    // A JPEG's thumbnail lies within its Exif segment, which the head holds
    // whole when there is one.
    const bool jpeg = head.size() >= 2 && head[0] == 0xFF && head[1] == 0xD8;
    if (offset + found->length > fileSize || (jpeg && offset + found->length > head.size())) {
        return std::nullopt;
    }
    return Location{offset, found->length, found->orientation};
}

std::shared_ptr<const ThumbnailBitmap> read(const std::string& path, int maximum) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return nullptr;
    }
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    // A few kilobytes hold a camera's Exif segment; more is read only when
    // the segment or the directories reach past them.
    std::vector<std::uint8_t> head = readAt(fd, 0, firstBytes);
    std::optional<Location> location = locate(head, fileSize);
    if (!location && head.size() == firstBytes) {
        const std::size_t needed = headNeeded(head);
        if (needed > head.size()) {
            const std::vector<std::uint8_t> rest = readAt(fd, head.size(), needed - head.size());
            head.insert(head.end(), rest.begin(), rest.end());
            location = locate(head, fileSize);
        }
    }
    if (!location) {
        return nullptr;
    }
    std::vector<std::uint8_t> jpeg;
    if (location->offset + location->length <= head.size()) {
        jpeg.assign(head.begin() + static_cast<std::ptrdiff_t>(location->offset),
                    head.begin() +
                        static_cast<std::ptrdiff_t>(location->offset + location->length));
    } else {
        jpeg = readAt(fd, location->offset, location->length);
        if (jpeg.size() != location->length) {
            return nullptr;
        }
    }
    GuardedJpegDecode::Options options;
    options.style = GuardedJpegDecode::Style::qtReader;
    GuardedJpegDecode::Decoded decoded = GuardedJpegDecode::decode(jpeg, options);
    if (decoded.outcome != GuardedJpegDecode::Outcome::decoded || decoded.image.isNull()) {
        return nullptr;
    }
    QImage image = std::move(decoded.image);
    if (location->orientation != 1) {
        image = ThumbnailDecoder::orient(image, location->orientation);
        if (image.isNull()) {
            return nullptr;
        }
    }
    const QSize bounded = ThumbnailDecoder::boundedSize(image.size(), maximum);
    if (bounded != image.size()) {
        image = image.scaled(bounded, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return ThumbnailBitmap::make(std::move(image));
}

} // namespace zorvik::app::EmbeddedThumbnail
