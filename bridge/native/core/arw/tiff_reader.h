#pragma once

// A strictly bounded reader of TIFF image file directories (IFDs), shared by
// the Sony ARW reader (parser.h) and the EXIF reader of JPEG files
// (jpeg/exif_reader.h). Both read files that may be hostile, so every offset
// is checked against the file length before use and the walk is limited:
// 64 IFDs, 64 pending IFD offsets, 512 entries per IFD, 16 SubIFDs per tag,
// 128 characters per ASCII tag.
//
// Failure texts are the reader's fixed phrases after a family prefix given by
// the caller ("ARW TIFF: ", "EXIF TIFF: "); messages about a directory or an
// entry end with " at offset 0x" and the offset in lower-case hexadecimal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::tiff {

inline constexpr std::size_t kMaxIfds = 64;
inline constexpr std::size_t kMaxPendingIfds = 64;
inline constexpr std::uint16_t kMaxEntries = 512;
inline constexpr std::uint32_t kMaxSubIfds = 16;
inline constexpr std::uint32_t kMaxAsciiCount = 128;

enum Type : std::uint16_t {
    Byte = 1,
    Ascii = 2,
    Short = 3,
    Long = 4,
    Rational = 5,
    SByte = 6,
    Undefined = 7,
    SShort = 8,
    SLong = 9,
    SRational = 10,
    Float = 11,
    Double = 12,
    IfdType = 13,
};

// Bytes per value of a TIFF 6.0 type (1-13); 0 for any other type.
std::uint32_t typeSize(std::uint16_t type);

// " at offset 0x" followed by the offset in lower-case hexadecimal.
std::string at(std::uint64_t offset);

// Reads numbers in the file's byte order. REQUIRES for u16/u32: the bytes lie
// inside the file (check with has()).
class Reader {
public:
    Reader(const std::uint8_t* data, std::uint64_t size, bool bigEndian)
        : data_(data), size_(size), bigEndian_(bigEndian) {}

    const std::uint8_t* data() const { return data_; }
    std::uint64_t size() const { return size_; }
    bool bigEndian() const { return bigEndian_; }

    // Whether [offset, offset + length) lies inside the file, without overflow.
    bool has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }
    std::uint16_t u16(std::uint64_t offset) const;
    std::uint32_t u32(std::uint64_t offset) const;

private:
    const std::uint8_t* data_;
    std::uint64_t size_;
    bool bigEndian_;
};

// One 12-byte directory entry. The payload lies in the entry's value field
// when typeSize(type) * count is at most 4 bytes, else at the stored offset;
// the walk has checked that it lies inside the file.
struct Entry {
    std::uint64_t position = 0; // offset of the 12-byte entry
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint64_t payload = 0;      // offset of the first payload byte
    std::uint64_t payloadBytes = 0; // typeSize(type) * count
};

// The value of a single SHORT or LONG; nothing for any other type or count.
std::optional<std::uint32_t> number(const Reader& reader, const Entry& entry);

// Value `index` of a SHORT or LONG array; nothing for other types or when
// the index is past the count.
std::optional<std::uint32_t> numberAt(const Reader& reader, const Entry& entry,
                                      std::uint32_t index);

// An ASCII tag: type ASCII, count 1-128, a NUL as the last payload byte; the
// text is everything before the first NUL. On failure `error` receives
// "invalid ASCII tag" or "unterminated ASCII tag" with the payload offset.
std::optional<std::string> ascii(const Reader& reader, const Entry& entry, std::string_view prefix,
                                 std::string& error);

// An ASCII tag read leniently, as photo viewers read camera text: type ASCII
// and count 1..maxCount, else nothing; the text ends at the first NUL or at
// the count (a missing terminator is tolerated), and trailing blanks and NULs
// are trimmed (cameras pad fixed-width fields: "PENTAX K10D        ").
std::optional<std::string> paddedAscii(const Reader& reader, const Entry& entry,
                                       std::uint32_t maxCount);

// The TIFF header: byte order "II" or "MM", magic 42, a non-zero first IFD.
struct Header {
    bool bigEndian = false;
    std::uint32_t firstIfd = 0;
};
// Empty error on success; else "short or null file view", "invalid byte
// order", "invalid TIFF magic" or "missing first IFD" after the prefix.
std::string readHeader(const std::uint8_t* data, std::uint64_t size, std::string_view prefix,
                       Header& header);

class Walk;

// What a walk reports to its owner. Each method returns an empty string to go
// on, or the failure message that ends the walk.
class Visitor {
public:
    virtual ~Visitor() = default;
    virtual std::string beginIfd(std::uint64_t /*ifdOffset*/) { return {}; }
    virtual std::string entry(const Reader& reader, const Entry& entry, Walk& walk) = 0;
    virtual std::string endIfd(const Reader& /*reader*/, std::uint64_t /*ifdOffset*/) { return {}; }
};

// Walks the IFDs reachable from a first offset, depth first with a stack of
// pending offsets: each IFD's entries (in file order), then its end, then its
// next-IFD link is pushed (when followNext) and the top of the stack is taken.
class Walk {
public:
    Walk(const Reader& reader, std::string_view prefix, bool followNext)
        : reader_(reader), prefix_(prefix), followNext_(followNext) {}

    // Empty on success, else the prefixed failure message.
    std::string run(std::uint32_t firstIfd, Visitor& visitor);

    // From now on a malformed entry (unknown type, payload outside the file)
    // is skipped instead of ending the walk, a malformed or repeated IFD is
    // skipped with its entries, and reaching the IFD limit ends the walk
    // with what was read: for blocks whose every entry stands on its own.
    void skipMalformed() { skipMalformed_ = true; }

    // Adds an IFD to visit; fails with "too many IFD references" when 64 are
    // pending already. Zero offsets are ignored.
    std::string push(std::uint32_t offset);

    // Pushes the offsets of a SubIFDs entry: type LONG or IFD ("invalid
    // SubIFD type"), count at most 16 ("excessive SubIFD count").
    std::string pushSubIfds(const Entry& entry);

    // Pushes the IFD named by a single SHORT or LONG pointer entry, else fails
    // with `message` at the entry's position.
    std::string pushPointer(const Entry& entry, std::string_view message);

    std::string fail(std::string_view message) const;
    std::string fail(std::string_view message, std::uint64_t offset) const;
    std::string_view prefix() const { return prefix_; }

private:
    const Reader& reader_;
    std::string prefix_;
    bool followNext_;
    bool skipMalformed_ = false;
    std::vector<std::uint32_t> pending_;
    std::vector<std::uint32_t> visited_;
};

} // namespace zorvik::tiff
