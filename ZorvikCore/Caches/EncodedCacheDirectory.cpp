#include "ZorvikCore/Caches/EncodedCacheDirectory.h"

#include "ZorvikCore/Caches/EncodedDiskCacheError.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Platform/FileSystemCalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik::encodedcache {

namespace {

int openAt(int directory, std::string_view name, int flags, mode_t mode = 0) {
    const std::string text(name);
    for (;;) {
        const int descriptor = ::openat(directory, text.c_str(), flags, mode);
        if (descriptor >= 0 || errno != EINTR) {
            return descriptor;
        }
    }
}

// The names in the open directory `directory` but "." and "..".
std::vector<std::string> listNames(int directory) {
    const int duplicate = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) {
        throw EncodedDiskCacheError::io(errno);
    }
    DIR* stream = ::fdopendir(duplicate);
    if (stream == nullptr) {
        const int error = errno;
        ::close(duplicate);
        throw EncodedDiskCacheError::io(error);
    }
    struct Closer {
        DIR* stream;
        ~Closer() { ::closedir(stream); }
    } closer{stream};
    ::rewinddir(stream);
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            if (errno != 0) {
                throw EncodedDiskCacheError::io(errno);
            }
            return names;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        if (names.size() == maximumNames) {
            throw EncodedDiskCacheError::limit();
        }
        names.emplace_back(name);
    }
}

// A marker is written in full under a temporary name (prefix, then a new
// random UUID) and only then takes the name "owner", so "owner" never names
// a partial marker. A crash before that leaves only the temporary file.
constexpr std::string_view markerTemporaryPrefix = ".owner-";

bool isMarkerTemporary(std::string_view name) {
    return name.starts_with(markerTemporaryPrefix) &&
           UUID::parse(name.substr(markerTemporaryPrefix.size())).has_value();
}

// The mount the open folder `directory` is on, as statx reports it; absent
// when the kernel does not say.
std::optional<std::uint64_t> mountOf(int directory) {
    struct statx status {};
    if (::statx(directory, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &status) != 0) {
        throw EncodedDiskCacheError::io(errno);
    }
    if ((status.stx_mask & STATX_MNT_ID) == 0) {
        return std::nullopt;
    }
    return status.stx_mnt_id;
}

