#pragma once

// The cache directory during one operation of the encoded disk cache: pinned,
// proven to be the cache's own by its owner marker, and locked against every
// other operation (in any process) until the object is destroyed. Internal to
// the cache; used only on its strand.

#include "ZorvikCore/Caches/EncodedCacheFormat.h"
#include "ZorvikCore/FileOperations/PinnedFileDirectory.h"
#include "ZorvikCore/Platform/FileDescriptor.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::encodedcache {

// One valid entry the index knows.
struct Item {
    std::string name;
    // As last seen, or as the cache set it.
    FileIdentity identity;
    Digest key{};
    std::int64_t payloadBytes = 0;
    Digest payloadDigest{};
};

// The index of one directory state. Shared between the operations that reuse
// it through a manifest.
struct Contents {
    // Every valid entry, by file name (the index's own order, which decides
    // between equal modification times).
    std::map<std::string, Item> items;
    // The entry that answers for a key digest: the latest modified.
    std::map<Digest, std::string> byKey;
    // The marker's 24 bytes plus the size of every other directory entry.
    std::int64_t bytes = static_cast<std::int64_t>(markerSize);
    // The largest modification time (nanoseconds) of any entry known or
    // touched: the recency clock.
    std::int64_t latest = 0;
};

// What a read leaves for the next operation: reused only while neither the
// directory nor the marker changed.
struct Manifest {
    FileIdentity root;
    FileIdentity marker;
    UUIDBytes owner{};
    std::shared_ptr<Contents> contents;
};

class CacheDirectory {
public:
    // Opens the directory at `path` (absolute), proves it and takes its lock.
    // Without `create`, absent when nothing exists at the path (nothing is
    // made), and a directory whose marker is not sound is refused. With
    // `create`, missing folders are made (mode 0700), and a directory whose
    // "owner" is anything but a sound marker (missing, empty, cut short,
    // overwritten, of another version, not private, a link or a folder) is
    // rebuilt under an exclusive lock of the directory: its entry and staging
    // files, which no marker vouches for, are removed with the leftovers of a
    // marker creation and whatever stands at the marker's name (a file or a
    // link itself, never a link's target; a folder only when it is the
    // user's and holds nothing but files named as the cache names its own),
    // all of them private files of the user on the directory's own mount,
    // nothing else beside them and no mount point among them (else
    // unsafeDirectory, and nothing is removed); then a complete marker is
    // written under a temporary name, synced and renamed into place. Reuses `manifest`'s index when
    // the directory, the marker and the owner are unchanged. Throws EncodedDiskCacheError
    // (unsafeDirectory, busy, io, limit) and the ProjectError of VerifiedFileIO::directory.
    static std::unique_ptr<CacheDirectory> open(const std::string& path, bool create,
                                                const std::optional<Manifest>& manifest);

    // Unlocks and closes the marker.
    ~CacheDirectory();
    CacheDirectory(const CacheDirectory&) = delete;
    CacheDirectory& operator=(const CacheDirectory&) = delete;

    const PinnedFileDirectory& directory() const { return directory_; }
    int markerDescriptor() const { return marker_.get(); }
    const FileIdentity& markerIdentity() const { return markerIdentity_; }
    const UUIDBytes& owner() const { return owner_; }
    Contents& contents() { return *contents_; }
    const std::shared_ptr<Contents>& sharedContents() const { return contents_; }
    bool indexReused() const { return indexReused_; }

    // The names in the directory except "." and ".."; limit past 16384.
    std::vector<std::string> names() const;

    // Deletes the file `name` only if it is still the expected one: a private
    // file of the user, and `identity` in full (matchContent) or in device,
    // inode and birth time; else unsafeDirectory, and nothing is removed. A
    // name that no longer exists is not an error.
    void removeName(const std::string& name, const FileIdentity& identity, bool matchContent);
    // removeName for an entry, then takes it out of the index.
    void remove(Item item, bool matchContent);
    // The item with the earliest modification time (the first visited among
    // equals); absent when there is none.
    std::optional<Item> earliest() const;

    // Gives the file open at `descriptor` a modification time after every
    // entry the index knows (`now`, or latest + 1 if that is not later) and
    // records it; with `itemName`, that item's identity is read anew.
    // invalidPayload when the clock is at its maximum; io.
    void touch(const std::string* itemName, int descriptor, std::int64_t now);

    // Evicts least recently used entries until a payload of `payload` bytes
    // (with its header) fits under `limit` and a new entry under
    // `entryLimit`; limit when it cannot.
    void reserve(std::int64_t payload, std::int64_t limit, std::int64_t entryLimit);

    // The directory's own identity after the scan of a read; reset when the
    // index must not be remembered.
    std::optional<FileIdentity> rootBeforeRead;
    // An entry's recency changed during this operation.
    bool touched = false;
    // Entries evicted during this operation.
    std::uint64_t evictions = 0;

private:
    CacheDirectory(PinnedFileDirectory directory, FileDescriptor marker);

    PinnedFileDirectory directory_;
    FileDescriptor marker_;
    FileIdentity markerIdentity_;
    UUIDBytes owner_{};
    std::shared_ptr<Contents> contents_;
    bool indexReused_ = false;
};

} // namespace zorvik::encodedcache
