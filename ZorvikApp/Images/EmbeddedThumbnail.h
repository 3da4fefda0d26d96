#pragma once

#include "ZorvikApp/Engine/ThumbnailBitmap.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

// The small picture a camera writes into every photo it takes, read in about
// a millisecond: a JPEG's Exif thumbnail (IFD1 of its APP1 "Exif" segment,
// about 160 x 120), or the JPEG preview a TIFF-based RAW file (ARW, NEF,
// DNG) points to from its first directories. The detail canvas shows it the
// moment a photo it never showed comes on screen, while the photo's own
// preview decodes: a blurred picture of the right photo, never the paper.
//
// Nothing is proven here: the picture stands in only until the thumbnail
// service's answer (which proves the file's content) takes its place.
//
// The Exif and TIFF structures are read by the program's EXIF reader
// (captureExif::jpegThumbnail), over the head read here.
//
// Files are read by bounded pread()s of the head (firstBytes, then on to the
// end of a JPEG's Exif segment or to headBytes only when the thumbnail lies
// beyond) and of the thumbnail only (a thumbnail above maximumBytes is left
// alone), never mapped; the JPEG is
// decoded through GuardedJpegDecode (scan limit). Blocking, stateless, any
// thread.
namespace zorvik::app::EmbeddedThumbnail {

// Bytes of the file's head read first: a camera's Exif segment, thumbnail
// included, fits in them in the common case.
inline constexpr std::size_t firstBytes = 16 * 1024;
// Bytes of the file's head read at most to find the thumbnail: a JPEG's APP1
// segment is at most 64 KiB and comes first; a RAW file's first directories
// lie within this.
inline constexpr std::size_t headBytes = 128 * 1024;
// The largest embedded JPEG read (a RAW file's preview may be a few hundred
// kilobytes; a full-size one is left alone).
inline constexpr std::uint32_t maximumBytes = 2 * 1024 * 1024;

// Where the thumbnail lies in the file, and how it is to be turned upright
// (the EXIF orientation of the photo's first directory, 1 when none).
struct Location {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    int orientation = 1;
    friend bool operator==(const Location&, const Location&) = default;
};

// Finds the thumbnail from the file's first bytes (`head`, of a file of
// `fileSize` bytes): absent when the bytes are neither a JPEG with an Exif
// segment nor a TIFF structure, name no JPEG thumbnail, or name one outside
// the file or above maximumBytes.
std::optional<Location> locate(std::span<const std::uint8_t> head, std::uint64_t fileSize);

// The thumbnail of the file at `path`, upright, its long side at most
// `maximum` (never enlarged); null when there is none or it cannot be read
// or decoded.
std::shared_ptr<const ThumbnailBitmap> read(const std::string& path, int maximum);

} // namespace zorvik::app::EmbeddedThumbnail
