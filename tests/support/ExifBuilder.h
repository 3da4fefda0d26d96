#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorvik::test {

// Builds a small TIFF structure as cameras write it inside a JPEG's APP1
// segment: IFD0 and, when it has entries, an Exif sub-IFD linked from IFD0 by
// tag 0x8769; with a thumbnail, IFD1 after them. Entries are written in tag order; values longer
// than four bytes go after the directories.
class ExifBuilder {
public:
    enum class Ifd { zero, exif };
    enum Type : std::uint16_t {
        byte = 1,
        ascii = 2,
        short_ = 3,
        long_ = 4,
        rational = 5,
        undefined = 7,
        srational = 10
    };

    explicit ExifBuilder(bool bigEndian = false) : bigEndian_(bigEndian) {}

    ExifBuilder& addShort(Ifd ifd, std::uint16_t tag, std::uint16_t value);
    ExifBuilder& addLong(Ifd ifd, std::uint16_t tag, std::uint32_t value);
    ExifBuilder& addAscii(Ifd ifd, std::uint16_t tag, const std::string& text);
    ExifBuilder& addRational(Ifd ifd, std::uint16_t tag, std::uint32_t numerator,
                             std::uint32_t denominator);
    // Any entry: `values` are the value bytes already in this builder's order.
    ExifBuilder& addRaw(Ifd ifd, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                        std::vector<std::uint8_t> values);

    // Common camera fields.
    ExifBuilder& orientation(std::uint16_t value) { return addShort(Ifd::zero, 0x0112, value); }
    ExifBuilder& make(const std::string& text) { return addAscii(Ifd::zero, 0x010f, text); }
    ExifBuilder& model(const std::string& text) { return addAscii(Ifd::zero, 0x0110, text); }
    // "YYYY:MM:DD HH:MM:SS"
    ExifBuilder& dateTimeOriginal(const std::string& text) {
        return addAscii(Ifd::exif, 0x9003, text);
    }

    // The thumbnail cameras write: IFD1, linked from IFD0, holding the
    // compression (6, JPEG) and the offset (0x0201) and length (0x0202) of
    // `jpeg`, which is written after everything else.
    ExifBuilder& thumbnail(std::vector<std::uint8_t> jpeg) {
        thumbnail_ = std::move(jpeg);
        return *this;
    }

    bool bigEndian() const { return bigEndian_; }
    void put16(std::vector<std::uint8_t>& out, std::uint16_t v) const;
    void put32(std::vector<std::uint8_t>& out, std::uint32_t v) const;

    std::vector<std::uint8_t> tiff() const;
    // "Exif\0\0" followed by the TIFF structure: the body of an APP1 segment.
    std::vector<std::uint8_t> app1Payload() const;

private:
    struct Entry {
        std::uint16_t tag;
        std::uint16_t type;
        std::uint32_t count;
        std::vector<std::uint8_t> values;
    };
    std::vector<Entry>& entries(Ifd ifd) { return ifd == Ifd::zero ? ifd0_ : exif_; }

    bool bigEndian_;
    std::vector<Entry> ifd0_;
    std::vector<Entry> exif_;
    std::vector<std::uint8_t> thumbnail_;
};

} // namespace zorvik::test
