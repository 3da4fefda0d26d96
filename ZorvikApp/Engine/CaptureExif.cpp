/*
 * Pulls capture details and the position of an embedded JPEG out of a photo's metadata, reading
 * small byte ranges through a caller-supplied source. The entry points look at the leading bytes,
 * locate a TIFF structure (in a JPEG segment, at the file's start or, for capture details, in CR3
 * boxes) and walk its directories. Reads inside a TIFF are checked first against its block and
 * then against the file, so an offset stored in the data cannot lead outside either. Problems in
 * the data show up as absent results or fields, with no error reported. A Tiff object remembers
 * the directories it has visited, so it serves a single walk.
 */
#include "ZorvikApp/Engine/CaptureExif.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace zorvik::app {

// The returned source captures the span, not a copy of the bytes, so the memory behind it must
// outlive every call to the source.
ByteSource memoryByteSource(std::span<const std::uint8_t> bytes) {
    return [bytes](std::int64_t offset, std::span<std::uint8_t> out) -> std::size_t {
        if (offset < 0 || static_cast<std::size_t>(offset) >= bytes.size()) {
            return 0;
        }
        // A request running over the end gets the bytes that remain: with 10 bytes, offset 8 and
        // room for 4, it copies 2 and returns 2. An offset at or past the end has already returned
        // 0.
        const std::size_t count =
            std::min(out.size(), bytes.size() - static_cast<std::size_t>(offset));
        std::memcpy(out.data(), bytes.data() + offset, count);
        return count;
    };
}

} // namespace zorvik::app

namespace zorvik::app::captureExif {

namespace {

// Bounds of the walk: more than any camera writes, few enough that a hostile
// file costs little.
constexpr int kMaximumSegments = 64;
// Applies to each walk over sibling boxes separately, not to the file as a whole.
constexpr int kMaximumBoxes = 256;
// A directory claiming more entries is still read, but only its first 512 entries are visited.
constexpr std::uint16_t kMaximumEntries = 512;
// Counts the stored bytes, including a terminating NUL. Longer text is treated as absent, not
// shortened.
constexpr std::size_t kMaximumText = 256;
// Limits how far offsets may reach within a TIFF; no buffer of this size is allocated.
constexpr std::int64_t kMaximumTiffBlock = 16 * 1024 * 1024;

constexpr std::uint16_t kModel = 0x0110;
constexpr std::uint16_t kOrientation = 0x0112;
constexpr std::uint16_t kDateTime = 0x0132;
constexpr std::uint16_t kIsoSpeedRatings = 0x8827;
constexpr std::uint16_t kDateTimeOriginal = 0x9003;
constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kExposureTime = 0x829a;
constexpr std::uint16_t kFNumber = 0x829d;
constexpr std::uint16_t kFocalLength = 0x920a;
constexpr std::uint16_t kLensModel = 0xa434;
constexpr std::uint16_t kJpegOffset = 0x0201;
constexpr std::uint16_t kJpegLength = 0x0202;
// The directories of the chain from IFD0 looked through for a JPEG picture:
// IFD0, the thumbnail's IFD1 and what some RAW files add.
constexpr int kMaximumChainedIfds = 4;

// The Canon CR3 metadata box: uuid 85c0b687-820f-11e0-8111-f4ce462b6a48.
constexpr std::array<std::uint8_t, 16> kCanonBox = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                                    0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

// Reads exact byte ranges of the file, refusing anything past its end.
class File {
public:
    File(const ByteSource& source, std::int64_t size) : source_(source), size_(size) {}

    std::int64_t size() const { return size_; }

    // Fills all of `out` or fails; after a failure `out` may be partly written. The range test
    // subtracts from size_ instead of adding to the offset, so a huge offset cannot overflow the
    // sum.
    bool read(std::int64_t offset, std::span<std::uint8_t> out) const {
        if (offset < 0 || offset > size_ ||
            static_cast<std::int64_t>(out.size()) > size_ - offset) {
            return false;
        }
        std::size_t done = 0;
        // A source may deliver fewer bytes than asked, so the loop continues where the last call
        // stopped. An answer of 0 would loop forever and one above the requested count would break
        // the subspan arithmetic, so both end the read as failed.
        while (done < out.size()) {
            const std::size_t got =
                source_(offset + static_cast<std::int64_t>(done), out.subspan(done));
            if (got == 0 || got > out.size() - done) {
                return false;
            }
            done += got;
        }
        return true;
    }

