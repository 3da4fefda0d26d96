#pragma once

#include "tests/support/TempDirectory.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace zorvik::test {

// An exFAT file system in an image file, mounted through FUSE (exfat-fuse)
// in the caller's private mount namespace: a real volume that reports no
// birth times, as memory cards and many external disks do here.
//
// Unmounted when destroyed, which also ends the FUSE daemon and releases the
// loop device the image is attached through.
class ExfatFuseVolume {
public:
    // Makes the image (mkfs.exfat of `size` bytes, under a fresh folder on
    // `imageBase`) and mounts it at path(). On failure answers null and sets
    // `whyNot` (no /dev/fuse, no exfat tools, mounting not permitted).
    // REQUIRES: enterPrivateMountNamespace() succeeded.
    static std::unique_ptr<ExfatFuseVolume> create(std::uint64_t size, std::string& whyNot,
                                                   const std::filesystem::path& imageBase = {});
    ~ExfatFuseVolume();
    ExfatFuseVolume(const ExfatFuseVolume&) = delete;
    ExfatFuseVolume& operator=(const ExfatFuseVolume&) = delete;

    const std::filesystem::path& path() const { return mountPoint_; }

    // Unmounts and mounts the same image again (through a new loop device),
    // as a card taken out and put back. Throws std::runtime_error.
    void remount();

private:
    ExfatFuseVolume() = default;
    // Attaches the image to a loop device and mounts it at mountPoint_;
    // answers why not, or empty.
    std::string attachAndMount();

    std::unique_ptr<TempDirectory> folder_;
    std::filesystem::path image_;
    std::filesystem::path mountPoint_;
    bool mounted_ = false;
};

} // namespace zorvik::test
