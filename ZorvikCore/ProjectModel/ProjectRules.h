#pragma once

#include "ZorvikCore/Foundation/JsonFwd.h"
#include "ZorvikCore/ProjectModel/OutputReference.h"
#include "ZorvikCore/ProjectModel/RawEnum.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

// What happens to the files of groups decided selected.
enum class SelectedAction { copy, move };

// What happens to the files of groups decided rejected.
enum class RejectedAction { markOnly, copy, move, trash };

template <>
struct RawEnumTexts<SelectedAction> {
    static constexpr std::array cases{
        RawCase<SelectedAction>{SelectedAction::copy, "copy"},
        RawCase<SelectedAction>{SelectedAction::move, "move"},
    };
};

template <>
struct RawEnumTexts<RejectedAction> {
    static constexpr std::array cases{
        RawCase<RejectedAction>{RejectedAction::markOnly, "markOnly"},
        RawCase<RejectedAction>{RejectedAction::copy, "copy"},
        RawCase<RejectedAction>{RejectedAction::move, "move"},
        RawCase<RejectedAction>{RejectedAction::trash, "trash"},
    };
};

// One revision of a project's culling rules. Stored by the project database
// (which numbers the revisions from 1) and copied into every file-operation
// plan. The source locator validates them against the source folder; nothing
// here checks them.
//
// JSON: required "revision", "selectedAction", "selectedDestination",
// "rejectedAction"; optional "rejectedDestination", "includeSubfolders",
// "selectedOutputReference", "rejectedOutputReference".
struct ProjectRules {
    std::int64_t revision = 1;
    SelectedAction selectedAction = SelectedAction::copy;
    // Absolute path of the folder that receives selected photos.
    std::string selectedDestination;
    RejectedAction rejectedAction = RejectedAction::markOnly;
    // Required by validation when rejectedAction is copy or move.
    std::optional<std::string> rejectedDestination;
    // Absent counts as true wherever it is read: see includesSubfolders().
    std::optional<bool> includeSubfolders;
    // The destinations as bound to the file system; absent until bound.
    std::optional<OutputReference> selectedOutputReference;
    std::optional<OutputReference> rejectedOutputReference;

    // Rules with the five given values and the three other fields absent.
    static ProjectRules make(std::int64_t revision, SelectedAction selectedAction,
                             std::string selectedDestination, RejectedAction rejectedAction,
                             std::optional<std::string> rejectedDestination);

    bool includesSubfolders() const { return includeSubfolders.value_or(true); }

    // The folders discovery must not enter: the selected destination (even when
    // empty), then the rejected destination when present, whatever the actions.
    // Unchanged: no de-duplication, no normalisation.
    std::vector<std::string> excludedDirectories() const;

    friend bool operator==(const ProjectRules&, const ProjectRules&) = default;

    Json toJson() const;
    static ProjectRules fromJson(const Json& json);
};

} // namespace zorvik
