#include "ZorvikCore/FileOperations/FreedesktopTrash.h"

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/FileOperations/VerifiedFileIOInternal.h"
#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/Platform/FileSystemCalls.h"
#include "ZorvikCore/Platform/MountTable.h"
#include "ZorvikCore/Platform/Paths.h"
#include "ZorvikCore/Platform/UserFolders.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik::FreedesktopTrash {

namespace {

using VerifiedFileIO::failure;

// How many names ("<name>", "<name>.2", ...) are tried before giving up.
constexpr int nameAttempts = 1000;

ProjectError unavailable() {
    return ProjectError::storage("System trash is unavailable on the source volume");
}

FileStatus statusOf(int descriptor) {
    try {
        return fileStatus(descriptor, "Open system trash directory");
    } catch (const SystemCallError& error) {
        throw ProjectError::storage(error);
    }
}

// Renames work only within one mount, so "same mount" decides which trash
// can take an item; kernels without mount ids in statx fall back to devices.
bool sameMount(const FileStatus& a, const FileStatus& b) {
    if (a.mountID && b.mountID) {
        return *a.mountID == *b.mountID;
    }
    return a.device == b.device;
}

int openDirectory(int parent, const std::string& name) {
    for (;;) {
        const int descriptor = ::openat(parent, name.c_str(), openFlags::readDirectory);
        if (descriptor >= 0 || errno != EINTR) {
            return descriptor;
        }
    }
}

// The directory `name` below `parent`, made with mode 0700 when missing; never
// through a symbolic link. With `ownerOnly`, it must belong to this user.
FileDescriptor openOrCreate(int parent, const std::string& name, bool ownerOnly) {
    int descriptor = openDirectory(parent, name);
    if (descriptor < 0 && errno == ENOENT) {
        if (::mkdirat(parent, name.c_str(), 0700) == 0) {
            VerifiedFileIO::sync(parent, "Sync operation directory");
        } else if (errno != EEXIST) {
            throw failure("Create system trash directory");
        }
        descriptor = openDirectory(parent, name);
    }
    if (descriptor < 0) {
        throw failure("Open system trash directory");
    }
    FileDescriptor owned(descriptor);
    if (ownerOnly && statusOf(owned.get()).userID != ::geteuid()) {
        throw unavailable();
    }
    return owned;
}

// $XDG_DATA_HOME/Trash when it lies on the folder's mount.
std::optional<FileDescriptor> homeTrash(const FileStatus& folder) {
    // The application's data folder is "$XDG_DATA_HOME/Zorvik" under the
    // same rules for an unset or relative variable as the Trash.
    const std::string dataHome = SourcePaths::parent(userFolders::applicationSupport());
    const std::string trash = paths::resolvingSymlinks(dataHome + "/Trash");
    try {
        const std::string existing = paths::nearestExistingAncestor(trash);
        if (!sameMount(fileStatus(existing, true), folder)) {
            return std::nullopt;
        }
    } catch (const SystemCallError&) {
        return std::nullopt;
    }
    const PinnedFileDirectory parent =
        VerifiedFileIO::directory(SourcePaths::parent(trash), true, 0700);
    FileDescriptor opened =
        openOrCreate(parent.descriptor(), std::string(SourcePaths::lastComponent(trash)), false);
    if (!sameMount(statusOf(opened.get()), folder)) {
        return std::nullopt;
    }
    return opened;
}

// $topdir/.Trash/<uid> or $topdir/.Trash-<uid> of the folder's mount.
FileDescriptor topTrash(const FileStatus& folder) {
    MountTable table;
    try {
        table = MountTable::current();
    } catch (const SystemCallError& error) {
        throw ProjectError::storage(error);
    }
    const MountEntry* mount = table.find(folder.mountID, folder.device);
    if (mount == nullptr) {
        throw unavailable();
    }
    const PinnedFileDirectory top = VerifiedFileIO::directory(mount->mountPoint, false, 0755);
    if (!sameMount(statusOf(top.descriptor()), folder)) {
        throw unavailable();
    }
    const std::string user = numberText::integer(::geteuid());

    // The administrator's shared trash counts only as a real sticky
    // directory; anything else there is ignored, as is a per-user directory
    // in it that cannot be made or is not ours.
    const int shared = openDirectory(top.descriptor(), ".Trash");
    if (shared >= 0) {
        const FileDescriptor sharedOwned(shared);
        if ((statusOf(shared).mode & S_ISVTX) != 0) {
            try {
                return openOrCreate(shared, user, true);
            } catch (const ProjectError&) {
            }
        }
    }
    return openOrCreate(top.descriptor(), ".Trash-" + user, true);
}

void writeAll(int descriptor, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(descriptor, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw failure("Write system trash information");
        }
        done += static_cast<std::size_t>(n);
    }
}

