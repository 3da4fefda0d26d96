/*
 * Reads an ARW file's TIFF directories into an A7M3Info. parseA7M3 checks the header and starts a
 * walk that drives ArwVisitor: beginIfd clears the facts, entry notes one tag at a time, and
 * endIfd judges the tags together, since a strip or a JPEG is described by several of them. A
 * non-empty string returned on the way is an error and becomes the failure. The camera model and
 * the presence of a RAW strip and a preview are checked after the walk, so a structural error is
 * reported ahead of a wrong camera.
 */
#include "native/core/arw/parser.h"

#include "native/core/arw/tiff_reader.h"

#include <optional>

namespace zorvik {
namespace {

constexpr std::string_view kPrefix = "ARW TIFF: ";
// Bounds each side, so a picture has at most 400,000,000 pixels.
constexpr std::uint32_t kMaxDimension = 20'000;

struct JpegSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The gaps are deliberate: 0xc4, 0xc8 and 0xcc lie in the same range but are not frame headers in
// the JPEG standard (Huffman tables, a reserved code and arithmetic coding conditions).
bool isStartOfFrame(std::uint8_t code) {
    return (code >= 0xc0 && code <= 0xc3) || (code >= 0xc5 && code <= 0xc7) ||
           (code >= 0xc9 && code <= 0xcb) || (code >= 0xcd && code <= 0xcf);
}

// The size an embedded JPEG states in its start-of-frame segment, after
// checking that the range is a JPEG (SOI ... EOI) whose segments up to the
// frame fit inside it.
std::optional<JpegSize> jpegDimensions(const tiff::Reader& reader, std::uint64_t offset,
                                       std::uint64_t length) {
    // Has to come first: the end is computed and bytes at both ends of the range are read below on
    // the strength of this check.
    if (length <= 7 || !reader.has(offset, length)) {
        return std::nullopt;
    }
    const std::uint8_t* d = reader.data();
    const std::uint64_t end = offset + length;
    if (d[offset] != 0xff || d[offset + 1] != 0xd8 || d[end - 2] != 0xff || d[end - 1] != 0xd9) {
        return std::nullopt;
    }
    std::uint64_t pos = offset + 2;
    // `pos` never passes `end`, because each segment's size is checked before it is skipped, so
    // this unsigned difference cannot wrap.
    while (end - pos > 3) {
        if (d[pos] != 0xff) {
            return std::nullopt;
        }
        // A marker may be preceded by any number of 0xff fill bytes; the first other byte is its
        // code.
        while (pos < end && d[pos] == 0xff) {
            ++pos;
        }
        if (pos >= end) {
            return std::nullopt;
        }
        const std::uint8_t code = d[pos++];
        // These markers stand alone, without a length field, so there is no segment to skip.
        if (code == 0x01 || (code >= 0xd0 && code <= 0xd7)) {
            continue;
        }
        // The image's end or the start of its scan data before a frame header means that no size
        // can be found.
        if (code == 0xd9 || code == 0xda) {
            return std::nullopt;
        }
        if (end - pos < 2) {
            return std::nullopt;
        }
        // JPEG lengths are big-endian whatever the TIFF's byte order, and they include their own
        // two bytes. Hence the minimum of 2, and adding the size to `pos` lands on the next
        // marker.
        const std::uint64_t size = std::uint64_t{d[pos]} << 8 | d[pos + 1];
        if (size < 2 || size > end - pos) {
            return std::nullopt;
        }
        if (isStartOfFrame(code)) {
            // Eight bytes cover the length, precision, height, width and component count, so the
            // reads up to pos + 6 stay inside the segment.
            if (size < 8) {
                return std::nullopt;
            }
            // Height comes before width: bytes 0f a0 17 70 mean 4,000 high and 6,000 wide.
            const std::uint32_t height = std::uint32_t{d[pos + 3]} << 8 | d[pos + 4];
            const std::uint32_t width = std::uint32_t{d[pos + 5]} << 8 | d[pos + 6];
            if (width < 1 || width > kMaxDimension || height < 1 || height > kMaxDimension) {
                return std::nullopt;
            }
            return JpegSize{width, height};
        }
        pos += size;
    }
    return std::nullopt;
}

// The per-IFD facts remembered while its entries are read.
struct IfdFacts {
    std::optional<std::uint32_t> width, height, bits, compression, photometric;
    std::uint32_t stripOffset = 0, stripBytes = 0;
    // Set once the tag is met, even if it holds no single number. The value is then 0, and a zero
    // byte count is refused in endIfd when the directory is a RAW one.
    bool hasStripOffset = false, hasStripBytes = false;
    std::uint32_t exifWidth = 0, exifHeight = 0;
    std::optional<std::uint32_t> jpegOffset, jpegLength;
};

// `info` and the flags gather results over the whole walk, while facts_ holds a single directory.
// The walk therefore has to end one directory before it begins the next, which is why entry pushes
// sub-directories instead of reading them on the spot.
class ArwVisitor final : public tiff::Visitor {
public:
    A7M3Info info;
    bool modelRead = false;
    bool dateTimeOriginalRead = false;
    bool exifDimensions = false;
    bool rawChosen = false;
    bool jpegChosen = false;

