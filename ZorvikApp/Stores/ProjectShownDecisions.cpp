/*
 * Lays decisions that were just stored over the project's published values, so that they show
 * before a read of the facts brings them. stored() numbers and keeps a decision and writes it at
 * once; the two publication methods first drop the decisions their read must hold by its mark,
 * then write the remaining ones over what was read. kept_ is in order of number, so of two
 * decisions for one group the later is written last and stays. The index passed in must already
 * hold the read's groups, because write() takes the group and its previous decision from there.
 */
#include "ZorvikApp/Stores/ProjectShownDecisions.h"

#include <algorithm>

namespace zorvik::app {

namespace {

// The count a group with `decision` adds to; null for an undecided group.
std::int64_t* countOf(const std::optional<DecisionRecord>& decision, ProjectCounts& counts) {
    if (!decision) {
        return nullptr;
    }
    // Tested before the value: a record in conflict counts as unresolved even when it names a
    // value as well.
    if (decision->migrationConflict) {
        return &counts.unresolved;
    }
    if (!decision->value) {
        return nullptr;
    }
    return *decision->value == GroupDecision::selected ? &counts.selected : &counts.rejected;
}

} // namespace

void ProjectShownDecisions::stored(const DecisionRecord& decision, ProjectPhotoIndex& index,
                                   Decisions& decisions, ProjectCounts& counts) {
    // Numbers start at 1, so a mark taken before any decision was stored (0) releases none.
    ++stored_;
    kept_.emplace_back(stored_, decision);
    write(decision, index, decisions, &counts);
}

void ProjectShownDecisions::readPublished(Mark mark, ProjectPhotoIndex& index, Decisions& decisions,
                                          ProjectCounts* counts) {
    // With decisions 1 to 3 kept, a read begun at mark 2 drops 1 and 2 and leaves 3 to be written.
    std::erase_if(kept_, [mark](const auto& kept) { return kept.first <= mark.stored; });
    if (kept_.empty()) {
        return;
    }
    for (const auto& [number, decision] : kept_) {
        write(decision, index, decisions, nullptr);
    }
    // A decision stored between the read of the groups and that of the
    // counts is in the counts already.
    if (counts != nullptr) {
        index.countDecisions(*counts);
    }
}

void ProjectShownDecisions::groupsReadPublished(Mark mark, const std::vector<GroupID>& read,
                                                ProjectPhotoIndex& index, Decisions& decisions,
                                                ProjectCounts& counts) {
    const auto wasRead = [&read](const DecisionRecord& decision) {
        return std::find(read.begin(), read.end(), decision.groupID) != read.end();
    };
    // A decision of a group outside `read` stays kept whatever its number, since this read says
    // nothing about that group.
    std::erase_if(
        kept_, [&](const auto& kept) { return kept.first <= mark.stored && wasRead(kept.second); });
    for (const auto& [number, decision] : kept_) {
        if (wasRead(decision)) {
            write(decision, index, decisions, &counts);
        }
    }
}

void ProjectShownDecisions::recount(const std::optional<DecisionRecord>& before,
                                    const std::optional<DecisionRecord>& after,
                                    ProjectCounts& counts) {
    // From selected to rejected, counts of 5 and 2 become 4 and 3; with the same count on both
    // sides the two steps cancel out.
    if (std::int64_t* was = countOf(before, counts)) {
        --*was;
    }
    if (std::int64_t* is = countOf(after, counts)) {
        ++*is;
    }
}

void ProjectShownDecisions::write(const DecisionRecord& decision, ProjectPhotoIndex& index,
                                  Decisions& decisions, ProjectCounts* counts) {
    const PhotoAssetGroup* group = index.find(decision.groupID);
    if (group == nullptr) {
        // Not among the photos shown: the read brings it.
        return;
    }
    // Must come before replaceDecision() below: until then the group still carries the decision
    // the counts include.
    if (counts != nullptr) {
        recount(group->decision, decision, *counts);
    }
    const std::string key = decision.groupID.description();
    std::vector<std::string> keys{key};
    for (const PhotoAssetMember& member : group->members) {
        if (member.kind != AssetMemberKind::sidecar &&
            index.group(member.currentPath) == decision.groupID) {
            keys.push_back(member.currentPath);
        }
    }
    for (const std::string& shown : keys) {
        // A record without a value removes the entries, so an undecided group has none under its
        // ID or its member paths.
        if (decision.value) {
            decisions[shown] = *decision.value == GroupDecision::selected ? PhotoDecision::selected
                                                                          : PhotoDecision::skipped;
        } else {
            decisions.erase(shown);
        }
    }
    index.replaceDecision(decision);
}

} // namespace zorvik::app
