#pragma once

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDirectory.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvik::test {

// What a call did, as one comparable line: "ok", "<kind>: <message>" for a
// ProjectError, "cancelled" for CancellationError.
template <class Call>
std::string outcome(Call&& call) {
    try {
        call();
        return "ok";
    } catch (const ProjectError& error) {
        return std::string(kindName(error.kind())) + ": " + error.message();
    } catch (const CancellationError&) {
        return "cancelled";
    }
}

// Bytes that differ from file to file and from chunk to chunk.
inline std::string patternBytes(std::size_t size, std::uint32_t seed = 1) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

inline PinnedFileDirectory pin(const std::filesystem::path& folder) {
    return VerifiedFileIO::directory(folder.string(), false, 0755);
}

inline SourceVersion versionOf(const std::filesystem::path& folder, const std::string& name) {
    return VerifiedFileIO::inspect(pin(folder), name).value();
}

inline FileContentProof proofOf(const std::filesystem::path& folder, const std::string& name) {
    const auto dir = pin(folder);
    const auto version = VerifiedFileIO::inspect(dir, name).value();
    return VerifiedFileIO::proof(VerifiedFileIO::readFile(dir, name, version), version);
}

// The standard output of a shell command, without the final newline.
inline std::string commandOutput(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    if (!pipe) {
        return out;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) {
        out.append(buffer, n);
    }
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

inline std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The digest the sha256sum tool prints for a file.
inline std::string sha256sum(const std::filesystem::path& file) {
    return commandOutput("sha256sum " + shellQuoted(file.string())).substr(0, 64);
}

// Writes `bytes` into an existing file at `offset` without changing its
// modification time: the change a version check cannot see.
inline void overwriteKeepingTimes(const std::filesystem::path& file, std::int64_t offset,
                                  std::string_view bytes) {
    struct stat before {};
    ::stat(file.c_str(), &before);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    (void)::pwrite(fd, bytes.data(), bytes.size(), offset);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::futimens(fd, times);
    ::close(fd);
}

inline void setModified(const std::filesystem::path& file, std::int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Runs `body` in a forked child after `prepare`, which answers an empty text
// when it succeeded, else why this machine cannot run the child (the test
// then skips with it). Used for what the test process itself must not do:
// drop root, or enter a mount namespace of its own. Any end of the child but
// an answer or that reason throws ChildFailed (see ChildProcess.h).
inline ChildAnswer inChild(const std::function<std::string()>& prepare,
                           const std::function<std::string()>& body) {
    return runForked([&] {
        if (const auto whyNot = prepare(); !whyNot.empty()) {
            throw CannotRunHere(whyNot);
        }
        return body();
    });
}

// Becomes uid and gid 65534 with no supplementary groups (tests run as root,
// which no permission stops).
inline std::string dropToNobody() {
    if (::geteuid() != 0) {
        return "not running as root, so no other user can be become";
    }
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
        return "cannot drop to uid 65534";
    }
    return {};
}

} // namespace zorvik::test
