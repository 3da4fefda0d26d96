#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace zorvik::test {

// Every regular file below `root` (links not followed) by path, with the
// SHA-256 of its bytes as hexadecimal text.
std::map<std::string, std::string> digestTree(const std::filesystem::path& root);

// The SHA-256 of a file's bytes as hexadecimal text.
std::string fileDigest(const std::filesystem::path& path);

} // namespace zorvik::test
