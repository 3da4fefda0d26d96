// Pinned directories: opening saved folders, walking and creating components,
// and asking a pinned directory where it is, on which volume, with how much
// room.

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/FileOperations/VerifiedFileIOInternal.h"

#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Foundation/UnicodeText.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/Platform/FileSystemCalls.h"
#include "ZorvikCore/Platform/VolumeIdentity.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zorvik::VerifiedFileIO {

namespace {

// The whole path in one call, refusing a symbolic link in any component:
// what the component walk below ends with whenever it succeeds without
// creating anything, for one system call instead of two per component.
// Nothing on any failure (a link, a missing or unreadable folder, a kernel
// without openat2): the walk then runs and reports as it always did.
std::optional<PinnedFileDirectory> openWithoutLinks(const std::string& path) {
    // Zeroed because openat2 rejects a nonzero mode when nothing is to be created, and unknown
    // bits anywhere in the structure.
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // Applies to every component, where O_NOFOLLOW would guard only the last one.
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long descriptor = -1;
    do {
        descriptor = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        return std::nullopt;
    }
    // From here on the path has opened, so a failing status call throws instead of returning
    // nothing, and the caller does not go on to the walk.
    FileDescriptor opened(static_cast<int>(descriptor));
    try {
        const FileStatus status = fileStatus(opened.get(), "Inspect directory");
        return PinnedFileDirectory(std::move(opened), status);
    } catch (const SystemCallError& error) {
        throw ProjectError::storage(error);
    }
}

// Whether every piece of an absolute path is an ordinary name (no "." or
// "..", which the walk refuses).
bool plainAbsolutePath(const std::string& path) {
    // A NUL would end the string early at c_str(), so a shorter path than the one checked would be
    // opened.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
        return false;
    }
    std::size_t begin = 0;
    while (begin < path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) {
            end = path.size();
        }
        // Empty pieces pass: "/a//b" yields "", "a", "" and "b", which the kernel resolves as
        // "/a/b". "/a/.." is refused at its last piece.
        const std::string_view piece(path.data() + begin, end - begin);
        if (piece == "." || piece == "..") {
            return false;
        }
        begin = end + 1;
    }
    return true;
}

// Returns a negative value with errno still set by openat; the walk chooses its next step from
// that errno, so nothing may run between the two.
int openComponent(int directory, const std::string& component, int flags) {
    for (;;) {
        const int descriptor = ::openat(directory, component.c_str(), flags);
        if (descriptor >= 0 || errno != EINTR) {
            return descriptor;
        }
    }
}

// Missing or unparsable text counts as a different volume, so a reference without a usable volume
// ID fails its identity check rather than skipping it.
bool sameVolume(const std::optional<std::string>& text, const UUID& volume) {
    if (!text) {
        return false;
    }
    const auto parsed = UUID::parse(*text);
    return parsed && *parsed == volume;
}

} // namespace

ProjectError failure(std::string_view operation, int code) {
    return ProjectError::systemCall(operation, code);
}

// A component must be a single name, because openat would follow a slash into further folders, and
// ".." would climb out of the pinned directory. A NUL would cut the name short.
void name(std::string_view component) {
    if (component.empty() || component == "." || component == ".." ||
        component.find('/') != std::string_view::npos ||
        component.find('\0') != std::string_view::npos) {
        throw ProjectError::invalid("Invalid file operation component");
    }
}

void sync(int descriptor, std::string_view operation) {
    try {
        syncDescriptor(descriptor, operation);
    } catch (const SystemCallError& error) {
        throw ProjectError::storage(error);
    }
}

// Opens "." anew instead of duplicating the descriptor: duplicates share one read position, so two
// listings of the same directory would disturb each other.
FileDescriptor openListing(const PinnedFileDirectory& directory, std::string_view operation) {
    const int descriptor =
        openComponent(directory.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        throw failure(operation);
    }
    return FileDescriptor(descriptor);
}

// Takes ownership of the start descriptor and opens each component relative to the one before, so
// renaming a folder already passed does not divert the walk. Callers must have run name() on every
// component. An empty list pins the start directory itself.
PinnedFileDirectory walk(const std::vector<std::string>& components, FileDescriptor start,
                         bool create, std::uint16_t mode) {
    FileDescriptor current = std::move(start);
    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::string& component = components[i];
        int next = openComponent(current.get(), component, openFlags::readDirectory);
        // A folder the user may pass through but not list still works in the
        // middle of a path; the last one must be readable.
        if (next < 0 && errno == EACCES && i + 1 < components.size()) {
            // With components a, b and c, an unlistable b is retried here (1 + 1 < 3), but c is
            // not (2 + 1 < 3 is false), so its EACCES is thrown below.
            next = openComponent(current.get(), component, openFlags::searchDirectory);
        }
        // Only a missing entry is created. Any other error, such as a plain file in the way, falls
        // through to the throw and leaves the entry untouched.
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(current.get(), component.c_str(), mode) == 0) {
                // The new entry must be durable before anything is recorded
                // about what lies below it.
                sync(current.get(), "Sync operation directory");
            } else if (errno != EEXIST) {
                throw failure("Create output directory");
            }
            // Created here, or by another party meanwhile: open what is there.
            next = openComponent(current.get(), component, openFlags::readDirectory);
        }
        if (next < 0) {
            throw failure("Open directory component " + component);
        }
        // The parent is given up only now, since the open, the mkdirat and the sync above all
        // worked through it.
        current.reset(next);
    }
    try {
        // Read in its own statement, because the next one moves the descriptor away and the order
        // in which arguments are evaluated is not fixed.
        const FileStatus status = fileStatus(current.get(), "Inspect directory");
        return PinnedFileDirectory(std::move(current), status);
    } catch (const SystemCallError& error) {
        throw ProjectError::storage(error);
    }
}

