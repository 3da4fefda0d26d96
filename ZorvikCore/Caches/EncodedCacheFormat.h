#pragma once

// What the encoded disk cache keeps on disk, and the small file calls it is
// built from. Internal to the cache (EncodedDiskCache.h is the interface).
//
// The cache directory holds:
//   "owner"                   the owner marker, exactly 24 bytes:
//                               0  8  "ZVKCOWN1"
//                               8 16  owner UUID (16 raw bytes, text order)
//   ".owner-<uuid>"           a marker being written, synced, then named
//                             "owner" by an exclusive rename; left over only
//                             by a crash before that, and removed when the
//                             marker is next created
//   "<entry uuid>.blob"       one entry: the 112-byte header, then the payload
//   ".staging-<entry uuid>"   an entry being written; it takes the ".blob"
//                             name of the same UUID by an exclusive rename
//   anything else             foreign: never opened as an entry, never
//                             removed, but its size counts against the limit
// (entry UUIDs in lower-case text).
//
// The entry header, at the start of every entry and staging file:
//    0   8  "ZVKCENC1"
//    8  16  owner UUID, equal to bytes 8-23 of the marker
//   24  32  SHA-256 of the key's UTF-8 bytes
//   56  16  entry UUID, equal to the one the file name spells
//   72   8  payload length, unsigned, big-endian (1 ... maximum payload)
//   80  32  SHA-256 of the payload
//  112   *  the payload
// A staging file carries zero length and digest until its final header is
// written over them, just before the rename. A complete entry is exactly
// 112 + length bytes long.
//
// Every file the cache opens, keeps or removes (marker, entries, staging
// files) is a regular file of the effective user, without group or other
// permission bits and with one link; the directory is the user's with no group
// or other bits. Created with modes 0600 and 0700.

#include "ZorvikCore/Foundation/UUID.h"
#include "ZorvikCore/Platform/FileStatus.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvik::encodedcache {

inline constexpr std::size_t headerSize = 112;
inline constexpr std::size_t markerSize = 24;
inline constexpr std::string_view markerMagic = "ZVKCOWN1";
inline constexpr std::string_view entryMagic = "ZVKCENC1";
inline constexpr std::string_view markerName = "owner";
inline constexpr std::string_view stagingPrefix = ".staging-";
inline constexpr std::string_view entrySuffix = ".blob";
// A directory listing longer than this fails fast with limit.
inline constexpr std::size_t maximumNames = 16384;
inline constexpr std::size_t maximumKeyBytes = 16384;
// Hashing reads at most this much at a time.
inline constexpr std::size_t hashChunk = 1 << 20;

using UUIDBytes = std::array<std::uint8_t, 16>;
using Digest = std::array<std::uint8_t, 32>;

// What fstat reports of one file; equal only when all nine facts are.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Zero when the file system reports no birth time.
    FileTimestamp birth;
    FileTimestamp modified;
    FileTimestamp changed;
    std::int64_t size = 0;
    std::uint32_t mode = 0;
    std::uint32_t owner = 0;
    std::uint32_t links = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;

    // Device, inode and birth time equal: the same file, whatever happened
    // to its contents.
    bool sameObject(const FileIdentity& other) const;
    // A regular file of the effective user, no group or other bits, one link.
    bool isPrivateFile() const;
    // Modification time in nanoseconds since 1970; the largest signed 64-bit
    // value when it does not fit.
    std::int64_t modifiedNanoseconds() const;
};

// fstat of an open descriptor; io(errno) when it fails.
FileIdentity identityOf(int descriptor);
// fstatat without following a link; absent when the name does not exist,
// io(errno) for other failures.
std::optional<FileIdentity> identityAt(int directory, const std::string& name);

// Exactly buffer.size() bytes at `offset` by repeated pread: EINTR retried,
// end of file before the end is io(5), other failures io(errno).
void readExactly(int descriptor, std::uint64_t offset, std::span<std::uint8_t> buffer);
// All of `bytes` at `offset` by repeated pwrite: EINTR retried, a write of 0
// bytes is io(5), other failures io(errno).
void writeAll(int descriptor, std::uint64_t offset, std::span<const std::uint8_t> bytes);
// fsync, EINTR retried; io(errno).
void syncFile(int descriptor);

// The 16 raw bytes of a UUID in the order of its text form.
UUIDBytes uuidBytes(const UUID& id);

struct EntryHeader {
    UUIDBytes owner{};
    Digest key{};
    UUIDBytes entry{};
    std::uint64_t length = 0;
    Digest payloadDigest{};

    std::array<std::uint8_t, headerSize> encode() const;
    // Absent unless the bytes begin with the entry magic.
    static std::optional<EntryHeader> decode(std::span<const std::uint8_t, headerSize> bytes);
};

// The entry UUID a cache file name spells, and whether it names a staging
// file; absent for every other name.
struct EntryName {
    UUID id;
    bool staging = false;
};
std::optional<EntryName> parseEntryName(std::string_view name);
std::string entryFileName(const UUID& id);
std::string stagingFileName(const UUID& id);

} // namespace zorvik::encodedcache
