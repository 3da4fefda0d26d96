#pragma once

#include "tests/ZorvikCore/FileOperationCrash/KillPoints.h"
#include "tests/ZorvikCore/FileOperationCrash/SyscallAudit.h"
#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/support/SyscallTrace.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::test {

// The copy a crash-tested undo takes back: finished, or killed by SIGKILL
// while writing the first member's staging file (a chunk written, the rest
// not), so that the undo finds a partial staging file the journal owns.
enum class UndoCrashScenario { completedCopy, interruptedCopy };

// One fresh project whose RAW+JPEG+XMP group was copied by the engine in a
// child process (as the scenario says), with the undo of that copy queued and
// the project closed, ready for a child process to run the undo; and what
// the checks need to know of it.
class UndoCrashFixture {
public:
    explicit UndoCrashFixture(UndoCrashScenario scenario);
    UndoCrashFixture(const UndoCrashFixture&) = delete;
    UndoCrashFixture& operator=(const UndoCrashFixture&) = delete;

    struct Member {
        std::string relative;
        std::filesystem::path source;
        std::filesystem::path output;
        std::filesystem::path staging;
        // This undo's holder beside the output, and "held" in it.
        std::filesystem::path holder;
        std::filesystem::path held;
        std::string digest;
        std::uint64_t size = 0;
        std::uint64_t inode = 0;
        std::optional<std::int64_t> born;
        std::optional<std::string> outputPathBefore;
        // What the copy left to remove: the output, or (interrupted) the
        // partial staging file, with its digest and size; none for a member
        // the copy never reached.
        bool removable = false;
        std::string removableDigest;
        std::uint64_t removableSize = 0;
    };

    UndoCrashScenario scenario;
    std::unique_ptr<EngineProject> project;
    OperationID forward;
    OperationID undo;
    std::vector<Member> members;

    std::vector<std::string> command() const;
    std::vector<std::string> folders() const;
    bool touchesFixture(const TracedCall& call) const;

    // The engine audit's rules for the undo (removals only of proven "held"
    // files, exclusive renames, no truncation, no write to a source), and
    // stricter ones: every removal is one of this undo's "held" files beside
    // the outputs, and no call changes anything under the source folder.
    std::vector<std::string> auditProblems(const std::vector<TracedCall>& calls) const;
    // How many of the calls removed one of this undo's "held" files, and
    // how many a whole undo removes (one per copy left behind).
    std::size_t heldRemovals(const std::vector<TracedCall>& calls) const;
    std::size_t expectedHeldRemovals() const;

    // What is wrong on disk now: a source changed, replaced or gone; a copy's
    // bytes (output or partial staging file) anywhere but where it was left
    // or as "held" in this undo's holder. When `completed`: no output, no
    // partial staging file and no "held" left, and a holder stays, empty,
    // exactly for each member that had something to remove.
    std::vector<std::string> diskProblems(bool completed) const;
    // What is wrong in the project database: the undo's revisions follow
    // from 0 without a gap and end completed, the copy is undone, the
    // database is intact, and every member row names its source at its
    // version with the output path it had before the copy.
    std::vector<std::string> journalProblems() const;
};

} // namespace zorvik::test
