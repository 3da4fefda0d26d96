#pragma once

#include "ZorvikCore/Platform/FileStatus.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zorvik {

// What one run of a file operation has already proven of file contents, so
// that a second proof of the same bytes in that run is answered without
// reading them again.
//
// An entry ties a SHA-256 digest to one exact status of one file: device,
// inode, birth time, size, modification time and change time (the whole
// FileStatus). The kernel moves a file's change time on every write,
// truncation, rename, link or mode change, and no call sets it, so a file
// found later with exactly that status still holds the bytes of the entry,
// provided that
// - the change shows: file times come from the coarse clock (one tick,
//   1-10 ms), and a write in the tick of the file's last change may leave
//   the change time as it was. An entry is kept only for a status whose
//   change time lies before a tick read before that status (settled()):
//   every later change then carries a later time;
// - the system clock is not set back meanwhile.
// A rename in between always changes the status, so the proof after a rename
// reads the file again, as does anything the entry cannot vouch for.
//
// Thread-safe: the bodies of one run prove files side by side. Owned by one
// run; nothing is kept beyond it.
class ProvenContents {
public:
    // The coarse clock now, in nanoseconds since the epoch: the clock file
    // times are stamped from. Read it before the status given to settled().
    static std::int64_t coarseNow();

    // Whether every change of the file after `tick` (a coarseNow() read
    // before `status`) moves its change time away from `status`'s.
    static bool settled(const FileStatus& status, std::int64_t tick);

    // Sleeps until the coarse clock has passed `status`'s change time (about
    // a tick at most), so that a status read afterwards, if unchanged, is
    // settled. Returns at once for a change time already past, or too far
    // ahead to wait for.
    static void settle(const FileStatus& status);

    // Keeps `sha256` as the digest of the file in `status`, replacing what
    // was kept for that file (device and inode). REQUIRES: the digest is of
    // the file's whole contents in that status, and the status is settled.
    void remember(const FileStatus& status, std::string sha256);

    // The digest kept for the file when it has exactly `status` now.
    std::optional<std::string> recall(const FileStatus& status) const;

private:
    struct Entry {
        FileStatus status;
        std::string sha256;
    };
    mutable std::mutex mutex_;
    // By device and inode.
    std::map<std::pair<std::uint64_t, std::uint64_t>, Entry> entries_;
};

} // namespace zorvik