// Whether `name` in the open folder `parent` lies on the mount `mount` and is
// not itself the root of a mount (a bind mount of a folder or of a single
// file keeps the device number of what it shows, so the device alone does
// not tell). False when the kernel reports no mount: what cannot be proven
// to be on the cache's own mount is not removed. Absent when the name no
// longer exists.
std::optional<bool> onMount(int parent, const std::string& name,
                            const std::optional<std::uint64_t>& mount) {
    struct statx status {};
    if (::statx(parent, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_MNT_ID,
                &status) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw EncodedDiskCacheError::io(errno);
    }
    if (!mount || (status.stx_mask & STATX_MNT_ID) == 0 || status.stx_mnt_id != *mount) {
        return false;
    }
    return (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0 ||
           (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0;
}

// Whether a file name is one the cache gives the files it writes: an entry,
// a staging file, a marker temporary, the marker.
bool isCacheFileName(std::string_view name) {
    return name == markerName || isMarkerTemporary(name) || parseEntryName(name).has_value();
}

// The folders a rebuild looks into, as its refusals name them.
constexpr std::string_view cacheFolder = "the cache folder";
constexpr std::string_view markerFolder = "the folder at the marker's name";

// What makes `identity` no file of the cache's (isPrivateFile() false, or
// `mounted` false), as the end of a clause: "is a link", "is a mount point".
std::string_view notPrivateFile(const FileIdentity& identity, const std::optional<bool>& mounted) {
    if (mounted && !*mounted) {
        return "is a mount point";
    }
    switch (identity.mode & S_IFMT) {
    case S_IFREG:
        break;
    case S_IFLNK:
        return "is a link";
    case S_IFDIR:
        return "is a folder";
    default:
        return "is neither a file nor a folder";
    }
    if (identity.owner != ::geteuid()) {
        return "is a file of another user";
    }
    if ((identity.mode & 077) != 0) {
        return "is a file that others may read or write";
    }
    return "is a file that has another name too";
}

// unsafeDirectory for `name` in the folder `where`, not the cache's since it
// `what` ("is a link"): "<where> holds "<name>", which <what>".
[[noreturn]] void notTheCaches(std::string_view where, const std::string& name,
                               std::string_view what) {
    throw EncodedDiskCacheError::unsafeDirectory(std::string(where) + " holds \"" + name +
                                                 "\", which " + std::string(what));
}

// The cache's own files in the open folder `folder` (`where`: names as the
// cache gives them, private files of the user, on the cache's mount), when it
// holds nothing else; anything else in it: unsafeDirectory naming it.
// `allowMarker` admits the name "owner" too (it is dealt with apart in the
// cache directory itself).
std::vector<std::pair<std::string, FileIdentity>>
cacheFilesOnly(int folder, std::string_view where, const std::optional<std::uint64_t>& mount,
               bool allowMarker) {
    std::vector<std::pair<std::string, FileIdentity>> files;
    // In byte order, so that a refusal names the same file every time.
    std::vector<std::string> names = listNames(folder);
    std::sort(names.begin(), names.end());
    for (auto& name : names) {
        if (name == markerName && !allowMarker) {
            continue;
        }
        if (!isCacheFileName(name)) {
            notTheCaches(where, name, "the cache does not write");
        }
        const auto identity = identityAt(folder, name);
        if (!identity) {
            continue;
        }
        const auto mounted = onMount(folder, name, mount);
        if (!identity->isPrivateFile() || (mounted && !*mounted)) {
            notTheCaches(where, name, notPrivateFile(*identity, mounted));
        }
        files.emplace_back(std::move(name), *identity);
    }
    return files;
}

// Removes the files cacheFilesOnly() found in `folder` (`where`), each only
// while it is still the same private file on the cache's mount; else
// unsafeDirectory naming it.
void removeFiles(int folder, std::string_view where,
                 const std::vector<std::pair<std::string, FileIdentity>>& files,
                 const std::optional<std::uint64_t>& mount) {
    for (const auto& [name, identity] : files) {
        const auto current = identityAt(folder, name);
        if (!current) {
            continue;
        }
        const auto mounted = onMount(folder, name, mount);
        if (!current->sameObject(identity)) {
            notTheCaches(where, name, "was replaced while the cache was being rebuilt");
        }
        if (!current->isPrivateFile() || (mounted && !*mounted)) {
            notTheCaches(where, name, notPrivateFile(*current, mounted));
        }
        if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
            throw EncodedDiskCacheError::io(errno);
        }
    }
}

// Writes "ZVKCOWN1" and a new owner UUID under a temporary name, syncs it,
// then names it "owner": by an exclusive rename (false when another process
// placed a marker first), or with `replace` over what stands at the name (a
// broken marker, or a link: the link itself is replaced). Syncs the directory after. io(errno) on
// failure; the temporary file is removed.
bool placeMarker(const PinnedFileDirectory& directory, bool replace) {
    const std::string temporary = std::string(markerTemporaryPrefix) + UUID::random().lowercased();
    const int created = openAt(directory.descriptor(), temporary,
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (created < 0) {
        throw EncodedDiskCacheError::io(errno);
    }
    const FileDescriptor file(created);
    const std::string name(markerName);
    bool placed = false;
    try {
        std::array<std::uint8_t, markerSize> bytes{};
        std::memcpy(bytes.data(), markerMagic.data(), markerMagic.size());
        const UUIDBytes owner = uuidBytes(UUID::random());
        std::copy(owner.begin(), owner.end(), bytes.begin() + 8);
        writeAll(file.get(), 0, bytes);
        // The marker must be on disk before its name, and before any entry
        // that names its owner.
        syncFile(file.get());
        if (replace) {
            if (::renameat(directory.descriptor(), temporary.c_str(), directory.descriptor(),
                           name.c_str()) != 0) {
                throw EncodedDiskCacheError::io(errno);
            }
            placed = true;
        } else {
            try {
                renameNoReplace(directory.descriptor(), temporary, directory.descriptor(), name);
                placed = true;
            } catch (const SystemCallError& error) {
                if (error.code() != EEXIST) {
                    throw EncodedDiskCacheError::io(error.code());
                }
            }
        }
    } catch (...) {
        ::unlinkat(directory.descriptor(), temporary.c_str(), 0);
        throw;
    }
    if (!placed) {
        ::unlinkat(directory.descriptor(), temporary.c_str(), 0);
        return false;
    }
    syncFile(directory.descriptor());
    return true;
}

FileDescriptor openMarker(const PinnedFileDirectory& directory) {
    const int opened =
        openAt(directory.descriptor(), markerName, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) {
        throw EncodedDiskCacheError::unsafeDirectory(
            "what stands at the marker's name after the rebuild cannot be opened as a file");
    }
    return FileDescriptor(opened);
}

// Whether the file open at `marker` is a marker as this cache writes it: a
// private file of the user, 24 bytes, beginning with the magic. The lock and
// the rest of the proof follow in open().
bool isSoundMarker(int marker) {
    try {
        const FileIdentity identity = identityOf(marker);
        if (!identity.isPrivateFile() || identity.size != static_cast<std::int64_t>(markerSize)) {
            return false;
        }
        std::array<std::uint8_t, markerMagic.size()> magic{};
        readExactly(marker, 0, magic);
        return std::memcmp(magic.data(), markerMagic.data(), magic.size()) == 0;
    } catch (const EncodedDiskCacheError&) {
        return false;
    }
}

// Rebuilds the directory when "owner" is anything but a sound marker:
// missing, empty, cut short, overwritten, of another version, not private,
// a link or a folder. The entries were written for an owner no marker
// proves, so they go with the leftovers of a marker creation (all of them
// private files of the user on the directory's own mount; anything else in
// the directory, a mount point at the marker's name, or a folder there
// holding anything but files the cache names as its own: unsafeDirectory,
// and nothing is removed), and a complete marker takes the name. All of it runs under an exclusive
// lock of the directory itself, and, when "owner" is an open file, under that file's lock too (the
// lock an earlier version's recovery of an empty marker took); "owner" is
// looked at again under them, since another process may have rebuilt the
// directory meanwhile. Returns the marker, not yet locked.
FileDescriptor rebuildDirectory(const PinnedFileDirectory& directory, FileDescriptor found) {
    struct Unlock {
        int descriptor;
        ~Unlock() { ::flock(descriptor, LOCK_UN); }
    };
    if (::flock(directory.descriptor(), LOCK_EX | LOCK_NB) != 0) {
        throw EncodedDiskCacheError::busy();
    }
    const Unlock unlock{directory.descriptor()};
    if (found && ::flock(found.get(), LOCK_EX | LOCK_NB) != 0) {
        throw EncodedDiskCacheError::busy();
    }
    const std::string name(markerName);
    const auto named = identityAt(directory.descriptor(), name);
    if (found ? (!named || !named->sameObject(identityOf(found.get())))
              : (named && S_ISREG(named->mode))) {
        // Placed or replaced meanwhile: the proof judges what is there now.
        return openMarker(directory);
    }
    if (found && isSoundMarker(found.get())) {
        return found;
    }
    const std::optional<std::uint64_t> mount = mountOf(directory.descriptor());
    if (named) {
        // A mount point at the name (a folder or a file bound there) is not
        // the cache's to replace or empty.
        const auto mounted = onMount(directory.descriptor(), name, mount);
        if (mounted && !*mounted) {
            throw EncodedDiskCacheError::unsafeDirectory(
                "a mount point stands at the marker's name");
        }
    }
    // The cache writes no folder. One at the marker's name is removed only
    // when it is the user's and holds nothing but files the cache names as
    // its own: every other folder, link or file in it, and any mount, keeps
    // it, and the whole directory, untouched.
    const bool folder = named && S_ISDIR(named->mode);
    FileDescriptor inside;
    std::vector<std::pair<std::string, FileIdentity>> held;
    if (folder) {
        if (named->owner != ::geteuid()) {
            throw EncodedDiskCacheError::unsafeDirectory(std::string(markerFolder) +
                                                         " belongs to another user");
        }
        const int opened =
            openAt(directory.descriptor(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (opened < 0) {
            throw EncodedDiskCacheError::io(errno);
        }
        inside = FileDescriptor(opened);
        if (!identityOf(inside.get()).sameObject(*named)) {
            throw EncodedDiskCacheError::unsafeDirectory(
                std::string(markerFolder) + " was replaced while the cache was being rebuilt");
        }
        held = cacheFilesOnly(inside.get(), markerFolder, mount, /*allowMarker=*/true);
    }
    removeFiles(directory.descriptor(), cacheFolder,
                cacheFilesOnly(directory.descriptor(), cacheFolder, mount, /*allowMarker=*/false),
                mount);
    if (folder) {
        removeFiles(inside.get(), markerFolder, held, mount);
        if (::unlinkat(directory.descriptor(), name.c_str(), AT_REMOVEDIR) != 0 &&
            errno != ENOENT) {
            // Something was put in it meanwhile, or bound over it.
            if (errno == ENOTEMPTY || errno == EEXIST || errno == EBUSY) {
                throw EncodedDiskCacheError::unsafeDirectory(
                    "something was put into " + std::string(markerFolder) +
                    ", or bound over it, while the cache was being rebuilt");
            }
            throw EncodedDiskCacheError::io(errno);
        }
    }
    // Over a file or link at the name, else into the free name; a marker
    // another process placed there meanwhile is left for the proof.
    (void)placeMarker(directory, named && !folder);
    found.reset(); // releases its lock
    return openMarker(directory);
}

} // namespace

CacheDirectory::CacheDirectory(PinnedFileDirectory directory, FileDescriptor marker)
    : directory_(std::move(directory)), marker_(std::move(marker)) {}

CacheDirectory::~CacheDirectory() {
    if (marker_) {
        ::flock(marker_.get(), LOCK_UN);
    }
}

namespace {

// The cache stays off while such a directory stands, and every store asks
// again: the log says it once per directory and process, with the reason
// that held it back, since nothing else in the program shows it.
void sayRebuildRefused(const std::string& path, const std::string& reason) {
    static std::mutex lock;
    static std::set<std::string> said;
    {
        const std::lock_guard guard(lock);
        if (!said.insert(path).second) {
            return;
        }
    }
    const std::string line =
        "Zorvik: the image cache in " + path + " stays off: its marker \"" +
        std::string(markerName) + "\" is damaged and was not rebuilt, since " +
        (reason.empty() ? "something in the folder is not provably the cache's own" : reason) +
        "; nothing was removed\n";
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

std::unique_ptr<CacheDirectory> CacheDirectory::open(const std::string& path, bool create,
                                                     const std::optional<Manifest>& manifest) {
    if (!create) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT) {
            return nullptr;
        }
    }
    PinnedFileDirectory pinned = VerifiedFileIO::directory(path, create, 0700);
    try {
        const FileIdentity root = identityOf(pinned.descriptor());
        if (root.owner != ::geteuid() || (root.mode & 077) != 0) {
            throw EncodedDiskCacheError::unsafeDirectory();
        }
    } catch (const EncodedDiskCacheError&) {
        throw EncodedDiskCacheError::unsafeDirectory();
    }

    const int opened =
        openAt(pinned.descriptor(), markerName, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    FileDescriptor marker(opened);
    // A store rebuilds the directory whatever is wrong with its marker (see
    // rebuildDirectory); a read or a clear never writes, and refuses it.
    // O_NOFOLLOW refuses a link with ELOOP, O_RDWR a folder with EISDIR.
    if (!marker && !(create && (errno == ENOENT || errno == ELOOP || errno == EISDIR))) {
        throw EncodedDiskCacheError::unsafeDirectory();
    }
    if (create && (!marker || !isSoundMarker(marker.get()))) {
        try {
            marker = rebuildDirectory(pinned, std::move(marker));
        } catch (const EncodedDiskCacheError& error) {
            if (error.kind() == EncodedDiskCacheError::Kind::unsafeDirectory) {
                sayRebuildRefused(path, error.reason());
            }
            throw;
        }
    }
    std::unique_ptr<CacheDirectory> result(new CacheDirectory(pinned, std::move(marker)));
    CacheDirectory& directory = *result;

    // Prove the marker and lock it. The cache never waits for the lock.
    if (::flock(directory.marker_.get(), LOCK_EX | LOCK_NB) != 0) {
        throw EncodedDiskCacheError::busy();
    }
    directory.markerIdentity_ = identityOf(directory.marker_.get());
    if (!directory.markerIdentity_.isPrivateFile() ||
        directory.markerIdentity_.size != static_cast<std::int64_t>(markerSize)) {
        throw EncodedDiskCacheError::unsafeDirectory();
    }
    std::array<std::uint8_t, markerSize> bytes{};
    readExactly(directory.marker_.get(), 0, bytes);
    if (std::memcmp(bytes.data(), markerMagic.data(), markerMagic.size()) != 0) {
        throw EncodedDiskCacheError::unsafeDirectory();
    }
    std::copy(bytes.begin() + 8, bytes.end(), directory.owner_.begin());
    {
        // The path must still lead to the directory whose marker is locked.
        const PinnedFileDirectory again = VerifiedFileIO::directory(path, false, 0700);
        if (again.resourceID() != pinned.resourceID() ||
            again.createdNanoseconds() != pinned.createdNanoseconds()) {
            throw EncodedDiskCacheError::unsafeDirectory();
        }
    }
    const auto named = identityAt(pinned.descriptor(), std::string(markerName));
    if (!named || *named != directory.markerIdentity_) {
        throw EncodedDiskCacheError::unsafeDirectory();
    }

    const FileIdentity root = identityOf(pinned.descriptor());
    if (manifest && manifest->root == root && manifest->marker == directory.markerIdentity_ &&
        manifest->owner == directory.owner_) {
        directory.contents_ = manifest->contents;
        directory.indexReused_ = true;
    } else {
        directory.contents_ = std::make_shared<Contents>();
    }
    return result;
}

std::vector<std::string> CacheDirectory::names() const {
    return listNames(directory_.descriptor());
}

void CacheDirectory::removeName(const std::string& name, const FileIdentity& identity,
                                bool matchContent) {
    const auto current = identityAt(directory_.descriptor(), name);
    if (!current) {
        return;
    }
    const bool expected = matchContent ? *current == identity : current->sameObject(identity);
    if (!current->isPrivateFile() || !expected) {
        throw EncodedDiskCacheError::unsafeDirectory();
    }
    if (::unlinkat(directory_.descriptor(), name.c_str(), 0) != 0) {
        throw EncodedDiskCacheError::io(errno);
    }
}

void CacheDirectory::remove(Item item, bool matchContent) {
    removeName(item.name, item.identity, matchContent);
    Contents& index = *contents_;
    index.items.erase(item.name);
    index.bytes -= item.identity.size;
    const auto answering = index.byKey.find(item.key);
    if (answering == index.byKey.end() || answering->second != item.name) {
        return;
    }
    const Item* successor = nullptr;
    for (const auto& [name, candidate] : index.items) {
        if (candidate.key == item.key &&
            (successor == nullptr || candidate.identity.modifiedNanoseconds() >
                                         successor->identity.modifiedNanoseconds())) {
            successor = &candidate;
        }
    }
    if (successor != nullptr) {
        answering->second = successor->name;
    } else {
        index.byKey.erase(answering);
    }
}

std::optional<Item> CacheDirectory::earliest() const {
    const Item* found = nullptr;
    for (const auto& [name, item] : contents_->items) {
        if (found == nullptr ||
            item.identity.modifiedNanoseconds() < found->identity.modifiedNanoseconds()) {
            found = &item;
        }
    }
    return found != nullptr ? std::optional<Item>(*found) : std::nullopt;
}

void CacheDirectory::touch(const std::string* itemName, int descriptor, std::int64_t now) {
    Contents& index = *contents_;
    if (index.latest == std::numeric_limits<std::int64_t>::max()) {
        throw EncodedDiskCacheError::invalidPayload();
    }
    const std::int64_t time = std::max(now, index.latest + 1);
    const timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(time / 1'000'000'000), static_cast<long>(time % 1'000'000'000)}};
    if (::futimens(descriptor, times) != 0) {
        throw EncodedDiskCacheError::io(errno);
    }
    index.latest = time;
    touched = true;
    if (itemName != nullptr) {
        const auto item = index.items.find(*itemName);
        if (item != index.items.end()) {
            item->second.identity = identityOf(descriptor);
        }
    }
}

void CacheDirectory::reserve(std::int64_t payload, std::int64_t limit, std::int64_t entryLimit) {
    const std::int64_t need = payload + static_cast<std::int64_t>(headerSize);
    if (limit < need) {
        throw EncodedDiskCacheError::limit();
    }
    while (contents_->bytes > limit - need ||
           static_cast<std::int64_t>(contents_->items.size()) >= entryLimit) {
        const auto victim = earliest();
        if (!victim) {
            throw EncodedDiskCacheError::limit();
        }
        remove(*victim, true);
        ++evictions;
    }
}

} // namespace zorvik::encodedcache
