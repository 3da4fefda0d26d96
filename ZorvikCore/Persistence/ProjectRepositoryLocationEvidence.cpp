// ProjectRepository::projectLocation: a member row follows its file only on
// proof. The engine and the undo executor report where a member's file now
// is; the report is checked against the evidence journaled in the record
// (the member's expected place and version, its checkpoint's digests,
// versions and bound folders, and for an undo the forward operation's
// checkpoint). Every check runs before the one write, so a refusal leaves the
// database as it was.
//
// Rules, chosen by the record:
// - undo of a move or trash (restoration): the original is back in its
//   folder under its original name, proven by the forward source digest; a
//   member left where it is because the user changed its file keeps its
//   place and takes the file's version as it is now, once the undo completes;
// - undo of a copy: the member is projected back onto its verified original,
//   only in the checkpoint that completes the undo;
// - forward (also mark-only, and a mark-only undo): a trash member held in
//   its private packet next to the original (held-trash rule), otherwise the
//   committed evidence of a copy, move or trash.

#include "ZorvikCore/Persistence/ProjectRepository.h"

#include "ZorvikCore/FileOperationUndo/RestorationUndoRecovery.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Persistence/EvidenceText.h"
#include "ZorvikCore/Persistence/ProjectRowCoding.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/SourceLocator.h"

