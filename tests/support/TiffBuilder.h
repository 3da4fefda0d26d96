#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorvik::test {

// Writes small TIFF files for tests: several IFDs (chained, or reached as
// SubIFDs or EXIF IFDs), each entry's value inline or after the directories,
// and data blobs (strips, embedded JPEGs) after that. Entries are written in
// tag order. Layout: header, IFDs in the order they were added, values, blobs.
class TiffBuilder {
public:
    enum Type : std::uint16_t {
        Byte = 1,
        Ascii = 2,
        Short = 3,
        Long = 4,
        Rational = 5,
        Undefined = 7,
        SLong = 9,
        SRational = 10,
        IfdType = 13
    };

    explicit TiffBuilder(bool bigEndian = false) : bigEndian_(bigEndian) {}

    // A new IFD; the first one added is IFD0.
    int addIfd();
    // IFD `from` links to IFD `to` as its next IFD (-1: none).
    void setNext(int from, int to) { ifds_[static_cast<std::size_t>(from)].next = to; }

    void add(int ifd, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
             std::vector<std::uint8_t> valueBytes);
    void addShorts(int ifd, std::uint16_t tag, const std::vector<std::uint16_t>& values);
    void addLongs(int ifd, std::uint16_t tag, const std::vector<std::uint32_t>& values);
    void addShort(int ifd, std::uint16_t tag, std::uint16_t value) { addShorts(ifd, tag, {value}); }
    void addLong(int ifd, std::uint16_t tag, std::uint32_t value) { addLongs(ifd, tag, {value}); }
    void addBytes(int ifd, std::uint16_t tag, const std::vector<std::uint8_t>& values,
                  std::uint16_t type = Byte);
    void addAscii(int ifd, std::uint16_t tag, const std::string& text);
    // Pairs numerator, denominator.
    void addRationals(int ifd, std::uint16_t tag, const std::vector<std::int32_t>& pairs,
                      bool isSigned);

    // A blob written after the values; returns its index.
    int addBlob(std::vector<std::uint8_t> bytes);
    // A LONG entry holding a blob's offset (and, when lengthTag is not 0, a
    // LONG entry holding its length).
    void addBlobOffset(int ifd, std::uint16_t tag, int blob, std::uint16_t lengthTag = 0);
    // An entry of the given type whose value is a blob: count = blob size
    // (in bytes, so type Byte or Undefined), offset = the blob's offset.
    void addBlobValue(int ifd, std::uint16_t tag, std::uint16_t type, int blob);
    // Replaces a blob's bytes (same size keeps the layout of an earlier build).
    void setBlob(int blob, std::vector<std::uint8_t> bytes) {
        blobs_[static_cast<std::size_t>(blob)] = std::move(bytes);
    }
    // A pointer entry holding another IFD's offset (type LONG or IFD).
    void addIfdPointer(int ifd, std::uint16_t tag, int target, std::uint16_t type = Long);

    std::vector<std::uint8_t> build() const;
    // Valid after build(): file offsets of the IFDs and blobs.
    std::uint32_t ifdOffset(int ifd) const { return ifdOffsets_[static_cast<std::size_t>(ifd)]; }
    std::uint32_t blobOffset(int blob) const {
        return blobOffsets_[static_cast<std::size_t>(blob)];
    }

    void put16(std::vector<std::uint8_t>& out, std::uint16_t v) const;
    void put32(std::vector<std::uint8_t>& out, std::uint32_t v) const;

private:
    enum class Reference { None, Blob, BlobLength, BlobValue, Ifd };
    struct Entry {
        std::uint16_t tag;
        std::uint16_t type;
        std::uint32_t count;
        std::vector<std::uint8_t> values;
        Reference reference = Reference::None;
        int target = -1;
    };
    struct Ifd {
        std::vector<Entry> entries;
        int next = -1;
    };
    bool bigEndian_;
    std::vector<Ifd> ifds_;
    std::vector<std::vector<std::uint8_t>> blobs_;
    mutable std::vector<std::uint32_t> ifdOffsets_;
    mutable std::vector<std::uint32_t> blobOffsets_;
};

} // namespace zorvik::test