    // Box fields are big-endian whatever the byte order of the TIFF data inside them, which is why
    // this sits here and not in Tiff.
    std::optional<std::uint32_t> big32(std::int64_t offset) const {
        std::array<std::uint8_t, 4> b{};
        if (!read(offset, b)) {
            return std::nullopt;
        }
        return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
               (std::uint32_t{b[2]} << 8) | b[3];
    }

private:
    // Held by reference: the source passed to the constructor must live as long as this object.
    const ByteSource& source_;
    std::int64_t size_;
};

// One TIFF structure inside the file, starting at `base`, `length` bytes.
class Tiff {
public:
    // Accepts a block only if it opens with a byte-order mark ("II" little-endian, "MM"
    // big-endian) followed by the number 42 in that order. The object is built before the 42 is
    // checked because u16 needs the byte order. The length is clipped to the file's end; the
    // successful header read has already shown that base lies inside the file.
    static std::optional<Tiff> at(const File& file, std::int64_t base, std::int64_t length) {
        std::array<std::uint8_t, 8> header{};
        if (length < 8 || !file.read(base, header)) {
            return std::nullopt;
        }
        bool little = false;
        if (header[0] == 'I' && header[1] == 'I') {
            little = true;
        } else if (!(header[0] == 'M' && header[1] == 'M')) {
            return std::nullopt;
        }
        Tiff tiff(file, base, std::min(length, file.size() - base), little);
        if (tiff.u16(header.data() + 2) != 42) {
            return std::nullopt;
        }
        tiff.firstIfd_ = tiff.u32(header.data() + 4);
        return tiff;
    }

    std::uint32_t firstIfd() const { return firstIfd_; }
    std::int64_t base() const { return base_; }
    std::int64_t length() const { return length_; }

    // The IFD that the IFD at `offset` links to (0: none); absent when the
    // link cannot be read.
    std::optional<std::uint32_t> nextIfd(std::uint32_t offset) const {
        // The link follows the last entry, so its place depends on the stored count, here without
        // the cap used by entries(). A directory at 8 with 10 entries has its link at 8 + 2 + 120
        // = 130.
        std::array<std::uint8_t, 2> countBytes{};
        if (!readAt(offset, countBytes)) {
            return std::nullopt;
        }
        std::array<std::uint8_t, 4> link{};
        if (!readAt(std::int64_t{offset} + 2 + 12 * std::int64_t{u16(countBytes.data())}, link)) {
            return std::nullopt;
        }
        return u32(link.data());
    }

    // Visits the entries of the IFD at `offset` (relative to the TIFF),
    // once per IFD; false when it was visited before or cannot be read.
    template <class Visit>
    bool entries(std::uint32_t offset, Visit visit) {
        // The offset is recorded before anything is read, so directories that link back to one
        // another end the walk instead of repeating it. A second call for the same directory
        // returns false even if the first one failed.
        if (!visited_.insert(offset).second) {
            return false;
        }
        std::array<std::uint8_t, 2> countBytes{};
        if (!readAt(offset, countBytes)) {
            return false;
        }
        const std::uint16_t count = std::min(u16(countBytes.data()), kMaximumEntries);
        for (std::uint16_t i = 0; i < count; ++i) {
            std::array<std::uint8_t, 12> entry{};
            // A directory cut short still counts as read: the entries before the cut have been
            // visited and their values are kept.
            if (!readAt(std::int64_t{offset} + 2 + 12 * std::int64_t{i}, entry)) {
                return true;
            }
            visit(u16(entry.data()), u16(entry.data() + 2), u32(entry.data() + 4), entry);
        }
        return true;
    }

    // A single unsigned value stored in the entry itself. Types 3 (SHORT), 4 (LONG) and 13 (IFD
    // offset) are accepted. A SHORT fills only the first two bytes of the four-byte value field,
    // so it must be read as two bytes: a big-endian 6 is stored as 00 06 00 00, which read as a
    // LONG would be 393216.
    std::optional<std::uint32_t> longValue(std::uint16_t type, std::uint32_t count,
                                           const std::array<std::uint8_t, 12>& entry) const {
        if (count != 1) {
            return std::nullopt;
        }
        if (type == 3) {
            return u16(entry.data() + 8);
        }
        if (type == 4 || type == 13) {
            return u32(entry.data() + 8);
        }
        return std::nullopt;
    }

