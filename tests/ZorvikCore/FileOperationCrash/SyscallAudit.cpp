/*
 * Replays a trace of system calls and reports the ones that could lose or damage files of the
 * fixture. auditViolations goes through the calls once, in trace order, keeping a table of open
 * descriptors and, by path, the byte ranges read through read-only descriptors. A held source may
 * be removed only when those ranges cover it and its listed other copy, so the trace has to
 * include opens, reads, seeks and closes as well as the changes themselves. auditCallSet names the
 * calls needed for that. isMutatingCall and mutatingCallSet separately define which calls count as
 * changing something.
 */
#include "tests/ZorvikCore/FileOperationCrash/SyscallAudit.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <utility>

namespace zorvik::test {

namespace {

// The character after the tree must be a slash, so "/a/bc" is not below "/a/b" while "/a/b/c" is.
// Trees are therefore given without a trailing slash.
bool below(const std::string& path, const std::vector<std::string>& trees) {
    return std::any_of(trees.begin(), trees.end(), [&](const std::string& tree) {
        return path == tree ||
               (path.size() > tree.size() && path.starts_with(tree) && path[tree.size()] == '/');
    });
}

// Cuts at the last quote, so anything printed after it, such as the dots of a shortened string, is
// dropped too. Escapes inside the text stay as they are.
std::string unquoted(const std::string& text) {
    if (text.size() >= 2 && text.front() == '"') {
        return text.substr(1, text.rfind('"') - 1);
    }
    return text;
}

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The path a (directory descriptor, name) pair names: the name itself when
// absolute, else below the descriptor's -y path.
std::optional<std::string> pathAt(const TracedCall& call, std::size_t directoryIndex,
                                  std::size_t nameIndex) {
    const auto arguments = call.argumentList();
    if (nameIndex >= arguments.size()) {
        return std::nullopt;
    }
    const std::string name = unquoted(arguments[nameIndex]);
    if (name.starts_with('/')) {
        return name;
    }
    const auto directory = call.descriptorPath(directoryIndex);
    if (!directory) {
        return std::nullopt;
    }
    // An empty name stands for the descriptor itself, so no slash is appended.
    return name.empty() ? *directory : *directory + "/" + name;
}

// The whole text must be a decimal number: "12x", an empty text, a negative number or one too
// large for 64 bits gives nothing.
std::optional<std::uint64_t> number(const std::string& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The descriptor number of "3</path>".
std::optional<int> descriptorNumber(const std::string& text) {
    // Unlike number(), text after the digits is accepted, because the path follows them. A text
    // with no leading number, such as AT_FDCWD, gives nothing.
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    return value;
}

// Byte ranges read from one file, merged.
class Coverage {
public:
    // A read at the end of the file returns 0 bytes, and its empty range is left out.
    void add(std::uint64_t from, std::uint64_t to) {
        if (to > from) {
            ranges_.emplace_back(from, to);
        }
    }
    // Sweeps the sorted ranges from 0 and stops at the first gap. With 0-4, 4-8 and 10-12 it
    // reaches 8, so a size of 8 is covered and a size of 12 is not. Overlaps and repeated reads do
    // no harm, and an empty file is covered without any read.
    bool covers(std::uint64_t size) {
        std::sort(ranges_.begin(), ranges_.end());
        std::uint64_t reached = 0;
        for (const auto& [from, to] : ranges_) {
            if (from > reached) {
                break;
            }
            reached = std::max(reached, to);
        }
        return reached >= size;
    }

private:
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_;
};

// What one open descriptor number refers to. The position has to be followed here because the
// arguments of a plain read do not show its offset.
struct Descriptor {
    std::string path;
    bool readOnly = false;
    std::uint64_t position = 0;
};

const std::set<std::string, std::less<>> kWrites = {"write",    "pwrite64",  "writev",   "pwritev",
                                                    "pwritev2", "fallocate", "ftruncate"};

} // namespace

// Calls are judged by what they attempt: a removal, rename or truncating open is reported whether
// or not it succeeded. Descriptor numbers share one table for the whole trace.
std::vector<std::string> auditViolations(const std::vector<TracedCall>& calls,
                                         const AuditScope& scope) {
    std::vector<std::string> violations;
    const std::set<std::string> sources(scope.sources.begin(), scope.sources.end());
    std::map<int, Descriptor> descriptors;
    std::map<std::string, Coverage> coverage;
    const auto violation = [&](const TracedCall& call, const std::string& why) {
        violations.push_back(why + ": " + call.text());
    };
    // A file whose size cannot be told counts as not read, so its removal is reported rather than
    // let through. Coverage belongs to the path seen at the open: bytes read under a file's
    // earlier name do not count for its held name.
    const auto fullyRead = [&](const std::string& path) {
        const auto size = scope.size ? scope.size(path) : std::nullopt;
        return size && coverage[path].covers(*size);
    };

    for (const auto& call : calls) {
        const auto& name = call.name;
        if (name == "openat" || name == "open" || name == "creat") {
            const auto path = call.descriptorPath(std::nullopt)
                                  ? call.descriptorPath(std::nullopt)
                                  : (name == "openat" ? pathAt(call, 0, 1) : pathAt(call, 0, 0));
            // creat truncates an existing file by definition, without any flag to look for.
            if (path && below(*path, scope.trees) &&
                (name == "creat" || call.arguments.find("O_TRUNC") != std::string::npos)) {
                violation(call, "truncating open below the fixture trees");
            }
            const auto fd = descriptorNumber(call.result);
            if (fd && path) {
                // Only reads through a descriptor that cannot write count as proof, and an O_PATH
                // descriptor cannot read at all.
                const bool readOnly = name != "creat" &&
                                      call.arguments.find("O_WRONLY") == std::string::npos &&
                                      call.arguments.find("O_RDWR") == std::string::npos &&
                                      call.arguments.find("O_PATH") == std::string::npos;
                descriptors[*fd] = {*path, readOnly, 0};
            }
        } else if (name == "close") {
            const auto arguments = call.argumentList();
            if (!arguments.empty()) {
                if (const auto fd = descriptorNumber(arguments[0])) {
                    // The system hands out closed numbers again; a stale entry would credit later
                    // reads to the wrong file.
                    descriptors.erase(*fd);
                }
            }
        } else if (name == "read" || name == "pread64") {
            const auto arguments = call.argumentList();
            const auto count = call.returned();
            const auto fd = arguments.empty() ? std::nullopt : descriptorNumber(arguments[0]);
            if (!fd || !count) {
                continue;
            }
            auto found = descriptors.find(*fd);
            if (found == descriptors.end()) {
                continue;
            }
            auto& descriptor = found->second;
            // read starts at the followed position and advances it by the bytes returned: two
            // reads returning 4 and 3 cover 0-4 and 4-7. pread64 brings its own offset and leaves
            // the position alone.
            std::uint64_t from = descriptor.position;
            if (name == "pread64") {
                from = arguments.size() >= 4 ? number(arguments[3]).value_or(0) : 0;
            } else {
                descriptor.position += static_cast<std::uint64_t>(*count);
            }
            if (descriptor.readOnly) {
                coverage[descriptor.path].add(from, from + static_cast<std::uint64_t>(*count));
            }
        } else if (name == "lseek") {
            const auto arguments = call.argumentList();
            const auto fd = arguments.empty() ? std::nullopt : descriptorNumber(arguments[0]);
            const auto at = call.returned();
            if (fd && at && descriptors.count(*fd) != 0) {
                // lseek returns the resulting offset from the start of the file, so SEEK_SET,
                // SEEK_CUR and SEEK_END need no separate handling.
                descriptors[*fd].position = static_cast<std::uint64_t>(*at);
            }
        } else if (name == "unlink" || name == "unlinkat" || name == "rmdir") {
            const auto path = name == "unlinkat" ? pathAt(call, 0, 1) : pathAt(call, 0, 0);
            if (!path || !below(*path, scope.trees)) {
                continue;
            }
            // An undo of a trash takes each packet it emptied out of the
            // system Trash: a folder removal, which the system refuses for a
            // folder holding anything, so nothing of the user's goes with it.
            const bool folderRemoval =
                name == "rmdir" || call.arguments.find("AT_REMOVEDIR") != std::string::npos;
            if (folderRemoval && baseName(*path).starts_with("Zorvik Trash ")) {
                continue;
            }
            // An operation done removes its emptied private holding folders
            // the same way.
            if (folderRemoval && baseName(*path).starts_with(".zorvik-") &&
                baseName(*path).ends_with(".hold")) {
                continue;
            }
            // Keep links may be removed without any proof of reading; the test is by name alone.
            if (!folderRemoval && isKeepLink(*path)) {
                continue;
            }
            // The one other file that may go is named "held" and lies directly in a private
            // folder, as in "/t/.zorvik-1.hold/held".
            const std::string holder = baseName(parentOf(*path));
            const bool held = name != "rmdir" && baseName(*path) == "held" &&
                              call.arguments.find("AT_REMOVEDIR") == std::string::npos &&
                              holder.starts_with(".zorvik-") && holder.ends_with(".hold");
            if (!held) {
                violation(call, "removal of something other than a held source");
                continue;
            }
            if (!fullyRead(*path)) {
                violation(call, "removal of a held source not read in full before");
            }
            // Only sources listed in otherCopies need a second file read in full.
            if (const auto other = scope.otherCopies.find(*path);
                other != scope.otherCopies.end() && !fullyRead(other->second)) {
                violation(call, "removal before its other copy was read in full since the "
                                "previous removal: " +
                                    other->second);
            }
            // Each removal needs fresh proof: reads made before this one cannot justify the next,
            // even of the same copy.
            coverage.clear();
        } else if (name == "rename" || name == "renameat") {
            // Plain renames silently replace an existing target, so they are refused everywhere,
            // not just below the trees.
            violation(call, "rename that may replace");
        } else if (name == "renameat2") {
            if (call.arguments.find("RENAME_NOREPLACE") == std::string::npos) {
                violation(call, "renameat2 without RENAME_NOREPLACE");
            }
        } else if (name == "truncate") {
            const auto path = pathAt(call, 0, 0);
            if (path && below(*path, scope.trees)) {
                violation(call, "truncation below the fixture trees");
            }
        }
        // Stands apart from the chain above because these calls have no branch there. Other files
        // may be written, but shortening with ftruncate is refused anywhere below the trees.
        if (kWrites.count(name) != 0) {
            const auto path = call.descriptorPath(0);
            if (path && sources.count(*path) != 0) {
                violation(call, "write to a source file");
            } else if (name == "ftruncate" && path && below(*path, scope.trees)) {
                violation(call, "truncation below the fixture trees");
            }
        }
    }
    return violations;
}

bool isKeepLink(const std::string& path) {
    const std::string name = baseName(path);
    return name.starts_with(".zorvik-") && name.ends_with(".keep");
}

// An open counts only when it creates a file. The syncs are included although they change no
// content, since they too are points where a run can be killed.
bool isMutatingCall(const TracedCall& call) {
    if (call.name == "openat" || call.name == "open") {
        return createsFile(call);
    }
    static const std::set<std::string, std::less<>> mutating = {
        "mkdirat",   "mkdir",     "creat",     "write",     "pwrite64",  "writev",
        "pwritev",   "pwritev2",  "fsync",     "fdatasync", "renameat2", "renameat",
        "rename",    "unlinkat",  "unlink",    "rmdir",     "fchmod",    "fchmodat",
        "utimensat", "ftruncate", "fallocate", "linkat",    "symlinkat", "fsetxattr"};
    return mutating.count(call.name) != 0;
}

// Names the same calls as isMutatingCall, with openat added; a call added to one belongs in the
// other as well.
std::string mutatingCallSet() {
    return "openat,mkdirat,mkdir,creat,write,pwrite64,writev,pwritev,pwritev2,fsync,fdatasync,"
           "renameat2,renameat,rename,unlinkat,unlink,rmdir,fchmod,fchmodat,utimensat,ftruncate,"
           "fallocate,linkat,symlinkat,fsetxattr";
}

// The %file class of strace covers calls that take a file name. Those working on a descriptor have
// to be listed one by one, among them read, lseek and close, without which the audit could not
// follow what was read.
std::string auditCallSet() {
    return "%file,read,pread64,lseek,close,write,pwrite64,writev,pwritev,pwritev2,ftruncate,"
           "fallocate,fchmod,fsync,fdatasync";
}

} // namespace zorvik::test
