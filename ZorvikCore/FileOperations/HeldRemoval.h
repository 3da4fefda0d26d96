#pragma once

// The one way a photo's bytes leave the disk: a "held" file in a private
// holding folder is deleted only while the photo's other copy is held by
// this program at that very moment, and checked again after the deletion.
//
// The other copy is opened and proven by its digest (the one proof at the
// removal), then held: a hard link of the program's own beside it (a hidden
// name of the operation, see keepName) where the file system allows one, and
// in any case its open descriptor, kept open across the removal. The held
// file's own descriptor stays open across its unlink too. After the unlink
// the other copy must still be under its name, the same file with the same
// size and time, and proven again when its change time moved meanwhile
// (bytes written in place under the same size and time; a file system that
// keeps no change time, as exFAT, cannot show those): otherwise a program
// changed it meanwhile, and the photo's bytes go back to a visible name,
// never over anything (exclusive creation and RENAME_NOREPLACE):
//  - the other copy lost its name (deleted, moved out) with its bytes
//    intact: they go back under that name, from the link or the descriptor;
//  - its name holds another file now (saved over by rename), or its bytes
//    changed in place (truncated, written): the removed file's bytes go back
//    under the name they were held from (beside it, "<stem> (2)<ext>" and
//    so on, when that name is taken too).
// A held file whose other copy does not prove before the removal goes back
// to its own name the same way, and nothing is removed.
//
// Stateless functions that block on the file system (every proof reads the
// file in full): run them on blocking worker lanes. Errors: ProjectError
// (VerifiedFileIO's messages), CancellationError from `cancelled`.
// Crash safety: a kill anywhere up to the removal leaves "held" in its
// holder and at most the hidden link beside the other copy, which the next
// removal of the same member (or settleKeep) settles before anything else.
// A kill while bytes are put back from a descriptor after the removal loses
// what only that descriptor held.

#include "ZorvikCore/FileOperations/FileContentProof.h"
#include "ZorvikCore/FileOperations/PinnedFileDirectory.h"
#include "ZorvikCore/FileOperations/PinnedSourceHolding.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/ProjectModel/SourceReference.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <functional>
#include <string>

namespace zorvik::HeldRemoval {

// The copy of the photo's bytes that stays: its folder, its name there and
// the digest its bytes must have (the version is the file's current one).
struct OtherCopy {
    PinnedFileDirectory folder;
    std::string name;
    std::string sha256;
};

// Where the held file came from: its way back.
struct Home {
    PinnedFileDirectory folder;
    std::string name;
};

enum class Outcome {
    // Deleted; the other copy held its name and bytes throughout.
    removed,
    // Nothing deleted: the other copy did not prove, and the held file is
    // back under `name` in its home folder.
    notProven,
    // Deleted, but the other copy lost its name meanwhile: its bytes are
    // back under `name`, its own name, in its folder.
    otherPutBack,
    // Deleted, but the other copy's name or bytes went to something else
    // meanwhile: the removed bytes are back under `name` in the home folder.
    heldPutBack,
};

struct Result {
    Outcome outcome = Outcome::removed;
    // The visible name the photo's bytes were put back under; empty for
    // `removed`.
    std::string name;
};

// ".zorvik-<operation>-<member>.keep": the program's own link beside the
// other copy while the held file of that operation and member is removed.
std::string keepName(const OperationID& operation, const MemberID& member);

// Removes "held" from `holding` (proven against `held` first: conflict "Held
// source was modified; preserving it", "Held source identity changed before
// removal") while `other` is held, as described above. `operation` and
// `member` name the hidden link. A put-back from a descriptor writes a new
// file made exclusively under the visible name (VerifiedFileIO::createStaging
// and copy, keeping the times and mode). Storage "Remove verified held
// source", "Sync operation directory", "Link kept copy", "Remove kept copy
// link", and the errors of createStaging, copy and renameExclusive when a
// put-back fails.
Result remove(const PinnedSourceHolding& holding, const FileContentProof& held, const Home& home,
              const OtherCopy& other, const OperationID& operation, const MemberID& member,
              const VerifiedFileIO::Cancelled& cancelled = {});

// Puts "held" back under its home name (or a visible name beside it when
// that is taken) without removing anything; the name it got. For a held
// file whose removal can no longer be proven. Errors of renameExclusive.
std::string putBack(const PinnedSourceHolding& holding, const FileContentProof& held,
                    const Home& home);

// Moves `name` in `folder`, proven against `proof`, to `wanted` there, or
// to "<stem> (2)<ext>" and so on when that is taken; the name it got. For a
// hidden file of the program's that holds a photo's only bytes. Conflict "No
// free name to put a photo's file back under; preserving it" after 50
// taken names; the errors of renameExclusive.
std::string reveal(const PinnedFileDirectory& folder, const std::string& name,
                   const std::string& wanted, const FileContentProof& proof);

// Moves `name` in `folder`, proven against `proof`, to the first free
// "<stem> (2)<ext>", "<stem> (3)<ext>" and so on beside it; the name it got.
// For an earlier version of a photo whose name the photo's file as it is now
// takes. Conflict "No free name to put a photo's file back under; preserving
// it" after 50 taken names; the errors of renameExclusive.
std::string setAside(const PinnedFileDirectory& folder, const std::string& name,
                     const FileContentProof& proof);

// Settles a link `keepName` that a killed removal left in `folder` beside
// `otherName`: removed when `otherName` is the same file, else moved to
// `otherName` (or a visible name beside it) so that no bytes stay only
// under a hidden name. Nothing when there is none. Storage errors of the
// calls made.
void settleKeep(const PinnedFileDirectory& folder, const std::string& otherName,
                const OperationID& operation, const MemberID& member);

// settleKeep in the saved folder `folder`, pinned first; a folder that
// cannot be pinned now (away, replaced) is left for a later run.
void settleKeepAt(const SourceReference& folder, const std::string& otherName,
                  const OperationID& operation, const MemberID& member);

// Called between the last proof and the removal, when set: for tests that
// change the other copy exactly there (the program sets none). Process-wide;
// set it only while no removal runs.
void setSeam(std::function<void()> seam);

} // namespace zorvik::HeldRemoval