    // The first of one or two SHORTs, or a single LONG.
    std::optional<std::uint32_t> firstUnsigned(std::uint16_t type, std::uint32_t count,
                                               const std::array<std::uint8_t, 12>& entry) const {
        if (type == 3 && (count == 1 || count == 2)) {
            return u16(entry.data() + 8);
        }
        return longValue(type, count, entry);
    }

    // Integers come from the entry itself; a rational (type 5 unsigned, type 10 signed) takes
    // eight bytes, which don't fit there, so the entry holds their offset within the TIFF. A
    // stored 28 and 10 give 2.8.
    std::optional<double> number(std::uint16_t type, std::uint32_t count,
                                 const std::array<std::uint8_t, 12>& entry) {
        if (count < 1) {
            return std::nullopt;
        }
        if (type == 3 || type == 4) {
            // With a count of 1 and one of these two types longValue has an answer, so the
            // dereference never meets an empty optional.
            return static_cast<double>(*longValue(type, 1, entry));
        }
        if (type != 5 && type != 10) {
            return std::nullopt;
        }
        std::array<std::uint8_t, 8> value{};
        if (!readAt(u32(entry.data() + 8), value)) {
            return std::nullopt;
        }
        const std::uint32_t numerator = u32(value.data());
        const std::uint32_t denominator = u32(value.data() + 4);
        // Some fields use 0/0 for an unknown value; a zero denominator is reported as absent so
        // that no infinity or NaN reaches the caller.
        if (denominator == 0) {
            return std::nullopt;
        }
        // Both halves are reinterpreted as signed: 0xffffffff over 3 is -1/3, not about 1.43
        // billion.
        if (type == 10) {
            return static_cast<double>(static_cast<std::int32_t>(numerator)) /
                   static_cast<double>(static_cast<std::int32_t>(denominator));
        }
        return static_cast<double>(numerator) / static_cast<double>(denominator);
    }

    // ASCII text (type 2). The result can be empty when the first byte is NUL, which is why the
    // model and date readers test for that before storing it.
    std::optional<std::string> text(std::uint16_t type, std::uint32_t count,
                                    const std::array<std::uint8_t, 12>& entry) {
        if (type != 2 || count == 0 || count > kMaximumText) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> bytes(count);
        // Values of up to four bytes lie in the entry's value field; for longer ones that field
        // holds their offset. Treating "abc" plus NUL as an offset would read unrelated bytes.
        const bool inline_ = count <= 4;
        if (inline_) {
            std::memcpy(bytes.data(), entry.data() + 8, count);
        } else if (!readAt(u32(entry.data() + 8), bytes)) {
            return std::nullopt;
        }
        std::string value(bytes.begin(), bytes.end());
        // Cuts at the first NUL, dropping the terminator and any padding after it. Text stored
        // without a NUL keeps its full length, because c_str() supplies the terminator that strlen
        // needs.
        value.resize(std::strlen(value.c_str()));
        return value;
    }

private:
    Tiff(const File& file, std::int64_t base, std::int64_t length, bool little)
        : file_(&file), base_(base), length_(length), little_(little) {}

    // Takes offsets relative to the TIFF's start, as the format stores them, and adds base_ only
    // after checking them against the block. Without that check an offset could reach file data
    // beyond the Exif segment or box.
    bool readAt(std::int64_t offset, std::span<std::uint8_t> out) const {
        if (offset < 0 || offset > length_ ||
            static_cast<std::int64_t>(out.size()) > length_ - offset) {
            return false;
        }
        return file_->read(base_ + offset, out);
    }

    std::uint16_t u16(const std::uint8_t* p) const {
        return little_ ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                       : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    }
    // Each byte is widened to an unsigned 32-bit value before shifting; a plain uint8_t would
    // become a signed int, and a high top byte shifted by 24 would run into its sign bit.
    std::uint32_t u32(const std::uint8_t* p) const {
        return little_ ? (std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                          (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24))
                       : ((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                          (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]});
    }

