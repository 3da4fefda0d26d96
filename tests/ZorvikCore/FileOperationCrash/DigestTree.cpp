/*
 * Hashes single files and whole directory trees with SHA-256, so that states of a disk can be
 * compared as short texts; the tree walk uses the single-file function and lets its exceptions
 * through.
 */
#include "tests/ZorvikCore/FileOperationCrash/DigestTree.h"

#include "ZorvikCore/Foundation/SHA256.h"

#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace zorvik::test {

std::string fileDigest(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail when the path itself is a symbolic link, which ends in the
    // exception below instead of the target's digest.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + path.string());
    }
    const auto digest = SHA256::digestOfDescriptor(fd);
    ::close(fd);
    return digest.hex();
}

std::map<std::string, std::string> digestTree(const std::filesystem::path& root) {
    std::map<std::string, std::string> digests;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            digests[entry.path().string()] = fileDigest(entry.path());
        }
    }
    return digests;
}

} // namespace zorvik::test