namespace zorvik {

namespace {

using evidenceText::joined;
using evidenceText::same;
using evidenceText::sameOptional;

struct Evidence {
    const FileMemberLocationChange& change;
    const FileOperationRecord& record;
    const FileMemberPlan& plan;
    const FileMemberCheckpoint& checkpoint;
    const PhotoAssetMember& member;
};

[[noreturn]] void refuse(const char* message) {
    throw ProjectError::invalid(message);
}

bool committedOrLater(FileMemberPhase phase) {
    return phase >= FileMemberPhase::committed;
}

// The current place of `name` in a saved folder (missing with the folder
// check's message when it is not available).
std::string resolved(const SourceReference& folder, const std::string& name) {
    return RestorationUndoRecovery::path(folder, name);
}

void restorationUndoRule(const Evidence& e, const FileOperationRecord& forward, std::size_t index) {
    constexpr const char* message = "Restoration undo location lacks its verified original proof";
    const auto& c = e.checkpoint;
    if (forward.plan.members != e.record.plan.members) {
        refuse(message);
    }
    // Equal member lists, so the forward record has a checkpoint here.
    const auto& f = forward.checkpoints[index];
    if (!c.undo || c.undo->mode == FileUndoMemberMode::untouched) {
        refuse(message);
    }
    if (!committedOrLater(c.phase)) {
        refuse(message);
    }
    if (!c.destinationDirectory || !f.sourceDirectory ||
        !c.destinationDirectory->sameDirectoryAcrossRemount(*f.sourceDirectory)) {
        refuse(message);
    }
    if (!c.undo->originalName || !evidenceText::samePresent(f.sourceName, c.undo->originalName)) {
        refuse(message);
    }
    if (!same(e.change.path, resolved(*c.destinationDirectory, *c.undo->originalName))) {
        refuse(message);
    }
    if (!c.destinationVersion || *c.destinationVersion != e.change.version) {
        refuse(message);
    }
    if (!sameOptional(c.destinationSHA256, c.sourceSHA256) ||
        !sameOptional(c.sourceSHA256, f.sourceSHA256)) {
        refuse(message);
    }
    if (!sameOptional(e.change.outputPath, c.sourceOutputPath)) {
        refuse(message);
    }
    if (!c.sourceAvailability || *c.sourceAvailability != e.change.availability) {
        refuse(message);
    }
}

// A member whose file the completing undo of a move or trash kept, changed
// by the user: the row keeps its place and takes the file's version as it is
// now.
bool keptFileRule(const Evidence& e) {
    const auto& c = e.checkpoint;
    if (!c.undo || !c.keptOutput || e.record.state != FileOperationState::completed ||
        !same(e.change.path, e.change.expectedPath)) {
        return false;
    }
    if (!same(e.change.path, e.member.currentPath) ||
        !sameOptional(e.change.outputPath, e.member.outputPath) ||
        e.change.availability != e.member.availability) {
        refuse("Kept member location is not its own place");
    }
    return true;
}

void copyUndoRule(const Evidence& e, const FileOperationRecord& forward, std::size_t index) {
    constexpr const char* message =
        "Copy undo source projection does not match the verified original";
    const auto& c = e.checkpoint;
    const auto& change = e.change;
    if (e.record.state != FileOperationState::completed) {
        refuse(message);
    }
    if (forward.plan.members != e.record.plan.members) {
        refuse(message);
    }
    const auto& f = forward.checkpoints[index];
    if (!c.destinationDirectory || !f.sourceDirectory ||
        !c.destinationDirectory->sameDirectoryAcrossRemount(*f.sourceDirectory)) {
        refuse(message);
    }
    if (!f.sourceName) {
        refuse(message);
    }
    const auto status = SourceLocator::check(*c.destinationDirectory);
    if (!status.resolvedPath || !same(change.path, joined(*status.resolvedPath, *f.sourceName))) {
        refuse(message);
    }
    if (!c.destinationVersion || *c.destinationVersion != change.version) {
        refuse(message);
    }
    if (!f.executionSourceVersion ||
        !f.executionSourceVersion->sameVersionAcrossRemount(change.version)) {
        refuse(message);
    }
    if (!e.member.sourceVersion ||
        !e.member.sourceVersion->sameVersionAcrossRemount(change.version)) {
        refuse(message);
    }
    if (!sameOptional(c.destinationSHA256, f.sourceSHA256)) {
        refuse(message);
    }
    if (!sameOptional(change.outputPath, e.member.outputPath)) {
        refuse(message);
    }
    if (change.availability != f.sourceAvailability.value_or(e.member.availability)) {
        refuse(message);
    }
}

// Whether the change names the member's own holding packet next to its
// original: same folder, same holding name, the very packet this operation
// made (its recorded identity and birth time) on the source's volume.
bool pointsIntoHolding(const Evidence& e, const PinnedFileDirectory& source,
                       const std::string& sourcePath) {
    const auto& change = e.change;
    const auto& c = e.checkpoint;
    const auto holdingFolder = SourcePaths::parent(change.path);
    if (!same(SourcePaths::parent(holdingFolder), sourcePath)) {
        return false;
    }
    if (!same(SourcePaths::lastComponent(change.path),
              SourcePaths::lastComponent(e.plan.sourceHoldingPath))) {
        return false;
    }
    if (change.availability != AssetAvailability::relocated || change.outputPath) {
        return false;
    }
    const auto holding = VerifiedFileIO::pinnedDirectory(SourceLocator::capture(holdingFolder));
    return VerifiedFileIO::volumeID(holding) == VerifiedFileIO::volumeID(source) &&
           c.sourceHoldingDirectoryID && *c.sourceHoldingDirectoryID == holding.resourceID() &&
           holding.createdNanoseconds() == c.sourceHoldingDirectoryCreatedNanoseconds;
}

void heldTrashRule(const Evidence& e) {
    const auto& c = e.checkpoint;
    const auto& change = e.change;
    if (!c.sourceSHA256 || !c.sourceHoldingVersion || *c.sourceHoldingVersion != change.version ||
        !c.sourceDirectory || !c.sourceName) {
        refuse("Held trash source lacks proof");
    }
    const auto source = VerifiedFileIO::pinnedDirectory(*c.sourceDirectory);
    const auto sourcePath = VerifiedFileIO::path(source);
    if (pointsIntoHolding(e, source, sourcePath)) {
        return;
    }
    const bool backAtOriginal =
        same(change.path, joined(sourcePath, *c.sourceName)) &&
        change.availability == c.sourceAvailability.value_or(AssetAvailability::present) &&
        sameOptional(change.outputPath, c.sourceOutputPath);
    if (!backAtOriginal) {
        refuse("Held trash location is unrelated to this operation");
    }
}

void committedEvidenceRule(const Evidence& e) {
    const auto& c = e.checkpoint;
    const auto& p = e.plan;
    const auto& change = e.change;
    const auto action = e.record.plan.action;
    if (!committedOrLater(c.phase) || !c.sourceSHA256 || !c.destinationVersion) {
        refuse("Location update lacks committed file evidence");
    }
    // Both expected places are resolved before the action is looked at: a
    // folder that is not available now fails every action alike.
    const std::string expectedSource =
        action == FileAction::copy && c.sourceDirectory
            ? resolved(*c.sourceDirectory,
                       c.sourceName.value_or(std::string(SourcePaths::lastComponent(p.sourcePath))))
            : p.sourcePath;
    std::optional<std::string> expectedDestination;
    if (p.destinationPath) {
        expectedDestination =
            c.destinationDirectory
                ? resolved(*c.destinationDirectory,
                           std::string(SourcePaths::lastComponent(*p.destinationPath)))
                : *p.destinationPath;
    }
    const auto& sourceVersion =
        c.executionSourceVersion ? c.executionSourceVersion : p.sourceVersion;
    const bool outputProven = c.destinationSHA256 && *c.destinationSHA256 == *c.sourceSHA256;

    switch (action) {
    case FileAction::markOnly:
        refuse("Mark-only operation cannot move a member");
    case FileAction::copy:
        if (!same(change.path, expectedSource) ||
            !sameOptional(change.outputPath, expectedDestination) || !sourceVersion ||
            *sourceVersion != change.version ||
            (change.availability != AssetAvailability::present &&
             change.availability != AssetAvailability::relocated) ||
            !outputProven) {
            refuse("Copy location does not match its proof");
        }
        return;
    case FileAction::move:
        if (!expectedDestination || !same(change.path, *expectedDestination) ||
            !evidenceText::samePresent(change.outputPath, expectedDestination) ||
            change.version != *c.destinationVersion ||
            change.availability != AssetAvailability::relocated || !outputProven) {
            refuse("Move location does not match its proof");
        }
        // Until the held source is removed, a move by copy leaves a second
        // file at the source; a rename leaves none.
        if (c.phase < FileMemberPhase::sourceRemoved &&
            !(sourceVersion && *sourceVersion == *c.destinationVersion)) {
            refuse("Cross-volume source removal is not checkpointed");
        }
        return;
    case FileAction::trash:
        if (c.phase < FileMemberPhase::trashed || !c.trashPath ||
            !same(*c.trashPath, change.path) || change.outputPath ||
            change.availability != AssetAvailability::trashed ||
            change.version != *c.destinationVersion) {
            refuse("Trash location does not match its proof");
        }
        return;
    }
}

} // namespace

void ProjectRepository::projectLocation(const FileMemberLocationChange& change,
                                        const FileOperationRecord& record) {
    const auto& members = record.plan.members;
    std::size_t index = 0;
    while (index < members.size() && members[index].memberID != change.memberID) {
        ++index;
    }
    if (index == members.size()) {
        throw ProjectError::missing("Operation member not found");
    }
    const auto rows = connection().rows("SELECT payload FROM asset_members WHERE member_id=?",
                                        {SQLValue::text(change.memberID.description())});
    if (rows.empty()) {
        throw ProjectError::missing("Operation member not found");
    }
    auto member = rowCoding::decodeBlob<PhotoAssetMember>(rows.front(), "payload");
    if (member.groupID != record.plan.groupID || !same(member.currentPath, change.expectedPath) ||
        member.sourceVersion != change.expectedVersion) {
        throw ProjectError::conflict("Member location changed during file operation");
    }
    const Evidence evidence{change, record, members[index], record.checkpoints.at(index), member};
    const auto action = record.plan.action;
    const bool copyUndo = record.plan.undoOf && action == FileAction::copy;
    if (record.plan.undoOf && (action == FileAction::move || action == FileAction::trash)) {
        if (!keptFileRule(evidence)) {
            restorationUndoRule(evidence, operationOnStrand(*record.plan.undoOf), index);
        }
    } else if (copyUndo) {
        copyUndoRule(evidence, operationOnStrand(*record.plan.undoOf), index);
    } else if (action == FileAction::trash &&
               evidence.checkpoint.phase == FileMemberPhase::sourceHeld) {
        heldTrashRule(evidence);
    } else {
        committedEvidenceRule(evidence);
    }

    member.currentPath = change.path;
    if (!copyUndo) {
        member.outputPath = change.outputPath;
    }
    member.sourceVersion = change.version;
    member.availability = change.availability;
    store(member);
}

} // namespace zorvik
