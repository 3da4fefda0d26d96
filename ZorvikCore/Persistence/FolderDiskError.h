#pragma once

#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <optional>
#include <string>

namespace zorvik {

class SQLiteError;

// Opening the project list or a project failed because the disk holding its
// folder takes no writes: it is full (ENOSPC, EDQUOT, SQLite's "database or
// disk is full") or mounted read-only (EROFS). Both openings write before
// they read (the folder's lock file, the write-ahead log and its index), so
// either stops them whatever the state of the files, which stay as they
// were. Storage kind, with the message "The disk holding <folder> is full"
// or "The disk holding <folder> is read-only"; the reason and the folder
// are kept apart so that the program can say it in the user's language.
// Plain value, like ProjectError.
class FolderDiskError : public ProjectError {
public:
    enum class Reason { full, readOnly };

    FolderDiskError(Reason reason, std::string folder);

    Reason reason() const noexcept { return reason_; }
    const std::string& folder() const noexcept { return folder_; }

    // What a failed system call's error number says of the disk, if it is
    // one of these.
    static std::optional<Reason> reasonOf(int errorNumber);
    // What a failed SQLite call on a database in `folder` says of the disk:
    // SQLITE_FULL, or an I/O, open or read-only failure whose system error
    // is one of these. Such a failure without that error (SQLite opens a
    // file it cannot write for reading, and fails later) is taken as a
    // read-only disk when the file system of `folder` is mounted read-only.
    static std::optional<Reason> reasonOf(const SQLiteError& error, const std::string& folder);

    // Throws a FolderDiskError for `folder` when `errorNumber` says the disk
    // is full or read-only, else ProjectError::systemCall(context,
    // errorNumber).
    [[noreturn]] static void throwSystemCall(const char* context, int errorNumber,
                                             const std::string& folder);

private:
    Reason reason_;
    std::string folder_;
};

} // namespace zorvik
