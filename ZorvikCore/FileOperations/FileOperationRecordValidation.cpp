// FileOperationRecord::validate(): the structural rules every stored record
// satisfies. The rules run in a fixed order and the first failure throws; a
// record is never repaired here.

#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <array>
#include <cmath>
#include <string_view>
#include <unordered_set>

namespace zorvik {

namespace {

// The limit is inclusive: 1000 members pass and 1001 are refused.
constexpr std::size_t maximumMembers = 1000;

// Does not return, so code after a failed check can rely on the condition that was tested, for
// instance when it dereferences an optional.
[[noreturn]] void refuse(const char* message) {
    throw ProjectError::invalid(message);
}

// A std::string may hold a NUL in its middle, but a C file call would stop reading there and act
// on a shorter path than the one checked.
bool containsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// Looks at the first character and for a NUL; the components are not examined, so "/" by itself
// passes.
bool isAbsolutePath(std::string_view path) {
    return !path.empty() && path.front() == '/' && !containsNul(path);
}

// Relative, below the folder it is taken from: no empty, "." or ".."
// component, so no leading, trailing or doubled slash either.
bool isContainedRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || containsNul(path)) {
        return false;
    }
    // Walks the path one component at a time. In "a/b" it checks "a" from 0 to 1, then "b" from 2
    // to the end; in "a//b" the second component starts and ends at 2, is empty, and the path is
    // refused.
    std::size_t start = 0;
    while (true) {
        const auto end = path.find('/', start);
        const auto component = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        // May land exactly on the path's length. For "a/" it becomes 2, where substr() gives an
        // empty view instead of throwing, so the next round refuses the trailing slash.
        start = end + 1;
    }
}

// Lowercase hexadecimal digits. A table rather than range comparisons: digest
// characters are random, so the branches of a comparison mispredict on most
// of them, and every store and load checks two digests per member.
constexpr auto lowercaseHexDigits = [] {
    // The braces set every entry to false, so a character not named below, uppercase A to F
    // included, is no digest character.
    std::array<bool, 256> table{};
    for (char c = '0'; c <= '9'; ++c) {
        table[static_cast<unsigned char>(c)] = true;
    }
    for (char c = 'a'; c <= 'f'; ++c) {
        table[static_cast<unsigned char>(c)] = true;
    }
    return table;
}();

// Sixty-four hexadecimal digits stand for the 32 bytes of a SHA-256 digest. Accepting one letter
// case gives each digest a single spelling, which the completion rules need because they compare
// digests as they are stored.
bool isDigest(std::string_view digest) {
    if (digest.size() != 64) {
        return false;
    }
    bool valid = true;
    for (const char c : digest) {
        // Collects the result without leaving early, in keeping with the table's purpose. The cast
        // matters because char may be signed, and a byte above 127 would otherwise give a negative
        // index.
        valid &= lowercaseHexDigits[static_cast<unsigned char>(c)];
    }
    return valid;
}

// Accepts a single path component. The two dot names are compared whole, so "..raw" is still a
// valid name.
bool isFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && !containsNul(name);
}

// A path alone does not suffice: the volume and directory identifiers must be recorded as well.
// The creation time is not asked for here; the cleanup rule in validateUndoBinding() asks for it
// itself.
bool hasSavedIdentity(const SourceReference& directory) {
    return isAbsolutePath(directory.lastKnownPath) && directory.volumeID && directory.directoryID;
}

// An empty file is valid, so a byte count of 0 passes; a negative count or an empty resource
// identifier does not.
bool isFileIdentity(const SourceVersion& version) {
    return version.byteCount >= 0 && !version.resourceID.empty();
}

// An absent value passes. A rule that needs the value to exist has to test its presence
// separately, as the completion rules do.
template <class T, class Check>
bool absentOr(const std::optional<T>& value, Check check) {
    return !value || check(*value);
}

// Gives the version the output is measured against: the one bound at execution if there is one,
// otherwise the planned one, or null if neither exists. The pointer refers into the arguments and
// is valid only while they stay alive and unchanged.
const SourceVersion* expectedSourceVersion(const FileMemberPlan& member,
                                           const FileMemberCheckpoint& checkpoint) {
    if (checkpoint.executionSourceVersion) {
        return &*checkpoint.executionSourceVersion;
    }
    return member.sourceVersion ? &*member.sourceVersion : nullptr;
}

