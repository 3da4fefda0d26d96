// Decision lineage: whether a member's current file is still the file its
// decision was made about, directly or through earlier completed operations
// of the same group. Pure decisions over loaded values.

#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"

#include "ZorvikCore/FileOperationEngine/FileOperationSteps.h"
#include "ZorvikCore/FileOperations/FileOperationStopKind.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <unordered_set>

namespace zorvik {

namespace {

const FileMemberCheckpoint* checkpointOf(const FileOperationRecord& record,
                                         const MemberID& memberID) {
    for (const auto& checkpoint : record.checkpoints) {
        if (checkpoint.memberID == memberID) {
            return &checkpoint;
        }
    }
    return nullptr;
}

bool sameFolder(const SourceReference& a, const SourceReference& b) {
    return a == b || a.sameDirectoryAcrossRemount(b);
}

bool sameVersion(const SourceVersion& a, const SourceVersion& b) {
    return a == b || a.sameVersionAcrossRemount(b);
}

// Whether the completed undo of `forward` left the member's output where it
// is instead of removing it.
bool undoKept(const FileOperationRecord& forward, const MemberID& memberID,
              const std::vector<FileOperationRecord>& history) {
    for (const auto& undo : history) {
        if (undo.plan.undoOf != forward.plan.id || undo.state != FileOperationState::completed) {
            continue;
        }
        for (const auto& checkpoint : undo.checkpoints) {
            if (checkpoint.memberID == memberID && checkpoint.keptOutput) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

std::optional<OperationID>
FileOperationCoordinator::ownEarlierOutput(const FileOperationRecord& record, std::size_t index,
                                           const SourceVersion& found,
                                           const std::vector<FileOperationRecord>& history) {
    const FileMemberPlan& plan = record.plan.members.at(index);
    const FileMemberCheckpoint& checkpoint = record.checkpoints.at(index);
    // Only a member that has not begun its own transfer takes one over.
    if (record.plan.undoOf || checkpoint.phase != FileMemberPhase::pending ||
        checkpoint.stagingVersion || !plan.destinationPath || !checkpoint.destinationDirectory ||
        !checkpoint.sourceDirectory || !checkpoint.sourceName ||
        !checkpoint.executionSourceVersion || !checkpoint.sourceSHA256) {
        return std::nullopt;
    }
    const std::string name = FileOperationSteps::outputName(record, index);
    const SourceReference& folder = *checkpoint.destinationDirectory;
    if (record.plan.action != FileAction::copy && record.plan.action != FileAction::move) {
        return std::nullopt;
    }
    // The source is the very file at the output name, so a move or a copy
    // of it is done: moved there before (under these rules or earlier ones)
    // by its proven lineage, or left there by the undo of the operation that
    // put it there because the user changed it since (the file as it is now
    // is what the decision was made on).
    const bool inPlace = sameFolder(*checkpoint.sourceDirectory, folder) &&
                         *checkpoint.sourceName == name &&
                         sameVersion(*checkpoint.executionSourceVersion, found);
    if (inPlace && checkpoint.sourceFromOperationID) {
        return checkpoint.sourceFromOperationID;
    }
    if (inPlace) {
        for (auto earlier = history.rbegin(); earlier != history.rend(); ++earlier) {
            if (earlier->plan.id == record.plan.id || earlier->plan.undoOf ||
                (earlier->plan.action != FileAction::copy &&
                 earlier->plan.action != FileAction::move) ||
                (earlier->state != FileOperationState::completed &&
                 earlier->state != FileOperationState::undone)) {
                continue;
            }
            for (std::size_t i = 0; i < earlier->plan.members.size(); ++i) {
                const FileMemberCheckpoint& made = earlier->checkpoints.at(i);
                if (earlier->plan.members[i].memberID == plan.memberID &&
                    earlier->plan.members[i].destinationPath && made.destinationDirectory &&
                    sameFolder(*made.destinationDirectory, folder) &&
                    FileOperationSteps::outputName(*earlier, i) == name) {
                    return earlier->plan.id;
                }
            }
        }
    }
    // Newest first: the copy that left the file as it is now. Taken over by
    // a copy or by a move (the rules turned from copy to move since): the
    // move then disposes of its source as a move that copied does, only
    // after the output is proven again in full. A copy whose undo kept the
    // member's output (its last copy then, or changed) is the photo's own
    // as well: the version and bytes checks below still prove it unchanged.
    for (auto earlier = history.rbegin(); earlier != history.rend(); ++earlier) {
        if (earlier->plan.id == record.plan.id || earlier->plan.undoOf ||
            earlier->plan.action != FileAction::copy ||
            (earlier->state != FileOperationState::completed &&
             earlier->state != FileOperationState::undone) ||
            earlier->plan.decisionRevision >= record.plan.decisionRevision) {
            continue;
        }
        for (std::size_t i = 0; i < earlier->plan.members.size(); ++i) {
            const FileMemberPlan& made = earlier->plan.members[i];
            const FileMemberCheckpoint& proven = earlier->checkpoints.at(i);
            if (earlier->state == FileOperationState::undone &&
                !undoKept(*earlier, made.memberID, history)) {
                continue;
            }
            if (made.memberID != plan.memberID || !made.destinationPath ||
                FileOperationSteps::outputName(*earlier, i) != name ||
                !proven.destinationDirectory || !sameFolder(*proven.destinationDirectory, folder) ||
                !proven.destinationVersion || !sameVersion(*proven.destinationVersion, found) ||
                proven.destinationSHA256 != checkpoint.sourceSHA256) {
                continue;
            }
            return proven.outputFromOperationID.value_or(earlier->plan.id);
        }
    }
    return std::nullopt;
}

std::optional<std::string>
FileOperationCoordinator::keptEarlierVersion(const FileOperationRecord& record, std::size_t index,
                                             const SourceVersion& found,
                                             const std::vector<FileOperationRecord>& history) {
    const FileMemberPlan& plan = record.plan.members.at(index);
    const FileMemberCheckpoint& checkpoint = record.checkpoints.at(index);
    if (record.plan.undoOf || checkpoint.phase != FileMemberPhase::pending ||
        checkpoint.stagingVersion || !plan.destinationPath || !checkpoint.destinationDirectory) {
        return std::nullopt;
    }
    const std::string name = FileOperationSteps::outputName(record, index);
    for (const auto& earlier : history) {
        if (earlier.plan.id == record.plan.id || earlier.plan.undoOf ||
            (earlier.plan.action != FileAction::copy && earlier.plan.action != FileAction::move) ||
            earlier.state != FileOperationState::undone) {
            continue;
        }
        for (std::size_t i = 0; i < earlier.plan.members.size(); ++i) {
            const FileMemberPlan& made = earlier.plan.members[i];
            const FileMemberCheckpoint& proven = earlier.checkpoints.at(i);
            if (made.memberID == plan.memberID && made.destinationPath &&
                FileOperationSteps::outputName(earlier, i) == name && proven.destinationDirectory &&
                sameFolder(*proven.destinationDirectory, *checkpoint.destinationDirectory) &&
                proven.destinationVersion && sameVersion(*proven.destinationVersion, found) &&
                proven.destinationSHA256 && undoKept(earlier, made.memberID, history)) {
                return proven.destinationSHA256;
            }
        }
    }
    return std::nullopt;
}

bool FileOperationCoordinator::provesLineage(const FileOperationRecord& candidate,
                                             const MemberID& memberID,
                                             const std::optional<SourceVersion>& authorization,
                                             const std::vector<FileOperationRecord>& history) {
    std::unordered_set<OperationID> visited{candidate.plan.id};
    const FileOperationRecord* current = &candidate;
    for (;;) {
        if (current->state != FileOperationState::completed) {
            return false;
        }
        std::optional<std::size_t> index;
        for (std::size_t i = 0; i < current->plan.members.size(); ++i) {
            if (current->plan.members[i].memberID == memberID) {
                index = i;
                break;
            }
        }
        if (!index || *index >= current->checkpoints.size()) {
            return false;
        }
        const FileMemberCheckpoint& checkpoint = current->checkpoints[*index];
        if (current->plan.members[*index].sourceVersion == authorization ||
            checkpoint.executionSourceVersion == authorization) {
            return true;
        }
        if (!checkpoint.sourceFromOperationID) {
            return false;
        }
        const FileOperationRecord* previous = nullptr;
        for (const auto& record : history) {
            if (record.plan.id == *checkpoint.sourceFromOperationID) {
                previous = &record;
                break;
            }
        }
        if (previous == nullptr) {
            return false;
        }
        const FileMemberCheckpoint* link = checkpointOf(*previous, memberID);
        if (link == nullptr || link->destinationVersion != checkpoint.executionSourceVersion ||
            link->destinationSHA256 != checkpoint.sourceSHA256) {
            return false;
        }
        if (!visited.insert(previous->plan.id).second) {
            return false;
        }
        current = previous;
    }
}

FileOperationCoordinator::MemberAuthorization FileOperationCoordinator::authorizeMember(
    const FileOperationRecord& record, std::size_t index, const PhotoAssetGroup& group,
    const std::vector<FileOperationRecord>& history, const SourceStatus& sourceStatus) {
    const FileMemberPlan& plan = record.plan.members.at(index);
    const PhotoAssetMember* row = nullptr;
    for (const auto& member : group.members) {
        if (member.id == plan.memberID) {
            row = &member;
            break;
        }
    }
    if (row == nullptr || !row->sourceVersion ||
        (row->availability != AssetAvailability::present &&
         row->availability != AssetAvailability::relocated)) {
        // The photo's facts have the file away (or never versioned it).
        throw FileOperationStop(FileOperationStopKind::sourceFileAway,
                                ProjectError::conflict("Member changed since the saved decision"));
    }
    const SourceVersion& current = *row->sourceVersion;

    std::optional<FileOperationRecord> lineage;
    for (auto candidate = history.rbegin(); candidate != history.rend(); ++candidate) {
        if (candidate->state != FileOperationState::completed ||
            candidate->plan.decisionRevision >= record.plan.decisionRevision) {
            continue;
        }
        const FileMemberCheckpoint* checkpoint = checkpointOf(*candidate, plan.memberID);
        if (checkpoint == nullptr || checkpoint->destinationVersion != current) {
            continue;
        }
        if (provesLineage(*candidate, plan.memberID, plan.sourceVersion, history)) {
            lineage = *candidate;
            break;
        }
    }

    // A remount may give the volume another device number: a present member
    // under the source folder whose inode, birth time, size and modification
    // time are unchanged is still the decided file.
    const bool remounted =
        row->availability == AssetAvailability::present && sourceStatus.resolvedPath &&
        FileOperationSteps::componentsBelow(row->currentPath, *sourceStatus.resolvedPath,
                                            record.plan.source.caseSensitive) &&
        plan.sourceVersion && plan.sourceVersion->sameVersionAcrossRemount(current);
    const bool unchanged = plan.sourceVersion && *plan.sourceVersion == current;
    if (!unchanged && !remounted && !lineage) {
        throw FileOperationStop(
            FileOperationStopKind::sourceChanged,
            ProjectError::conflict("Member changed outside the operation journal"));
    }
    return MemberAuthorization{*row, current, std::move(lineage)};
}

} // namespace zorvik