// Removes info/<infoName> only while it is still the file this call made.
void removeOwnInfo(int info, const std::string& infoName, const FileStatus& ours) {
    try {
        const FileStatus named = fileStatusAt(info, infoName, false);
        if (named.device == ours.device && named.inode == ours.inode &&
            ::unlinkat(info, infoName.c_str(), 0) == 0) {
            ::fsync(info);
        }
    } catch (const SystemCallError&) {
        // Gone or unreadable: nothing of ours to remove.
    }
}

// An info file read whole, with the status it was read with.
struct OwnInfo {
    FileStatus status;
    std::string text;
};

// The text of the info file open as `descriptor`, read by bounded reads, when
// it is a regular file of this user with one link and at most `longest`
// bytes (what the Trash holds may have been put there by anyone); nullopt
// when it is not. Throws SystemCallError (or ProjectError) when its status or
// a read fails.
std::optional<OwnInfo> readOwnInfo(int descriptor, std::size_t longest, const char* context) {
    OwnInfo read{fileStatus(descriptor, context), {}};
    const FileStatus& status = read.status;
    if (!status.isRegularFile() || status.userID != ::geteuid() || status.linkCount != 1 ||
        status.size > longest) {
        return std::nullopt;
    }
    // One byte more than it held: a file grown since is read no further.
    read.text.resize(static_cast<std::size_t>(status.size) + 1);
    std::size_t length = 0;
    for (;;) {
        const std::size_t n = VerifiedFileIO::readAt(
            descriptor, reinterpret_cast<std::uint8_t*>(read.text.data()) + length,
            read.text.size() - length, static_cast<std::int64_t>(length));
        if (n == 0 || (length += n) == read.text.size()) {
            break;
        }
    }
    read.text.resize(length);
    return read;
}

// Whether info/<infoName> is a reservation an earlier, interrupted
// submission of the same item made and never completed: a regular file of
// this user with one link, empty (made, the kill came before its text) or
// holding a beginning of the text this submission writes (`header`, the text
// up to the date, then at most a date), and no item named `candidate` in
// files/. Such a file describes nothing and blocks the item's own name. On
// success the file is removed (by identity: only the file that was read).
bool removeInterruptedReservation(int info, int files, const std::string& infoName,
                                  const std::string& candidate, std::string_view header) {
    const int opened =
        ::openat(info, infoName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) {
        return false;
    }
    const FileDescriptor leftover(opened);
    // The longest text this submission writes: the header, the date
    // ("YYYY-MM-DDThh:mm:ss", a year of up to 6 digits) and a line end.
    const std::size_t longest = header.size() + 24;
    std::string text;
    try {
        std::optional<OwnInfo> read = readOwnInfo(opened, longest, "Inspect file");
        if (!read) {
            return false;
        }
        text = std::move(read->text);
    } catch (const SystemCallError&) {
        return false;
    } catch (const ProjectError&) {
        return false;
    }
    const std::size_t length = text.size();
    const bool ours =
        length <= header.size()
            ? header.starts_with(text)
            : text.starts_with(header) &&
                  text.find_first_not_of("0123456789-T:\n", header.size()) == std::string::npos;
    if (!ours) {
        return false;
    }
    struct stat item {};
    if (::fstatat(files, candidate.c_str(), &item, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        return false;
    }
    try {
        const FileStatus read = fileStatus(opened, "Inspect file");
        const FileStatus named = fileStatusAt(info, infoName, false);
        if (named.device != read.device || named.inode != read.inode) {
            return false;
        }
    } catch (const SystemCallError&) {
        return false;
    }
    return ::unlinkat(info, infoName.c_str(), 0) == 0;
}

// Whether `name` is a name submit() gives an item first named `original`:
// that name, or "<original>.<n>".
bool submittedName(std::string_view name, std::string_view original) {
    if (!name.starts_with(original)) {
        return false;
    }
    const std::string_view rest = name.substr(original.size());
    return rest.empty() || (rest.size() >= 2 && rest.front() == '.' &&
                            rest.find_first_not_of("0123456789", 1) == std::string_view::npos);
}

// Removes files/<name> when it is the emptied directory `item`; whether
// nothing of that name is left there.
bool removeEmptiedDirectory(int files, const FileStatus& filesStatus, const std::string& name,
                            const SourceReference& item) {
    const int opened =
        ::openat(files, name.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) {
        if (errno == ENOENT) {
            return true;
        }
        if (errno == ENOTDIR || errno == ELOOP) {
            return false;
        }
        throw failure("Remove emptied trash item");
    }
    FileStatus status;
    try {
        status = fileStatus(opened, "Remove emptied trash item");
    } catch (const SystemCallError& error) {
        ::close(opened);
        throw ProjectError::storage(error);
    }
    const PinnedFileDirectory directory(FileDescriptor(opened), status);
    // Only the packet the undo emptied: ours, private, on this mount (not a
    // folder mounted over its place) and the very directory the Trash took.
    if (!status.isDirectory() || status.userID != ::geteuid() || (status.mode & 07777) != 0700 ||
        status.device != filesStatus.device || !item.directoryID ||
        directory.inodeText() != *item.directoryID || !item.createdNanoseconds ||
        directory.createdNanoseconds() != item.createdNanoseconds) {
        return false;
    }
    try {
        const FileStatus named = fileStatusAt(files, name, false);
        if (named.device != status.device || named.inode != status.inode) {
            return false;
        }
    } catch (const SystemCallError& error) {
        // Only a name that is gone lets its info file go.
        if (error.code() == ENOENT) {
            return true;
        }
        throw ProjectError::storage(error.withContext("Remove emptied trash item"));
    }
    // The system refuses to remove a directory that holds anything: what the
    // user put into the packet keeps it, and its info file, in the Trash.
    if (::unlinkat(files, name.c_str(), AT_REMOVEDIR) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        if (errno == ENOTEMPTY || errno == EEXIST) {
            return false;
        }
        throw failure("Remove emptied trash item");
    }
    VerifiedFileIO::sync(files, "Sync operation directory");
    return true;
}

// Whether `text` is a .trashinfo describing an item named `originalName`.
bool describes(std::string_view text, std::string_view originalName) {
    if (!text.starts_with("[Trash Info]\n")) {
        return false;
    }
    const std::string ending = "/" + percentEncoded(originalName);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(at, end - at);
        if (line.starts_with("Path=")) {
            return line.ends_with(ending);
        }
        at = end + 1;
    }
    return false;
}

