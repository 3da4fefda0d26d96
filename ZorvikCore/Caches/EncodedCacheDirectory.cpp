#include "ZorvikCore/Caches/EncodedCacheDirectory.h"

#include "ZorvikCore/Caches/EncodedDiskCacheError.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Platform/FileSystemCalls.h"

#include <cerrno>
#include <cstring>
#include <limits>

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

std::vector<std::string> listNames(const PinnedFileDirectory& directory) {
    const int duplicate = ::fcntl(directory.descriptor(), F_DUPFD_CLOEXEC, 0);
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

// A directory may become the cache's only while it holds nothing but what a
// marker creation leaves behind: `allowed` (if any) and marker temporaries,
// which are removed when they are private files of the user. With
// `withEntries`, entry and staging files are removed the same way: they were
// written for an owner the directory no longer proves. Anything else, or any
// of these that is not a private file: unsafeDirectory, and nothing is
// removed.
void clearForMarker(const PinnedFileDirectory& directory, std::string_view allowed,
                    bool withEntries) {
    std::vector<std::pair<std::string, FileIdentity>> leftovers;
    for (auto& name : listNames(directory)) {
        if (!allowed.empty() && name == allowed) {
            continue;
        }
        if (!isMarkerTemporary(name) && !(withEntries && parseEntryName(name))) {
            throw EncodedDiskCacheError::unsafeDirectory();
        }
        const auto identity = identityAt(directory.descriptor(), name);
        if (!identity) {
            continue;
        }
        if (!identity->isPrivateFile()) {
            throw EncodedDiskCacheError::unsafeDirectory();
        }
        leftovers.emplace_back(std::move(name), *identity);
    }
    for (const auto& [name, identity] : leftovers) {
        const auto current = identityAt(directory.descriptor(), name);
        if (!current) {
            continue;
        }
        if (!current->sameObject(identity) || !current->isPrivateFile()) {
            throw EncodedDiskCacheError::unsafeDirectory();
        }
        if (::unlinkat(directory.descriptor(), name.c_str(), 0) != 0 && errno != ENOENT) {
            throw EncodedDiskCacheError::io(errno);
        }
    }
}

// Writes "ZVKCOWN1" and a new owner UUID under a temporary name, syncs it,
// then names it "owner": by an exclusive rename (false when another process
// placed a marker first), or with `replace` over the empty marker of an
// interrupted creation. Syncs the directory after. io(errno) on failure; the
// temporary file is removed.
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
        throw EncodedDiskCacheError::unsafeDirectory();
    }
    return FileDescriptor(opened);
}

// Makes the marker of an empty directory (or one holding only leftovers of
// an interrupted creation); a marker another process placed meanwhile is
// used as it is.
FileDescriptor createMarker(const PinnedFileDirectory& directory) {
    clearForMarker(directory, {}, false);
    (void)placeMarker(directory, false);
    return openMarker(directory);
}

// An empty "owner" that is a private file of the user is what an earlier
// version left when it was stopped between creating the marker and writing
// it: no entry can name an owner it never had.
bool isInterruptedMarker(int marker) {
    const FileIdentity identity = identityOf(marker);
    return identity.isPrivateFile() && identity.size == 0;
}

// Completes an interrupted creation under the lock of the empty marker, and
// so rebuilds the directory: its entries, written for an owner no marker
// proves any more, are removed with the leftovers of the creation (anything
// else there: unsafeDirectory, nothing removed). "owner" must still name the
// locked file (else it is returned as found, for the usual proof to judge).
// Returns the new marker, not yet locked.
FileDescriptor completeMarker(const PinnedFileDirectory& directory, FileDescriptor empty) {
    if (::flock(empty.get(), LOCK_EX | LOCK_NB) != 0) {
        throw EncodedDiskCacheError::busy();
    }
    const FileIdentity identity = identityOf(empty.get());
    const auto named = identityAt(directory.descriptor(), std::string(markerName));
    if (identity.size != 0 || !named || *named != identity) {
        return empty;
    }
    clearForMarker(directory, markerName, true);
    (void)placeMarker(directory, true);
    empty.reset(); // releases its lock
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
    FileDescriptor marker;
    if (opened >= 0) {
        marker.reset(opened);
        if (create && isInterruptedMarker(marker.get())) {
            marker = completeMarker(pinned, std::move(marker));
        }
    } else if (errno == ENOENT && create) {
        marker = createMarker(pinned);
    } else {
        throw EncodedDiskCacheError::unsafeDirectory();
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
    return listNames(directory_);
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
