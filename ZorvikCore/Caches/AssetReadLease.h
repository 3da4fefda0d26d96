#pragma once

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Caches/FileContentChangeStamp.h"
#include "ZorvikCore/FileOperations/PinnedOperationFile.h"

#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

namespace zorvik {

// How the image and analysis services read a photo file: the file is opened
// once inside its pinned parent folder without following a symbolic link,
// its descriptor stays open for the life of the lease, and nothing read from
// it is handed out unless the open file, and the entry at the request's path,
// are still exactly the version the request names. The parent folder is
// pinned only while opening or validating, never kept.
//
// Errors are ProjectError: the messages below, and those of the verified file
// access (ZorvikCore/FileOperations/VerifiedFileIO.h), which pass through.
//
// No lock, no actor: every operation is a blocking system call on the calling
// thread (run it on a blocking lane). Reads are positional, so a lease may be
// read from several threads at once.
class AssetReadLease {
public:
    // Pins the request's parent folder, opens the file in it and validates.
    // Throws conflict "Image read requires discovered file identity" when the
    // version lacks a birth time or an inode part; missing "Image parent
    // directory is unavailable" when the parent cannot be resolved; conflict
    // "Image source volume changed" when it lies on another volume; conflict
    // "Image source identity or version changed" (from validate()). A failed
    // open leaves nothing open.
    static std::unique_ptr<AssetReadLease> open(AssetReadRequest request);

    AssetReadLease(const AssetReadLease&) = delete;
    AssetReadLease& operator=(const AssetReadLease&) = delete;

    const AssetReadRequest& request() const { return request_; }

    // Returns only when the open file and the entry at the path (looked at
    // without following links, through the parent pinned again) both have the
    // requested version in all four fields; else conflict "Image source
    // identity or version changed". A file replaced at the path fails here
    // even though the descriptor still reads the old bytes.
    void validate() const;

    // validate(), body(descriptor), validate(). The body's value is dropped
    // when the second validation fails; the body's own errors pass through
    // without it.
    template <class Body>
    std::invoke_result_t<Body&, int> read(Body body) const {
        validate();
        if constexpr (std::is_void_v<std::invoke_result_t<Body&, int>>) {
            body(descriptor());
            validate();
        } else {
            auto value = body(descriptor());
            validate();
            return value;
        }
    }

    // For bodies that build an object on the descriptor (a decoder's
    // source): checks only the open file, before (conflict "Pinned image
    // version changed") and after (conflict "Pinned image changed during
    // decode"; the value is dropped). A replaced path goes unnoticed.
    template <class Body>
    std::invoke_result_t<Body&, int> readPinnedObject(Body body) const {
        checkPinned("Pinned image version changed");
        if constexpr (std::is_void_v<std::invoke_result_t<Body&, int>>) {
            body(descriptor());
            checkPinned("Pinned image changed during decode");
        } else {
            auto value = body(descriptor());
            checkPinned("Pinned image changed during decode");
            return value;
        }
    }

    // The open file's status-change time. Storage "Stat pinned image change
    // time: <system text>".
    FileContentChangeStamp contentChangeStamp() const;

    // Whether digests of this file's contents may be kept across reads: true
    // only on local disk file systems known to keep a file's contents and
    // times consistent (ext2/3/4, xfs, btrfs, f2fs by the statfs magic);
    // false for anything else, network and removable file systems included.
    // Storage "Stat pinned image filesystem: <system text>".
    bool permitsContentDigestMemoization() const;

    // One positional read of at most min(byte count - offset, buffer size)
    // bytes at `offset` (interrupted calls retried, a short read returned as
    // it is). Does not validate. Invalid "Invalid image read offset" for an
    // offset below 0 or past the byte count; storage "Read pinned image:
    // <system text>".
    std::size_t readBytes(std::int64_t offset, std::span<std::uint8_t> buffer) const;

private:
    AssetReadLease(AssetReadRequest request, PinnedOperationFile file)
        : request_(std::move(request)), file_(std::move(file)) {}

    int descriptor() const { return file_.descriptor(); }
    void checkPinned(const char* message) const;

    // Set at construction.
    const AssetReadRequest request_;
    const PinnedOperationFile file_;
};

// Whether statfs's f_type names one of the local disk file systems on which
// content digests may be memoised (see permitsContentDigestMemoization).
bool permitsDigestMemoization(std::int64_t fileSystemMagic);

} // namespace zorvik
