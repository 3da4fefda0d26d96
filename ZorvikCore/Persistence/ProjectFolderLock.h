#pragma once

#include "ZorvikCore/Platform/FileDescriptor.h"

#include <optional>
#include <string>

namespace zorvik {

// The advisory lock that keeps a project folder from being removed while the
// project is open, in this process or another one. Every open
// ProjectRepository holds it shared; removal takes it exclusively without
// waiting, so a project open anywhere is refused instead of being deleted
// under the writer (whose decisions would then be "stored" into a file that
// no longer has a name).
//
// The lock is flock(2) on "<project folder>/project.lock", a private empty
// file this code creates (mode 0600) and never follows through a link: the
// folder and the file are opened with O_NOFOLLOW, and anything but a regular
// file there is refused. flock locks belong to the open file description, so
// two openings in one process exclude each other like two processes do. The
// lock goes with the descriptor: closing it (destroying the object) releases
// it, and so does the end of the process.
//
// The same kind of lock on "<project folder>/queue.lock" (queueFileName),
// taken exclusively by the one ProjectRepository whose process runs the
// project's file queue (ProjectRepository::claimFileQueue): two programs
// running one journal would each carry out, and stop, the other's file
// tasks. It leaves project.lock alone, so removal still meets every open
// repository's shared lock.
//
// A value held by its owner; move-only. Blocks on the file system: call it
// off the main thread and off actor strands that must not block.
class ProjectFolderLock {
public:
    static constexpr const char* fileName = "project.lock";
    static constexpr const char* queueFileName = "queue.lock";

    enum class Mode { shared, exclusive };

    // Takes the lock of the project folder `projectDirectory` in `mode`
    // without waiting, on its lock file `name` (fileName or queueFileName),
    // creating the lock file when missing. Absent when
    // another holder's lock is incompatible. When the folder does not exist,
    // or is itself a symbolic link or not a folder (removal then deletes only
    // the entry), there is nothing to lock and an empty lock is returned
    // (holds() false). Throws FolderDiskError for `projectDirectory` when
    // the folder or its lock file cannot be opened because the disk is full
    // or read-only, storage "Open project lock: <system text> [<errno>]" and
    // "Lock project: ..." for other failures, and storage "Unsafe project
    // lock" when the lock file is a link or not a regular file.
    static std::optional<ProjectFolderLock> tryAcquire(const std::string& projectDirectory,
                                                       Mode mode, const char* name = fileName);

    ProjectFolderLock(ProjectFolderLock&&) noexcept = default;
    ProjectFolderLock& operator=(ProjectFolderLock&&) noexcept = default;

    // Whether a lock file is held (false for a folder that did not exist).
    bool holds() const noexcept { return descriptor_.valid(); }

private:
    explicit ProjectFolderLock(FileDescriptor descriptor) : descriptor_(std::move(descriptor)) {}

    FileDescriptor descriptor_;
};

} // namespace zorvik
