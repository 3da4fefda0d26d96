#include "ZorvikCore/Persistence/ProjectFolderLock.h"

#include "ZorvikCore/Persistence/FolderDiskError.h"
#include "ZorvikCore/Platform/FileSystemCalls.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik {

std::optional<ProjectFolderLock> ProjectFolderLock::tryAcquire(const std::string& projectDirectory,
                                                               Mode mode, const char* name) {
    FileDescriptor folder(::open(projectDirectory.c_str(), openFlags::readDirectory));
    if (!folder) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
            return ProjectFolderLock(FileDescriptor{});
        }
        FolderDiskError::throwSystemCall("Open project lock", errno, projectDirectory);
    }
    // O_NOFOLLOW: a link planted at the name is refused, never used to create
    // or lock a file elsewhere.
    FileDescriptor lock(
        ::openat(folder.get(), name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!lock) {
        if (errno == ELOOP) {
            throw ProjectError::storage("Unsafe project lock");
        }
        // Opening for writing (and creating a missing lock file) is what a
        // full or read-only disk refuses first.
        FolderDiskError::throwSystemCall("Open project lock", errno, projectDirectory);
    }
    struct stat status {};
    if (::fstat(lock.get(), &status) != 0) {
        throw ProjectError::systemCall("Open project lock", errno);
    }
    if (!S_ISREG(status.st_mode)) {
        throw ProjectError::storage("Unsafe project lock");
    }
    const int operation = (mode == Mode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    while (::flock(lock.get(), operation) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno == EWOULDBLOCK) {
            return std::nullopt;
        }
        throw ProjectError::systemCall("Lock project", errno);
    }
    return ProjectFolderLock(std::move(lock));
}

} // namespace zorvik
