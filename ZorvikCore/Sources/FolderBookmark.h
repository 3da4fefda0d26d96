#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorvik {

// The bookmark stored in a SourceReference: what the source locator needs to
// find a folder again after it was renamed. Opaque to everything else.
// Resolution compares inode, birth time and volume identity; the device number
// and mount id change when a volume is mounted again and are kept only to
// describe where the folder was when it was captured.
//
// Byte layout (all integers little-endian), version 1:
//   0   8  magic "ZVKBMK01"
//   8   1  flags: bit 0 birth time present, bit 1 volume identity present,
//                 bit 2 mount id present; other bits zero
//   9   8  device number (dev_t)
//   17  8  inode number
//   25  8  birth time, nanoseconds since 1970 (signed; 0 when absent)
//   33  8  mount id (0 when absent)
//   41  4  length P of the path
//   45  P  path bytes (absolute, links resolved when captured)
//   ..  4  length V of the volume identity text (0 when absent)
//   ..  V  volume identity text
// Nothing may follow. Decoding refuses any other magic, unknown flag bits, a
// length running past the end, trailing bytes, an empty or relative path, or a
// path or volume text holding NUL.
struct FolderBookmark {
    static constexpr char magic[8] = {'Z', 'V', 'K', 'B', 'M', 'K', '0', '1'};

    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::optional<std::int64_t> createdNanoseconds;
    std::optional<std::string> volumeID;
    std::optional<std::uint64_t> mountID;

    std::vector<std::uint8_t> encode() const;
    // Absent for bytes that are not a bookmark of this layout.
    static std::optional<FolderBookmark> decode(std::span<const std::uint8_t> bytes);

    friend bool operator==(const FolderBookmark&, const FolderBookmark&) = default;
};

} // namespace zorvik
