/*
 * Collects IFD entries and blobs, then serialises them as a classic TIFF file in either byte
 * order. The add methods store value bytes already encoded, or a reference to a blob or IFD whose
 * offset is not known yet; callers name these by the indexes addBlob() and addIfd() return.
 * build() first computes where the IFDs, the out-of-line values and the blobs will lie, then
 * writes them in that order and fills in the references. Both passes must agree on sizes and
 * padding, or the written offsets would point at the wrong bytes.
 */
#include "tests/support/TiffBuilder.h"

#include <algorithm>

namespace zorvik::test {

// 0x1234 is written as 12 34 in big-endian order and as 34 12 in little-endian.
void TiffBuilder::put16(std::vector<std::uint8_t>& out, std::uint16_t v) const {
    if (bigEndian_) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    } else {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
}

// The halves follow the byte order too: 0x11223344 becomes 11 22 33 44 or 44 33 22 11.
void TiffBuilder::put32(std::vector<std::uint8_t>& out, std::uint32_t v) const {
    if (bigEndian_) {
        put16(out, static_cast<std::uint16_t>(v >> 16));
        put16(out, static_cast<std::uint16_t>(v));
    } else {
        put16(out, static_cast<std::uint16_t>(v));
        put16(out, static_cast<std::uint16_t>(v >> 16));
    }
}

int TiffBuilder::addIfd() {
    ifds_.emplace_back();
    return static_cast<int>(ifds_.size()) - 1;
}

// `count` is in units of `type`, not bytes, and is written as given, without a check against
// `valueBytes`. The bytes must already be in the file's byte order.
void TiffBuilder::add(int ifd, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                      std::vector<std::uint8_t> valueBytes) {
    ifds_[static_cast<std::size_t>(ifd)].entries.push_back(
        Entry{tag, type, count, std::move(valueBytes)});
}

void TiffBuilder::addShorts(int ifd, std::uint16_t tag, const std::vector<std::uint16_t>& values) {
    std::vector<std::uint8_t> bytes;
    for (auto v : values) {
        put16(bytes, v);
    }
    add(ifd, tag, Short, static_cast<std::uint32_t>(values.size()), std::move(bytes));
}

void TiffBuilder::addLongs(int ifd, std::uint16_t tag, const std::vector<std::uint32_t>& values) {
    std::vector<std::uint8_t> bytes;
    for (auto v : values) {
        put32(bytes, v);
    }
    add(ifd, tag, Long, static_cast<std::uint32_t>(values.size()), std::move(bytes));
}

void TiffBuilder::addBytes(int ifd, std::uint16_t tag, const std::vector<std::uint8_t>& values,
                           std::uint16_t type) {
    add(ifd, tag, type, static_cast<std::uint32_t>(values.size()), values);
}

void TiffBuilder::addAscii(int ifd, std::uint16_t tag, const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    // The closing NUL is part of an ASCII value and of its count: "abc" has count 4 and still fits
    // inline.
    bytes.push_back(0);
    const auto count = static_cast<std::uint32_t>(bytes.size());
    add(ifd, tag, Ascii, count, std::move(bytes));
}

// `pairs` alternates numerator and denominator, so {1, 50, 3, 2} is 16 bytes with count 2. The
// cast keeps the bits of negative numbers.
void TiffBuilder::addRationals(int ifd, std::uint16_t tag, const std::vector<std::int32_t>& pairs,
                               bool isSigned) {
    std::vector<std::uint8_t> bytes;
    for (auto v : pairs) {
        put32(bytes, static_cast<std::uint32_t>(v));
    }
    add(ifd, tag, isSigned ? SRational : Rational, static_cast<std::uint32_t>(pairs.size() / 2),
        std::move(bytes));
}

int TiffBuilder::addBlob(std::vector<std::uint8_t> bytes) {
    blobs_.push_back(std::move(bytes));
    return static_cast<int>(blobs_.size()) - 1;
}

void TiffBuilder::addBlobOffset(int ifd, std::uint16_t tag, int blob, std::uint16_t lengthTag) {
    auto& entries = ifds_[static_cast<std::size_t>(ifd)].entries;
    // The four zero bytes hold the place of the offset, so the layout pass reserves no out-of-line
    // space for this entry. build() replaces them.
    entries.push_back(Entry{tag, Long, 1, {0, 0, 0, 0}, Reference::Blob, blob});
    if (lengthTag != 0) {
        entries.push_back(Entry{lengthTag, Long, 1, {0, 0, 0, 0}, Reference::BlobLength, blob});
    }
}

void TiffBuilder::addBlobValue(int ifd, std::uint16_t tag, std::uint16_t type, int blob) {
    // The count of 0 is a placeholder too: build() sets it to the blob's size in bytes. The entry
    // holds an offset however small the blob is.
    ifds_[static_cast<std::size_t>(ifd)].entries.push_back(
        Entry{tag, type, 0, {0, 0, 0, 0}, Reference::BlobValue, blob});
}

void TiffBuilder::addIfdPointer(int ifd, std::uint16_t tag, int target, std::uint16_t type) {
    // `target` is looked up only in build(), so an entry may point to an IFD that is added later.
    ifds_[static_cast<std::size_t>(ifd)].entries.push_back(
        Entry{tag, type, 1, {0, 0, 0, 0}, Reference::Ifd, target});
}

std::vector<std::uint8_t> TiffBuilder::build() const {
    // Offsets of the IFDs, then of the out-of-line values, then of the blobs.
    ifdOffsets_.clear();
    // The header takes 8 bytes: the byte order mark, the number 42 and the offset of the first
    // IFD.
    std::uint32_t offset = 8;
    for (const auto& ifd : ifds_) {
        ifdOffsets_.push_back(offset);
        // An entry count of 2 bytes, 12 bytes per entry and a 4-byte link to the next IFD: with 3
        // entries that is 42, so a second IFD starts at 50.
        offset += static_cast<std::uint32_t>(2 + 12 * ifd.entries.size() + 4);
    }
    std::uint32_t valuesStart = offset;
    std::uint32_t valuesSize = 0;
    for (const auto& ifd : ifds_) {
        for (const auto& e : ifd.entries) {
            if (e.values.size() > 4) {
                // Rounded up to an even size, 5 to 6, to match the zero byte the writing pass
                // adds; TIFF offsets lie on word boundaries.
                valuesSize += static_cast<std::uint32_t>((e.values.size() + 1) & ~std::size_t{1});
            }
        }
    }
    blobOffsets_.clear();
    offset = valuesStart + valuesSize;
    for (const auto& blob : blobs_) {
        blobOffsets_.push_back(offset);
        offset += static_cast<std::uint32_t>((blob.size() + 1) & ~std::size_t{1});
    }

    std::vector<std::uint8_t> out;
    out.push_back(bigEndian_ ? 'M' : 'I');
    out.push_back(bigEndian_ ? 'M' : 'I');
    put16(out, 42);
    put32(out, ifds_.empty() ? 0 : ifdOffsets_[0]);
    std::vector<std::uint8_t> values;
    for (const auto& ifd : ifds_) {
        // A copy, so sorting and filling in references leave the builder as it was and build() can
        // be called again.
        auto entries = ifd.entries;
        // TIFF wants entries in ascending tag order. The stable sort keeps entries with the same
        // tag in the order they were added.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        put16(out, static_cast<std::uint16_t>(entries.size()));
        for (auto& e : entries) {
            if (e.reference != Reference::None) {
                e.values.clear();
                const auto t = static_cast<std::size_t>(e.target);
                const std::uint32_t v =
                    e.reference == Reference::Blob || e.reference == Reference::BlobValue
                        ? blobOffsets_[t]
                    : e.reference == Reference::BlobLength
                        ? static_cast<std::uint32_t>(blobs_[t].size())
                        : ifdOffsets_[t];
                put32(e.values, v);
                if (e.reference == Reference::BlobValue) {
                    e.count = static_cast<std::uint32_t>(blobs_[t].size());
                }
            }
            put16(out, e.tag);
            put16(out, e.type);
            put32(out, e.count);
            if (e.values.size() <= 4) {
                auto inlined = e.values;
                // Short values sit at the start of the field in both byte orders: a single Short
                // of 1 is 01 00 00 00 in little-endian and 00 01 00 00 in big-endian.
                inlined.resize(4, 0);
                out.insert(out.end(), inlined.begin(), inlined.end());
            } else {
                // The size of `values` before the append is where this value will start. Sorting
                // may order the values differently from the layout pass, but that pass uses only
                // their total size.
                put32(out, valuesStart + static_cast<std::uint32_t>(values.size()));
                values.insert(values.end(), e.values.begin(), e.values.end());
                if (values.size() % 2 != 0) {
                    values.push_back(0);
                }
            }
        }
        // A negative `next` means no IFD follows, and an offset of 0 ends the chain.
        put32(out, ifd.next < 0 ? 0 : ifdOffsets_[static_cast<std::size_t>(ifd.next)]);
    }
    out.insert(out.end(), values.begin(), values.end());
    for (const auto& blob : blobs_) {
        out.insert(out.end(), blob.begin(), blob.end());
        // The header, the IFDs and the padded values all have even lengths, so this adds a byte
        // just when the blob's own size is odd, as the layout pass assumed.
        if (out.size() % 2 != 0) {
            out.push_back(0);
        }
    }
    return out;
}

} // namespace zorvik::test