PinnedFileDirectory directory(const std::string& path, bool create, std::uint16_t mode) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
        throw ProjectError::invalid("Invalid directory path");
    }
    std::vector<std::string> components;
    std::size_t begin = 0;
    while (begin < path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) {
            end = path.size();
        }
        // Repeated and trailing slashes are skipped: "/a//b/" gives a and b, and "/" gives no
        // components, which ends in the root itself. Each name is checked here, before any folder
        // is opened or created.
        if (end > begin) {
            components.push_back(path.substr(begin, end - begin));
            name(components.back());
        }
        begin = end + 1;
    }
    // Must follow the name checks, because openat2 would resolve ".." by itself. It also serves
    // calls with create set: an existing folder needs no creation, and a missing one fails here
    // and reaches the walk.
    if (auto whole = openWithoutLinks(path)) {
        return std::move(*whole);
    }
    const int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        throw failure("Open root directory");
    }
    return walk(components, FileDescriptor(root), create, mode);
}

// Unlike directory(), answers an unacceptable path or a failed open with nothing and never falls
// back to the walk. A failing status call after the open still throws.
std::optional<PinnedFileDirectory> directoryWithoutLinks(const std::string& path) {
    if (!plainAbsolutePath(path)) {
        return std::nullopt;
    }
    return openWithoutLinks(path);
}

PinnedFileDirectory subdirectory(const PinnedFileDirectory& directory,
                                 const std::vector<std::string>& components, bool create,
                                 std::uint16_t mode) {
    // All names are checked before the walk starts, so a bad last name cannot leave the earlier
    // folders already created.
    for (const auto& component : components) {
        name(component);
    }
    // The walk consumes the descriptor it is given, so it gets a duplicate and the caller's pinned
    // directory stays open.
    const int duplicate = ::fcntl(directory.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) {
        throw failure("Duplicate pinned directory");
    }
    return walk(components, FileDescriptor(duplicate), create, mode);
}

std::string path(const PinnedFileDirectory& directory) {
    static constexpr std::string_view operation = "Resolve pinned directory path";
    std::optional<std::string> resolved;
    try {
        resolved = descriptorPath(directory.descriptor(), operation);
        if (!resolved) {
            // The kernel has no path to give: the directory was removed, or
            // its path no longer fits.
            const FileStatus status = fileStatus(directory.descriptor(), operation);
            throw failure(operation, status.linkCount == 0 ? ENOENT : ENAMETOOLONG);
        }
    } catch (const SystemCallError& error) {
        throw ProjectError::storage(error);
    }
    // Linux file names are arbitrary bytes, so a path the kernel reports need not be valid UTF-8.
    if (!unicode::isValidUTF8(*resolved)) {
        throw ProjectError::conflict("Pinned directory now has an unsupported path encoding");
    }
    // Moved explicitly, since returning the dereferenced optional would copy the string.
    return std::move(*resolved);
}

UUID volumeID(const PinnedFileDirectory& directory) {
    try {
        return currentVolumeIdentity()->volumeID(directory.descriptor());
    } catch (const SystemCallError& error) {
        throw failure("Read pinned volume identity", error.code());
    }
}

std::int64_t availableBytes(const PinnedFileDirectory& directory) {
    std::optional<std::int64_t> bytes;
    try {
        // The qualification is needed: unqualified, the name would find this function instead of
        // the one in the outer namespace.
        bytes = zorvik::availableBytes(directory.descriptor(), "Read pinned volume capacity");
    } catch (const SystemCallError& error) {
        throw ProjectError::storage(error);
    }
    if (!bytes) {
        throw ProjectError::invalid("Volume capacity overflow");
    }
    return *bytes;
}

// The check works by path, and the folder can be swapped before it is opened. The identity is
// therefore compared again on the pinned descriptor, which a later swap cannot redirect.
PinnedFileDirectory pinnedDirectory(const SourceReference& reference) {
    const SourceStatus status = SourceLocator::check(reference);
    const auto unavailable = [&] {
        return ProjectError::missing(status.message.empty() ? "Saved directory is unavailable"
                                                            : status.message);
    };
    if (!status.available() || !status.resolvedPath) {
        throw unavailable();
    }
    // Symbolic links are resolved first because directory() refuses them. With a null buffer
    // realpath allocates the result, which must be released with free.
    const std::unique_ptr<char, decltype(&std::free)> real(
        ::realpath(status.resolvedPath->c_str(), nullptr), &std::free);
    if (!real) {
        throw unavailable();
    }
    PinnedFileDirectory pinned = directory(real.get(), false, 0755);
    // A reference saved without a creation time skips this comparison, whereas a missing volume or
    // directory ID is a conflict.
    const bool sameBirth = !reference.createdNanoseconds ||
                           pinned.createdNanoseconds() == reference.createdNanoseconds;
    if (!sameVolume(reference.volumeID, volumeID(pinned)) || !reference.directoryID ||
        *reference.directoryID != pinned.inodeText() || !sameBirth) {
        throw ProjectError::conflict("Saved directory changed while opening it");
    }
    return pinned;
}

// The capture goes through the path, which may lead to another folder by then, so its result is
// compared with the pinned directory before it is returned.
SourceReference reference(const PinnedFileDirectory& directory) {
    SourceReference captured = SourceLocator::capture(path(directory));
    if (!sameVolume(captured.volumeID, volumeID(directory)) || !captured.directoryID ||
        *captured.directoryID != directory.inodeText() ||
        captured.createdNanoseconds != directory.createdNanoseconds()) {
        throw ProjectError::conflict("Directory changed while saving its reference");
    }
    return captured;
}

} // namespace zorvik::VerifiedFileIO
