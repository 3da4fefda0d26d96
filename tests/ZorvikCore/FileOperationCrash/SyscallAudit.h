#pragma once

#include "tests/support/SyscallTrace.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::test {

// What one traced run of a file operation may touch, and how.
struct AuditScope {
    // The folders the operation works in (source folder, output folders):
    // the rules on truncation and removal apply to every path below them.
    std::vector<std::string> trees;
    // The user's originals: every source path, and the "held" path each may
    // be parked at inside its holding folder.
    std::vector<std::string> sources;
    // For each "held" path a removal may delete, the photo's other copy (an
    // output of a move): read in full since the previous removal, it is
    // what makes that removal safe.
    std::map<std::string, std::string> otherCopies;
    // The full length of a source, held file or output, by path.
    std::function<std::optional<std::uint64_t>(const std::string& path)> size;
};

// The rules of a run's system calls, one text per breach (empty: the run is
// sound):
// - nothing below a tree is removed (unlink, unlinkat, rmdir) except a file
//   named "held" directly inside a ".zorvik-*.hold" folder, a folder named
//   "Zorvik Trash *" (a trash packet) or ".zorvik-*.hold" (a holder), each
//   removed only empty, or a link of the program's own (isKeepLink), and
//   before each "held"
//   file's removal the run read that file in full through a read-only
//   descriptor, and read its other copy (otherCopies) in full, since its
//   previous removal;
// - every rename is renameat2 with RENAME_NOREPLACE;
// - nothing below a tree is opened with O_TRUNC or truncated;
// - no source is written to, through any descriptor.
std::vector<std::string> auditViolations(const std::vector<TracedCall>& calls,
                                         const AuditScope& scope);

// Whether `path` names a link of the program's own beside a photo's other
// copy (".zorvik-<operation>-<member>.keep"): a second name of a file that
// keeps its own, made before a held file is removed and taken away after;
// removing it takes no bytes away (the removal checks the file's link count
// after it), and making it changes no file.
bool isKeepLink(const std::string& path);

// The calls of a run a fault can be injected at: those that change a file,
// a folder or the database (every mkdirat, creating openat, write, pwrite64,
// fsync, fdatasync, renameat2, unlinkat, fchmod, utimensat, ftruncate...).
bool isMutatingCall(const TracedCall& call);

// strace's -e trace= set that lists those calls.
std::string mutatingCallSet();

// strace's -e trace= set the audit needs (file, descriptor and rename calls).
std::string auditCallSet();

} // namespace zorvik::test