    std::string beginIfd(std::uint64_t) override {
        facts_ = IfdFacts{};
        return {};
    }

    std::string entry(const tiff::Reader& reader, const tiff::Entry& e, tiff::Walk& walk) override {
        const auto single = tiff::number(reader, e);
        std::string error;
        switch (e.tag) {
        case 256:
            facts_.width = single;
            break;
        case 257:
            facts_.height = single;
            break;
        case 258:
            facts_.bits = single;
            break;
        case 259:
            facts_.compression = single;
            break;
        case 262:
            facts_.photometric = single;
            break;
        case 273:
            facts_.hasStripOffset = true;
            facts_.stripOffset = single.value_or(0);
            break;
        case 279:
            facts_.hasStripBytes = true;
            facts_.stripBytes = single.value_or(0);
            break;
        case 272:
            // Later Model tags are not even decoded, so a bad one cannot fail the file.
            if (!modelRead) {
                auto text = tiff::ascii(reader, e, kPrefix, error);
                if (!text) {
                    return error;
                }
                info.model = std::move(*text);
                modelRead = true;
            }
            break;
        case 306:
            // DateTime only fills a gap. Once DateTimeOriginal has been read it is shut out, even
            // if that text was empty.
            if (info.captureTime.empty() && !dateTimeOriginalRead) {
                auto text = tiff::ascii(reader, e, kPrefix, error);
                if (!text) {
                    return error;
                }
                info.captureTime = std::move(*text);
            }
            break;
        case 36867: {
            auto text = tiff::ascii(reader, e, kPrefix, error);
            if (!text) {
                return error;
            }
            // Replaces a DateTime found earlier, and also an earlier DateTimeOriginal, so the last
            // one read stays.
            info.captureTime = std::move(*text);
            dateTimeOriginalRead = true;
            break;
        }
        case 34855:
        case 34866:
            if (single && *single != 0) {
                info.iso = *single;
            }
            break;
        case 40962:
            facts_.exifWidth = single.value_or(0);
            break;
        case 40963:
            facts_.exifHeight = single.value_or(0);
            break;
        case 513:
            // Unlike the size tags, which are merely left unset, a JPEG tag without a single
            // number ends the walk at once.
            if (!single) {
                return walk.fail("invalid JPEG offset tag", e.position);
            }
            facts_.jpegOffset = single;
            break;
        case 514:
            if (!single) {
                return walk.fail("invalid JPEG length tag", e.position);
            }
            facts_.jpegLength = single;
            break;
        case 330:
            return walk.pushSubIfds(e);
        case 34665:
            return walk.pushPointer(e, "invalid EXIF IFD pointer");
        default:
            break;
        }
        return {};
    }

