#include "native/index/catalog/catalog_file_system.h"

#include "native/core/fork_generation.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace zorvik::catalog_file_system {
namespace {

constexpr const char* kName = "zorvik-catalog";

// SQLite's lock bytes in the database file (its os.h): a reader holds a read
// lock on the shared range, a writer about to write a write lock on the
// reserved byte, a writer waiting for the readers to go a write lock on the
// pending byte (new readers take a read lock on it first), and a writer
// writing the file a write lock on the shared range.
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kReservedByte = kPendingByte + 1;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;

// The WAL index's lock bytes in its "-shm" file (SQLite's os_unix.c): the
// eight locks of the WAL from byte 120, and the byte each connection holds a
// read lock on while it uses the index; the first to find no one holding it
// starts the index afresh.
constexpr off_t kIndexLocks = 120;
constexpr off_t kIndexInUse = 128;

// SQLite gives a file this many bytes, whichever of the two file systems
// fills them: the unix file system's file is about 100 bytes.
constexpr int kFileBytes = 512;

// The descriptors this file system has open, so that a forked child closes
// its copies at once: a lock of an open file description lasts while any
// copy of its descriptor is open, so a child keeping them would keep the
// locks of a parent that died holding them. A value is a descriptor plus one;
// 0 marks a free slot. A descriptor the table has no room for stays open in
// a child, which never uses it.
constexpr std::size_t kRememberedDescriptors = 256;
std::atomic<int> openDescriptors[kRememberedDescriptors];

void remember(int descriptor) noexcept {
    for (auto& slot : openDescriptors) {
        int free = 0;
        if (slot.compare_exchange_strong(free, descriptor + 1, std::memory_order_acq_rel)) {
            return;
        }
    }
}

// Called before the descriptor is closed, never after: a child forked in
// between then only keeps a copy open, never closes a number the parent gave
// to another file meanwhile.
void forget(int descriptor) noexcept {
    for (auto& slot : openDescriptors) {
        int held = descriptor + 1;
        if (slot.compare_exchange_strong(held, 0, std::memory_order_acq_rel)) {
            return;
        }
    }
}

// Runs in a forked child alone, before anything else: close only.
void closeInheritedDescriptors() {
    for (auto& slot : openDescriptors) {
        if (const int held = slot.exchange(0, std::memory_order_acq_rel); held != 0) {
            ::close(held - 1);
        }
    }
}

[[maybe_unused]] const bool closesInChild =
    fork_generation::atChildStart(&closeInheritedDescriptors);

std::atomic<sqlite3_vfs*> unixFileSystem{nullptr};

sqlite3_vfs* base() noexcept {
    return unixFileSystem.load(std::memory_order_acquire);
}

// One connection's WAL index: its own descriptor of the "-shm" file and the
// regions mapped from it.
struct SharedIndex {
    int descriptor = -1;
    int regionBytes = 0;
    std::vector<void*> regions;
};

struct CatalogFile {
    sqlite3_file base;
    int descriptor;
    int lock;
    int lastErrno;
    const char* path; // SQLite keeps it valid until xClose returns
    SharedIndex* index;
};

CatalogFile& fileOf(sqlite3_file* file) {
    return *reinterpret_cast<CatalogFile*>(file);
}

// Sets or releases a lock of the file description. SQLITE_BUSY when a lock
// of another holder stands in the way, `failure` on any other error.
int describedLock(int descriptor, short type, off_t start, off_t length, int failure,
                  int* lastErrno = nullptr) noexcept {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    lock.l_pid = 0;
    while (::fcntl(descriptor, F_OFD_SETLK, &lock) != 0) {
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error == EAGAIN || error == EACCES || error == EBUSY || error == ENOLCK) {
            return SQLITE_BUSY;
        }
        if (lastErrno != nullptr) {
            *lastErrno = error;
        }
        return failure;
    }
    return SQLITE_OK;
}

// The type of a lock of another holder that a write lock on the range would
// meet (F_UNLCK when none), or -1 when the query fails.
int standingLock(int descriptor, off_t start, off_t length) noexcept {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    lock.l_pid = 0;
    if (::fcntl(descriptor, F_OFD_GETLK, &lock) != 0) {
        return -1;
    }
    return lock.l_type;
}

