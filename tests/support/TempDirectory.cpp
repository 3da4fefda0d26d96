/*
 * Makes a uniquely named folder, writes test files below it and deletes the tree on destruction.
 * The constructor lets mkdtemp pick and create the folder and stores its resolved path, to which
 * the other methods join their relative names. Cleanup restores permissions before it removes
 * anything, and drops errors because it runs in a destructor.
 */
#include "tests/support/TempDirectory.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace zorvik::test {

namespace {

std::filesystem::path defaultBase() {
    for (const char* name : {"ZORVIK_TEST_TMPDIR", "TMPDIR"}) {
        // A variable set to empty text counts as unset, and the next one is tried.
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            return value;
        }
    }
    return "/tmp";
}

// Restores owner permissions everywhere below so a test that removed them
// (to provoke a refusal) does not leave an undeletable tree.
void makeRemovable(const std::filesystem::path& root) {
    std::error_code ec;
    // A folder gets mode 0700 in the loop body before increment() opens it, so one set to 000 by a
    // test can still be entered.
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        // is_directory() follows links, so links are excluded: chmod would change a folder outside
        // the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            ::chmod(it->path().c_str(), 0700);
        }
    }
}

} // namespace

TempDirectory::TempDirectory() : TempDirectory(defaultBase()) {}

TempDirectory::TempDirectory(const std::filesystem::path& base) {
    std::string pattern = (base / "zorvik-test-XXXXXX").string();
    // mkdtemp overwrites the six X in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    // The canonical path, so comparisons with resolved paths hold.
    path_ = std::filesystem::canonical(buffer.data());
}

TempDirectory::~TempDirectory() {
    std::error_code ec;
    ::chmod(path_.c_str(), 0700);
    makeRemovable(path_);
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDirectory::write(std::string_view relative,
                                           std::string_view contents) const {
    return write(relative, contents.data(), contents.size());
}

std::filesystem::path TempDirectory::write(std::string_view relative, const void* bytes,
                                           std::size_t size) const {
    // An absolute `relative` would replace path_ in this join.
    const auto target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    // A failed open also ends here, since writing to an unopened stream leaves it failed.
    if (!out) {
        throw std::runtime_error("cannot write " + target.string());
    }
    return target;
}

std::filesystem::path TempDirectory::makeDirectory(std::string_view relative) const {
    const auto target = path_ / relative;
    std::filesystem::create_directories(target);
    return target;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace zorvik::test
