/*
 * Decodes the directory structure of a TIFF block held in memory and reports its entries to a
 * visitor, which gives the tags their meaning. readHeader settles the byte order and the first
 * directory offset, which Reader and Walk::run need. The walk proves that a directory and an
 * entry's payload lie inside the data before it calls the visitor. The value helpers rely on that
 * proof, since u16 and u32 check nothing themselves. During its entry call a visitor may push
 * further directories onto the stack that run is emptying.
 */
#include "native/core/arw/tiff_reader.h"

#include <algorithm>

namespace zorvik::tiff {

std::uint32_t typeSize(std::uint16_t type) {
    switch (type) {
    case Byte:
    case Ascii:
    case SByte:
    case Undefined:
        return 1;
    case Short:
    case SShort:
        return 2;
    case Long:
    case SLong:
    case Float:
    case IfdType:
        return 4;
    case Rational:
    case SRational:
    case Double:
        return 8;
    default:
        return 0;
    }
}

std::string at(std::uint64_t offset) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    // Digits come out lowest first, so 0x1a2 is collected as "2a1" and reversed below. Testing
    // after the first digit makes offset 0 print as "0" rather than as nothing.
    do {
        hex.push_back(digits[offset & 0xf]);
        offset >>= 4;
    } while (offset != 0);
    std::reverse(hex.begin(), hex.end());
    return " at offset 0x" + hex;
}

