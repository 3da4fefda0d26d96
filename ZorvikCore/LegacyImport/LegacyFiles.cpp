/*
 * Wraps the file calls the import needs, turning failures into exceptions and repeating opens,
 * reads and writes that a signal interrupts. Type tests and opens of files do not follow a final
 * link, while opens of folders and createFolders do. A new name is made durable by syncing the
 * folder after the rename, which writeAtomically and moveWithoutReplacing both do through the same
 * folder helper. itemType is the one test of what lies at a path, and exists rests on it.
 */
#include "ZorvikCore/LegacyImport/LegacyFiles.h"

#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Foundation/UUID.h"
#include "ZorvikCore/Platform/FileDescriptor.h"
#include "ZorvikCore/Platform/FileSystemCalls.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik::legacyFiles {

namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// O_DIRECTORY makes the open fail when the path is not a folder. The returned object owns the
// descriptor and closes it.
FileDescriptor openFolderForSync(const std::string& folder) {
    int fd = -1;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throwSystemCallError("Open folder " + folder);
    }
    return FileDescriptor(fd);
}

// A rename changes the folder, not the file, so syncing the file alone would not make its new name
// survive a crash.
void syncFolder(const std::string& folder) {
    const auto fd = openFolderForSync(folder);
    syncDescriptor(fd.get(), "Sync folder " + folder);
}

void writeAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwSystemCallError("Write file " + path);
        }
        // write may take fewer bytes than offered: if 4 of 10 are written, the loop goes on with
        // the remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

std::optional<std::vector<ListedEntry>> list(const std::string& folder, bool withTypes) {
    int fd = -1;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throwSystemCallError("List folder " + folder);
    }
    // On success the stream takes over fd and closedir closes it. On failure fd is still ours and
    // is closed by hand.
    std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(fd));
    if (!directory) {
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(fd);
        throwSystemCallError("List folder " + folder, error);
    }
    std::vector<ListedEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure. Only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (entry == nullptr) {
            if (errno != 0) {
                throwSystemCallError("List folder " + folder);
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        ListedEntry listed{.name = name,
                           .path = SourcePaths::join(folder, name),
                           .regularFile = false,
                           .symbolicLink = false,
                           .typeError = std::nullopt};
        if (withTypes) {
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat status {};
                if (::fstatat(::dirfd(directory.get()), entry->d_name, &status,
                              AT_SYMLINK_NOFOLLOW) == 0) {
                    // Only the regular-file and link flags are derived from this value, so DT_DIR
                    // stands here for every other type, sockets and pipes included.
                    type = S_ISREG(status.st_mode)   ? DT_REG
                           : S_ISLNK(status.st_mode) ? DT_LNK
                                                     : DT_DIR;
                } else {
                    // Kept with the entry instead of thrown, so one entry that cannot be inspected
                    // does not end the listing. The type stays unknown and both flags stay false.
                    listed.typeError = systemErrorMessage("Inspect file " + listed.path, errno);
                }
            }
            listed.regularFile = type == DT_REG;
            listed.symbolicLink = type == DT_LNK;
        }
        entries.push_back(std::move(listed));
    }
    return entries;
}

