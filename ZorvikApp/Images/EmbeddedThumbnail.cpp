#include "ZorvikApp/Images/EmbeddedThumbnail.h"

#include "ZorvikApp/Images/GuardedJpegDecode.h"
#include "ZorvikApp/Images/ThumbnailDecoder.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zorvik::app::EmbeddedThumbnail {

namespace {

// A TIFF structure within `bytes` starting at `base` (its offsets count from
// there), read in its own byte order; every read is bounded by `bytes`.
class Tiff {
public:
    Tiff(std::span<const std::uint8_t> bytes, std::size_t base) : bytes_(bytes), base_(base) {}

    bool header() {
        if (!fits(0, 8)) {
            return false;
        }
        const std::uint8_t first = bytes_[base_];
        if (first != bytes_[base_ + 1] || (first != 'I' && first != 'M')) {
            return false;
        }
        bigEndian_ = first == 'M';
        return u16(2) == 42;
    }
    std::uint32_t firstDirectory() const { return u32(4); }

    bool fits(std::uint64_t offset, std::uint64_t length) const {
        return base_ + offset + length <= bytes_.size() && base_ + offset + length >= length;
    }
    std::uint16_t u16(std::uint64_t offset) const {
        const std::uint8_t* p = bytes_.data() + base_ + offset;
        return bigEndian_ ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                          : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
    }
    std::uint32_t u32(std::uint64_t offset) const {
        const std::uint32_t high = u16(offset + (bigEndian_ ? 0 : 2));
        const std::uint32_t low = u16(offset + (bigEndian_ ? 2 : 0));
        return high << 16 | low;
    }
    // The value of a SHORT or LONG entry of one value.
    std::uint32_t value(std::uint64_t entry) const {
        return u16(entry + 2) == 3 ? u16(entry + 8) : u32(entry + 8);
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t base_;
    bool bigEndian_ = false;
};

// Walks the chain of directories from the first (at most four: IFD0, the
// thumbnail's IFD1, and what some RAW files add) for JPEGInterchangeFormat
// (0x0201) and its length (0x0202); the orientation (0x0112) of the first.
// Offsets count from the TIFF header at `base` of the file.
std::optional<Location> walk(Tiff& tiff, std::uint64_t base, std::uint64_t fileSize,
                             std::uint64_t limit) {
    Location found;
    std::uint32_t directory = tiff.firstDirectory();
    for (int index = 0; index < 4 && directory != 0; ++index) {
        if (!tiff.fits(directory, 2)) {
            return std::nullopt;
        }
        const std::uint16_t count = tiff.u16(directory);
        if (!tiff.fits(directory, 2 + 12ULL * count + 4)) {
            return std::nullopt;
        }
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
        for (std::uint16_t entry = 0; entry < count; ++entry) {
            const std::uint64_t at = directory + 2 + 12ULL * entry;
            const std::uint16_t tag = tiff.u16(at);
            if (tag == 0x0112 && index == 0) {
                const std::uint32_t orientation = tiff.value(at);
                found.orientation = orientation >= 1 && orientation <= 8 ? int(orientation) : 1;
            } else if (tag == 0x0201) {
                offset = tiff.value(at);
            } else if (tag == 0x0202) {
                length = tiff.value(at);
            }
        }
        if (offset != 0 && length != 0) {
            if (length > maximumBytes || offset >= limit || length > limit - offset) {
                return std::nullopt;
            }
            found.offset = base + offset;
            found.length = length;
            if (found.offset + found.length > fileSize) {
                return std::nullopt;
            }
            return found;
        }
        directory = tiff.u32(directory + 2 + 12ULL * count);
    }
    return std::nullopt;
}

std::uint16_t bigEndian16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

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

} // namespace

std::optional<Location> locate(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
    if (head.size() >= 4 && head[0] == 0xFF && head[1] == 0xD8) {
        // The markers before the first scan; the Exif segment is one of the
        // first few.
        std::size_t at = 2;
        for (int marker = 0; marker < 64 && at + 4 <= head.size(); ++marker) {
            if (head[at] != 0xFF) {
                return std::nullopt;
            }
            const std::uint8_t kind = head[at + 1];
            if (kind == 0xFF) {
                ++at;
                continue;
            }
            if (kind == 0xDA || kind == 0xD9) {
                return std::nullopt;
            }
            const std::size_t length = bigEndian16(head, at + 2);
            if (length < 2) {
                return std::nullopt;
            }
            const std::size_t body = at + 4;
            const std::size_t end = at + 2 + length;
            static constexpr std::uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
            if (kind == 0xE1 && end <= head.size() && length >= 8 &&
                std::equal(std::begin(kExif), std::end(kExif), head.begin() + body)) {
                // The thumbnail lies within the segment: offsets are bounded
                // by it.
                const std::span<const std::uint8_t> segment = head.first(end);
                Tiff tiff(segment, body + 6);
                if (!tiff.header()) {
                    return std::nullopt;
                }
                return walk(tiff, body + 6, fileSize, end - (body + 6));
            }
            at = end;
        }
        return std::nullopt;
    }
    Tiff tiff(head, 0);
    if (!tiff.header()) {
        return std::nullopt;
    }
    return walk(tiff, 0, fileSize, fileSize);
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
    const std::vector<std::uint8_t> head = readAt(fd, 0, headBytes);
    const std::optional<Location> location = locate(head, fileSize);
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
