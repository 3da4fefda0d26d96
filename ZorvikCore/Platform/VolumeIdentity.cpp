#include "ZorvikCore/Platform/VolumeIdentity.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Foundation/SHA256.h"
#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Platform/FileDescriptor.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/Platform/MountTable.h"
#include "ZorvikCore/Platform/Paths.h"

#include <blkid/blkid.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace zorvik {

namespace {

// FS_IOC_GETFSUUID and its reply, as Linux 6.5 defines them; spelled out here
// because older kernel headers lack them.
struct FileSystemUUIDReply {
    std::uint8_t length;
    std::uint8_t uuid[16];
};
static_assert(sizeof(FileSystemUUIDReply) == 17);
constexpr unsigned long getFileSystemUUID = _IOR(0x15, 0, FileSystemUUIDReply);

constexpr std::string_view identityContext = "Read volume identity";

// statfs f_type values of file systems whose names ignore case.
constexpr std::int64_t msdosMagic = 0x4d44;
constexpr std::int64_t exfatMagic = 0x2011BAB0;
constexpr std::int64_t ntfsMagic = 0x5346544e; // ntfs and ntfs3
constexpr std::int64_t hfsMagic = 0x4244;
constexpr std::int64_t hfsPlusMagic = 0x482b;
constexpr std::int64_t cifsMagic = 0xFF534D42;
constexpr std::int64_t smb2Magic = 0xFE534D42;
constexpr std::int64_t smbMagic = 0x517B;

UUID versionEight(const SHA256Digest& digest) {
    UUID id;
    std::memcpy(id.bytes.data(), digest.bytes.data(), id.bytes.size());
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x80);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
    return id;
}

void hashField(SHA256& hash, std::string_view text) {
    // Length-prefixed, so no two field lists hash the same bytes.
    hash.update(numberText::integer(text.size()));
    hash.update(std::string_view(":"));
    hash.update(text);
}

bool isOpenedForPathOnly(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    return flags >= 0 && (flags & O_PATH) != 0;
}