ItemType itemType(const std::string& path) {
    struct stat status {};
    if (::fstatat(AT_FDCWD, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // ENOTDIR means that a parent in the path is not a folder, so nothing can exist below it.
        if (errno == ENOENT || errno == ENOTDIR) {
            return ItemType::none;
        }
        throwSystemCallError("Inspect file " + path);
    }
    if (S_ISREG(status.st_mode)) {
        return ItemType::regularFile;
    }
    if (S_ISDIR(status.st_mode)) {
        return ItemType::directory;
    }
    if (S_ISLNK(status.st_mode)) {
        return ItemType::symbolicLink;
    }
    return ItemType::other;
}

bool exists(const std::string& path) {
    return itemType(path) != ItemType::none;
}

void createFolders(const std::string& folder) {
    // Each prefix that ends before a "/", then the whole path.
    for (std::size_t end = 1; end <= folder.size(); ++end) {
        if (end != folder.size() && folder[end] != '/') {
            continue;
        }
        const std::string prefix = folder.substr(0, end);
        // Creating first and looking only on EEXIST also copes with a folder that another process
        // makes at the same moment.
        if (::mkdir(prefix.c_str(), 0755) == 0) {
            continue;
        }
        if (errno != EEXIST) {
            throwSystemCallError("Create folder " + prefix);
        }
        // Something is there already: it must be a folder (a link to one is
        // followed, as mkdir -p does).
        struct stat status {};
        if (::stat(prefix.c_str(), &status) != 0) {
            throwSystemCallError("Create folder " + prefix);
        }
        if (!S_ISDIR(status.st_mode)) {
            throwSystemCallError("Create folder " + prefix, EEXIST);
        }
    }
}

std::string readFile(const std::string& path) {
    int fd = -1;
    do {
        // With O_NOFOLLOW a symbolic link at the path fails the open instead of giving its
        // target's content.
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throwSystemCallError("Read file " + path);
    }
    const FileDescriptor file(fd);
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        // A short read is simply appended; only a count of 0 means the end of the file.
        const auto count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwSystemCallError("Read file " + path);
        }
        if (count == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return bytes;
}

bool isAtomicWriteLeftover(std::string_view entryName, std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    constexpr std::size_t uuidLength = 36;
    // The length test comes first and keeps the later indexes in range. For "decisions.json" it
    // asks for 2 + 14 + 36 + 4 = 56 characters.
    if (entryName.size() != 2 + name.size() + uuidLength + suffix.size() ||
        !entryName.starts_with('.') || entryName.substr(1, name.size()) != name ||
        entryName[1 + name.size()] != '.' || !entryName.ends_with(suffix)) {
        return false;
    }
    const auto text = entryName.substr(2 + name.size(), uuidLength);
    const auto uuid = UUID::parse(text);
    // Comparing with the upper-case form refuses any other spelling that parse may accept, since
    // writeAtomically writes only this one.
    return uuid && uuid->uppercased() == text;
}

void writeAtomically(const std::string& folder, const std::string& name, std::string_view bytes) {
    // The temporary file lies in the target folder because rename cannot cross file systems.
    // isAtomicWriteLeftover must match this exact pattern, so change the two together.
    const std::string temporaryName = "." + name + "." + UUID::random().uppercased() + ".tmp";
    const std::string temporaryPath = SourcePaths::join(folder, temporaryName);
    const std::string path = SourcePaths::join(folder, name);
    int fd = -1;
    do {
        // O_EXCL refuses a name that already exists, so no other file is overwritten.
        fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throwSystemCallError("Write file " + path);
    }
    try {
        // Owns the descriptor from here on, so a failed write or sync closes it before the handler
        // unlinks the file.
        FileDescriptor file(fd);
        writeAll(file.get(), bytes, path);
        // The content must reach the disk before the rename; otherwise a crash could leave the
        // final name on an incomplete file.
        syncDescriptor(file.get(), "Sync file " + path);
        file.reset();
        // A plain rename is meant here: the marker or snapshot replaces what
        // an interrupted run may have left under its name.
        if (::rename(temporaryPath.c_str(), path.c_str()) != 0) {
            throwSystemCallError("Write file " + path);
        }
    } catch (...) {
        ::unlink(temporaryPath.c_str());
        throw;
    }
    // Outside the try block, as the temporary name no longer exists. If this sync fails the call
    // throws although the new file is already in place.
    syncFolder(folder);
}

void removeFile(const std::string& path) {
    // Without AT_REMOVEDIR a folder is refused. A link is removed itself, not its target, and a
    // missing file is an error.
    if (::unlinkat(AT_FDCWD, path.c_str(), 0) != 0) {
        throwSystemCallError("Remove file " + path);
    }
}

void moveWithoutReplacing(const std::string& folder, const std::string& from,
                          const std::string& to) {
    const auto fd = openFolderForSync(folder);
    // One descriptor serves as both source and target folder and for the sync, so all of it acts
    // on the same folder even if its path changes meanwhile.
    renameNoReplace(fd.get(), from, fd.get(), to, "Move file " + SourcePaths::join(folder, to));
    syncDescriptor(fd.get(), "Sync folder " + folder);
}

} // namespace zorvik::legacyFiles
