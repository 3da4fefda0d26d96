#pragma once

// Which volume a file lives on, and whether that volume tells names apart by
// case. Behind an interface so that tests can present folders as if they were
// on other volumes, remounted, or offline (this machine cannot mount vfat and
// friends); the core asks currentVolumeIdentity() unless it is handed a
// provider.

#include "ZorvikCore/Foundation/UUID.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik {

struct MountedVolume {
    UUID volumeID;
    std::string mountPoint;
    std::string fileSystemType;
};

// REQUIRES of implementations: thread-safe; a volume identity is never absent,
// is stable across calls and across remounts of the same file system, and is
// equal whether asked through a path or through any descriptor on the volume.
class VolumeIdentityProvider {
public:
    virtual ~VolumeIdentityProvider() = default;

    // The volume holding the object an open descriptor (O_PATH included)
    // refers to. Throws SystemCallError when the descriptor cannot be
    // inspected.
    virtual UUID volumeID(int descriptor) const = 0;
    // The volume holding the object the path names (links followed). Throws
    // SystemCallError when the path cannot be opened.
    virtual UUID volumeID(const std::string& path) const = 0;

    // Whether names that differ only by case are different names on the
    // volume of the descriptor (for a directory: also inside that directory).
    // Never fails: true whenever the answer is unknown.
    virtual bool caseSensitive(int descriptor) const = 0;
    // The same for a path, asked of its nearest existing ancestor.
    virtual bool caseSensitive(const std::string& path) const = 0;

    // The volumes mounted now, with their identities. Mounts whose identity
    // cannot be read, or that are hidden under another mount, are left out.
    // Throws SystemCallError when the mount table cannot be read.
    virtual std::vector<MountedVolume> mountedVolumes() const = 0;
};

// The real provider. Volume identity, first answer wins:
// 1. FS_IOC_GETFSUUID (Linux 6.5+); an all-zero UUID counts as none;
// 2. a libblkid probe of the mount source named in /proc/self/mountinfo (a
//    block device; needs read access to it, so usually only for root);
// 3. the source device's entry in /dev/disk/by-uuid;
// 4. a UUID derived with SHA-256 from the file-system type, f_fsid, the mount
//    source and the mount root (see derivedVolumeID).
// A volume text from 2 or 3 that is not a UUID (a FAT serial such as
// "1A2B-3C4D") becomes a UUID by volumeIDFromText.
// Case sensitivity: vfat, exfat, ntfs, hfs/hfs+ and SMB/CIFS volumes are
// insensitive, and so is a directory with the casefold attribute; everything
// else, unknown included, is sensitive.
// Thread-safe. The identity asked for by descriptor or path is remembered per
// mount (by statx's mount id) until /proc/self/mountinfo reports any change
// of the mount table, so a mount, unmount or remount is always seen; only a
// file system's identity changed in place while it stays mounted (tune2fs -U)
// goes unseen until the table next changes. mountedVolumes() reads afresh.
class SystemVolumeIdentity final : public VolumeIdentityProvider {
public:
    UUID volumeID(int descriptor) const override;
    UUID volumeID(const std::string& path) const override;
    bool caseSensitive(int descriptor) const override;
    bool caseSensitive(const std::string& path) const override;
    std::vector<MountedVolume> mountedVolumes() const override;

    // Step 1 alone, for diagnostics and tests.
    static std::optional<UUID> kernelVolumeID(int descriptor);
};

// The last-resort identity: the first 16 bytes of SHA-256 over the four
// texts, marked as a version 8 (implementation-defined) RFC 9562 UUID.
// fileSystemID is f_fsid as 16 lowercase hexadecimal digits.
UUID derivedVolumeID(std::string_view fileSystemType, std::string_view fileSystemID,
                     std::string_view mountSource, std::string_view mountRoot);

// A volume identity text as libblkid or udev gives it: a UUID text (either
// case) is that UUID, absent when it is all zeros; any other non-empty text
// (FAT and NTFS serials) is hashed with the file-system type into a version 8
// UUID; empty text is absent.
std::optional<UUID> volumeIDFromText(std::string_view fileSystemType, std::string_view text);

// Whether statfs's f_type names a file system that ignores case.
bool caseInsensitiveFileSystemType(std::int64_t fileSystemMagic);

// The process-wide provider: SystemVolumeIdentity unless one was installed.
// Both calls are thread-safe.
std::shared_ptr<const VolumeIdentityProvider> currentVolumeIdentity();
// Installs a provider (null restores the system one) and returns the previous.
std::shared_ptr<const VolumeIdentityProvider>
installVolumeIdentity(std::shared_ptr<const VolumeIdentityProvider> provider);

// Installs a provider for the life of the object (tests).
class ScopedVolumeIdentity {
public:
    explicit ScopedVolumeIdentity(std::shared_ptr<const VolumeIdentityProvider> provider)
        : previous_(installVolumeIdentity(std::move(provider))) {}
    ~ScopedVolumeIdentity() { installVolumeIdentity(std::move(previous_)); }
    ScopedVolumeIdentity(const ScopedVolumeIdentity&) = delete;
    ScopedVolumeIdentity& operator=(const ScopedVolumeIdentity&) = delete;

private:
    std::shared_ptr<const VolumeIdentityProvider> previous_;
};

} // namespace zorvik
