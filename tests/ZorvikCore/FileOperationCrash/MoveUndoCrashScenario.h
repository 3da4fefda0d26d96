#pragma once

#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/support/SyscallTrace.h"
#include "tests/support/TempDirectory.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zorvik::test {

// The operation a crash-tested undo takes back: a move by rename on one file
// system, a move across file systems (output on /dev/shm), where the
// originals come back by verified copies and the outputs are then removed,
// or a move to the Trash (of the HOME the test set), where each original
// comes back by one rename out of its packet.
enum class MoveUndoCrashScenario { byRename, acrossFileSystems, fromTheTrash };

// One fresh project whose RAW+JPEG+XMP group was moved by the engine, with
// the undo of that move queued and the project closed, ready for a child
// process to run the undo; and what the checks need to know of it. The
// fixture interface of runUndoKillMatrix.
class MoveUndoCrashFixture {
public:
    explicit MoveUndoCrashFixture(MoveUndoCrashScenario scenario);
    MoveUndoCrashFixture(const MoveUndoCrashFixture&) = delete;
    MoveUndoCrashFixture& operator=(const MoveUndoCrashFixture&) = delete;

    struct Member {
        std::string relative;
        // The original slot, and the output the move left (for the Trash:
        // the member inside its packet in the Trash).
        std::filesystem::path slot;
        std::filesystem::path output;
        // This undo's restore temporary beside the slot, its holder beside
        // the output, and "held" in it.
        std::filesystem::path temporary;
        std::filesystem::path holder;
        std::filesystem::path held;
        std::string digest;
        std::uint64_t size = 0;
        unsigned mode = 0;
        std::int64_t modified = 0;
        std::optional<std::string> outputPathBefore;
    };

    MoveUndoCrashScenario scenario;
    std::unique_ptr<TempDirectory> shm;
    std::unique_ptr<EngineProject> project;
    OperationID forward;
    OperationID undo;
    std::vector<Member> members;
    // For the Trash: its files/ folder, shared with other tests.
    std::string trashTree;

    // For the Trash: the .trashinfo of the member's packet.
    std::filesystem::path packetInfo(const Member& m) const;

    std::vector<std::string> command() const;
    std::vector<std::string> folders() const;
    bool touchesFixture(const TracedCall& call) const;

    // The engine audit's rules (removals only of proven "held" files,
    // exclusive renames, no truncation), and the undo's own: every removal is
    // one of this undo's "held" files beside the outputs (for the Trash, one
    // of its emptied packets or their info files), and the run's first
    // removal comes after its last rename into an original slot.
    std::vector<std::string> auditProblems(const std::vector<TracedCall>& calls) const;
    std::size_t heldRemovals(const std::vector<TracedCall>& calls) const;
    std::size_t expectedHeldRemovals() const;

    // What is wrong on disk now: an original's bytes anywhere but in its
    // slot, its output, its restore temporary or "held"; an original whose
    // bytes exist nowhere; a temporary beside a filled slot; an output gone
    // while an original is not back. When `completed`: each original exactly
    // once, in its slot, with its bytes, mode and time; no output, temporary
    // or "held" left; across file systems an empty holder per output; for
    // the Trash no packet of the undo and no info file of one left there.
    std::vector<std::string> diskProblems(bool completed) const;
    // The undo's revisions follow from 0 without a gap and end completed,
    // the move is undone, the database is intact, and every member row names
    // its slot at its version with the output path it had before the move.
    std::vector<std::string> journalProblems() const;
};

} // namespace zorvik::test
