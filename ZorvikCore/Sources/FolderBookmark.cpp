/*
 * Writes a bookmark as a run of little-endian integers followed by two length-prefixed texts, and
 * reads it back strictly. encode appends the fields in layout order; decode pulls them in the same
 * order through Reader, whose offset only moves forward, and then checks the values against the
 * flags. A change to the field order must be made on both sides.
 */
#include "ZorvikCore/Sources/FolderBookmark.h"

#include <cstring>
#include <string_view>

namespace zorvik {

namespace {

constexpr std::uint8_t hasBirthTime = 1;
constexpr std::uint8_t hasVolume = 2;
constexpr std::uint8_t hasMount = 4;
// Comes to 45 bytes, up to and including the path length. The volume length is not counted, which
// is why encode reserves 4 more.
constexpr std::size_t fixedSize = 8 + 1 + 8 + 8 + 8 + 8 + 4;

void putInteger(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        // The lowest byte goes first, whatever the host's byte order: 0x0102 in 2 bytes gives 02,
        // 01.
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool integer(int bytes, std::uint64_t& value) {
        if (remaining() < static_cast<std::size_t>(bytes)) {
            return false;
        }
        value = 0;
        for (int i = 0; i < bytes; ++i) {
            value |= static_cast<std::uint64_t>(bytes_[offset_++]) << (8 * i);
        }
        return true;
    }
    bool text(std::string& value) {
        std::uint64_t length = 0;
        // Comparing the length with what remains, rather than adding it to the offset, cannot
        // overflow however large the stored value is.
        if (!integer(4, length) || remaining() < length) {
            return false;
        }
        value.assign(reinterpret_cast<const char*>(bytes_.data() + offset_), length);
        offset_ += length;
        return value.find('\0') == std::string::npos;
    }
    std::size_t remaining() const { return bytes_.size() - offset_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

} // namespace

std::vector<std::uint8_t> FolderBookmark::encode() const {
    std::vector<std::uint8_t> out(std::begin(magic), std::end(magic));
    out.reserve(fixedSize + path.size() + 4 + (volumeID ? volumeID->size() : 0));
    std::uint8_t flags = 0;
    flags |= createdNanoseconds ? hasBirthTime : 0;
    flags |= volumeID ? hasVolume : 0;
    flags |= mountID ? hasMount : 0;
    out.push_back(flags);
    putInteger(out, device, 8);
    putInteger(out, inode, 8);
    putInteger(out, static_cast<std::uint64_t>(createdNanoseconds.value_or(0)), 8);
    putInteger(out, mountID.value_or(0), 8);
    putInteger(out, path.size(), 4);
    out.insert(out.end(), path.begin(), path.end());
    const std::string volume = volumeID.value_or("");
    putInteger(out, volume.size(), 4);
    out.insert(out.end(), volume.begin(), volume.end());
    return out;
}

std::optional<FolderBookmark> FolderBookmark::decode(std::span<const std::uint8_t> bytes) {
    // The size test comes first so that memcmp and subspan stay within the input.
    if (bytes.size() < fixedSize || std::memcmp(bytes.data(), magic, sizeof magic) != 0) {
        return std::nullopt;
    }
    Reader reader(bytes.subspan(sizeof magic));
    std::uint64_t flags = 0;
    std::uint64_t created = 0;
    std::uint64_t mount = 0;
    FolderBookmark bookmark;
    std::string volume;
    // Evaluation stops at the first failure, and the calls must keep this order because each one
    // starts where the last stopped.
    if (!reader.integer(1, flags) || (flags & ~std::uint64_t{7}) != 0 ||
        !reader.integer(8, bookmark.device) || !reader.integer(8, bookmark.inode) ||
        !reader.integer(8, created) || !reader.integer(8, mount) || !reader.text(bookmark.path) ||
        !reader.text(volume) || reader.remaining() != 0) {
        return std::nullopt;
    }
    if (bookmark.path.empty() || bookmark.path.front() != '/') {
        return std::nullopt;
    }
    // Birth time and mount id take up their 8 bytes even when absent, so the flags decide whether
    // they are set, not a zero value.
    if ((flags & hasBirthTime) != 0) {
        bookmark.createdNanoseconds = static_cast<std::int64_t>(created);
    }
    if ((flags & hasVolume) != 0) {
        bookmark.volumeID = std::move(volume);
    } else if (!volume.empty()) {
        return std::nullopt;
    }
    if ((flags & hasMount) != 0) {
        bookmark.mountID = mount;
    }
    return bookmark;
}

} // namespace zorvik
