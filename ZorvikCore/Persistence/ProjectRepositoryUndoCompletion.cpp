// The completion of an undo inside its final checkpoint: the target becomes
// `undone`, and the member rows agree with what the undo left on disk.

#include "ZorvikCore/Persistence/ProjectRepository.h"

#include "ZorvikCore/Persistence/EvidenceText.h"
#include "ZorvikCore/Persistence/ProjectRowCoding.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <limits>

namespace zorvik {

namespace {

// Both undo completions require this of their target. The revision bound leaves room for
// markUndone to add one; at the largest 64-bit value that signed addition would overflow.
bool live(const FileOperationRecord& record) {
    return record.state != FileOperationState::superseded &&
           record.state != FileOperationState::undone &&
           record.revision < std::numeric_limits<std::int64_t>::max();
}

[[noreturn]] void lacksFacts() {
    throw ProjectError::conflict("Restoration completion lacks committed original member facts");
}

// Takes the target by value, so the caller's const copy stays as it was read. The callers test
// live() first, which keeps the increment in range.
void markUndone(ProjectOperationJournal journal, FileOperationRecord target) {
    target.state = FileOperationState::undone;
    target.revision += 1;
    target.updatedAt = Date::now();
    journal.update(target);
}

} // namespace

// Corrects the member rows one at a time and marks the target last. It opens no transaction of its
// own, so when a later member throws, undoing the rows already stored is up to the enclosing
// checkpoint.
void ProjectRepository::finishCopyUndo(const FileOperationRecord& undo,
                                       const OperationID& targetID) {
    undo.validate();
    const auto target = operationOnStrand(targetID);
    // The target must be a forward copy, not itself an undo, over the same group and member list.
    // The loop below pairs plan.members[i] with checkpoints[i], so it relies on both being in the
    // same order.
    if (target.plan.action != FileAction::copy || target.plan.undoOf ||
        target.plan.groupID != undo.plan.groupID || target.plan.members != undo.plan.members ||
        !live(target)) {
        throw ProjectError::conflict("Copy undo target changed before completion");
    }
    for (std::size_t i = 0; i < target.plan.members.size(); ++i) {
        const auto& plan = target.plan.members[i];
        const auto& checkpoint = target.checkpoints[i];
        const auto rows = connection().rows("SELECT payload FROM asset_members WHERE member_id=?",
                                            {SQLValue::text(plan.memberID.description())});
        if (rows.empty()) {
            throw ProjectError::missing("Copy undo member disappeared");
        }
        auto member = rowCoding::decodeBlob<PhotoAssetMember>(rows.front(), "payload");
        if (member.groupID != undo.plan.groupID) {
            throw ProjectError::conflict("Copy undo member changed group");
        }
        // Where the removed copy may be recorded: as planned, or under the
        // output folder's current place.
        std::vector<std::string> copies;
        // With a planned path of /out/A/1.jpg and a folder that now resolves to /vol/B, the
        // candidates are /out/A/1.jpg and /vol/B/1.jpg. An unresolved folder leaves only the
        // planned path.
        if (plan.destinationPath) {
            copies.push_back(*plan.destinationPath);
            if (checkpoint.destinationDirectory) {
                const auto status = SourceLocator::check(*checkpoint.destinationDirectory);
                if (status.resolvedPath) {
                    copies.push_back(evidenceText::joined(
                        *status.resolvedPath, SourcePaths::lastComponent(*plan.destinationPath)));
                }
            }
        }
        if (!member.outputPath) {
            continue;
        }
        // A recorded output that matches no candidate is some other file, so its row stays as it
        // is.
        for (const auto& copy : copies) {
            if (evidenceText::same(*member.outputPath, copy)) {
                member.outputPath = checkpoint.sourceOutputPath;
                store(member);
                // Needed for more than speed: outputPath may be empty after the assignment, and
                // another pass would dereference it.
                break;
            }
        }
    }
    markUndone(journal(), target);
}

// Unlike the copy case, this corrects no member rows. It checks that the rows already agree with
// the undo's checkpoints, and a mismatch throws before the target is marked.
void ProjectRepository::finishRestorationUndo(const FileOperationRecord& undo,
                                              const OperationID& targetID) {
    undo.validate();
    const auto target = operationOnStrand(targetID);
    if (target.plan.action != undo.plan.action || target.plan.members != undo.plan.members ||
        target.plan.source != undo.plan.source || target.plan.rules != undo.plan.rules ||
        !live(target)) {
        throw ProjectError::conflict("Restoration undo target changed");
    }
    const auto group = groupOnStrand(undo.plan.groupID);
    for (std::size_t i = 0; i < undo.checkpoints.size(); ++i) {
        const auto& u = undo.checkpoints[i];
        const auto& t = target.checkpoints[i];
        if (!u.undo) {
            throw ProjectError::invalid("Restoration completion lacks its member role");
        }
        // An untouched member has no restored file to compare, so its forward checkpoint must show
        // that nothing was begun: still pending, with no source directory, destination version or
        // holding directory.
        if (u.undo->mode == FileUndoMemberMode::untouched) {
            // An output taken over in place was left to its maker; a file
            // the user changed since, to the user.
            if (!t.outputFromOperationID && !u.keptOutput &&
                (t.sourceDirectory || t.phase != FileMemberPhase::pending || t.destinationVersion ||
                 t.sourceHoldingDirectoryID)) {
                throw ProjectError::invalid("Touched forward member cannot complete as untouched");
            }
            continue;
        }
        const auto& name = u.undo->originalName;
        // The file must be back in the directory it came from, matched as a directory and not by
        // path text, under its original name. Both undo hashes are compared with the forward
        // source hash, which ties the content before and after the move to the original.
        if (!u.destinationDirectory || !name || !t.sourceDirectory ||
            !u.destinationDirectory->sameDirectoryAcrossRemount(*t.sourceDirectory) ||
            !evidenceText::samePresent(t.sourceName, name) ||
            !evidenceText::sameOptional(u.sourceSHA256, t.sourceSHA256) ||
            !evidenceText::sameOptional(u.destinationSHA256, t.sourceSHA256)) {
            lacksFacts();
        }
        // Stays null when the group no longer holds the member, which the check below refuses.
        const PhotoAssetMember* member = nullptr;
        for (const auto& candidate : group.members) {
            if (candidate.id == u.memberID) {
                member = &candidate;
                break;
            }
        }
        // Bound for a restore, its photo changed by the user before it was
        // brought back: left where the forward operation put it.
        const bool leftWhereItWas =
            member != nullptr && u.keptOutput &&
            !evidenceText::same(member->currentPath,
                                evidenceText::joined(u.destinationDirectory->lastKnownPath, *name));
        // If the original place is /photos/1.raw, a kept member recorded at /sorted/1.raw is
        // skipped here, while one recorded at /photos/1.raw still has to pass the full check.
        if (leftWhereItWas) {
            continue;
        }
        // The row must already carry the restored path, version, output and availability when this
        // runs. The null test comes first because the later terms dereference member.
        if (member == nullptr ||
            !evidenceText::same(
                member->currentPath,
                evidenceText::joined(u.destinationDirectory->lastKnownPath, *name)) ||
            member->sourceVersion != u.destinationVersion ||
            !evidenceText::sameOptional(member->outputPath, u.sourceOutputPath) ||
            !u.sourceAvailability || *u.sourceAvailability != member->availability) {
            lacksFacts();
        }
    }
    markUndone(journal(), target);
}

} // namespace zorvik
