/*
 * Works out which file version a move's undo should expect at the destination after later moves of
 * the same group were made and undone. The resolve step pairs completed undos with the moves they
 * reversed and replays them in decision order over a copy of the forward record, so each match can
 * build on the version left by the one before. The binding check then compares an undo record with
 * the resulting member map, so it needs a result already resolved from the history.
 */
#include "ZorvikCore/FileOperationUndo/MoveUndoAuthorization.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <algorithm>
#include <string_view>

namespace zorvik {

namespace {

// Whether the later move T took member `index` of `forward` (checkpoint F) from
// the forward destination and its undo U (checkpoints at T's index) put it
// back there.
bool restoredThere(const FileMemberCheckpoint& F, std::string_view name,
                   const FileMemberCheckpoint& TC, const FileMemberCheckpoint& UC,
                   const OperationID& laterMove) {
    // The caller must have checked that these three optionals are set; they are dereferenced here
    // without a test.
    const SourceReference& destination = *F.destinationDirectory;
    const SourceVersion& version = *F.destinationVersion;
    const std::string& digest = *F.destinationSHA256;
    // The later move must have started from exactly this file: same folder, name, version and
    // digest. An absent digest compares unequal, so it counts as not taken.
    const bool taken =
        TC.sourceDirectory && TC.sourceDirectory->sameDirectoryAcrossRemount(destination) &&
        TC.sourceName == name && TC.executionSourceVersion &&
        TC.executionSourceVersion->sameVersionAcrossRemount(version) && TC.sourceSHA256 == digest;
    if (!taken) {
        return false;
    }
    // The restored file may be a new object, so its version is not compared with the old one;
    // digest and byte count tie the content together instead, and a birth time must have been
    // recorded.
    return UC.sourceFromOperationID == laterMove && UC.undo &&
           UC.undo->mode != FileUndoMemberMode::untouched && UC.destinationDirectory &&
           UC.destinationDirectory->sameDirectoryAcrossRemount(destination) &&
           UC.undo->originalName == name && UC.destinationSHA256 == digest &&
           UC.destinationVersion && UC.destinationVersion->createdNanoseconds &&
           UC.destinationVersion->byteCount == version.byteCount;
}

} // namespace

MoveUndoAuthorization
MoveUndoAuthorization::resolve(const FileOperationRecord& forward,
                               const std::vector<FileOperationRecord>& history) {
    forward.validate();
    if (forward.plan.action != FileAction::move || forward.plan.undoOf) {
        throw ProjectError::invalid("Move authorization requires a forward move");
    }
    // Holds pointers into `history`, which must stay unmodified during the call. If an id occurs
    // twice, the first record wins.
    std::unordered_map<OperationID, const FileOperationRecord*> forwards;
    for (const auto& record : history) {
        if (!record.plan.undoOf) {
            forwards.emplace(record.plan.id, &record);
        }
    }
    std::vector<const FileOperationRecord*> undos;
    for (const auto& record : history) {
        if (record.plan.undoOf && record.state == FileOperationState::completed &&
            record.plan.action == FileAction::move) {
            undos.push_back(&record);
        }
    }
    std::stable_sort(undos.begin(), undos.end(), [](const auto* a, const auto* b) {
        return a->plan.decisionRevision < b->plan.decisionRevision;
    });

    MoveUndoAuthorization result{forward, {}};
    const FileOperationPlan& plan = forward.plan;
    for (const FileOperationRecord* undo : undos) {
        const auto found = forwards.find(*undo->plan.undoOf);
        if (found == forwards.end()) {
            continue;
        }
        const FileOperationRecord& later = *found->second;
        // The later move must have a strictly higher revision: for a forward at 5, one at 5 is
        // skipped and one at 6 qualifies. Equal member lists let one index serve both checkpoint
        // lists below.
        if (later.state != FileOperationState::undone || later.plan.action != FileAction::move ||
            plan.decisionRevision >= later.plan.decisionRevision ||
            undo->plan.projectID != plan.projectID || undo->plan.groupID != plan.groupID ||
            later.plan.projectID != plan.projectID || later.plan.groupID != plan.groupID ||
            undo->plan.members != later.plan.members) {
            continue;
        }
        later.validate();
        undo->validate();
        for (std::size_t i = 0; i < result.forward.checkpoints.size(); ++i) {
            FileMemberCheckpoint& F = result.forward.checkpoints[i];
            // Matched by identifier, because the later move may list its members in another order
            // or lack some.
            const auto j = std::find_if(later.checkpoints.begin(), later.checkpoints.end(),
                                        [&](const auto& c) { return c.memberID == F.memberID; });
            if (j == later.checkpoints.end()) {
                continue;
            }
            if (!F.destinationDirectory || !F.destinationVersion || !F.destinationSHA256) {
                continue;
            }
            // A member without a planned destination gives no name to follow.
            if (!plan.members[i].destinationPath) {
                continue;
            }
            const auto index = static_cast<std::size_t>(j - later.checkpoints.begin());
            const std::string_view name =
                SourcePaths::lastComponent(*plan.members[i].destinationPath);
            if (restoredThere(F, name, later.checkpoints[index], undo->checkpoints[index],
                              later.plan.id)) {
                // Feeds the next round. With this move at revision 1, a move at 2 undone at 3 and
                // another at 4 undone at 5, the second move matches only against the version the
                // undo at 3 recorded; the undo at 5 then replaces it in the map.
                F.destinationVersion = undo->checkpoints[index].destinationVersion;
                result.restoredBy.insert_or_assign(F.memberID, undo->plan.id);
            }
        }
    }
    return result;
}

void MoveUndoAuthorization::validateBinding(const FileOperationRecord& undo) const {
    for (const auto& checkpoint : undo.checkpoints) {
        const std::optional<OperationID> bound =
            checkpoint.undo ? checkpoint.undo->authorizationFromOperationID : std::nullopt;
        std::optional<OperationID> expected;
        if (const auto found = restoredBy.find(checkpoint.memberID); found != restoredBy.end()) {
            expected = found->second;
        }
        // Differs in either direction: a binding with no entry in the map, or an entry the
        // checkpoint does not name. Members in the map without a checkpoint in `undo` are not
        // looked at.
        if (bound != expected) {
            throw ProjectError::conflict(
                "Restoration authorization no longer matches the completed inverse history");
        }
    }
}

} // namespace zorvik
