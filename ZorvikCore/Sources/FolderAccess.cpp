/*
 * Answers each access question with one faccessat call, and compares volume identities as UUID
 * values before falling back to plain text.
 */
#include "ZorvikCore/Sources/FolderAccess.h"

#include <fcntl.h>
#include <unistd.h>

namespace zorvik::FolderAccess {

bool isReadable(const std::string& path) {
    return ::faccessat(AT_FDCWD, path.c_str(), R_OK | X_OK, AT_EACCESS) == 0;
}

bool isWritable(const std::string& path) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::string volumeText(const UUID& volume) {
    return volume.uppercased();
}

bool sameVolume(std::string_view a, std::string_view b) {
    const auto left = UUID::parse(a);
    const auto right = UUID::parse(b);
    // If either side fails to parse, the exact text comparison decides, and letter case counts
    // there.
    if (left && right) {
        return *left == *right;
    }
    return a == b;
}

} // namespace zorvik::FolderAccess