// Establishes that plan members and checkpoints pair up by index, which the rest of validation
// relies on.
void validateIdentity(const FileOperationRecord& record) {
    const auto& plan = record.plan;
    bool sound = record.revision >= 0 && plan.decisionRevision >= 1 && plan.rules.revision >= 1 &&
                 !plan.members.empty() && plan.members.size() <= maximumMembers &&
                 record.checkpoints.size() == plan.members.size() &&
                 std::isfinite(record.createdAt.unixSeconds()) &&
                 std::isfinite(record.updatedAt.unixSeconds());
    // Entered only once the two lists are known to have equal length, so indexing the checkpoints
    // with a member's index stays in range.
    if (sound) {
        std::unordered_set<MemberID> seen;
        seen.reserve(plan.members.size());
        for (std::size_t i = 0; i < plan.members.size() && sound; ++i) {
            // insert() reports false for an identifier already seen. With members A, B, A the
            // third insertion fails, and the loop condition ends the search there.
            sound = seen.insert(plan.members[i].memberID).second &&
                    record.checkpoints[i].memberID == plan.members[i].memberID;
        }
    }
    if (!sound) {
        refuse("Invalid file operation identity or checkpoint");
    }
}

// Rules 1 to 8: the shape of every path, digest, name, folder and file
// identity the member carries.
void validateMemberShape(const FileOperationRecord& record, const FileMemberPlan& member,
                         const FileMemberCheckpoint& checkpoint) {
    // Null when there is no undo binding or the binding has no cleanup, so each cleanup test below
    // first checks the pointer.
    const auto* cleanup =
        checkpoint.undo && checkpoint.undo->cleanup ? &*checkpoint.undo->cleanup : nullptr;

    if (!isContainedRelativePath(member.originalRelativePath)) {
        refuse("Invalid file operation path");
    }
    if (!isAbsolutePath(member.sourcePath) || !isAbsolutePath(member.sourceHoldingPath) ||
        !absentOr(member.destinationPath, isAbsolutePath) ||
        !absentOr(member.stagingPath, isAbsolutePath)) {
        refuse("Invalid file operation path");
    }
    if (!absentOr(checkpoint.sourceSHA256, isDigest) ||
        !absentOr(checkpoint.destinationSHA256, isDigest) ||
        (cleanup && !isDigest(cleanup->sha256))) {
        refuse("Invalid content digest");
    }
    if (!absentOr(checkpoint.sourceName, isFileName) ||
        (checkpoint.undo && !absentOr(checkpoint.undo->originalName, isFileName)) ||
        (cleanup && !isFileName(cleanup->name))) {
        refuse("Invalid execution source name");
    }
    // Works in one direction: a bound source folder needs the name, version and digest, but any of
    // those may be recorded without the folder. validateCopyUndoCompletion() later builds on the
    // version being present.
    if (checkpoint.sourceDirectory &&
        (!checkpoint.sourceName || !checkpoint.executionSourceVersion ||
         !checkpoint.sourceSHA256)) {
        refuse("Bound source lacks its version or digest");
    }
    // Compares the optional with false on purpose: an empty optional is not equal to false, so a
    // copy whose strategy is still undecided passes. Writing !transferUsesCopy would test for
    // presence and refuse that record.
    if (record.plan.action == FileAction::copy && record.transferUsesCopy == false) {
        refuse("Copy operation cannot rename the source");
    }
    if (!absentOr(record.preparedOutput, hasSavedIdentity) ||
        !absentOr(checkpoint.sourceDirectory, hasSavedIdentity) ||
        !absentOr(checkpoint.destinationDirectory, hasSavedIdentity) ||
        !absentOr(checkpoint.trashDirectory, hasSavedIdentity) ||
        (cleanup && !hasSavedIdentity(cleanup->directory))) {
        refuse("Execution directory lacks a saved identity");
    }
    if (!absentOr(member.sourceVersion, isFileIdentity) ||
        !absentOr(checkpoint.executionSourceVersion, isFileIdentity) ||
        !absentOr(checkpoint.stagingVersion, isFileIdentity) ||
        !absentOr(checkpoint.destinationVersion, isFileIdentity) ||
        !absentOr(checkpoint.sourceHoldingVersion, isFileIdentity) ||
        (cleanup && !isFileIdentity(cleanup->version))) {
        refuse("Invalid file identity");
    }
}

