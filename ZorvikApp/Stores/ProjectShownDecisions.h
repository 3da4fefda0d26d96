#pragma once

#include "ZorvikApp/Engine/Photo.h"
#include "ZorvikApp/Stores/ProjectPhotoIndex.h"

#include "ZorvikCore/ProjectModel/DecisionRecord.h"
#include "ZorvikCore/ProjectModel/ProjectSummary.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zorvik::app {

// The decisions a project shows as soon as they are stored, before a read of
// its decision facts brings them: each stored decision is written into the
// published decisions, the counts and the photo lookups at once, and kept
// until a read that began after it was stored is published. A read that
// began earlier may or may not hold it, so every publication of such a read
// writes the decisions stored since it began over what it read (the same
// value again when it held them). The decision an undo restores is stored
// and kept the same way.
//
// Only what the views show of a decision changes: the group's decision in
// the lookups, the decisions by group and by unique member path, the counts
// of selected, rejected and conflicting groups. The published group list
// waits for the read.
//
// Threading: main executor only, like its owner (the project store).
class ProjectShownDecisions {
public:
    using Decisions = std::unordered_map<std::string, PhotoDecision>;

    // What a read of the facts holds at least: every decision stored before
    // it began.
    struct Mark {
        std::uint64_t stored = 0;
    };

    // A read of the facts begins.
    Mark readBegins() const noexcept { return {stored_}; }

    // `decision` was just stored: written into `index`, `decisions` and
    // `counts` (values about to be published), and kept.
    void stored(const DecisionRecord& decision, ProjectPhotoIndex& index, Decisions& decisions,
                ProjectCounts& counts);
    // A read begun at `mark` is about to be published with `index` (already
    // its own), `decisions` and, when it read them, `counts`: writes the
    // decisions stored since over them, and forgets the earlier ones. The
    // read's counts were taken after its groups, so while any decision is
    // written over them they are counted again from the groups.
    void readPublished(Mark mark, ProjectPhotoIndex& index, Decisions& decisions,
                       ProjectCounts* counts);
    // A read of only the groups `read`, begun at `mark`, is about to be
    // published with `index` (holding what it read of them) and `decisions`:
    // writes the decisions of those groups stored since over them, adjusting
    // `counts`, and forgets their earlier ones.
    void groupsReadPublished(Mark mark, const std::vector<GroupID>& read, ProjectPhotoIndex& index,
                             Decisions& decisions, ProjectCounts& counts);
    bool empty() const noexcept { return kept_.empty(); }

    // Moves a group from the count of `before` to that of `after` in
    // `counts` (selected, rejected or conflicting; an undecided group counts
    // in none).
    static void recount(const std::optional<DecisionRecord>& before,
                        const std::optional<DecisionRecord>& after, ProjectCounts& counts);

private:
    static void write(const DecisionRecord& decision, ProjectPhotoIndex& index,
                      Decisions& decisions, ProjectCounts* counts);

    // Main thread only.
    std::uint64_t stored_ = 0;
    // Oldest first, each with its number in `stored_`.
    std::vector<std::pair<std::uint64_t, DecisionRecord>> kept_;
};

} // namespace zorvik::app