// Removes info/<infoName> when it is a regular file of this user with one
// link describing an item named `originalName`.
void removeInfoOf(int info, const std::string& infoName, std::string_view originalName) {
    // Far longer than any info file this program writes (a path of at most
    // 4096 bytes, each written as up to three).
    constexpr std::size_t longest = 16384;
    const int opened =
        ::openat(info, infoName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) {
        if (errno == ENOENT || errno == ELOOP) {
            return;
        }
        throw failure("Remove system trash information");
    }
    const FileDescriptor file(opened);
    try {
        const std::optional<OwnInfo> read =
            readOwnInfo(opened, longest, "Remove system trash information");
        if (!read || !describes(read->text, originalName)) {
            return;
        }
        const FileStatus named = fileStatusAt(info, infoName, false);
        if (named.device != read->status.device || named.inode != read->status.inode) {
            return;
        }
    } catch (const SystemCallError& error) {
        throw ProjectError::storage(error);
    }
    if (::unlinkat(info, infoName.c_str(), 0) != 0) {
        if (errno == ENOENT) {
            return;
        }
        throw failure("Remove system trash information");
    }
    VerifiedFileIO::sync(info, "Sync operation directory");
}

std::string twoDigits(int value) {
    std::string text = numberText::integer(value);
    return text.size() < 2 ? "0" + text : text;
}

// The trash directory that holds `files`, opened; absent when files/ was
// moved out of it (the info/ there no longer describes its items).
std::optional<FileDescriptor> rootHolding(const PinnedFileDirectory& files) {
    const int root = ::openat(files.descriptor(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        throw failure("Open system trash directory");
    }
    FileDescriptor rootOwned(root);
    try {
        if (fileStatusAt(root, "files", false).resourceID() != files.resourceID()) {
            return std::nullopt;
        }
    } catch (const SystemCallError&) {
        return std::nullopt;
    }
    return rootOwned;
}

} // namespace

PinnedFileDirectory filesDirectory(const PinnedFileDirectory& folder) {
    const FileStatus folderStatus = statusOf(folder.descriptor());
    std::optional<FileDescriptor> root = homeTrash(folderStatus);
    if (!root) {
        root = topTrash(folderStatus);
    }
    (void)openOrCreate(root->get(), "info", false);
    FileDescriptor files = openOrCreate(root->get(), "files", false);
    const FileStatus status = statusOf(files.get());
    return PinnedFileDirectory(std::move(files), status);
}