// An output taken over in place belongs to a forward copy or move
// that wrote nothing for the member: no staging file or Trash fact (and no
// holding folder but a move's, for its source), and the output proven.
void validateTakenOutput(const FileOperationRecord& record,
                         const FileMemberCheckpoint& checkpoint) {
    if (!checkpoint.outputFromOperationID) {
        return;
    }
    const auto action = record.plan.action;
    // A move that took over an earlier copy's output holds and removes its
    // source afterwards, as a move that copied does.
    const bool holds = checkpoint.sourceHoldingVersion || checkpoint.sourceHoldingDirectoryID;
    // The phase test uses the order of the phases, so committed and anything later pass. The last
    // condition refuses a record that names itself as the source of its output, since a takeover
    // refers to another operation.
    if (record.plan.undoOf || (action != FileAction::copy && action != FileAction::move) ||
        checkpoint.phase < FileMemberPhase::committed || !checkpoint.destinationVersion ||
        !checkpoint.destinationSHA256 || checkpoint.stagingVersion ||
        (holds && action != FileAction::move) || checkpoint.trashPath ||
        checkpoint.outputFromOperationID == record.plan.id) {
        refuse("Invalid output taken over in place");
    }
}

// Rules 9 to 14: an undo binding fits its record, its mode and its action.
void validateUndoBinding(const FileOperationRecord& record,
                         const FileMemberCheckpoint& checkpoint) {
    if (!checkpoint.undo) {
        return;
    }
    const auto& binding = *checkpoint.undo;
    const auto action = record.plan.action;
    // Both parts are needed: a binding on a forward record is refused, and so is one on a copy
    // undo, which keeps its evidence in the checkpoint's own fields.
    if (!record.plan.undoOf || (action != FileAction::move && action != FileAction::trash)) {
        refuse("Invalid inverse member mode");
    }
    const bool modeFits = [&] {
        // With no default label, a mode value outside the three enumerators falls through to the
        // final return and is refused. For restore, requiresCopy may be either value; the trash
        // rule below narrows that further.
        switch (binding.mode) {
        case FileUndoMemberMode::untouched:
            return !binding.originalName && !binding.requiresCopy;
        case FileUndoMemberMode::original:
            return binding.originalName && !binding.requiresCopy;
        case FileUndoMemberMode::restore:
            return binding.originalName.has_value();
        }
        return false;
    }();
    if (!modeFits) {
        refuse("Invalid inverse member mode");
    }
    if (action == FileAction::trash &&
        (binding.requiresCopy || binding.cleanup || binding.authorizationFromOperationID)) {
        refuse("Trash undo cannot copy or remove another output");
    }
    // The mode check above has already excluded a name and a copy; this one excludes recorded
    // files, so an untouched member cannot carry evidence of a transfer.
    if (binding.mode == FileUndoMemberMode::untouched &&
        (binding.cleanup || checkpoint.sourceDirectory || checkpoint.destinationDirectory ||
         checkpoint.executionSourceVersion || checkpoint.destinationVersion)) {
        refuse("Untouched inverse member has bound files");
    }
    if (binding.cleanup) {
        const auto& cleanup = *binding.cleanup;
        const bool holderKnown = cleanup.holderDirectoryID && cleanup.holderCreatedNanoseconds;
        // While the cleanup is pending, its holder may be unrecorded or half recorded, say a
        // directory identifier without a creation time. From the next phase on both are required,
        // whereas the creation times of the folder and the file are required in every phase.
        if (!cleanup.directory.createdNanoseconds || !cleanup.version.createdNanoseconds ||
            (cleanup.phase != FileUndoCleanupPhase::pending && !holderKnown)) {
            refuse("Inverse cleanup lacks its owned file or holder identity");
        }
    }
}