    std::string endIfd(const tiff::Reader& reader, std::uint64_t ifd) override {
        const std::string p(kPrefix);
        // A zero counts as missing, and both values have to come from the same directory. A later
        // directory with both replaces them.
        if (facts_.exifWidth != 0 && facts_.exifHeight != 0) {
            if (facts_.exifWidth > kMaxDimension || facts_.exifHeight > kMaxDimension) {
                return p + "impossible EXIF dimensions" + tiff::at(ifd);
            }
            info.width = facts_.exifWidth;
            info.height = facts_.exifHeight;
            exifDimensions = true;
        }
        // Only directories marked as colour filter array data go through the RAW checks; a missing
        // tag compares unequal and skips them too.
        if (facts_.photometric == 32803u) {
            const std::uint32_t w = facts_.width.value_or(0);
            const std::uint32_t h = facts_.height.value_or(0);
            if (w < 1 || w > kMaxDimension || h < 1 || h > kMaxDimension) {
                return p + "impossible RAW dimensions" + tiff::at(ifd);
            }
            const std::uint32_t bits = facts_.bits.value_or(0);
            if (bits < 1 || bits > 16) {
                return p + "invalid RAW bit depth" + tiff::at(ifd);
            }
            if (!facts_.hasStripOffset || !facts_.hasStripBytes || facts_.stripBytes == 0 ||
                !reader.has(facts_.stripOffset, facts_.stripBytes)) {
                return p + "RAW strip outside file or missing" + tiff::at(ifd);
            }
            const std::uint64_t pixels = std::uint64_t{w} * h;
            std::uint32_t bytesPerPixel = 0;
            const std::uint32_t compression = facts_.compression.value_or(0);
            // For 6,000 x 4,000, or 24,000,000 pixels, compression 32767 with exactly 24,000,000
            // bytes at 14 bits gives 1, and compression 1 with 48,000,000 bytes or more gives 2.
            // Anything else leaves 0 and is not refused, so a strip of unknown layout can still be
            // chosen for its size.
            if (compression == 32767 && facts_.stripBytes == pixels && (bits == 12 || bits == 14)) {
                bytesPerPixel = 1;
            } else if (compression == 1 && facts_.stripBytes >= 2 * pixels &&
                       (bits == 12 || bits == 14 || bits == 16)) {
                bytesPerPixel = 2;
            }
            if (!rawChosen || std::uint64_t{info.rawWidth} * info.rawHeight < pixels) {
                info.rawOffset = facts_.stripOffset;
                info.rawLength = facts_.stripBytes;
                info.rawWidth = w;
                info.rawHeight = h;
                info.bitsPerSample = static_cast<std::uint16_t>(bits);
                info.rawBytesPerPixel = bytesPerPixel;
                rawChosen = true;
            }
        }
        if (facts_.jpegOffset || facts_.jpegLength) {
            // One tag without the other is an error, not a directory without a preview.
            if (!facts_.jpegOffset || !facts_.jpegLength || *facts_.jpegLength == 0) {
                return p + "incomplete JPEG tags" + tiff::at(ifd);
            }
            // Each JPEG a directory names must hold up, even one smaller than the preview already
            // chosen: a single bad one fails the whole file.
            const auto size = jpegDimensions(reader, *facts_.jpegOffset, *facts_.jpegLength);
            if (!size) {
                return p + "invalid embedded JPEG" + tiff::at(*facts_.jpegOffset);
            }
            const std::uint64_t pixels = std::uint64_t{size->width} * size->height;
            if (!jpegChosen || std::uint64_t{info.jpegWidth} * info.jpegHeight < pixels) {
                info.jpegOffset = *facts_.jpegOffset;
                info.jpegLength = *facts_.jpegLength;
                info.jpegWidth = size->width;
                info.jpegHeight = size->height;
                jpegChosen = true;
            }
        }
        return {};
    }

private:
    IfdFacts facts_;
};

} // namespace

Result<A7M3Info> parseA7M3(FileView view) {
    const std::string p(kPrefix);
    tiff::Header header;
    if (auto error = tiff::readHeader(view.data, view.size, kPrefix, header); !error.empty()) {
        return Failure{std::move(error)};
    }
    // The reader needs the byte order, which is known only once the header has been read.
    const tiff::Reader reader(view.data, view.size, header.bigEndian);
    ArwVisitor visitor;
    tiff::Walk walk(reader, kPrefix, /*followNext=*/true);
    if (auto error = walk.run(header.firstIfd, visitor); !error.empty()) {
        return Failure{std::move(error)};
    }
    if (!visitor.modelRead || visitor.info.model != "ILCE-7M3") {
        return Failure{p + "camera is not Sony ILCE-7M3"};
    }
    if (!visitor.rawChosen) {
        return Failure{p + "no CFA RAW payload"};
    }
    if (!visitor.jpegChosen) {
        return Failure{p + "no embedded JPEG preview"};
    }
    // Decided after the walk, because the EXIF directory may come after the one with the RAW
    // strip.
    if (!visitor.exifDimensions) {
        visitor.info.width = visitor.info.rawWidth;
        visitor.info.height = visitor.info.rawHeight;
    }
    // The move is spelled out because a member of a local object is not moved from implicitly on
    // return.
    return std::move(visitor.info);
}

} // namespace zorvik