// Opens with close-on-exec, never as 0, 1 or 2 (a database written through
// standard error would be lost).
int openDescriptor(const char* path, int flags, mode_t mode) noexcept {
    int descriptor = -1;
    do {
        descriptor = ::open(path, flags | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor >= 0 && descriptor <= 2) {
        const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
        const int error = errno;
        ::close(descriptor);
        errno = error;
        descriptor = moved;
    }
    return descriptor;
}

// --- The WAL index ---------------------------------------------------------

void unmapIndex(SharedIndex& index) noexcept {
    for (void* region : index.regions) {
        ::munmap(region, static_cast<std::size_t>(index.regionBytes));
    }
    index.regions.clear();
    if (index.descriptor >= 0) {
        // Released on the description itself, for any copy a child holds.
        describedLock(index.descriptor, F_UNLCK, 0, 0, SQLITE_OK);
        forget(index.descriptor);
        ::close(index.descriptor);
        index.descriptor = -1;
    }
}

// Opens the "-shm" file beside the database and takes the read lock every
// user of the index holds; the first user (no lock held on that byte by
// anyone) empties the file first, as SQLite's unix file system does, so the
// index is rebuilt from the WAL.
int openIndex(CatalogFile& file) noexcept {
    auto* index = new (std::nothrow) SharedIndex();
    if (index == nullptr) {
        return SQLITE_NOMEM;
    }
    struct stat database {};
    if (::fstat(file.descriptor, &database) != 0) {
        delete index;
        return SQLITE_IOERR_FSTAT;
    }
    const std::string path = std::string(file.path) + "-shm";
    index->descriptor =
        openDescriptor(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, database.st_mode & 0777);
    if (index->descriptor < 0) {
        file.lastErrno = errno;
        delete index;
        return SQLITE_CANTOPEN;
    }
    remember(index->descriptor);
    int result = SQLITE_OK;
    const int standing = standingLock(index->descriptor, kIndexInUse, 1);
    if (standing < 0) {
        result = SQLITE_IOERR_LOCK;
    } else if (standing == F_WRLCK) {
        result = SQLITE_BUSY;
    } else if (standing == F_UNLCK) {
        result = describedLock(index->descriptor, F_WRLCK, kIndexInUse, 1, SQLITE_IOERR_LOCK);
        if (result == SQLITE_OK && ::ftruncate(index->descriptor, 3) != 0) {
            result = SQLITE_IOERR_SHMOPEN;
        }
    }
    if (result == SQLITE_OK) {
        result = describedLock(index->descriptor, F_RDLCK, kIndexInUse, 1, SQLITE_IOERR_LOCK);
    }
    if (result != SQLITE_OK) {
        unmapIndex(*index);
        delete index;
        return result;
    }
    file.index = index;
    return SQLITE_OK;
}

int indexMap(sqlite3_file* sqliteFile, int region, int regionBytes, int extend,
             void volatile** mapped) {
    CatalogFile& file = fileOf(sqliteFile);
    *mapped = nullptr;
    if (file.index == nullptr) {
        if (const int opened = openIndex(file); opened != SQLITE_OK) {
            return opened;
        }
    }
    SharedIndex& index = *file.index;
    if (index.regionBytes != 0 && index.regionBytes != regionBytes) {
        return SQLITE_IOERR_SHMSIZE;
    }
    index.regionBytes = regionBytes;
    const auto wanted = static_cast<std::size_t>(region) + 1;
    if (index.regions.size() < wanted) {
        struct stat status {};
        if (::fstat(index.descriptor, &status) != 0) {
            return SQLITE_IOERR_SHMSIZE;
        }
        const off_t needed = static_cast<off_t>(wanted) * regionBytes;
        if (status.st_size < needed) {
            if (extend == 0) {
                return SQLITE_OK;
            }
            // One byte written in every page, so that a full disk fails here
            // and not as a fault when the mapping is written.
            constexpr off_t kPage = 4096;
            for (off_t page = status.st_size / kPage; page < needed / kPage; ++page) {
                const char zero = 0;
                ssize_t written = 0;
                do {
                    written = ::pwrite(index.descriptor, &zero, 1, page * kPage + kPage - 1);
                } while (written < 0 && errno == EINTR);
                if (written != 1) {
                    return SQLITE_IOERR_SHMSIZE;
                }
            }
        }
        try {
            index.regions.reserve(wanted);
        } catch (const std::bad_alloc&) {
            return SQLITE_NOMEM;
        }
        while (index.regions.size() < wanted) {
            void* region = ::mmap(nullptr, static_cast<std::size_t>(regionBytes),
                                  PROT_READ | PROT_WRITE, MAP_SHARED, index.descriptor,
                                  static_cast<off_t>(index.regions.size()) * regionBytes);
            if (region == MAP_FAILED) {
                return SQLITE_IOERR_SHMMAP;
            }
            index.regions.push_back(region);
        }
    }
    *mapped = index.regions[static_cast<std::size_t>(region)];
    return SQLITE_OK;
}

int indexLock(sqlite3_file* sqliteFile, int offset, int count, int flags) {
    CatalogFile& file = fileOf(sqliteFile);
    if (file.index == nullptr) {
        return SQLITE_IOERR_SHMLOCK;
    }
    const short type = (flags & SQLITE_SHM_UNLOCK) != 0   ? F_UNLCK
                       : (flags & SQLITE_SHM_SHARED) != 0 ? F_RDLCK
                                                          : F_WRLCK;
    return describedLock(file.index->descriptor, type, kIndexLocks + offset, count,
                         SQLITE_IOERR_SHMLOCK, &file.lastErrno);
}

void indexBarrier(sqlite3_file*) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

int indexUnmap(sqlite3_file* sqliteFile, int deleteIndex) {
    CatalogFile& file = fileOf(sqliteFile);
    if (file.index == nullptr) {
        return SQLITE_OK;
    }
    unmapIndex(*file.index);
    delete file.index;
    file.index = nullptr;
    if (deleteIndex != 0) {
        ::unlink((std::string(file.path) + "-shm").c_str());
    }
    return SQLITE_OK;
}

// --- The database file -----------------------------------------------------

int closeFile(sqlite3_file* sqliteFile) {
    CatalogFile& file = fileOf(sqliteFile);
    indexUnmap(sqliteFile, 0);
    if (file.descriptor >= 0) {
        describedLock(file.descriptor, F_UNLCK, 0, 0, SQLITE_OK);
        forget(file.descriptor);
        ::close(file.descriptor);
        file.descriptor = -1;
    }
    return SQLITE_OK;
}

int readFile(sqlite3_file* sqliteFile, void* buffer, int amount, sqlite3_int64 offset) {
    CatalogFile& file = fileOf(sqliteFile);
    auto* bytes = static_cast<char*>(buffer);
    int done = 0;
    while (done < amount) {
        const ssize_t got = ::pread(file.descriptor, bytes + done,
                                    static_cast<std::size_t>(amount - done), offset + done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            file.lastErrno = errno;
            return SQLITE_IOERR_READ;
        }
        if (got == 0) {
            // SQLite reads past the end of a growing file and expects zeros.
            std::memset(bytes + done, 0, static_cast<std::size_t>(amount - done));
            return SQLITE_IOERR_SHORT_READ;
        }
        done += static_cast<int>(got);
    }
    return SQLITE_OK;
}

int writeFile(sqlite3_file* sqliteFile, const void* buffer, int amount, sqlite3_int64 offset) {
    CatalogFile& file = fileOf(sqliteFile);
    const auto* bytes = static_cast<const char*>(buffer);
    int done = 0;
    while (done < amount) {
        const ssize_t put = ::pwrite(file.descriptor, bytes + done,
                                     static_cast<std::size_t>(amount - done), offset + done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            file.lastErrno = put < 0 ? errno : 0;
            return put < 0 && (errno == ENOSPC || errno == EDQUOT) ? SQLITE_FULL
                                                                   : SQLITE_IOERR_WRITE;
        }
        done += static_cast<int>(put);
    }
    return SQLITE_OK;
}

int truncateFile(sqlite3_file* sqliteFile, sqlite3_int64 size) {
    CatalogFile& file = fileOf(sqliteFile);
    int result = 0;
    do {
        result = ::ftruncate(file.descriptor, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        file.lastErrno = errno;
        return SQLITE_IOERR_TRUNCATE;
    }
    return SQLITE_OK;
}

int syncFile(sqlite3_file* sqliteFile, int flags) {
    CatalogFile& file = fileOf(sqliteFile);
    const bool dataOnly = (flags & SQLITE_SYNC_DATAONLY) != 0;
    int result = 0;
    do {
        result = dataOnly ? ::fdatasync(file.descriptor) : ::fsync(file.descriptor);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        file.lastErrno = errno;
        return SQLITE_IOERR_FSYNC;
    }
    return SQLITE_OK;
}

int fileSize(sqlite3_file* sqliteFile, sqlite3_int64* size) {
    CatalogFile& file = fileOf(sqliteFile);
    struct stat status {};
    if (::fstat(file.descriptor, &status) != 0) {
        file.lastErrno = errno;
        return SQLITE_IOERR_FSTAT;
    }
    *size = status.st_size;
    return SQLITE_OK;
}

// The steps and the order of SQLite's unix file system (unixLock), with the
// locks held by this connection's file description alone: no other
// connection's state to consult, the kernel decides.
int lockFile(sqlite3_file* sqliteFile, int level) {
    CatalogFile& file = fileOf(sqliteFile);
    if (file.lock >= level) {
        return SQLITE_OK;
    }
    const int fd = file.descriptor;
    if (level == SQLITE_LOCK_SHARED) {
        // A read lock on the pending byte first: a writer holding it waits
        // for the readers to go, and no new reader may come meanwhile.
        int result =
            describedLock(fd, F_RDLCK, kPendingByte, 1, SQLITE_IOERR_LOCK, &file.lastErrno);
        if (result != SQLITE_OK) {
            return result;
        }
        result = describedLock(fd, F_RDLCK, kSharedFirst, kSharedSize, SQLITE_IOERR_LOCK,
                               &file.lastErrno);
        const int released =
            describedLock(fd, F_UNLCK, kPendingByte, 1, SQLITE_IOERR_UNLOCK, &file.lastErrno);
        if (result != SQLITE_OK) {
            return result;
        }
        if (released != SQLITE_OK) {
            describedLock(fd, F_UNLCK, kSharedFirst, kSharedSize, SQLITE_OK);
            return SQLITE_IOERR_UNLOCK;
        }
        file.lock = SQLITE_LOCK_SHARED;
        return SQLITE_OK;
    }
    // RESERVED or EXCLUSIVE, with SHARED held. From RESERVED, EXCLUSIVE is
    // reached through PENDING, which stays held when the readers do not go.
    if (level == SQLITE_LOCK_EXCLUSIVE && file.lock == SQLITE_LOCK_RESERVED) {
        const int result =
            describedLock(fd, F_WRLCK, kPendingByte, 1, SQLITE_IOERR_LOCK, &file.lastErrno);
        if (result != SQLITE_OK) {
            return result;
        }
        file.lock = SQLITE_LOCK_PENDING;
    }
    const int result =
        level == SQLITE_LOCK_RESERVED
            ? describedLock(fd, F_WRLCK, kReservedByte, 1, SQLITE_IOERR_LOCK, &file.lastErrno)
            : describedLock(fd, F_WRLCK, kSharedFirst, kSharedSize, SQLITE_IOERR_LOCK,
                            &file.lastErrno);
    if (result == SQLITE_OK) {
        file.lock = level;
    }
    return result;
}

int unlockFile(sqlite3_file* sqliteFile, int level) {
    CatalogFile& file = fileOf(sqliteFile);
    if (file.lock <= level) {
        return SQLITE_OK;
    }
    const int fd = file.descriptor;
    if (file.lock > SQLITE_LOCK_SHARED) {
        if (level == SQLITE_LOCK_SHARED &&
            describedLock(fd, F_RDLCK, kSharedFirst, kSharedSize, SQLITE_IOERR_RDLOCK,
                          &file.lastErrno) != SQLITE_OK) {
            return SQLITE_IOERR_RDLOCK;
        }
        if (describedLock(fd, F_UNLCK, kPendingByte, 2, SQLITE_IOERR_UNLOCK, &file.lastErrno) !=
            SQLITE_OK) {
            return SQLITE_IOERR_UNLOCK;
        }
        file.lock = SQLITE_LOCK_SHARED;
    }
    if (level == SQLITE_LOCK_NONE) {
        if (describedLock(fd, F_UNLCK, 0, 0, SQLITE_IOERR_UNLOCK, &file.lastErrno) != SQLITE_OK) {
            return SQLITE_IOERR_UNLOCK;
        }
        file.lock = SQLITE_LOCK_NONE;
    }
    return SQLITE_OK;
}

int checkReservedLock(sqlite3_file* sqliteFile, int* reserved) {
    CatalogFile& file = fileOf(sqliteFile);
    if (file.lock > SQLITE_LOCK_SHARED) {
        *reserved = 1;
        return SQLITE_OK;
    }
    const int standing = standingLock(file.descriptor, kReservedByte, 1);
    if (standing < 0) {
        file.lastErrno = errno;
        return SQLITE_IOERR_CHECKRESERVEDLOCK;
    }
    *reserved = standing != F_UNLCK ? 1 : 0;
    return SQLITE_OK;
}

// Whether the file at the connection's path is no longer the one it has
// open (deleted, or replaced by another).
bool hasMoved(const CatalogFile& file) {
    struct stat open {};
    struct stat named {};
    if (::fstat(file.descriptor, &open) != 0 || open.st_nlink == 0) {
        return true;
    }
    return ::stat(file.path, &named) != 0 || named.st_ino != open.st_ino ||
           named.st_dev != open.st_dev;
}

int fileControl(sqlite3_file* sqliteFile, int operation, void* argument) {
    CatalogFile& file = fileOf(sqliteFile);
    switch (operation) {
    case SQLITE_FCNTL_LOCKSTATE:
        *static_cast<int*>(argument) = file.lock;
        return SQLITE_OK;
    case SQLITE_FCNTL_LAST_ERRNO:
        *static_cast<int*>(argument) = file.lastErrno;
        return SQLITE_OK;
    case SQLITE_FCNTL_HAS_MOVED:
        *static_cast<int*>(argument) = hasMoved(file) ? 1 : 0;
        return SQLITE_OK;
    case SQLITE_FCNTL_VFSNAME:
        if (char* copy = sqlite3_mprintf("%s", kName)) {
            *static_cast<char**>(argument) = copy;
        }
        return SQLITE_OK;
    default:
        return SQLITE_NOTFOUND;
    }
}

// As SQLite's unix file system answers on Linux.
int sectorSize(sqlite3_file*) {
    return 4096;
}

int deviceCharacteristics(sqlite3_file*) {
    return SQLITE_IOCAP_POWERSAFE_OVERWRITE;
}

const sqlite3_io_methods kDatabaseMethods = {
    2, // with the WAL index, without memory mapping
    &closeFile, &readFile,   &writeFile,         &truncateFile, &syncFile,   &fileSize,
    &lockFile,  &unlockFile, &checkReservedLock, &fileControl,  &sectorSize, &deviceCharacteristics,
    &indexMap,  &indexLock,  &indexBarrier,      &indexUnmap,   nullptr,     nullptr,
};

// --- The file system -------------------------------------------------------

int openDatabase(const char* path, sqlite3_file* sqliteFile, int flags, int* outFlags) {
    CatalogFile& file = fileOf(sqliteFile);
    file.base.pMethods = nullptr;
    int openFlags = (flags & SQLITE_OPEN_READWRITE) != 0 ? O_RDWR : O_RDONLY;
    if ((flags & SQLITE_OPEN_CREATE) != 0) {
        openFlags |= O_CREAT;
    }
    if ((flags & SQLITE_OPEN_EXCLUSIVE) != 0) {
        openFlags |= O_EXCL;
    }
    if ((flags & SQLITE_OPEN_NOFOLLOW) != 0) {
        openFlags |= O_NOFOLLOW;
    }
    int readOnly = (flags & SQLITE_OPEN_READONLY) != 0 ? 1 : 0;
    int descriptor = openDescriptor(path, openFlags, 0644);
    if (descriptor < 0 && errno != EISDIR && (flags & SQLITE_OPEN_READWRITE) != 0) {
        // A file this process may only read is opened for reading, as the
        // unix file system does.
        descriptor = openDescriptor(path, O_RDONLY, 0);
        readOnly = 1;
    }
    if (descriptor < 0) {
        return SQLITE_CANTOPEN;
    }
    remember(descriptor);
    file.descriptor = descriptor;
    file.lock = SQLITE_LOCK_NONE;
    file.lastErrno = 0;
    file.path = path;
    file.index = nullptr;
    if (outFlags != nullptr) {
        *outFlags = readOnly != 0 ? (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) |
                                        SQLITE_OPEN_READONLY
                                  : flags;
    }
    file.base.pMethods = &kDatabaseMethods;
    return SQLITE_OK;
}

int openFile(sqlite3_vfs*, const char* path, sqlite3_file* file, int flags, int* outFlags) {
    sqlite3_vfs* unix = base();
    if (path == nullptr || (flags & SQLITE_OPEN_MAIN_DB) == 0) {
        // Journals, WAL files and temporary files: the unix file system
        // opens them without locks and without its list of database files.
        return unix->xOpen(unix, path, file, flags, outFlags);
    }
    return openDatabase(path, file, flags, outFlags);
}

int deleteFile(sqlite3_vfs*, const char* path, int syncDirectory) {
    return base()->xDelete(base(), path, syncDirectory);
}

int access(sqlite3_vfs*, const char* path, int flags, int* result) {
    return base()->xAccess(base(), path, flags, result);
}

int fullPathname(sqlite3_vfs*, const char* path, int bytes, char* out) {
    return base()->xFullPathname(base(), path, bytes, out);
}

int randomness(sqlite3_vfs*, int bytes, char* out) {
    return base()->xRandomness(base(), bytes, out);
}

int sleepFor(sqlite3_vfs*, int microseconds) {
    return base()->xSleep(base(), microseconds);
}

int currentTime(sqlite3_vfs*, double* now) {
    return base()->xCurrentTime(base(), now);
}

int lastError(sqlite3_vfs*, int bytes, char* out) {
    return base()->xGetLastError != nullptr ? base()->xGetLastError(base(), bytes, out) : 0;
}

int currentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
    return base()->xCurrentTimeInt64(base(), now);
}

sqlite3_vfs fileSystem = {
    2,          // iVersion
    kFileBytes, // szOsFile
    4096,       // mxPathname, as the unix file system's
    nullptr,    // pNext
    kName,      // zName
    nullptr,    // pAppData
    &openFile,  &deleteFile,       &access, &fullPathname,
    nullptr, // xDlOpen: no extensions are loaded through it
    nullptr,    nullptr,           nullptr, &randomness,   &sleepFor, &currentTime,
    &lastError, &currentTimeInt64, nullptr, nullptr,       nullptr,
};

static_assert(sizeof(CatalogFile) <= kFileBytes);

std::atomic<bool> registered{false};

} // namespace

const char* name() noexcept {
    if (registered.load(std::memory_order_acquire)) {
        return kName;
    }
    if (sqlite3_initialize() != SQLITE_OK) {
        return nullptr;
    }
    sqlite3_vfs* unix = sqlite3_vfs_find("unix");
    if (unix == nullptr || unix->szOsFile > kFileBytes || unix->iVersion < 2) {
        return nullptr;
    }
    unixFileSystem.store(unix, std::memory_order_release);
    // Registering again, from a thread that raced this one, only moves it
    // in SQLite's list, under SQLite's lock.
    if (sqlite3_vfs_register(&fileSystem, 0) != SQLITE_OK) {
        return nullptr;
    }
    registered.store(true, std::memory_order_release);
    return kName;
}

} // namespace zorvik::catalog_file_system