std::uint16_t Reader::u16(std::uint64_t offset) const {
    const std::uint8_t* p = data_ + offset;
    // The bytes 01 02 give 258 in big-endian order and 513 in little-endian order.
    return bigEndian_ ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                      : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

std::uint32_t Reader::u32(std::uint64_t offset) const {
    const std::uint8_t* p = data_ + offset;
    if (bigEndian_) {
        // Each byte is widened before the shift, because a byte of 0x80 or more shifted left by 24
        // would not fit a signed int.
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
               std::uint32_t{p[3]};
    }
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 |
           std::uint32_t{p[0]};
}

std::optional<std::uint32_t> number(const Reader& reader, const Entry& entry) {
    if (entry.count != 1) {
        return std::nullopt;
    }
    return numberAt(reader, entry, 0);
}

std::optional<std::uint32_t> numberAt(const Reader& reader, const Entry& entry,
                                      std::uint32_t index) {
    if (index >= entry.count) {
        return std::nullopt;
    }
    if (entry.type == Short) {
        // The index is widened to 64 bits before scaling, so a large index cannot wrap around to
        // an earlier position.
        return reader.u16(entry.payload + std::uint64_t{index} * 2);
    }
    if (entry.type == Long) {
        return reader.u32(entry.payload + std::uint64_t{index} * 4);
    }
    return std::nullopt;
}

std::optional<std::string> ascii(const Reader& reader, const Entry& entry, std::string_view prefix,
                                 std::string& error) {
    if (entry.type != Ascii || entry.count < 1 || entry.count > kMaxAsciiCount) {
        error = std::string(prefix) + "invalid ASCII tag" + at(entry.payload);
        return std::nullopt;
    }
    const auto* first = reinterpret_cast<const char*>(reader.data() + entry.payload);
    // The count is at least 1 here, so the subtraction cannot wrap. A NUL in the last byte also
    // guarantees that the string built below stops inside the payload.
    if (first[entry.count - 1] != '\0') {
        error = std::string(prefix) + "unterminated ASCII tag" + at(entry.payload);
        return std::nullopt;
    }
    return std::string(first);
}

std::optional<std::string> paddedAscii(const Reader& reader, const Entry& entry,
                                       std::uint32_t maxCount) {
    if (entry.type != Ascii || entry.count < 1 || entry.count > maxCount) {
        return std::nullopt;
    }
    const auto* first = reinterpret_cast<const char*>(reader.data() + entry.payload);
    // The view is bounded by the count, so a missing terminator cannot lead past the payload. When
    // no NUL is found, substr keeps the whole view.
    std::string_view text(first, entry.count);
    text = text.substr(0, text.find('\0'));
    // Text made of blanks alone ends up as an empty string, which is still a present value and
    // differs from the nothing returned for a wrong type or count.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::string readHeader(const std::uint8_t* data, std::uint64_t size, std::string_view prefix,
                       Header& header) {
    const std::string p(prefix);
    if (data == nullptr || size < 8) {
        return p + "short or null file view";
    }
    if (data[0] == 'I' && data[1] == 'I') {
        header.bigEndian = false;
    } else if (data[0] == 'M' && data[1] == 'M') {
        header.bigEndian = true;
    } else {
        return p + "invalid byte order";
    }
    const Reader reader(data, size, header.bigEndian);
    if (reader.u16(2) != 42) {
        return p + "invalid TIFF magic";
    }
    // Only zero is refused here; whether the offset lies inside the file is checked by Walk::run.
    header.firstIfd = reader.u32(4);
    if (header.firstIfd == 0) {
        return p + "missing first IFD";
    }
    return {};
}

std::string Walk::fail(std::string_view message) const {
    return prefix_ + std::string(message);
}

std::string Walk::fail(std::string_view message, std::uint64_t offset) const {
    return prefix_ + std::string(message) + at(offset);
}

std::string Walk::push(std::uint32_t offset) {
    // A zero offset marks the end of a next-IFD chain, so it counts as success and adds nothing.
    if (offset == 0) {
        return {};
    }
    if (pending_.size() >= kMaxPendingIfds) {
        return fail("too many IFD references");
    }
    pending_.push_back(offset);
    return {};
}

std::string Walk::pushSubIfds(const Entry& entry) {
    if (entry.type != Long && entry.type != IfdType) {
        return fail("invalid SubIFD type", entry.position);
    }
    if (entry.count > kMaxSubIfds) {
        return fail("excessive SubIFD count", entry.position);
    }
    for (std::uint32_t i = 0; i < entry.count; ++i) {
        // Both accepted types take 4 bytes per value, hence the fixed step. The stack returns the
        // last offset pushed first, so SubIFDs are visited in reverse of their stored order.
        if (auto error = push(reader_.u32(entry.payload + std::uint64_t{i} * 4)); !error.empty()) {
            return error;
        }
    }
    return {};
}

std::string Walk::pushPointer(const Entry& entry, std::string_view message) {
    const auto offset = number(reader_, entry);
    if (!offset) {
        return fail(message, entry.position);
    }
    return push(*offset);
}

std::string Walk::run(std::uint32_t firstIfd, Visitor& visitor) {
    pending_.clear();
    visited_.clear();
    pending_.push_back(firstIfd);
    while (!pending_.empty()) {
        const std::uint32_t ifd = pending_.back();
        pending_.pop_back();
        // Visiting an offset at most once is what makes a walk over directories that point at each
        // other end.
        if (std::find(visited_.begin(), visited_.end(), ifd) != visited_.end()) {
            if (skipMalformed_) {
                continue;
            }
            return fail("cyclic or repeated IFD reference", ifd);
        }
        if (visited_.size() >= kMaxIfds) {
            // In lenient mode the limit ends the walk as a success, keeping what the visitor has
            // already received.
            return skipMalformed_ ? std::string() : fail("too many IFDs");
        }
        // The offset is recorded before the checks below, so a malformed directory also counts
        // towards the limit and is recognised if it is named again.
        visited_.push_back(ifd);
        if (!reader_.has(ifd, 2)) {
            if (skipMalformed_) {
                continue;
            }
            return fail("IFD outside file", ifd);
        }
        const std::uint16_t count = reader_.u16(ifd);
        if (count > kMaxEntries) {
            if (skipMalformed_) {
                continue;
            }
            return fail("excessive IFD entry count", ifd);
        }
        // This covers the entry count, the 12-byte entries and the 4-byte next link, so 10 entries
        // need 2 + 120 + 4 = 126 bytes. The entry and link reads below depend on it.
        if (!reader_.has(ifd, 2 + 12 * std::uint64_t{count} + 4)) {
            if (skipMalformed_) {
                continue;
            }
            return fail("truncated IFD", ifd);
        }
        if (auto error = visitor.beginIfd(ifd); !error.empty()) {
            return error;
        }
        for (std::uint16_t i = 0; i < count; ++i) {
            Entry entry;
            entry.position = ifd + 2 + 12 * std::uint64_t{i};
            entry.tag = reader_.u16(entry.position);
            entry.type = reader_.u16(entry.position + 2);
            entry.count = reader_.u32(entry.position + 4);
            const std::uint32_t size = typeSize(entry.type);
            if (size == 0) {
                if (skipMalformed_) {
                    continue;
                }
                return fail("unsupported tag type", entry.position);
            }
            // The product is formed in 64 bits, as 8 bytes times a 32-bit count can exceed 32
            // bits.
            entry.payloadBytes = std::uint64_t{size} * entry.count;
            // Two SHORTs fill 4 bytes and are read from the value field itself; three need 6, so
            // the field then holds their offset.
            entry.payload = entry.payloadBytes <= 4
                                ? entry.position + 8
                                : std::uint64_t{reader_.u32(entry.position + 8)};
            if (!reader_.has(entry.payload, entry.payloadBytes)) {
                if (skipMalformed_) {
                    continue;
                }
                return fail("tag payload outside file", entry.position);
            }
            // An error from the visitor ends the walk in lenient mode too; only malformed
            // structure is skipped.
            if (auto error = visitor.entry(reader_, entry, *this); !error.empty()) {
                return error;
            }
        }
        if (auto error = visitor.endIfd(reader_, ifd); !error.empty()) {
            return error;
        }
        if (followNext_) {
            // The link is pushed after the visitor's own directories, so the next IFD is taken
            // from the stack before them.
            if (auto error = push(reader_.u32(ifd + 2 + 12 * std::uint64_t{count}));
                !error.empty()) {
                return error;
            }
        }
    }
    return {};
}

} // namespace zorvik::tiff