// A descriptor on which ioctls can be made for the object `descriptor` refers
// to: the descriptor itself, a read-only reopening of an O_PATH directory or
// file, or else the root of its mount. Invalid when none can be had.
FileDescriptor ioctlDescriptor(int descriptor, const FileStatus& status, const MountEntry* mount,
                               int& borrowed) {
    borrowed = -1;
    if (!isOpenedForPathOnly(descriptor)) {
        borrowed = descriptor;
        return {};
    }
    if (status.isDirectory() || status.isRegularFile()) {
        const std::string self = "/proc/self/fd/" + numberText::integer(descriptor);
        const int flags =
            O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (status.isDirectory() ? O_DIRECTORY : 0);
        FileDescriptor reopened(::open(self.c_str(), flags));
        if (reopened) {
            const FileStatus again = fileStatus(reopened.get(), identityContext);
            if (again.device == status.device && again.inode == status.inode) {
                return reopened;
            }
        }
    }
    if (mount != nullptr) {
        FileDescriptor root(::open(mount->mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (root) {
            const FileStatus rootStatus = fileStatus(root.get(), identityContext);
            const bool sameMount = rootStatus.mountID && status.mountID
                                       ? *rootStatus.mountID == *status.mountID
                                       : rootStatus.device == status.device;
            if (sameMount) {
                return root;
            }
        }
    }
    return {};
}

std::optional<UUID> askKernel(int descriptor) {
    FileSystemUUIDReply reply{};
    if (::ioctl(descriptor, getFileSystemUUID, &reply) != 0 || reply.length != 16) {
        return std::nullopt;
    }
    UUID id;
    std::memcpy(id.bytes.data(), reply.uuid, 16);
    if (id.isNil()) {
        return std::nullopt;
    }
    return id;
}

std::optional<dev_t> blockDevice(const std::string& source) {
    if (source.empty() || source.front() != '/') {
        return std::nullopt;
    }
    struct stat s {};
    if (::stat(source.c_str(), &s) != 0 || !S_ISBLK(s.st_mode)) {
        return std::nullopt;
    }
    return s.st_rdev;
}

std::optional<std::string> probeVolumeText(const std::string& source) {
    blkid_probe probe = blkid_new_probe_from_filename(source.c_str());
    if (probe == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> text;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
    if (blkid_do_safeprobe(probe) == 0) {
        const char* value = nullptr;
        std::size_t length = 0;
        if (blkid_probe_lookup_value(probe, "UUID", &value, &length) == 0 && value != nullptr) {
            text = std::string(value);
        }
    }
    blkid_free_probe(probe);
    return text;
}

// udev names the links with \xNN escapes for unsafe bytes.
std::string unescapeUdev(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            unsigned value = 0;
            bool ok = true;
            for (std::size_t k = i + 2; k < i + 4; ++k) {
                const char c = name[k];
                value *= 16;
                if (c >= '0' && c <= '9') {
                    value += static_cast<unsigned>(c - '0');
                } else if (c >= 'a' && c <= 'f') {
                    value += static_cast<unsigned>(c - 'a' + 10);
                } else if (c >= 'A' && c <= 'F') {
                    value += static_cast<unsigned>(c - 'A' + 10);
                } else {
                    ok = false;
                }
            }
            if (ok) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(name[i]);
    }
    return out;
}

std::optional<std::string> udevVolumeText(dev_t device) {
    static constexpr const char* folder = "/dev/disk/by-uuid";
    DIR* directory = ::opendir(folder);
    if (directory == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> text;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat s {};
        if (::fstatat(::dirfd(directory), name.c_str(), &s, 0) == 0 && S_ISBLK(s.st_mode) &&
            s.st_rdev == device) {
            text = unescapeUdev(name);
            break;
        }
    }
    ::closedir(directory);
    return text;
}

std::string fileSystemIDText(const struct statfs& s) {
    static constexpr char digits[] = "0123456789abcdef";
    int values[2];
    std::memcpy(values, &s.f_fsid, sizeof values);
    std::string text;
    for (const int v : values) {
        const auto u = static_cast<std::uint32_t>(v);
        for (int shift = 28; shift >= 0; shift -= 4) {
            text.push_back(digits[(u >> shift) & 0x0f]);
        }
    }
    return text;
}

// The identities already worked out, per mount id, for as long as the mount
// table stays as it was. Working one out reads and parses the whole mount
// table and may probe a block device, which is most of what validating a
// file read costs; a mount id alone is not enough because the kernel hands a
// freed id to the next mount, so any change of the table forgets everything.
//
// The kernel flags an open /proc/self/mountinfo with POLLPRI once after each
// change of its mount namespace, so one poll() with no wait tells whether
// anything was mounted, unmounted or remounted since the last look. The
// open file belongs to the process and the namespace that opened it: a
// forked child shares the parent's open file (and would take its flag
// away), and a process that enters another namespace would watch the old
// one, so either starts afresh with its own. Kernels without mount ids in
// statx remember nothing.
class MountIdentityMemo {
public:
    // The generation to store an identity under, or nullopt when nothing
    // can be remembered (the mount table cannot be watched).
    std::optional<std::uint64_t> look(std::uint64_t mountID, std::optional<UUID>& found) {
        const std::lock_guard lock(mutex_);
        if (!refresh()) {
            return std::nullopt;
        }
        const auto at = ids_.find(mountID);
        if (at != ids_.end()) {
            found = at->second;
        }
        return generation_;
    }

    // Keeps `id` only when the table did not change since `generation` was
    // handed out, that is while the identity was being worked out.
    void store(std::uint64_t mountID, std::uint64_t generation, const UUID& id) {
        const std::lock_guard lock(mutex_);
        if (refresh() && generation == generation_) {
            ids_[mountID] = id;
        }
    }

private:
    // REQUIRES: mutex_ held. Forgets everything after any change; false when
    // the table cannot be watched.
    bool refresh() {
        // Entering another namespace gives the process another root mount
        // (unshare copies every mount under new ids): its id, one cheap
        // statx, tells namespaces apart.
        struct statx root {};
        if (::statx(AT_FDCWD, "/", AT_STATX_DONT_SYNC, STATX_MNT_ID, &root) != 0 ||
            (root.stx_mask & STATX_MNT_ID) == 0) {
            forget();
            return false;
        }
        const pid_t process = ::getpid();
        if (!table_ || process != process_ || root.stx_mnt_id != rootMount_) {
            forget();
            // Opened before anything is worked out: a change from here on
            // raises the flag.
            FileDescriptor table(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
            if (!table) {
                return false;
            }
            table_ = std::move(table);
            process_ = process;
            rootMount_ = root.stx_mnt_id;
            return true;
        }
        pollfd watch{table_.get(), POLLPRI, 0};
        int ready = 0;
        do {
            ready = ::poll(&watch, 1, 0);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) {
            forget();
            return false;
        }
        if ((watch.revents & (POLLPRI | POLLERR)) != 0) {
            ids_.clear();
            ++generation_;
        }
        return true;
    }

    void forget() {
        table_ = FileDescriptor();
        ids_.clear();
        ++generation_;
    }

    std::mutex mutex_;
    FileDescriptor table_;
    pid_t process_ = 0;
    std::uint64_t rootMount_ = 0;
    std::uint64_t generation_ = 0;
    std::unordered_map<std::uint64_t, UUID> ids_;
};

MountIdentityMemo& mountIdentityMemo() {
    // Never destroyed: identities may be asked for by threads still running
    // while the process exits.
    static MountIdentityMemo* const memo = new MountIdentityMemo;
    return *memo;
}

UUID identify(int descriptor, const MountTable* knownTable) {
    const FileStatus status = fileStatus(descriptor, identityContext);
    // Only asking by descriptor or path is remembered; a caller that brings
    // its own table (the list of mounted volumes) reads afresh.
    std::optional<std::uint64_t> generation;
    if (status.mountID && knownTable == nullptr) {
        std::optional<UUID> known;
        generation = mountIdentityMemo().look(*status.mountID, known);
        if (known) {
            return *known;
        }
    }
    const auto remembered = [&](const UUID& id) {
        if (generation) {
            mountIdentityMemo().store(*status.mountID, *generation, id);
        }
        return id;
    };
    struct statfs volume {};
    if (::fstatfs(descriptor, &volume) != 0) {
        throwSystemCallError(identityContext);
    }
    MountTable readTable;
    const MountTable* table = knownTable;
    if (table == nullptr) {
        try {
            readTable = MountTable::current();
        } catch (const SystemCallError&) {
            // Without a mount table the kernel's answer and the derived
            // identity from f_type and f_fsid remain.
        }
        table = &readTable;
    }
    const MountEntry* mount = table->find(status.mountID, status.device);
    if (mount == nullptr) {
        // Not in the table as read: nothing to key a remembered answer by.
        generation.reset();
    }

    int borrowed = -1;
    const FileDescriptor owned = ioctlDescriptor(descriptor, status, mount, borrowed);
    const int target = owned ? owned.get() : borrowed;
    if (target >= 0) {
        if (auto id = askKernel(target)) {
            return remembered(*id);
        }
    }
    if (mount == nullptr) {
        return derivedVolumeID("magic:" + numberText::integer(volume.f_type),
                               fileSystemIDText(volume),
                               "device:" + numberText::integer(status.device), "");
    }
    if (const auto device = blockDevice(mount->source)) {
        if (const auto text = probeVolumeText(mount->source)) {
            if (auto id = volumeIDFromText(mount->fileSystemType, *text)) {
                return remembered(*id);
            }
        }
        if (const auto text = udevVolumeText(*device)) {
            if (auto id = volumeIDFromText(mount->fileSystemType, *text)) {
                return remembered(*id);
            }
        }
    }
    return remembered(derivedVolumeID(mount->fileSystemType, fileSystemIDText(volume),
                                      mount->source, mount->root));
}

struct ProcessProvider {
    std::mutex mutex;
    std::shared_ptr<const VolumeIdentityProvider> provider =
        std::make_shared<SystemVolumeIdentity>();
};

ProcessProvider& processProvider() {
    static ProcessProvider holder;
    return holder;
}

} // namespace

UUID derivedVolumeID(std::string_view fileSystemType, std::string_view fileSystemID,
                     std::string_view mountSource, std::string_view mountRoot) {
    SHA256 hash;
    hashField(hash, "zorvik-volume-v1");
    hashField(hash, fileSystemType);
    hashField(hash, fileSystemID);
    hashField(hash, mountSource);
    hashField(hash, mountRoot);
    return versionEight(hash.finish());
}

std::optional<UUID> volumeIDFromText(std::string_view fileSystemType, std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    if (const auto id = UUID::parse(text)) {
        if (id->isNil()) {
            return std::nullopt;
        }
        return id;
    }
    SHA256 hash;
    hashField(hash, "zorvik-volume-serial-v1");
    hashField(hash, fileSystemType);
    hashField(hash, text);
    return versionEight(hash.finish());
}

bool caseInsensitiveFileSystemType(std::int64_t magic) {
    switch (magic) {
    case msdosMagic:
    case exfatMagic:
    case ntfsMagic:
    case hfsMagic:
    case hfsPlusMagic:
    case cifsMagic:
    case smb2Magic:
    case smbMagic:
        return true;
    default:
        return false;
    }
}

UUID SystemVolumeIdentity::volumeID(int descriptor) const {
    return identify(descriptor, nullptr);
}

UUID SystemVolumeIdentity::volumeID(const std::string& path) const {
    FileDescriptor fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!fd) {
        throwSystemCallError(identityContext);
    }
    return identify(fd.get(), nullptr);
}

std::optional<UUID> SystemVolumeIdentity::kernelVolumeID(int descriptor) {
    const FileStatus status = fileStatus(descriptor, identityContext);
    std::optional<MountTable> table;
    try {
        table = MountTable::current();
    } catch (const SystemCallError&) {
    }
    const MountEntry* mount = table ? table->find(status.mountID, status.device) : nullptr;
    int borrowed = -1;
    const FileDescriptor owned = ioctlDescriptor(descriptor, status, mount, borrowed);
    const int target = owned ? owned.get() : borrowed;
    return target >= 0 ? askKernel(target) : std::nullopt;
}

bool SystemVolumeIdentity::caseSensitive(int descriptor) const {
    struct statfs volume {};
    if (::fstatfs(descriptor, &volume) != 0) {
        return true;
    }
    if (caseInsensitiveFileSystemType(static_cast<std::int64_t>(volume.f_type))) {
        return false;
    }
    try {
        const FileStatus status = fileStatus(descriptor);
        if (!status.isDirectory()) {
            return true;
        }
        // The casefold attribute (ext4, f2fs, tmpfs) makes one directory tree
        // insensitive on an otherwise sensitive volume.
        int borrowed = -1;
        const FileDescriptor owned = ioctlDescriptor(descriptor, status, nullptr, borrowed);
        const int target = owned ? owned.get() : borrowed;
        int flags = 0;
        if (target >= 0 && ::ioctl(target, FS_IOC_GETFLAGS, &flags) == 0 &&
            (static_cast<unsigned>(flags) & FS_CASEFOLD_FL) != 0) {
            return false;
        }
    } catch (const SystemCallError&) {
    }
    return true;
}

bool SystemVolumeIdentity::caseSensitive(const std::string& path) const {
    std::string target = paths::nearestExistingAncestor(path);
    struct stat s {};
    if (::stat(target.c_str(), &s) == 0 && !S_ISDIR(s.st_mode)) {
        // A file's case rule is its folder's.
        target = paths::standardized(target + "/..");
    }
    FileDescriptor fd(::open(target.c_str(), O_PATH | O_CLOEXEC));
    if (!fd) {
        return true;
    }
    return caseSensitive(fd.get());
}

std::vector<MountedVolume> SystemVolumeIdentity::mountedVolumes() const {
    const MountTable table = MountTable::current();
    std::vector<MountedVolume> volumes;
    for (const auto& entry : table.entries()) {
        FileDescriptor fd(::open(entry.mountPoint.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd) {
            continue;
        }
        try {
            const FileStatus status = fileStatus(fd.get(), identityContext);
            // A mount hidden under a later one cannot be reached by its path.
            if (status.mountID ? *status.mountID != entry.id
                               : table.find(std::nullopt, status.device) != &entry) {
                continue;
            }
            volumes.push_back(
                MountedVolume{identify(fd.get(), &table), entry.mountPoint, entry.fileSystemType});
        } catch (const SystemCallError&) {
        }
    }
    return volumes;
}

std::shared_ptr<const VolumeIdentityProvider> currentVolumeIdentity() {
    auto& holder = processProvider();
    std::lock_guard lock(holder.mutex);
    return holder.provider;
}

std::shared_ptr<const VolumeIdentityProvider>
installVolumeIdentity(std::shared_ptr<const VolumeIdentityProvider> provider) {
    if (!provider) {
        provider = std::make_shared<SystemVolumeIdentity>();
    }
    auto& holder = processProvider();
    std::lock_guard lock(holder.mutex);
    return std::exchange(holder.provider, std::move(provider));
}

} // namespace zorvik
