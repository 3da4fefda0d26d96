#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zorvik::test {

// A fresh folder made for one test and removed with everything in it when the
// test ends. Files made in it report real birth times (files built into this
// image do not). The base is $ZORVIK_TEST_TMPDIR, else $TMPDIR, else /tmp;
// pass another base (for example /dev/shm) for a second file system.
class TempDirectory {
public:
    TempDirectory();
    explicit TempDirectory(const std::filesystem::path& base);
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Writes a file (creating parent folders) and returns its path.
    std::filesystem::path write(std::string_view relative, std::string_view contents) const;
    std::filesystem::path write(std::string_view relative, const void* bytes,
                                std::size_t size) const;
    std::filesystem::path makeDirectory(std::string_view relative) const;

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);

} // namespace zorvik::test
