/*
 * Deletes a tree depth first: removeEntry looks at one name and unlinks it or opens it as a
 * folder, removeContents calls it back for every name inside, and the emptied folder is then
 * removed. Each step names its entry relative to the parent's open descriptor. Names that vanish
 * meanwhile count as removed; other failures stop the walk.
 */
#include "ZorvikCore/Persistence/ProjectFolderRemoval.h"

#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Platform/FileDescriptor.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik::ProjectFolderRemoval {

namespace {

constexpr const char* context = "Remove project directory";
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The default argument is evaluated at the call, so a plain fail() must directly follow the failed
// system call, before anything else can change errno.
[[noreturn]] void fail(int errorNumber = errno) {
    throw ProjectError::systemCall(context, errorNumber);
}

// The names in an open folder, "." and ".." left out.
std::vector<std::string> entries(int folder) {
    // The stream takes over the descriptor it is given and closedir closes it. Reading through a
    // duplicate keeps the caller's folder open for the unlinkat calls that follow.
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        fail();
    }
    DIR* stream = ::fdopendir(copy);
    if (stream == nullptr) {
        const int error = errno;
        ::close(copy);
        fail(error);
    }
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            const int error = errno;
            ::closedir(stream);
            if (error != 0) {
                fail(error);
            }
            return names;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
}

void removeEntry(int parent, const std::string& name);

void removeContents(int folder) {
    // All names are collected before the first removal, so the folder is not changed while it is
    // being read.
    for (const auto& name : entries(folder)) {
        removeEntry(folder, name);
    }
}

// Removes one entry of an open folder. Anything that is not a folder (a link
// to a folder included) is unlinked; a folder is opened without following
// links, emptied, then removed.
void removeEntry(int parent, const std::string& name) {
    struct stat status {};
    if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return;
        }
        fail();
    }
    if (!S_ISDIR(status.st_mode)) {
        if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
            fail();
        }
        return;
    }
    FileDescriptor folder(::openat(parent, name.c_str(), folderFlags));
    if (!folder) {
        // Replaced by something else since it was looked at: look again.
        if (errno == ENOTDIR || errno == ELOOP) {
            // The second look sees the new type: a folder swapped for a link now fails the S_ISDIR
            // test and is unlinked as a link.
            removeEntry(parent, name);
            return;
        }
        if (errno == ENOENT) {
            return;
        }
        fail();
    }
    removeContents(folder.get());
    folder.reset();
    // An entry added after the listing makes this fail with "directory not empty", which is
    // reported and not retried.
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        fail();
    }
}

} // namespace

void remove(const std::string& parent, const std::string& name) {
    FileDescriptor folder(::open(parent.c_str(), folderFlags));
    if (!folder) {
        if (errno == ENOENT) {
            return;
        }
        fail();
    }
    removeEntry(folder.get(), name);
}

} // namespace zorvik::ProjectFolderRemoval
