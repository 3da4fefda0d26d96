/*
 * Turns failed system calls and failed SQLite calls into a full or read-only reason, and builds
 * the error's message from that reason. Both routes end in the same errno table; the SQLite one
 * first filters by result code and asks the file system only when the system error says nothing.
 */
#include "ZorvikCore/Persistence/FolderDiskError.h"

#include "ZorvikCore/Persistence/SQLiteConnection.h"

#include <sqlite3.h>

#include <cerrno>

#include <sys/statvfs.h>

namespace zorvik {

namespace {

std::string diskMessage(FolderDiskError::Reason reason, const std::string& folder) {
    return "The disk holding " + folder +
           (reason == FolderDiskError::Reason::full ? " is full" : " is read-only");
}

// A failed statvfs counts as not read-only, so the caller reports its original error instead of a
// guess.
bool mountedReadOnly(const std::string& folder) {
    struct statvfs status {};
    return ::statvfs(folder.c_str(), &status) == 0 && (status.f_flag & ST_RDONLY) != 0;
}

} // namespace

FolderDiskError::FolderDiskError(Reason reason, std::string folder)
    : ProjectError(Kind::storage, diskMessage(reason, folder)), reason_(reason),
      folder_(std::move(folder)) {}

std::optional<FolderDiskError::Reason> FolderDiskError::reasonOf(int errorNumber) {
    switch (errorNumber) {
    case ENOSPC:
    case EDQUOT:
        return Reason::full;
    case EROFS:
        return Reason::readOnly;
    default:
        return std::nullopt;
    }
}

std::optional<FolderDiskError::Reason> FolderDiskError::reasonOf(const SQLiteError& error,
                                                                 const std::string& folder) {
    // Extended codes carry the primary code in their low byte: SQLITE_IOERR_WRITE is 778, and 778
    // & 0xff gives 10, SQLITE_IOERR.
    const int primary = error.resultCode() & 0xff;
    if (primary == SQLITE_FULL) {
        return Reason::full;
    }
    // Other failures, such as a busy or corrupt database, must not be blamed on the disk even if
    // it happens to be mounted read-only.
    if (primary != SQLITE_IOERR && primary != SQLITE_CANTOPEN && primary != SQLITE_READONLY) {
        return std::nullopt;
    }
    if (const auto reason = reasonOf(error.systemErrorNumber())) {
        return reason;
    }
    if (mountedReadOnly(folder)) {
        return Reason::readOnly;
    }
    return std::nullopt;
}

void FolderDiskError::throwSystemCall(const char* context, int errorNumber,
                                      const std::string& folder) {
    if (const auto reason = reasonOf(errorNumber)) {
        throw FolderDiskError(*reason, folder);
    }
    throw ProjectError::systemCall(context, errorNumber);
}

} // namespace zorvik
