#pragma once

#include "ZorvikCore/Foundation/Date.h"
#include "ZorvikCore/Foundation/JsonFwd.h"
#include "ZorvikCore/ProjectModel/RawEnum.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <cstdint>
#include <optional>

namespace zorvik {

// The culling decision on a group. An undecided group has no GroupDecision.
enum class GroupDecision { selected, rejected };

template <>
struct RawEnumTexts<GroupDecision> {
    static constexpr std::array cases{
        RawCase<GroupDecision>{GroupDecision::selected, "selected"},
        RawCase<GroupDecision>{GroupDecision::rejected, "rejected"},
    };
};

// One recorded revision of a group's decision. Nothing here checks the
// revisions; the project database keeps them positive and consecutive.
//
// JSON: required "groupID", "revision", "ruleRevision", "updatedAt",
// "migrationConflict"; optional "value".
struct DecisionRecord {
    GroupID groupID;
    // Absent means undecided.
    std::optional<GroupDecision> value;
    // The group's decision revision: 1 for the first record, then +1.
    std::int64_t revision = 1;
    // The revision of the rules in force when the decision was recorded.
    std::int64_t ruleRevision = 1;
    Date updatedAt;
    // Imported from a legacy catalogue whose files disagreed; such a record
    // has no value.
    bool migrationConflict = false;

    friend bool operator==(const DecisionRecord&, const DecisionRecord&) = default;

    Json toJson() const;
    static DecisionRecord fromJson(const Json& json);
};

} // namespace zorvik
