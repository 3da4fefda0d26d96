#pragma once

#include "tests/support/TempDirectory.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/types.h>

namespace zorvik::test {

// Gives the calling process a mount namespace of its own, with every mount
// private, so what it mounts is seen by nobody else and disappears (with its
// loop device) when the process ends, even by SIGKILL. Answers an empty text
// on success, else why it cannot (the reason a test skips with).
// REQUIRES: the process has a single thread (the kernel refuses to unshare
// the file-system context of a threaded process), so call it before any pool
// or executor starts, or in a forked child.
std::string enterPrivateMountNamespace();

// An ext4 file system in a sparse image file, attached through a loop device
// and mounted in the caller's (private) mount namespace: a real second disk
// with its own device number, mount id and volume UUID.
//
// The loop device is attached with auto-clear, so it is released as soon as
// the last mount of it goes, including when the namespace dies with a killed
// process: no loop device outlives the test.
class LoopMountedExt4 {
public:
    // Makes the image (mkfs.ext4 of `size` bytes, under a fresh folder on
    // `imageBase`), attaches it and mounts it at path(). On failure answers
    // null and sets `whyNot` (no mkfs.ext4, no loop device, mounting not
    // permitted). REQUIRES: enterPrivateMountNamespace() succeeded.
    static std::unique_ptr<LoopMountedExt4> create(std::uint64_t size, std::string& whyNot,
                                                   const std::filesystem::path& imageBase = {});
    ~LoopMountedExt4();
    LoopMountedExt4(const LoopMountedExt4&) = delete;
    LoopMountedExt4& operator=(const LoopMountedExt4&) = delete;

    // The mount point (the root folder of the file system, owned by root,
    // mode 0755).
    const std::filesystem::path& path() const { return mountPoint_; }
    // The loop block device the file system is mounted from now.
    const std::string& loopDevice() const { return loopDevice_; }
    // st_dev of the mounted file system (the loop device's number).
    dev_t device() const;

    // Unmounts and mounts the same file system again through another loop
    // device, as a card taken out and put back shows up: same UUID and
    // contents, new device number and mount id. Throws std::runtime_error.
    void remount();
    // Unmounts, leaving the mount point an empty folder of the parent file
    // system (an unplugged volume). mount() puts it back. Both throw
    // std::runtime_error.
    void unmount();
    void mount();
    bool mounted() const { return !loopDevice_.empty(); }

private:
    LoopMountedExt4() = default;
    // Attaches the image to a free loop device (auto-clear) and mounts it.
    void attachAndMount();

    std::unique_ptr<TempDirectory> folder_;
    std::filesystem::path image_;
    std::filesystem::path mountPoint_;
    std::string loopDevice_;
};

} // namespace zorvik::test