// Rule 16: a completed forward `copy` or `move` proved every output.
void validateForwardCompletion(const FileOperationRecord& record, const FileMemberPlan& member,
                               const FileMemberCheckpoint& checkpoint) {
    const auto* expected = expectedSourceVersion(member, checkpoint);
    const auto& destination = checkpoint.destinationVersion;
    // The order of the tests matters: destination and expected are checked before their byte
    // counts are read, and both digests before they are compared. A 100-byte source needs a
    // 100-byte output with the same digest; equal size alone proves nothing.
    const bool proven =
        member.sourceVersion && checkpoint.phase == FileMemberPhase::completed && destination &&
        expected && destination->byteCount == expected->byteCount && checkpoint.sourceSHA256 &&
        checkpoint.destinationSHA256 && *checkpoint.sourceSHA256 == *checkpoint.destinationSHA256 &&
        // A copy's output is another file than its source, unless it took
        // over the photo's own file an earlier move put there; a move may
        // keep it.
        (record.plan.action != FileAction::copy ||
         destination->resourceID != expected->resourceID || checkpoint.outputFromOperationID);
    if (!proven) {
        refuse("Unverified file completion");
    }
}

// Rule 17: a completed copy undo removed only proven outputs and projected the
// member back only onto a verified original.
void validateCopyUndoCompletion(const FileOperationRecord& record,
                                const FileMemberCheckpoint& checkpoint) {
    // The removal side and the projection side are judged separately below, so a member may have
    // either one, both or neither, as long as each is complete in itself.
    if (checkpoint.phase != FileMemberPhase::completed) {
        refuse("Incomplete copy undo");
    }
    // A kept output needs no holding evidence, but if its source was bound, the binding must still
    // name the operation being undone.
    if (checkpoint.keptOutput) {
        // Left where it was: bound or not, nothing was removed.
        if (checkpoint.sourceDirectory && checkpoint.sourceFromOperationID != record.plan.undoOf) {
            refuse("Copy undo lacks verified private removal evidence");
        }
    } else if (checkpoint.sourceDirectory) {
        // Two empty versions would compare equal, but that cannot happen here:
        // validateMemberShape() has already required an execution version wherever a source folder
        // is bound. The held file is therefore compared with a real version.
        if (checkpoint.sourceFromOperationID != record.plan.undoOf ||
            checkpoint.sourceHoldingVersion != checkpoint.executionSourceVersion ||
            !checkpoint.sourceHoldingDirectoryID ||
            !checkpoint.sourceHoldingDirectoryCreatedNanoseconds) {
            refuse("Copy undo lacks verified private removal evidence");
        }
    } else if (checkpoint.executionSourceVersion || checkpoint.sourceSHA256 ||
               checkpoint.stagingVersion || checkpoint.sourceHoldingVersion ||
               checkpoint.sourceHoldingDirectoryID ||
               checkpoint.sourceHoldingDirectoryCreatedNanoseconds ||
               checkpoint.sourceFromOperationID) {
        refuse("Untouched copy undo contains unbound file evidence");
    }
    if (checkpoint.destinationDirectory) {
        if (!checkpoint.destinationVersion || !checkpoint.destinationVersion->createdNanoseconds ||
            !checkpoint.destinationSHA256) {
            refuse("Copy undo source projection lacks a verified original");
        }
    } else if (checkpoint.destinationVersion || checkpoint.destinationSHA256) {
        // Without a destination folder, a version or digest would describe a file with no recorded
        // place, so neither may be present.
        refuse("Copy undo has unbound source projection evidence");
    }
}

// Rule 19: a completed forward `trash` recorded where each member lies in the
// system Trash, as proven.
void validateTrashCompletion(const FileMemberPlan& member, const FileMemberCheckpoint& checkpoint) {
    const auto* expected = expectedSourceVersion(member, checkpoint);
    // The Trash location, both folders and the holding identity must all be present, and the file
    // in the Trash must match the source in size and digest. expected is tested before its byte
    // count is read because it may be null.
    const bool proven = checkpoint.phase == FileMemberPhase::completed && checkpoint.trashPath &&
                        !checkpoint.trashPath->empty() && checkpoint.trashPath->front() == '/' &&
                        checkpoint.destinationDirectory && checkpoint.trashDirectory &&
                        checkpoint.destinationVersion && checkpoint.sourceSHA256 &&
                        checkpoint.sourceHoldingDirectoryID &&
                        checkpoint.sourceHoldingDirectoryCreatedNanoseconds && expected &&
                        expected->byteCount == checkpoint.destinationVersion->byteCount &&
                        checkpoint.destinationSHA256 &&
                        *checkpoint.destinationSHA256 == *checkpoint.sourceSHA256;
    if (!proven) {
        refuse("Missing trash recovery evidence");
    }
}

} // namespace