std::string submit(const PinnedFileDirectory& parent, const std::string& name,
                   const std::string& originalPath, const PinnedFileDirectory& files) {
    VerifiedFileIO::name(name);
    const std::optional<FileDescriptor> rootOwned = rootHolding(files);
    if (!rootOwned) {
        throw ProjectError::conflict("Trash submission directory changed");
    }
    const int root = rootOwned->get();
    const int info = openDirectory(root, "info");
    if (info < 0) {
        throw failure("Open system trash directory");
    }
    const FileDescriptor infoOwned(info);

    const std::string text = trashInfo(originalPath, std::time(nullptr));
    const std::string header = text.substr(0, text.find("DeletionDate=") + 13);
    for (int attempt = 1; attempt <= nameAttempts; ++attempt) {
        const std::string candidate =
            attempt == 1 ? name : name + "." + numberText::integer(attempt);
        const std::string infoName = candidate + ".trashinfo";
        // The exclusive info file is the reservation of the name. A
        // reservation that an interrupted submission of this very item left
        // (killed between the info file and the rename) is taken back once,
        // so the item keeps its name and no info file outlives its purpose.
        int reserved = -1;
        int code = 0;
        for (bool retried = false;;) {
            reserved = ::openat(info, infoName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            code = errno;
            if (reserved >= 0 || code != EEXIST || retried ||
                !removeInterruptedReservation(info, files.descriptor(), infoName, candidate,
                                              header)) {
                break;
            }
            retried = true;
        }
        if (reserved < 0) {
            if (code == EEXIST) {
                continue;
            }
            throw failure("Reserve system trash name", code);
        }
        const FileDescriptor reservation(reserved);
        const FileStatus ours = statusOf(reserved);
        try {
            writeAll(reserved, text);
            syncDescriptor(reserved, "Write system trash information");
        } catch (const SystemCallError& error) {
            removeOwnInfo(info, infoName, ours);
            throw ProjectError::storage(error);
        } catch (const ProjectError&) {
            removeOwnInfo(info, infoName, ours);
            throw;
        }
        if (::renameat2(parent.descriptor(), name.c_str(), files.descriptor(), candidate.c_str(),
                        RENAME_NOREPLACE) == 0) {
            VerifiedFileIO::sync(info, "Sync operation directory");
            VerifiedFileIO::sync(files.descriptor(), "Sync operation directory");
            return candidate;
        }
        const int moveCode = errno;
        removeOwnInfo(info, infoName, ours);
        // files/ holds an item of that name without an info file: it is not
        // ours to touch; take the next name.
        if (moveCode != EEXIST) {
            throw failure("Move into system trash", moveCode);
        }
    }
    throw failure("Reserve system trash name", EEXIST);
}

void removeEmptied(const PinnedFileDirectory& files, const SourceReference& item,
                   const std::string& originalName) {
    const std::string name(SourcePaths::lastComponent(item.lastKnownPath));
    VerifiedFileIO::name(name);
    if (!submittedName(name, originalName)) {
        return;
    }
    const std::optional<FileDescriptor> rootOwned = rootHolding(files);
    if (!rootOwned) {
        return;
    }
    const int root = rootOwned->get();
    if (!removeEmptiedDirectory(files.descriptor(), statusOf(files.descriptor()), name, item)) {
        return;
    }
    const int info = openDirectory(root, "info");
    if (info < 0) {
        if (errno == ENOENT) {
            return;
        }
        throw failure("Open system trash directory");
    }
    const FileDescriptor infoOwned(info);
    removeInfoOf(info, name + ".trashinfo", originalName);
}

std::string trashInfo(std::string_view originalPath, std::time_t deletion) {
    std::tm local{};
    ::localtime_r(&deletion, &local);
    return "[Trash Info]\nPath=" + percentEncoded(originalPath) +
           "\nDeletionDate=" + numberText::integer(local.tm_year + 1900) + "-" +
           twoDigits(local.tm_mon + 1) + "-" + twoDigits(local.tm_mday) + "T" +
           twoDigits(local.tm_hour) + ":" + twoDigits(local.tm_min) + ":" +
           twoDigits(local.tm_sec) + "\n";
}

std::string percentEncoded(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                           byte == '_' || byte == '~' || byte == '/';
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
    return out;
}

} // namespace zorvik::FreedesktopTrash
