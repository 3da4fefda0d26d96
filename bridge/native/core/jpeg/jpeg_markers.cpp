/*
 * Walks the marker segments of a JPEG from the byte after SOI up to the image data. Three walks
 * share the same small helpers but differ in strictness: scanJpegStructure reports malformed
 * segments until it has seen an ICC chunk, findJpegFrame answers any fault with nothing, and
 * assembleIccProfile has its own messages and gathers chunks. In each, the position sits on the
 * length field once the marker code is read, so adding the length leads to the next marker. The
 * EXIF result is a view, so the JPEG bytes must outlive it; the assembled profile is a copy.
 */
#include "native/core/jpeg/jpeg_markers.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zorvik {
namespace {

constexpr std::uint8_t kIccSignature[12] = {'I', 'C', 'C', '_', 'P', 'R',
                                            'O', 'F', 'I', 'L', 'E', 0};
constexpr std::uint8_t kExifSignature[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::size_t kMaxIccBytes = 4'000'000;

// TEM and the restart markers have no length field; reading one after them would take the next
// marker for a length.
bool standsAlone(std::uint8_t code) {
    return code == 0x01 || (code >= 0xd0 && code <= 0xd7);
}

std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// An APP2 segment (`length` counts its two length bytes) holding an ICC chunk.
bool isIccChunk(const std::uint8_t* lengthField, std::size_t length) {
    // 16 is 2 length bytes, 12 signature bytes, the sequence number and the chunk count.
    // assembleIccProfile relies on this when it reads offsets 14 and 15.
    return length >= 16 && std::memcmp(lengthField + 2, kIccSignature, 12) == 0;
}

std::optional<JpegFrame> readFrame(std::uint8_t code, const std::uint8_t* lengthField,
                                   std::size_t length) {
    // The last byte read is at offset 7, so the length field, precision, height, width and
    // component count need 8 bytes.
    if (length < 8) {
        return std::nullopt;
    }
    JpegFrame frame;
    frame.marker = code;
    frame.precision = lengthField[2];
    frame.height = be16(lengthField + 3);
    frame.width = be16(lengthField + 5);
    frame.components = lengthField[7];
    return frame;
}

} // namespace

bool isStartOfFrameMarker(std::uint8_t code) {
    // The three codes left out lie inside the range but are not frames: 0xc4 defines Huffman
    // tables, 0xc8 is reserved and 0xcc defines arithmetic conditioning.
    return code >= 0xc0 && code <= 0xcf && code != 0xc4 && code != 0xc8 && code != 0xcc;
}

Result<JpegStructure> scanJpegStructure(ByteSpan bytes) {
    JpegStructure found;
    const Failure malformed{"malformed JPEG marker segment"};
    const std::size_t size = bytes.size();
    std::size_t pos = 2;
    // After an ICC chunk the structure counts as checked; later faults only
    // end the walk.
    auto fault = [&]() -> Result<JpegStructure> {
        if (found.hasIccProfile) {
            return found;
        }
        return malformed;
    };
    while (pos < size && bytes[pos] == 0xff) {
        // Any number of 0xff bytes may precede a code, so the code is the first other byte.
        while (pos < size && bytes[pos] == 0xff) {
            ++pos;
        }
        if (pos >= size) {
            return fault();
        }
        const std::uint8_t code = bytes[pos++];
        if (code == 0xd9 || code == 0xda) {
            return found;
        }
        if (standsAlone(code)) {
            if (pos >= size) {
                return fault();
            }
            continue;
        }
        // pos never exceeds size here, so the subtraction cannot wrap, whereas a sum such as pos +
        // length would need its own check.
        if (size - pos < 2) {
            return fault();
        }
        const std::size_t length = be16(&bytes[pos]);
        if (length < 2 || length > size - pos) {
            return fault();
        }
        const std::uint8_t* field = &bytes[pos];
        if (code == 0xe2 && isIccChunk(field, length)) {
            found.hasIccProfile = true;
        } else if (code == 0xe1 && found.exif.empty() && length >= 8 &&
                   std::memcmp(field + 2, kExifSignature, 6) == 0) {
            // Skips the 2 length bytes and the 6 signature bytes. A segment of length 8 leaves an
            // empty view, so a later EXIF segment can still be taken.
            found.exif = bytes.subspan(pos + 8, length - 8);
        } else if (isStartOfFrameMarker(code) && !found.frame) {
            // A frame segment too short for readFrame leaves the field empty, and the walk goes on
            // to the next one.
            found.frame = readFrame(code, field, length);
        }
        pos += length;
        if (pos >= size) {
            return fault();
        }
    }
    // Reached when a byte other than 0xff stands where a marker should.
    return fault();
}

std::optional<JpegFrame> findJpegFrame(ByteSpan bytes) {
    const std::size_t size = bytes.size();
    if (size < 4 || bytes[0] != 0xff || bytes[1] != 0xd8) {
        return std::nullopt;
    }
    std::size_t pos = 2;
    while (pos < size && bytes[pos] == 0xff) {
        while (pos < size && bytes[pos] == 0xff) {
            ++pos;
        }
        if (pos >= size) {
            return std::nullopt;
        }
        const std::uint8_t code = bytes[pos++];
        if (code == 0xd9 || code == 0xda) {
            return std::nullopt;
        }
        if (standsAlone(code)) {
            continue;
        }
        if (size - pos < 2) {
            return std::nullopt;
        }
        const std::size_t length = be16(&bytes[pos]);
        if (length < 2 || length > size - pos) {
            return std::nullopt;
        }
        if (isStartOfFrameMarker(code)) {
            // Unlike scanJpegStructure, this stops at the first frame segment even when it is too
            // short to read.
            return readFrame(code, &bytes[pos], length);
        }
        pos += length;
    }
    return std::nullopt;
}

Result<std::vector<std::uint8_t>> assembleIccProfile(ByteSpan bytes) {
    std::vector<std::uint8_t> profile;
    const std::size_t size = bytes.size();
    if (size < 6) {
        return profile;
    }
    // Slots are indexed by sequence number, which starts at 1, so slot 0 stays unused. They hold
    // views; nothing is copied until the whole set has been checked.
    std::array<ByteSpan, 256> slots{};
    std::array<bool, 256> filled{};
    int announced = -1;
    std::size_t pos = 2;
    while (true) {
        // The index is in range: pos starts at 2 with at least 6 bytes, and later moves only to
        // places with at least 4 bytes left.
        if (bytes[pos] != 0xff) {
            return Failure{"Malformed JPEG markers"};
        }
        while (pos < size && bytes[pos] == 0xff) {
            ++pos;
        }
        if (pos >= size) {
            break;
        }
        const std::uint8_t code = bytes[pos++];
        if (code == 0xda || code == 0xd9) {
            break;
        }
        std::size_t next = pos;
        if (!standsAlone(code)) {
            if (size - pos < 2) {
                return Failure{"Truncated JPEG marker"};
            }
            const std::size_t length = be16(&bytes[pos]);
            if (length < 2 || length > size - pos) {
                return Failure{"Invalid JPEG marker size"};
            }
            next = pos + length;
            if (code == 0xe2 && isIccChunk(&bytes[pos], length)) {
                const int sequence = bytes[pos + 14];
                const int count = bytes[pos + 15];
                // Each chunk must lie within 1 to count, agree with the count of the earlier
                // chunks and fill a slot not yet used. With a count of 3, a second chunk numbered
                // 2 fails here.
                if (sequence == 0 || count == 0 || sequence > count ||
                    (announced >= 0 && count != announced) || filled[sequence]) {
                    return Failure{"Invalid ICC segmentation"};
                }
                slots[sequence] = bytes.subspan(pos + 16, length - 16);
                filled[sequence] = true;
                announced = count;
            }
        }
        // Running short of bytes between segments ends the walk without a failure, and the chunks
        // gathered so far are still assembled.
        if (next >= size || size - next < 4) {
            break;
        }
        pos = next;
    }
    if (announced < 0) {
        return profile;
    }
    std::size_t total = 0;
    for (int i = 1; i <= announced; ++i) {
        // A chunk with no data counts as missing, just like a gap: chunks 1 and 3 of 3 fail at 2.
        if (!filled[i] || slots[i].empty()) {
            return Failure{"Missing ICC segment"};
        }
        total += slots[i].size();
    }
    if (total > kMaxIccBytes) {
        return Failure{"ICC profile exceeds limit"};
    }
    profile.reserve(total);
    for (int i = 1; i <= announced; ++i) {
        profile.insert(profile.end(), slots[i].begin(), slots[i].end());
    }
    return profile;
}

} // namespace zorvik
