#pragma once

#include "tests/ZorvikCore/FileOperationCrash/CrashScenario.h"
#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/support/SyscallTrace.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::test {

// One fresh project with the RAW+JPEG+XMP group decided rejected, its move to
// the Trash queued and the project closed, ready for a child process to run
// it; and what the checks need to know of it. The Trash is the home trash of
// the HOME the test set (its files/ and info/ shared by every fixture): the
// source lies on the same file system, so that is the trash each packet must
// end in. The fixture interface of runUndoKillMatrix.
//
// With `sourceBase` the source folder lies in a fresh folder there (a card
// that is remounted between runs), and `trash` is that volume's trash.
class TrashCrashFixture {
public:
    explicit TrashCrashFixture(std::filesystem::path trash,
                               const std::optional<std::filesystem::path>& sourceBase = {});
    TrashCrashFixture(const TrashCrashFixture&) = delete;
    TrashCrashFixture& operator=(const TrashCrashFixture&) = delete;

    struct Member {
        std::string relative;
        std::string name;
        // The photo's slot, its private packet beside it and its place in
        // that packet, and the packet's name (in files/ it may carry ".2",
        // ".3", ... when the name was taken).
        std::filesystem::path source;
        std::filesystem::path packet;
        std::filesystem::path inPacket;
        std::string packetName;
        std::string digest;
        std::uint64_t size = 0;
        std::uint64_t inode = 0;
        std::optional<std::int64_t> born;
    };

    std::filesystem::path trash;
    std::unique_ptr<EngineProject> project;
    OperationID id;
    std::vector<Member> members;

    std::vector<std::string> command() const;
    std::vector<std::string> folders() const;
    bool touchesFixture(const TracedCall& call) const;

    // The engine audit's rules (no removal of anything below the source
    // folder or files/, exclusive renames, no truncation, no write to a
    // photo), and the Trash's own: the only removal in info/ is of a
    // .trashinfo whose item's rename into files/ failed earlier in the same
    // run, or of the .trashinfo of one of the fixture's packets that the run
    // then creates again (the reservation an interrupted run left, taken
    // back).
    std::vector<std::string> auditProblems(const std::vector<TracedCall>& calls) const;
    // A move to the Trash removes no "held" file.
    std::size_t heldRemovals(const std::vector<TracedCall>&) const { return 0; }
    std::size_t expectedHeldRemovals() const { return 0; }

    // What is wrong on disk now: a photo's bytes anywhere but its slot, its
    // packet at the source or its packet in files/; a photo whose bytes exist
    // nowhere; a slot or packet file that is not the very original. When
    // `completed`: each photo exactly once, inside its packet (holding only
    // it) in files/, with an info entry naming the packet's original path;
    // no slot and no packet left at the source, and no info entry of its
    // packets without its item in files/.
    std::vector<std::string> diskProblems(bool completed) const;
    // The record's revisions follow from 0 without a gap and end completed,
    // the database is intact, and every member row names its file in the
    // Trash, at its version (see rowNamesFile), as trashed.
    std::vector<std::string> journalProblems() const;

    // Set by a matrix that remounted the card after the record completed.
    std::optional<DeviceRenumbering> completedBeforeRemount;

    // The member's packets in files/ (normally one): its name, or the name
    // with a ".<n>" suffix.
    std::vector<std::filesystem::path> packetsInTrash(const Member& member) const;
};

// The info/*.trashinfo files of `trash` without their item in files/ (what a
// kill between the reservation of a name and the rename into files/ leaves),
// by name.
std::vector<std::string> infoWithoutItem(const std::filesystem::path& trash);

} // namespace zorvik::test
