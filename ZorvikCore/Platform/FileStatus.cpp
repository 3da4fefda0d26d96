/*
 * Reads file metadata with a single statx call and converts it to a FileStatus value. The public
 * lookups differ only in the directory, name and flags they hand to statxOrThrow, which throws on
 * failure or passes the raw result to fromStatx. Birth time and mount number are kept only when
 * the result mask marks them as filled in; the other fields are copied as they come.
 */
#include "ZorvikCore/Platform/FileStatus.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Foundation/SystemCallError.h"

#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace zorvik {

namespace {

constexpr unsigned int wantedFields = STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID;

FileTimestamp timestamp(const struct statx_timestamp& t) {
    return FileTimestamp{t.tv_sec, t.tv_nsec};
}

FileStatus fromStatx(const struct statx& s) {
    FileStatus status;
    status.device = makedev(s.stx_dev_major, s.stx_dev_minor);
    status.inode = s.stx_ino;
    status.size = s.stx_size;
    status.mode = s.stx_mode;
    status.linkCount = s.stx_nlink;
    status.userID = s.stx_uid;
    status.groupID = s.stx_gid;
    status.modified = timestamp(s.stx_mtime);
    status.changed = timestamp(s.stx_ctime);
    // A zero birth time is what some file systems and image builders leave
    // behind; it identifies nothing, so it counts as unknown.
    if ((s.stx_mask & STATX_BTIME) != 0 && (s.stx_btime.tv_sec != 0 || s.stx_btime.tv_nsec != 0)) {
        status.born = timestamp(s.stx_btime);
    }
    if ((s.stx_mask & STATX_MNT_ID) != 0) {
        status.mountID = s.stx_mnt_id;
    }
    return status;
}

FileStatus statxOrThrow(int directory, const char* name, int flags, std::string_view context) {
    struct statx s {};
    if (::statx(directory, name, flags | AT_STATX_SYNC_AS_STAT, wantedFields, &s) != 0) {
        throwSystemCallError(context);
    }
    return fromStatx(s);
}

} // namespace

std::optional<std::int64_t> FileTimestamp::totalNanoseconds() const {
    std::int64_t scaled = 0;
    std::int64_t total = 0;
    // The checked arithmetic avoids signed overflow. 9,223,372,036 s with 854,775,807 ns is the
    // largest time that fits; one nanosecond more is absent. Times before 1970 count upwards from
    // the negative second: -1 s and 999,999,999 ns give -1.
    if (__builtin_mul_overflow(seconds, std::int64_t{1'000'000'000}, &scaled) ||
        __builtin_add_overflow(scaled, std::int64_t{nanoseconds}, &total)) {
        return std::nullopt;
    }
    return total;
}

bool FileStatus::isDirectory() const {
    return S_ISDIR(mode);
}
bool FileStatus::isRegularFile() const {
    return S_ISREG(mode);
}
bool FileStatus::isSymbolicLink() const {
    return S_ISLNK(mode);
}

std::string FileStatus::resourceID() const {
    return numberText::integer(device) + ":" + numberText::integer(inode);
}

std::optional<std::string> inodeText(std::string_view resourceID) {
    // Trailing colons go first, so "2049:77:" still gives "77", and a text of nothing but colons
    // ends up empty and therefore absent.
    while (!resourceID.empty() && resourceID.back() == ':') {
        resourceID.remove_suffix(1);
    }
    if (resourceID.empty()) {
        return std::nullopt;
    }
    // A text without a colon is returned whole.
    const auto colon = resourceID.rfind(':');
    return std::string(colon == std::string_view::npos ? resourceID : resourceID.substr(colon + 1));
}

FileStatus fileStatus(int descriptor, std::string_view context) {
    // With AT_EMPTY_PATH the empty name makes statx report on the descriptor itself instead of
    // looking anything up below it.
    return statxOrThrow(descriptor, "", AT_EMPTY_PATH, context);
}

FileStatus fileStatusAt(int directory, const std::string& name, bool followLinks,
                        std::string_view context) {
    return statxOrThrow(directory, name.c_str(), followLinks ? 0 : AT_SYMLINK_NOFOLLOW, context);
}

FileStatus fileStatus(const std::string& path, bool followLinks, std::string_view context) {
    return fileStatusAt(AT_FDCWD, path, followLinks, context);
}

} // namespace zorvik
