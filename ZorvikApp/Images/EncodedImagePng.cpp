/*
 * Moves PNG images between QImage and the payload of a disk cache entry through two sequential
 * QIODevice adapters, so the encoded file is never held here as one block. write() picks the pixel
 * format and lets Qt's encoder push its output into the entry writer. read() first walks the PNG
 * chunks with positioned reads, then hands the same byte range to Qt's decoder and compares the
 * decoded size again. Checks that fail here end in invalid(), while a reader error during the
 * chunk walk passes through unchanged.
 */
#include "ZorvikApp/Images/EncodedImagePng.h"

#include "ZorvikCore/Caches/EncodedDiskCacheError.h"

#include <QIODevice>
#include <QImageReader>
#include <QImageWriter>

#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zorvik::app::encodedImagePng {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// An eXIf chunk is read whole to find its orientation; a larger one is not
// something this cache ever writes.
constexpr std::uint32_t kMaximumExifChunk = 1 << 16;

[[noreturn]] void invalid() {
    throw EncodedDiskCacheError::invalidPayload();
}

// Each byte is widened to 32 bits before its shift, so a top byte of 0x80 or more does not shift
// into the sign of an int. Bytes 00 00 01 00 give 256.
std::uint32_t bigEndian32(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// Appends every chunk the PNG encoder delivers to the entry. A failed append
// answers -1 (Qt's encoder then fails); the writer keeps the failure itself.
class AppendDevice final : public QIODevice {
public:
    explicit AppendDevice(EncodedCacheWriter& writer) : writer_(writer) {}
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // Exceptions stop here because Qt calls this from inside its encoder, which is not built to be
    // unwound through.
    qint64 writeData(const char* data, qint64 size) override {
        try {
            writer_.write(data, static_cast<std::size_t>(size));
            return size;
        } catch (...) {
            return -1;
        }
    }

private:
    EncodedCacheWriter& writer_;
};

// Reads one image's byte range of the entry, front to back.
class SegmentDevice final : public QIODevice {
public:
    // The reader is held by reference and must outlive the device. The offset is absolute in the
    // payload, while position_ counts from the start of the segment.
    SegmentDevice(const EncodedCacheReader& reader, std::int64_t offset, std::int64_t count)
        : reader_(reader), offset_(offset), count_(count) {}
    bool isSequential() const override { return true; }
    // QIODevice may have pulled bytes into its own buffer that the decoder has not consumed, and
    // the base call adds those back. With a 100-byte segment, 60 bytes pulled and 20 consumed,
    // this gives 40 + 40 = 80.
    qint64 bytesAvailable() const override {
        return (count_ - position_) + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* data, qint64 size) override {
        if (position_ >= count_ || size <= 0) {
            return 0;
        }
        // The clamp keeps the decoder out of the bytes after this image: at position 90 of 100, a
        // request for 64 bytes reads 10.
        const std::int64_t wanted = std::min<std::int64_t>(size, count_ - position_);
        try {
            const std::size_t got =
                reader_.read(offset_ + position_, std::span(reinterpret_cast<std::uint8_t*>(data),
                                                            static_cast<std::size_t>(wanted)));
            // Advances by what arrived, not by what was asked for, so a short read continues at
            // the right byte.
            position_ += static_cast<std::int64_t>(got);
            return static_cast<qint64>(got);
        } catch (...) {
            return -1;
        }
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const EncodedCacheReader& reader_;
    const std::int64_t offset_;
    const std::int64_t count_;
    std::int64_t position_ = 0;
};

// True means the alpha channel can be dropped without changing the picture. The scan stops at the
// first pixel whose alpha is below 255.
bool everyPixelOpaque(const QImage& image) {
    if (!image.hasAlphaChannel()) {
        return true;
    }
    const QImage::Format format = image.format();
    const bool argb =
        format == QImage::Format_ARGB32 || format == QImage::Format_ARGB32_Premultiplied;
    const bool rgba =
        format == QImage::Format_RGBA8888 || format == QImage::Format_RGBA8888_Premultiplied;
    // Other formats with alpha are not inspected and count as not opaque, so write() keeps their
    // alpha.
    if (!argb && !rgba) {
        return false;
    }
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            // The ARGB formats store a pixel as a native 32-bit word, so qAlpha extracts it on
            // either byte order. The RGBA8888 formats fix the byte order, with alpha as the fourth
            // byte: pixel 2 reads line[11].
            const uchar alpha =
                argb ? static_cast<uchar>(qAlpha(reinterpret_cast<const QRgb*>(line)[x]))
                     : line[x * 4 + 3];
            if (alpha != 255) {
                return false;
            }
        }
    }
    return true;
}

