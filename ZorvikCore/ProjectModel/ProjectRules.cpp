/*
 * Builds culling rules, lists the folders they exclude, and converts them to and from JSON. Values
 * pass through unchecked in both directions. The optional fields keep absence distinct from a
 * value, which matters because equality compares them as stored.
 */
#include "ZorvikCore/ProjectModel/ProjectRules.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/ProjectModel/RawEnumCoding.h"

namespace zorvik {

// Both destinations are taken by value and moved into the result. With includeSubfolders left
// absent, includesSubfolders() returns true for rules made here.
ProjectRules ProjectRules::make(std::int64_t revision, SelectedAction selectedAction,
                                std::string selectedDestination, RejectedAction rejectedAction,
                                std::optional<std::string> rejectedDestination) {
    return ProjectRules{
        .revision = revision,
        .selectedAction = selectedAction,
        .selectedDestination = std::move(selectedDestination),
        .rejectedAction = rejectedAction,
        .rejectedDestination = std::move(rejectedDestination),
        .includeSubfolders = std::nullopt,
        .selectedOutputReference = std::nullopt,
        .rejectedOutputReference = std::nullopt,
    };
}

std::vector<std::string> ProjectRules::excludedDirectories() const {
    std::vector<std::string> folders{selectedDestination};
    // Tests presence, not content: a rejected destination holding an empty string is still added.
    // If both destinations are "/out", the list is "/out" twice.
    if (rejectedDestination) {
        folders.push_back(*rejectedDestination);
    }
    return folders;
}

Json ProjectRules::toJson() const {
    return json::ObjectWriter()
        .put("revision", revision)
        .put("selectedAction", selectedAction)
        .put("selectedDestination", selectedDestination)
        .put("rejectedAction", rejectedAction)
        .put("rejectedDestination", rejectedDestination)
        .put("includeSubfolders", includeSubfolders)
        .put("selectedOutputReference", selectedOutputReference)
        .put("rejectedOutputReference", rejectedOutputReference)
        .done();
}

// An absent includeSubfolders is kept absent rather than turned into true, because rules with the
// one do not compare equal to rules with the other, though both include subfolders.
ProjectRules ProjectRules::fromJson(const Json& json) {
    const json::ObjectReader r(json);
    return ProjectRules{
        .revision = r.required<std::int64_t>("revision"),
        .selectedAction = r.required<SelectedAction>("selectedAction"),
        .selectedDestination = r.required<std::string>("selectedDestination"),
        .rejectedAction = r.required<RejectedAction>("rejectedAction"),
        .rejectedDestination = r.optional<std::string>("rejectedDestination"),
        .includeSubfolders = r.optional<bool>("includeSubfolders"),
        .selectedOutputReference = r.optional<OutputReference>("selectedOutputReference"),
        .rejectedOutputReference = r.optional<OutputReference>("rejectedOutputReference"),
    };
}

} // namespace zorvik
