/*
 * Converts between the cache's in-memory records and their on-disk form, and wraps the file calls
 * around them. Status results become FileIdentity values that can be compared, and EntryHeader is
 * packed into and unpacked from a fixed 112-byte block. The positional read and write loops either
 * transfer the whole span or throw. System failures leave here as EncodedDiskCacheError::io, so
 * callers handle one error type. No state is kept between calls.
 */
#include "ZorvikCore/Caches/EncodedCacheFormat.h"

#include "ZorvikCore/Caches/EncodedDiskCacheError.h"
#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Foundation/UUID.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace zorvik::encodedcache {

namespace {

FileIdentity fromStatus(const FileStatus& status) {
    FileIdentity identity;
    identity.device = status.device;
    identity.inode = status.inode;
    identity.birth = status.born.value_or(FileTimestamp{});
    identity.modified = status.modified;
    identity.changed = status.changed;
    // A size beyond the signed range becomes -1, which can't equal a real file length, instead of
    // wrapping to an arbitrary negative number.
    identity.size =
        status.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
            ? -1
            : static_cast<std::int64_t>(status.size);
    identity.mode = status.mode;
    identity.owner = status.userID;
    identity.links = status.linkCount;
    return identity;
}

// Offsets are not checked: offset + N must stay within headerSize. The last field ends exactly
// there, 80 + 32 = 112.
template <class T, std::size_t N>
void put(std::array<std::uint8_t, headerSize>& out, std::size_t offset,
         const std::array<T, N>& bytes) {
    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<long>(offset));
}

template <std::size_t N>
std::array<std::uint8_t, N> take(std::span<const std::uint8_t, headerSize> in, std::size_t offset) {
    std::array<std::uint8_t, N> bytes{};
    std::copy_n(in.begin() + static_cast<long>(offset), N, bytes.begin());
    return bytes;
}

} // namespace

// Birth time tells a file from a later one that was given the same inode number. Where both births
// are zero, device and inode alone decide.
bool FileIdentity::sameObject(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && birth == other.birth;
}

// Mode 0640 fails, since 0640 & 077 leaves 040. A second hard link fails too, because the file
// could then be changed through another name.
bool FileIdentity::isPrivateFile() const {
    return (mode & S_IFMT) == S_IFREG && (mode & 077) == 0 && owner == ::geteuid() && links == 1;
}

std::int64_t FileIdentity::modifiedNanoseconds() const {
    return modified.totalNanoseconds().value_or(std::numeric_limits<std::int64_t>::max());
}

FileIdentity identityOf(int descriptor) {
    try {
        return fromStatus(fileStatus(descriptor));
    } catch (const SystemCallError& error) {
        throw EncodedDiskCacheError::io(error.code());
    }
}

std::optional<FileIdentity> identityAt(int directory, const std::string& name) {
    try {
        return fromStatus(fileStatusAt(directory, name, false));
    } catch (const SystemCallError& error) {
        // Only ENOENT means absent; a denied or failed lookup throws, so it is not mistaken for a
        // free name.
        if (error.code() == ENOENT) {
            return std::nullopt;
        }
        throw EncodedDiskCacheError::io(error.code());
    }
}

// pread leaves the descriptor's file position alone, so threads can share one descriptor. An empty
// buffer returns without a system call.
void readExactly(int descriptor, std::uint64_t offset, std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::pread(descriptor, buffer.data() + done, buffer.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw EncodedDiskCacheError::io(errno);
        }
        // End of file sets no errno, so EIO is supplied.
        if (n == 0) {
            throw EncodedDiskCacheError::io(EIO);
        }
        done += static_cast<std::size_t>(n);
    }
}

void writeAll(int descriptor, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(descriptor, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw EncodedDiskCacheError::io(errno);
        }
        // Without this exit, a write that makes no progress would loop forever.
        if (n == 0) {
            throw EncodedDiskCacheError::io(EIO);
        }
        done += static_cast<std::size_t>(n);
    }
}

void syncFile(int descriptor) {
    while (::fsync(descriptor) != 0) {
        if (errno != EINTR) {
            throw EncodedDiskCacheError::io(errno);
        }
    }
}

UUIDBytes uuidBytes(const UUID& id) {
    return id.bytes;
}

std::array<std::uint8_t, headerSize> EntryHeader::encode() const {
    std::array<std::uint8_t, headerSize> out{};
    std::memcpy(out.data(), entryMagic.data(), entryMagic.size());
    put(out, 8, owner);
    put(out, 24, key);
    put(out, 56, entry);
    // Most significant byte first: length 300 (0x012C) puts 0x01 in byte 78 and 0x2C in byte 79,
    // with zeros before them.
    for (std::size_t i = 0; i < 8; ++i) {
        out[72 + i] = static_cast<std::uint8_t>(length >> (8 * (7 - i)));
    }
    put(out, 80, payloadDigest);
    return out;
}

// Only the magic is checked. Owner, key, entry, length and digest come back as stored, so the
// caller must compare them before relying on them.
std::optional<EntryHeader> EntryHeader::decode(std::span<const std::uint8_t, headerSize> bytes) {
    if (std::memcmp(bytes.data(), entryMagic.data(), entryMagic.size()) != 0) {
        return std::nullopt;
    }
    EntryHeader header;
    header.owner = take<16>(bytes, 8);
    header.key = take<32>(bytes, 24);
    header.entry = take<16>(bytes, 56);
    for (std::size_t i = 0; i < 8; ++i) {
        // Reverses encode: bytes 1 and 44 at the end give (1 << 8) | 44 = 300.
        header.length = (header.length << 8) | bytes[72 + i];
    }
    header.payloadDigest = take<32>(bytes, 80);
    return header;
}

std::optional<EntryName> parseEntryName(std::string_view name) {
    std::string_view text;
    bool staging = false;
    // The prefix is tested first, so a name with both prefix and suffix counts as staging and its
    // suffix stays in the text to parse.
    if (name.starts_with(stagingPrefix)) {
        text = name.substr(stagingPrefix.size());
        staging = true;
    } else if (name.ends_with(entrySuffix)) {
        text = name.substr(0, name.size() - entrySuffix.size());
    } else {
        return std::nullopt;
    }
    const auto id = UUID::parse(text);
    if (!id) {
        return std::nullopt;
    }
    return EntryName{*id, staging};
}

std::string entryFileName(const UUID& id) {
    return id.lowercased() + std::string(entrySuffix);
}

std::string stagingFileName(const UUID& id) {
    return std::string(stagingPrefix) + id.lowercased();
}

} // namespace zorvik::encodedcache