void FileOperationRecord::validate() const {
    // Has to run first: the loop below indexes the checkpoints by plan position and relies on
    // equal lengths and matching identifiers.
    validateIdentity(*this);

    const auto action = plan.action;
    const bool isUndo = plan.undoOf.has_value();
    const bool transfers = action == FileAction::copy || action == FileAction::move;
    for (std::size_t i = 0; i < plan.members.size(); ++i) {
        const auto& member = plan.members[i];
        const auto& checkpoint = checkpoints[i];

        // Shape comes before the completion rules, which take for granted that the digests and
        // identities present are well formed.
        validateMemberShape(*this, member, checkpoint);
        validateTakenOutput(*this, checkpoint);
        validateUndoBinding(*this, checkpoint);
        if (checkpoint.keptOutput && !isUndo) {
            refuse("Only an undo keeps a member's file");
        }
        // Applies in every state and to undo records too, since an undo plan repeats its forward
        // plan's members with their paths.
        if (transfers && (!member.destinationPath || !member.stagingPath)) {
            refuse("Missing file destination");
        }
        // Completion evidence is demanded of completed records alone; a record in any other state
        // may still have gaps in it.
        if (state != FileOperationState::completed) {
            continue;
        }
        // Picks the completion rule by action and direction. A completed markOnly record matches
        // no branch, so it needs no evidence for its members.
        if (transfers && !isUndo) {
            validateForwardCompletion(*this, member, checkpoint);
        } else if (action == FileAction::copy && isUndo) {
            validateCopyUndoCompletion(*this, checkpoint);
        } else if ((action == FileAction::move || action == FileAction::trash) && isUndo) {
            validateRestoredCheckpoint(checkpoint);
        } else if (action == FileAction::trash && !isUndo) {
            validateTrashCompletion(member, checkpoint);
        }
    }

    // Runs after the loop, so a malformed member is reported before this rule. It covers queued
    // and superseded; other states may have progress on disk.
    if ((state == FileOperationState::queued || state == FileOperationState::superseded) &&
        hasFilesystemProgress()) {
        refuse("Unstarted operation has filesystem checkpoints");
    }
}

void FileOperationRecord::validateRestoredCheckpoint(const FileMemberCheckpoint& checkpoint) const {
    if (!checkpoint.undo || checkpoint.phase != FileMemberPhase::completed) {
        refuse("Incomplete restoration undo");
    }
    const auto& binding = *checkpoint.undo;
    // A cleanup that was bound must have reached removed, unless the output was kept. With no
    // cleanup bound there is nothing to wait for.
    if (binding.cleanup && binding.cleanup->phase != FileUndoCleanupPhase::removed &&
        !checkpoint.keptOutput) {
        refuse("Incomplete restoration undo");
    }
    // Bound for a restore and kept where it was (its photo changed by the
    // user before anything of its restore was written).
    if (binding.mode == FileUndoMemberMode::untouched ||
        (checkpoint.keptOutput && !checkpoint.stagingVersion && !checkpoint.destinationVersion)) {
        // Reached after the phase and cleanup tests, so even a member that needs no restored
        // original must be completed.
        return;
    }
    // undoOf is tested before the comparison because two empty optionals are equal, and an unset
    // origin would otherwise match. Sizes and digests are compared rather than file identities, so
    // an original brought back by copy qualifies as well as a renamed one.
    const bool restored =
        plan.undoOf && checkpoint.sourceFromOperationID == plan.undoOf &&
        checkpoint.sourceDirectory && checkpoint.destinationDirectory &&
        checkpoint.destinationVersion && checkpoint.executionSourceVersion &&
        checkpoint.destinationVersion->byteCount == checkpoint.executionSourceVersion->byteCount &&
        checkpoint.sourceSHA256 && checkpoint.destinationSHA256 &&
        *checkpoint.sourceSHA256 == *checkpoint.destinationSHA256;
    if (!restored) {
        refuse("Restoration undo lacks a verified restored original");
    }
}

} // namespace zorvik