    // A pointer rather than a reference keeps Tiff assignable, which jpegThumbnail needs to fill
    // its optional. The File must outlive the Tiff.
    const File* file_;
    std::int64_t base_;
    std::int64_t length_;
    bool little_;
    std::uint32_t firstIfd_ = 0;
    std::set<std::uint32_t> visited_;
};

// The capture fields of an Exif IFD.
void readExifIfd(Tiff& tiff, std::uint32_t offset, CaptureExif& exif) {
    tiff.entries(offset, [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                             const std::array<std::uint8_t, 12>& entry) {
        switch (tag) {
        case kLensModel:
            exif.lensModel = tiff.text(type, count, entry);
            break;
        case kFocalLength:
            exif.focalLength = tiff.number(type, count, entry);
            break;
        case kFNumber:
            exif.fNumber = tiff.number(type, count, entry);
            break;
        case kExposureTime:
            exif.exposureTime = tiff.number(type, count, entry);
            break;
        case kIsoSpeedRatings:
            exif.iso = tiff.firstUnsigned(type, count, entry);
            break;
        case kDateTimeOriginal:
            // An empty or unreadable original date leaves the date from IFD0 in place.
            if (auto time = tiff.text(type, count, entry); time && !time->empty()) {
                exif.captureTime = std::move(time);
            }
            break;
        default:
            break;
        }
    });
}

// The fields of IFD0 (orientation, model, date); answers where the Exif
// IFD lies, when IFD0 points to one. The capture time set here yields to
// DateTimeOriginal, read after it.
std::optional<std::uint32_t> readFirstIfd(Tiff& tiff, CaptureExif& exif) {
    std::optional<std::uint32_t> exifIfd;
    tiff.entries(tiff.firstIfd(), [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                                      const std::array<std::uint8_t, 12>& entry) {
        if (tag == kOrientation) {
            // longValue also accepts LONG values, so the type is tested again: only a SHORT
            // orientation is stored. The number is passed on without a range check, unlike in
            // chainedJpeg.
            if (const auto value = tiff.longValue(type, count, entry); value && type == 3) {
                exif.orientation = static_cast<std::uint16_t>(*value);
            }
        } else if (tag == kModel) {
            if (auto model = tiff.text(type, count, entry); model && !model->empty()) {
                exif.cameraModel = std::move(model);
            }
        } else if (tag == kDateTime) {
            if (auto time = tiff.text(type, count, entry); time && !time->empty()) {
                exif.captureTime = std::move(time);
            }
        } else if (tag == kExifPointer) {
            exifIfd = tiff.longValue(type, count, entry);
        }
    });
    return exifIfd;
}

// IFD0 of a TIFF and the Exif IFD it points to. Absent without an Exif IFD.
std::optional<CaptureExif> readTiff(const File& file, std::int64_t base, std::int64_t length) {
    auto tiff = Tiff::at(file, base, length);
    if (!tiff) {
        return std::nullopt;
    }
    CaptureExif exif;
    const std::optional<std::uint32_t> exifIfd = readFirstIfd(*tiff, exif);
    if (!exifIfd) {
        return std::nullopt;
    }
    // Uses the same Tiff as the IFD0 pass, so a pointer leading back to IFD0 visits nothing and
    // the fields found so far are returned.
    readExifIfd(*tiff, *exifIfd, exif);
    return exif;
}

// Where the TIFF structure of a JPEG's Exif segment starts, and its length.
std::optional<std::pair<std::int64_t, std::int64_t>> exifSegment(const File& file) {
    // Skips the two-byte start-of-image marker that the callers have already recognised.
    std::int64_t offset = 2;
    for (int segment = 0; segment < kMaximumSegments; ++segment) {
        std::array<std::uint8_t, 4> marker{};
        if (!file.read(offset, marker) || marker[0] != 0xff) {
            return std::nullopt;
        }
        const std::uint8_t type = marker[1];
        // Start of scan (0xda) or end of image (0xd9): the header segments are over, and what
        // follows a scan header is compressed data that can't be walked by lengths.
        if (type == 0xda || type == 0xd9) {
            return std::nullopt;
        }
        const std::int64_t length = (std::int64_t{marker[2]} << 8) | marker[3];
        // The stored length counts its own two bytes, so a smaller value is malformed.
        if (length < 2) {
            return std::nullopt;
        }
        // Type 0xe1 (APP1) is also used for other data such as XMP, so the signature decides; a
        // segment without it is stepped over. The minimum of 8 covers the length field and the six
        // signature bytes.
        if (type == 0xe1 && length >= 8) {
            std::array<std::uint8_t, 6> signature{};
            if (file.read(offset + 4, signature) &&
                std::memcmp(signature.data(), "Exif\0\0", 6) == 0) {
                // Ten bytes precede the TIFF: marker 2, length 2, signature 6. The length field
                // covers eight of them. A segment at 2 with length 100 gives a TIFF at 12 of 92
                // bytes, ending at 104, where the next marker starts.
                return std::pair{offset + 10, length - 8};
            }
        }
        offset += 2 + length;
    }
    return std::nullopt;
}

std::optional<CaptureExif> readJpeg(const File& file) {
    const auto segment = exifSegment(file);
    if (!segment) {
        return std::nullopt;
    }
    return readTiff(file, segment->first, segment->second);
}

// The JPEG picture the chain of IFDs from IFD0 names first, within the TIFF.
std::optional<ExifJpegThumbnail> chainedJpeg(Tiff& tiff) {
    ExifJpegThumbnail found;
    std::uint32_t ifd = tiff.firstIfd();
    for (int index = 0; index < kMaximumChainedIfds && ifd != 0; ++index) {
        std::optional<std::uint32_t> offset;
        std::optional<std::uint32_t> length;
        const bool read =
            tiff.entries(ifd, [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                                  const std::array<std::uint8_t, 12>& entry) {
                // Only IFD0's orientation is taken, since later directories describe other
                // pictures. A value that is unreadable or outside 1 to 8 becomes 1, meaning
                // upright.
                if (tag == kOrientation && index == 0) {
                    const auto value = tiff.longValue(type, count, entry);
                    found.orientation = value && *value >= 1 && *value <= 8
                                            ? static_cast<std::uint16_t>(*value)
                                            : 1;
                } else if (tag == kJpegOffset) {
                    offset = tiff.longValue(type, count, entry);
                } else if (tag == kJpegLength) {
                    length = tiff.longValue(type, count, entry);
                }
            });
        // Also taken when the chain returns to a directory already visited, so a loop ends with no
        // picture.
        if (!read) {
            return std::nullopt;
        }
        // Offset and length must both come from the same directory; they are declared inside the
        // loop so that one directory's offset never pairs with another's length.
        if (offset && length && *offset != 0 && *length != 0) {
            if (*offset >= tiff.length() || *length > tiff.length() - *offset) {
                return std::nullopt;
            }
            // Turns the offset from TIFF-relative into file-relative: with the TIFF at 12, a
            // stored 500 becomes 512. The bytes there are not checked to be a JPEG.
            found.offset = tiff.base() + *offset;
            found.length = *length;
            return found;
        }
        const std::optional<std::uint32_t> next = tiff.nextIfd(ifd);
        if (!next) {
            return std::nullopt;
        }
        ifd = *next;
    }
    return std::nullopt;
}

// ISO base media boxes: size, type, and where the body starts and ends.
struct Box {
    std::int64_t body;
    std::int64_t end;
    std::array<char, 4> type;
};

// Reads the box header at `offset`, where `limit` is the end of the enclosing box or file. The
// size includes the header: a box at 24 with size 32 has its body at 32 and its end at 56. A box
// reaching past the limit is refused.
std::optional<Box> boxAt(const File& file, std::int64_t offset, std::int64_t limit) {
    std::array<std::uint8_t, 8> header{};
    if (offset + 8 > limit || !file.read(offset, header)) {
        return std::nullopt;
    }
    std::int64_t size = (std::int64_t{header[0]} << 24) | (std::int64_t{header[1]} << 16) |
                        (std::int64_t{header[2]} << 8) | header[3];
    std::int64_t body = offset + 8;
    // A size of 1 means that a 64-bit size follows the type, moving the body to 16 bytes after the
    // start. Only sizes that fit the low 32 bits are accepted. A size of 0 means that the box runs
    // to the limit.
    if (size == 1) {
        const auto high = file.big32(offset + 8);
        const auto low = file.big32(offset + 12);
        if (!high || !low || *high != 0) {
            return std::nullopt;
        }
        size = *low;
        body = offset + 16;
    } else if (size == 0) {
        size = limit - offset;
    }
    // Requiring the size to cover at least the header also guarantees that `end` lies beyond
    // `offset`, so loops that step to `end` move forward.
    if (size < body - offset || offset + size > limit) {
        return std::nullopt;
    }
    Box box{body, offset + size, {}};
    std::memcpy(box.type.data(), header.data() + 4, 4);
    return box;
}

// Searches siblings only, without descending into them; `type` must point to at least four
// characters. A malformed box ends the search, because the start of the next one can't be known.
std::optional<Box> findBox(const File& file, std::int64_t from, std::int64_t to, const char* type) {
    for (int i = 0; i < kMaximumBoxes && from < to; ++i) {
        const auto box = boxAt(file, from, to);
        if (!box) {
            return std::nullopt;
        }
        if (std::memcmp(box->type.data(), type, 4) == 0) {
            return box;
        }
        from = box->end;
    }
    return std::nullopt;
}

std::optional<CaptureExif> readCr3(const File& file) {
    const auto moov = findBox(file, 0, file.size(), "moov");
    if (!moov) {
        return std::nullopt;
    }
    std::int64_t from = moov->body;
    for (int i = 0; i < kMaximumBoxes && from < moov->end; ++i) {
        const auto box = boxAt(file, from, moov->end);
        if (!box) {
            return std::nullopt;
        }
        // Advanced before the tests below, so that `continue` moves on to the next box.
        from = box->end;
        std::array<std::uint8_t, 16> uuid{};
        if (std::memcmp(box->type.data(), "uuid", 4) != 0 || !file.read(box->body, uuid) ||
            uuid != kCanonBox) {
            continue;
        }
        // The body of a uuid box begins with its 16-byte identifier; the nested boxes follow it.
        const std::int64_t inner = box->body + 16;
        // CMT1 holds IFD0 (orientation, model, date), CMT2 the Exif IFD as
        // its first IFD.
        CaptureExif exif;
        if (const auto cmt1 = findBox(file, inner, box->end, "CMT1")) {
            if (auto tiff = Tiff::at(file, cmt1->body,
                                     std::min(cmt1->end - cmt1->body, kMaximumTiffBlock))) {
                (void)readFirstIfd(*tiff, exif);
            }
        }
        // CMT1 is optional but CMT2 is required, matching readTiff, which also gives no result
        // without an Exif IFD. It is a TIFF of its own with its own byte order and offsets. It is
        // read second so that its original date replaces the one from CMT1.
        const auto cmt2 = findBox(file, inner, box->end, "CMT2");
        if (!cmt2) {
            return std::nullopt;
        }
        auto tiff = Tiff::at(file, cmt2->body, std::min(cmt2->end - cmt2->body, kMaximumTiffBlock));
        if (!tiff) {
            return std::nullopt;
        }
        readExifIfd(*tiff, tiff->firstIfd(), exif);
        return exif;
    }
    return std::nullopt;
}

} // namespace

// Chooses the reader by the first bytes, not by a file name. The 12 bytes cover the longest test,
// the "ftyp" type at bytes 4 to 7 of an ISO media file.
std::optional<CaptureExif> read(const ByteSource& source, std::int64_t size) {
    if (size < 12) {
        return std::nullopt;
    }
    const File file(source, size);
    std::array<std::uint8_t, 12> head{};
    if (!file.read(0, head)) {
        return std::nullopt;
    }
    if (head[0] == 0xff && head[1] == 0xd8) {
        return readJpeg(file);
    }
    if ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M')) {
        // The TIFF starts at the file's first byte, and many RAW formats share this layout.
        // Offsets may reach up to 1 GiB, since directories and values can lie far into such a
        // file.
        return readTiff(file, 0, std::min(size, kMaximumTiffBlock * 64));
    }
    if (std::memcmp(head.data() + 4, "ftyp", 4) == 0) {
        return readCr3(file);
    }
    return std::nullopt;
}

std::optional<CaptureExif> read(std::span<const std::uint8_t> bytes) {
    // The temporary source lives until this call returns, which is as long as the File inside
    // needs its reference.
    return read(memoryByteSource(bytes), static_cast<std::int64_t>(bytes.size()));
}

// Unlike read(), this needs no Exif IFD, only a directory in the chain that names a picture.
// Box-based files such as CR3 give no result, because their first bytes are no TIFF byte-order
// mark.
std::optional<ExifJpegThumbnail> jpegThumbnail(const ByteSource& source, std::int64_t size) {
    if (size < 12) {
        return std::nullopt;
    }
    const File file(source, size);
    std::array<std::uint8_t, 2> head{};
    if (!file.read(0, head)) {
        return std::nullopt;
    }
    std::optional<Tiff> tiff;
    if (head[0] == 0xff && head[1] == 0xd8) {
        if (const auto segment = exifSegment(file)) {
            tiff = Tiff::at(file, segment->first, segment->second);
        }
    } else {
        tiff = Tiff::at(file, 0, std::min(size, kMaximumTiffBlock * 64));
    }
    return tiff ? chainedJpeg(*tiff) : std::nullopt;
}

} // namespace zorvik::app::captureExif