// The Orientation tag (0x0112) of IFD0 in the TIFF structure an eXIf chunk
// holds, when it is a single SHORT; anything unreadable counts as absent
// (Qt ignores eXIf, so only a readable orientation can turn the picture).
std::optional<std::uint16_t> exifOrientation(std::span<const std::uint8_t> tiff) {
    // Eight bytes hold the byte-order mark, the number 42 and the IFD offset. This check also
    // keeps the later size() - 2 from wrapping.
    if (tiff.size() < 8) {
        return std::nullopt;
    }
    bool little = false;
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        little = true;
    } else if (!(tiff[0] == 'M' && tiff[1] == 'M')) {
        return std::nullopt;
    }
    // Neither helper checks bounds, so a caller must first prove that the bytes exist. Bytes 01 12
    // read as 0x0112 in big-endian order and 0x1201 in little-endian order.
    const auto u16 = [&](std::size_t at) {
        return little ? static_cast<std::uint16_t>(tiff[at] | (tiff[at + 1] << 8))
                      : static_cast<std::uint16_t>((tiff[at] << 8) | tiff[at + 1]);
    };
    const auto u32 = [&](std::size_t at) {
        return little ? (std::uint32_t{u16(at + 2)} << 16) | u16(at)
                      : (std::uint32_t{u16(at)} << 16) | u16(at + 2);
    };
    if (u16(2) != 42) {
        return std::nullopt;
    }
    const std::uint32_t ifd = u32(4);
    if (ifd > tiff.size() - 2) {
        return std::nullopt;
    }
    const std::uint16_t entries = u16(ifd);
    for (std::uint32_t i = 0; i < entries; ++i) {
        // Entries of 12 bytes follow the 2-byte count: with the IFD at 8, entry 1 spans bytes 22
        // to 33 and needs at least 34 bytes.
        const std::size_t at = ifd + 2 + std::size_t{i} * 12;
        if (at + 12 > tiff.size()) {
            return std::nullopt;
        }
        if (u16(at) == 0x0112) {
            // Type 3 is SHORT. A single SHORT sits in the first two bytes of the value field, at +
            // 8, in either byte order.
            if (u16(at + 2) != 3 || u32(at + 4) != 1) {
                return std::nullopt;
            }
            return u16(at + 8);
        }
    }
    return std::nullopt;
}

// A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence the 12 added to each
// length. IHDR at 8 with 13 data bytes puts the next chunk at 33. Every step advances by at least
// 12, so the walk ends at IEND or fails when the range runs out.
void checkChunks(const EncodedCacheReader& reader, std::int64_t offset, std::int64_t count,
                 std::int64_t width, std::int64_t height) {
    std::array<std::uint8_t, 8> signature{};
    if (count < 8 || reader.read(offset, signature) != signature.size() ||
        signature != kSignature) {
        invalid();
    }
    std::int64_t position = 8;
    bool first = true;
    for (;;) {
        std::array<std::uint8_t, 8> head{};
        if (count - position < 12 || reader.read(offset + position, head) != head.size()) {
            invalid();
        }
        const std::uint32_t length = bigEndian32(head.data());
        const std::string_view type(reinterpret_cast<const char*>(head.data() + 4), 4);
        // PNG limits a chunk length to 2^31 - 1. The second test keeps data and CRC inside the
        // range: with count 100 and position 33, at most 55 data bytes fit.
        if (length > std::uint32_t{std::numeric_limits<std::int32_t>::max()} ||
            count - position - 12 < std::int64_t{length}) {
            invalid();
        }
        if (first) {
            if (type != "IHDR" || length != 13) {
                invalid();
            }
            std::array<std::uint8_t, 13> header{};
            reader.read(offset + position + 8, header);
            // IHDR begins with width, height and bit depth. The unsigned values widen to 64 bits
            // for the comparison, so a negative expected size cannot match.
            if (bigEndian32(header.data()) != width || bigEndian32(header.data() + 4) != height ||
                header[8] != 8) {
                invalid();
            }
            first = false;
        } else if (type == "acTL") {
            invalid();
        } else if (type == "eXIf") {
            if (length > kMaximumExifChunk) {
                invalid();
            }
            // Allocated only after both length checks, so a damaged length cannot ask for more
            // than 64 KiB.
            std::vector<std::uint8_t> tiff(length);
            reader.read(offset + position + 8, tiff);
            const auto orientation = exifOrientation(tiff);
            if (orientation && *orientation != 1) {
                invalid();
            }
        } else if (type == "IEND") {
            return;
        }
        position += 12 + std::int64_t{length};
    }
}

} // namespace

void write(const QImage& image, EncodedCacheWriter& writer) {
    AppendDevice device(writer);
    if (!device.open(QIODevice::WriteOnly)) {
        invalid();
    }
    // Declared after the device it points to, so it is destroyed first.
    QImageWriter encoder(&device, "png");
    encoder.setCompression(1);
    // everyPixelOpaque is also true for an image that has no alpha channel; the second test limits
    // the conversion to images that have a channel to drop.
    const bool written = everyPixelOpaque(image) && image.hasAlphaChannel()
                             ? encoder.write(image.convertToFormat(QImage::Format_RGB32))
                             : encoder.write(image);
    if (!written) {
        invalid();
    }
}

QImage read(const EncodedCacheReader& reader, std::int64_t offset, std::int64_t count,
            std::int64_t width, std::int64_t height) {
    // Reads through the reader by offset and leaves the device untouched, so decoding still starts
    // at the segment's first byte.
    checkChunks(reader, offset, count, width, height);
    SegmentDevice device(reader, offset, count);
    if (!device.open(QIODevice::ReadOnly)) {
        invalid();
    }
    QImageReader decoder(&device, "png");
    decoder.setAutoTransform(false);
    QImage image = decoder.read();
    if (image.isNull() || image.width() != width || image.height() != height) {
        invalid();
    }
    return image;
}

} // namespace zorvik::app::encodedImagePng
