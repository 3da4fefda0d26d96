#pragma once

#include "tests/ZorvikCore/FileOperationCrash/SyscallAudit.h"
#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/support/SyscallTrace.h"
#include "tests/support/TempDirectory.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::test {

enum class CrashScenario { copy, moveByRename, moveAcrossFileSystems };

// A volume mounted again under another device number after the record had
// completed: nothing re-binds a completed record, so the member rows it
// stored keep the old number in their resource ids.
struct DeviceRenumbering {
    std::string before;
    std::string after;
};

// Whether a member row's version names the file found on disk: equal, or,
// after `renumbering`, equal but for the device part, which must be the old
// number in the row and the new one on disk.
bool rowNamesFile(const SourceVersion& row, const SourceVersion& onDisk,
                  const std::optional<DeviceRenumbering>& renumbering);

// One fresh project with the RAW+JPEG+XMP group decided selected, its
// operation queued and the project closed, ready for a child process to run
// the operation; and what the checks need to know of it. The RAW file is a
// little over 2 MiB, so a copy is cut between its 1 MiB chunks.
//
// With `sourceBase` the source folder lies in a fresh folder there (a card
// that is remounted between runs) and the output on the project's disk, so
// that a move crosses file systems without the second disk.
class CrashFixture {
public:
    explicit CrashFixture(CrashScenario scenario,
                          const std::optional<std::filesystem::path>& sourceBase = {});
    CrashFixture(const CrashFixture&) = delete;
    CrashFixture& operator=(const CrashFixture&) = delete;

    struct Member {
        std::string relative;
        std::filesystem::path source;
        std::filesystem::path output;
        std::filesystem::path staging;
        std::filesystem::path holder;
        std::filesystem::path held;
        std::string digest;
        std::uint64_t size = 0;
        std::uint64_t inode = 0;
        std::optional<std::int64_t> born;
    };

    CrashScenario scenario;
    // Where the output folder lives when it is on another file system.
    std::unique_ptr<TempDirectory> otherDisk;
    std::unique_ptr<EngineProject> project;
    OperationID id;
    std::vector<Member> members;

    // The child program's command line for this operation.
    std::vector<std::string> command() const;
    // The folders whose paths differ from fixture to fixture.
    std::vector<std::string> folders() const;
    // What the audit of a run of this operation allows.
    AuditScope auditScope() const;
    // The audit's breaches in `calls` (the fixture interface of the undo
    // matrices' runner).
    std::vector<std::string> auditProblems(const std::vector<TracedCall>& calls) const {
        return auditViolations(calls, auditScope());
    }
    // Whether a call touches the fixture (its folders or its database).
    bool touchesFixture(const TracedCall& call) const;

    // What is wrong on disk now, one text each (empty: nothing): each
    // member's original bytes exist, only at places its operation allows
    // (source, staging file, output, "held" in its holder), and what is left
    // at the source slot or as "held" is the very source file, unchanged.
    // When `completed`, each member is exactly where the finished operation
    // leaves it: a copy at source and output, a move at its output only, no
    // staging file, holders (of a move that copied) empty.
    std::vector<std::string> diskProblems(bool completed) const;
    // What is wrong in the project database (opened for the check): the
    // record's revisions follow without a gap from 0, its last state is
    // completed, the integrity check passes, and every member row names an
    // existing file with its recorded version (see rowNamesFile).
    std::vector<std::string> journalProblems() const;

    // Set by a matrix that remounted the card after the record completed.
    std::optional<DeviceRenumbering> completedBeforeRemount;
};

// Runs the child under the audit's tracing and answers the problems: a run
// that does not complete, and each breach of the audit.
std::vector<std::string> auditedRecovery(const CrashFixture& fixture, const std::string& label);

} // namespace zorvik::test
