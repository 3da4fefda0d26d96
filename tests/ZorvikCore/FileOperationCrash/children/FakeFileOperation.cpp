// A stand-in for a file operation, for testing the crash harness and the
// system-call audit without the engine: it moves the regular files of a
// source folder into an output folder the way a verified move does (staging
// copy, exclusive commit, holding folder, proofs, removal of "held"), or,
// by its mode, breaks one of the audited rules on purpose.
//
//   FakeFileOperation <mode> <source folder> <output folder>
//
// Modes: "sound"; "unread-held" (removes a held file it never read);
// "stale-outputs" (reads the outputs only before the first removal);
// "remove-other" (removes a file that is not held); "plain-rename" (commits
// with renameat); "truncating-open" (opens its staging file with O_TRUNC);
// "write-source" (writes a byte of a source back in place); "two-threads"
// (a second thread creates files too); "remove-packet" (makes and removes
// an empty folder named as a trash packet, as an undo of a trash does);
// "remove-packet-file" (removes a file named as a trash packet).
//
// Exits 0 when done, 1 on a failed call (with the call on stderr).

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kChunk = 1 << 20;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

int check(int result, const std::string& what) {
    if (result < 0) {
        fail(what);
    }
    return result;
}

std::vector<std::string> regularFiles(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        fail("opendir " + folder);
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_type == DT_REG) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Reads the whole file through a read-only descriptor, 1 MiB at a time.
void readWhole(int directory, const std::string& name) {
    const int fd = check(::openat(directory, name.c_str(), O_RDONLY | O_CLOEXEC), "open " + name);
    std::vector<char> buffer(kChunk);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        check(static_cast<int>(n), "read " + name);
        if (n == 0) {
            break;
        }
        offset += n;
    }
    ::close(fd);
}

void copyInto(int from, int to) {
    std::vector<char> buffer(kChunk);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(from, buffer.data(), buffer.size(), offset);
        check(static_cast<int>(n), "read source");
        if (n == 0) {
            break;
        }
        check(static_cast<int>(::pwrite(to, buffer.data(), static_cast<std::size_t>(n), offset)),
              "write staging");
        offset += n;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: FakeFileOperation <mode> <source> <output>\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string sourcePath = argv[2];
    const std::string outputPath = argv[3];
    const auto names = regularFiles(sourcePath);
    const int source =
        check(::open(sourcePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), "open source");
    const int output =
        check(::open(outputPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), "open output");

    std::thread other;
    if (mode == "two-threads") {
        other = std::thread([output] {
            for (int i = 0; i < 3; ++i) {
                const std::string name = ".other-" + std::to_string(i);
                ::close(check(
                    ::openat(output, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600),
                    "create " + name));
            }
        });
        other.join();
    }

    // Transfer: staging copy, sync, exclusive commit, folder sync.
    for (const auto& name : names) {
        const std::string staging = ".zorvik-" + name + ".partial";
        const int flags =
            mode == "truncating-open" ? O_WRONLY | O_CREAT | O_TRUNC : O_RDWR | O_CREAT | O_EXCL;
        const int to =
            check(::openat(output, staging.c_str(), flags | O_CLOEXEC, 0600), "create " + staging);
        const int from =
            check(::openat(source, name.c_str(), O_RDONLY | O_CLOEXEC), "open " + name);
        copyInto(from, to);
        ::close(from);
        check(::fsync(to), "sync " + staging);
        ::close(to);
        if (mode == "plain-rename") {
            check(::renameat(output, staging.c_str(), output, name.c_str()), "rename " + name);
        } else {
            check(::renameat2(output, staging.c_str(), output, name.c_str(), RENAME_NOREPLACE),
                  "commit " + name);
        }
        check(::fsync(output), "sync output");
    }
    if (mode == "write-source" && !names.empty()) {
        const int fd = check(::openat(source, names.front().c_str(), O_RDWR | O_CLOEXEC),
                             "reopen " + names.front());
        char byte = 0;
        check(static_cast<int>(::pread(fd, &byte, 1, 0)), "read back");
        check(static_cast<int>(::pwrite(fd, &byte, 1, 0)), "write back");
        ::close(fd);
    }

    // Holding and removal.
    bool first = true;
    for (const auto& name : names) {
        const std::string holder = ".zorvik-" + name + ".hold";
        check(::mkdirat(source, holder.c_str(), 0700), "hold " + name);
        const int hold = check(::openat(source, holder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                               "open " + holder);
        check(::renameat2(source, name.c_str(), hold, "held", RENAME_NOREPLACE), "park " + name);
        check(::fsync(source), "sync source");
        if (mode != "stale-outputs" || first) {
            for (const auto& written : names) {
                readWhole(output, written);
            }
        }
        if (mode != "unread-held") {
            readWhole(hold, "held");
        }
        check(::unlinkat(hold, "held", 0), "remove held " + name);
        check(::fsync(hold), "sync " + holder);
        ::close(hold);
        first = false;
    }
    if (mode == "remove-packet" || mode == "remove-packet-file") {
        const std::string name = "Zorvik Trash leftover";
        if (mode == "remove-packet") {
            check(::mkdirat(output, name.c_str(), 0700), "create " + name);
            check(::unlinkat(output, name.c_str(), AT_REMOVEDIR), "remove " + name);
        } else {
            ::close(
                check(::openat(output, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600),
                      "create " + name));
            check(::unlinkat(output, name.c_str(), 0), "remove " + name);
        }
    }
    if (mode == "remove-other") {
        const std::string name = ".zorvik-leftover";
        ::close(check(::openat(output, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600),
                      "create " + name));
        check(::unlinkat(output, name.c_str(), 0), "remove " + name);
    }
    return 0;
}
