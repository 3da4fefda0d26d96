// ProjectRepository::decideAndEnqueue: a user's decision on one photo group
// stored together with the journaled file operation that carries it out.

#include "ZorvikCore/Persistence/ProjectRepository.h"

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Persistence/DecisionRefusals.h"
#include "ZorvikCore/Persistence/ProjectOperationCapacity.h"
#include "ZorvikCore/Platform/Paths.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/OutputLocator.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <limits>

namespace zorvik {

namespace {

constexpr auto largestRevision = std::numeric_limits<std::int64_t>::max();

// What the decided value asks of the files: the action, the destination text
// of the rules and the bound output of that side.
struct Intent {
    FileAction action = FileAction::markOnly;
    std::optional<std::string> destination;
    std::optional<OutputReference> output;
};

Intent intent(const ProjectRules& rules, std::optional<GroupDecision> value) {
    if (!value) {
        return {};
    }
    if (*value == GroupDecision::selected) {
        return {rules.selectedAction == SelectedAction::copy ? FileAction::copy : FileAction::move,
                rules.selectedDestination, rules.selectedOutputReference};
    }
    // The rejected actions carry the file actions' names.
    return {*fromRawValue<FileAction>(rawValue(rules.rejectedAction)), rules.rejectedDestination,
            rules.rejectedOutputReference};
}

FileMemberPlan memberPlan(const PhotoAssetMember& member, FileAction action,
                          const std::optional<std::string>& destinationFolder,
                          const OperationID& operation) {
    const auto folder = SourcePaths::parent(member.currentPath);
    FileMemberPlan plan{.memberID = member.id,
                        .kind = member.kind,
                        .sourcePath = member.currentPath,
                        .sourceVersion = member.sourceVersion,
                        .originalRelativePath = member.originalRelativePath,
                        .sourceHoldingPath = {}};
    if ((action == FileAction::copy || action == FileAction::move) && destinationFolder) {
        // An empty folder text stays relative, which record validation refuses.
        const auto joined =
            destinationFolder->empty()
                ? member.originalRelativePath
                : SourcePaths::join(*destinationFolder, member.originalRelativePath);
        plan.destinationPath = paths::standardized(joined);
        plan.stagingPath = SourcePaths::join(SourcePaths::parent(*plan.destinationPath),
                                             VerifiedFileIO::stagingName(operation, member.id));
    }
    if (action == FileAction::trash) {
        plan.sourceHoldingPath = SourcePaths::join(
            SourcePaths::join(folder, VerifiedFileIO::trashPacketName(operation, member.id)),
            SourcePaths::lastComponent(member.currentPath));
    } else {
        plan.sourceHoldingPath = SourcePaths::join(
            SourcePaths::join(folder, VerifiedFileIO::holdingName(operation, member.id)),
            VerifiedFileIO::heldName);
    }
    return plan;
}

bool unavailable(const PhotoAssetMember& member) {
    return !member.sourceVersion || member.availability == AssetAvailability::missing ||
           member.availability == AssetAvailability::inaccessible ||
           member.availability == AssetAvailability::trashed;
}

// A forward operation that touched no file and that no engine runs: queued,
// or stopped (blocked, paused) before its first file. A later decision
// replaces it; left standing, it would run first and carry out a decision
// the user has since replaced, under the plan of the one after it.
bool unstartedForward(const FileOperationRecord& record) {
    if (record.plan.undoOf) {
        return false;
    }
    return record.state == FileOperationState::queued ||
           ((record.state == FileOperationState::blocked ||
             record.state == FileOperationState::paused) &&
            !record.hasFilesystemProgress());
}

std::string joinedTexts(const std::vector<std::string>& texts) {
    std::string joined;
    for (const auto& text : texts) {
        if (!joined.empty()) {
            joined += "; ";
        }
        joined += text;
    }
    return joined;
}

} // namespace

Task<CommittedFileDecision>
ProjectRepository::decideAndEnqueue(GroupID groupID, std::optional<GroupDecision> value,
                                    bool settledFiles, std::vector<OperationID> keyedLater) {
    return perform([this, groupID, value, settledFiles, keyedLater = std::move(keyedLater)] {
        return decideAndEnqueueOnStrand(groupID, value, settledFiles, keyedLater);
    });
}

CommittedFileDecision
ProjectRepository::decideAndEnqueueOnStrand(const GroupID& groupID,
                                            std::optional<GroupDecision> value, bool settledFiles,
                                            const std::vector<OperationID>& keyedLater) {
    auto& db = connection();
    return db.transaction([&]() -> CommittedFileDecision {
        const auto project = projectOnStrand();
        const auto rules = boundRulesOnStrand();
        const auto group = groupOnStrand(groupID);

        // The same decision again: the operation already journaled for it,
        // while it is the group's latest and still live. Only that record
        // (the one of the decision's own revision, the group's latest) is
        // read, however long the group's history; a later row under the
        // group's column is another photo's record rewritten to it.
        const auto& before = group.decision;
        if (before && before->value == value && !before->migrationConflict &&
            before->ruleRevision == rules.revision) {
            auto ledger = journal();
            const auto latest = ledger.rowForDecision(groupID, before->revision);
            if (latest && !ledger.isAnotherPhotosRecord(*latest, groupID)) {
                auto last = ledger.decode(*latest, project.id);
                if (last.plan.decisionRevision == before->revision &&
                    last.state != FileOperationState::superseded &&
                    last.state != FileOperationState::undone) {
                    return CommittedFileDecision{*before, std::move(last), false};
                }
            }
        }
        if (settledFiles) {
            requireSettledFilesOnStrand(project, rules, group, value);
        }
        const auto keyPlace = keyedLater.empty() ? std::nullopt : journal().placeBelow(keyedLater);
        return journalDecisionOnStrand(project, rules, group, value, before, keyPlace);
    });
}

void ProjectRepository::requireSettledFilesOnStrand(const Project& project,
                                                    const ProjectRules& rules,
                                                    const PhotoAssetGroup& group,
                                                    std::optional<GroupDecision> value) {
    auto ledger = journal();
    const std::int64_t current = group.decision ? group.decision->revision : 0;
    ledger.requireDecisionRecord(group.id, current, project.id);
    // Where the files are is known only once every operation that moves
    // them has ended: one that runs (or stopped after touching files, or an
    // undo putting them back) would leave a plan made now pointing where
    // they were. Unstarted ones are replaced by this decision.
    for (auto& earlier : ledger.listUnsuperseded(group.id, project.id)) {
        if (!terminal(earlier.state) && !unstartedForward(earlier)) {
            throw UnsettledGroupFilesError(std::move(earlier));
        }
    }
    // A clear needs no file, but would leave a photo reading undecided
    // whose files are in the Trash, where emptying it destroys them.
    if (value && intent(rules, value).action == FileAction::markOnly) {
        return;
    }
    for (const auto& member : group.members) {
        if (member.availability == AssetAvailability::trashed) {
            throw TrashedMemberError(
                std::string(SourcePaths::lastComponent(member.originalRelativePath)));
        }
    }
}

std::int64_t ProjectRepository::nextDecisionRevisionOnStrand(const GroupID& groupID,
                                                             std::int64_t current) {
    auto ledger = journal();
    std::int64_t next = current;
    do {
        if (next == largestRevision) {
            throw ProjectError::invalid("Decision revision exhausted");
        }
        ++next;
        // A place held by this photo's own record (or one that says nothing
        // of whose it is) is not passed over: the insert refuses it in words.
    } while ([&] {
        const auto row = ledger.rowForDecision(groupID, next);
        return row && ledger.isAnotherPhotosRecord(*row, groupID);
    }());
    return next;
}

ProjectRules ProjectRepository::boundRulesOnStrand() {
    const auto storedRules = rulesOnStrand();
    const auto rules = OutputLocator::bindAvailable(storedRules);
    if (rules != storedRules) {
        connection().execute(
            "UPDATE project_rules SET payload=? WHERE revision=?",
            {SQLValue::blob(json::encodeText(rules)), SQLValue::integer(rules.revision)});
    }
    return rules;
}

CommittedFileDecision ProjectRepository::journalDecisionOnStrand(
    const Project& project, const ProjectRules& rules, const PhotoAssetGroup& group,
    std::optional<GroupDecision> value, const std::optional<DecisionRecord>& before,
    std::optional<std::int64_t> keyPlace) {
    const GroupID& groupID = group.id;
    const std::int64_t current = group.decision ? group.decision->revision : 0;
    const DecisionRecord decision{.groupID = groupID,
                                  .value = value,
                                  .revision = nextDecisionRevisionOnStrand(groupID, current),
                                  .ruleRevision = rules.revision,
                                  .updatedAt = Date::now(),
                                  .migrationConflict = false};

    const auto wanted = intent(rules, value);
    const auto operationID = OperationID::random();
    const bool transfers = wanted.action == FileAction::copy || wanted.action == FileAction::move;
    auto destination = wanted.destination;
    std::optional<SourceStatus> output;
    if (transfers && wanted.output) {
        output = OutputLocator::check(*wanted.output);
        if (!output->available()) {
            // An output folder deleted by hand (and maybe made again) is made
            // again, or taken, when the operation binds it.
            if (const auto fresh = OutputLocator::rebound(*wanted.output)) {
                output = OutputLocator::check(*fresh);
            }
        }
        if (output->available()) {
            destination = output->resolvedPath;
        }
    }

    FileOperationPlan plan{.id = operationID,
                           .projectID = project.id,
                           .groupID = groupID,
                           .decisionRevision = decision.revision,
                           .rules = rules,
                           .source = project.source,
                           .action = wanted.action,
                           .members = {},
                           .issues = group.issues,
                           .decisionBefore = before,
                           .undoOf = std::nullopt};
    plan.members.reserve(group.members.size());
    for (const auto& member : group.members) {
        plan.members.push_back(memberPlan(member, wanted.action, destination, operationID));
    }
    const bool markOnly = wanted.action == FileAction::markOnly;
    FileOperationRecord record(
        std::move(plan), markOnly ? FileOperationState::completed : FileOperationState::queued,
        std::nullopt);

    if (!markOnly) {
        std::vector<std::string> reasons = group.issues;
        for (const auto& member : group.members) {
            if (unavailable(member)) {
                reasons.push_back("Unavailable or unversioned member: " +
                                  member.originalRelativePath);
            }
        }
        if (!reasons.empty()) {
            record.state = FileOperationState::blocked;
            record.error = joinedTexts(reasons);
            // Only members away: the decision waits for their files.
            record.stopKind = group.issues.empty() ? FileOperationStopKind::sourceFileAway
                                                   : FileOperationStopKind::other;
        }
        if (transfers) {
            if (!wanted.output) {
                record.state = FileOperationState::blocked;
                record.error = "Output directory identity is unavailable";
                record.stopKind = FileOperationStopKind::other;
            } else if (!output->available() || !output->writable) {
                record.state = FileOperationState::blocked;
                record.error = output->message.empty() ? "Output is unavailable or not writable"
                                                       : output->message;
                record.stopKind = FileOperationStopKind::other;
            }
        }
    } else {
        for (auto& checkpoint : record.checkpoints) {
            checkpoint.phase = FileMemberPhase::completed;
        }
    }

    const auto payload = ProjectOperationJournal::payload(record);
    ProjectOperationCapacity::requireRoomForCompletion(record, group.members);

    auto ledger = journal();
    // The record of the decision this one replaces is read even when a
    // damaged group column hides it from the group's rows below.
    ledger.requireDecisionRecord(groupID, current, project.id);
    const auto now = Date::now();
    // Every record of the group that may bear on its files is read, not
    // only those a new decision may supersede: a finished record that
    // cannot be read may be the only account of where the group's files
    // went (moved, copied, in the Trash), and an operation planned
    // without it would act on them blind. Its DamagedOperationError
    // refuses the decision.
    for (auto& earlier : ledger.listUnsuperseded(groupID, project.id)) {
        // A blocked or paused operation that touched no file is as
        // unstarted as a queued one: left standing, a later "Retry" would
        // carry out a decision the user has since replaced. One with
        // file-system progress keeps the group until it is recovered or
        // undone.
        if (!unstartedForward(earlier)) {
            continue;
        }
        if (earlier.revision == largestRevision) {
            throw ProjectError::invalid("Operation revision exhausted");
        }
        earlier.state = FileOperationState::superseded;
        earlier.revision += 1;
        earlier.updatedAt = now;
        ledger.update(earlier);
    }
    writeDecision(decision);
    ledger.insert(record, payload, keyPlace);
    bumpRevisionOnStrand();
    return CommittedFileDecision{decision, std::move(record), true};
}

} // namespace zorvik
