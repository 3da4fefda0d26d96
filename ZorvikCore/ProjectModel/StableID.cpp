/*
 * Holds the JSON coding of the identifier template, so the header needs only the forward
 * declaration of Json.
 */
#include "ZorvikCore/ProjectModel/StableID.h"

#include "ZorvikCore/Foundation/Json.h"

namespace zorvik {

template <class Tag>
Json StableID<Tag>::toJson() const {
    return description();
}

template <class Tag>
StableID<Tag> StableID<Tag>::fromJson(const Json& json) {
    // The string access below needs a JSON string, so other types are refused first.
    if (!json.is_string()) {
        json::typeMismatch("a string", json);
    }
    const auto id = parse(json.get_ref<const std::string&>());
    if (!id) {
        json::corrupted("Invalid stable UUID");
    }
    return *id;
}

// A tag declared extern in the header but not listed here fails to link once its coding is used.
template class StableID<ProjectIdentity>;
template class StableID<WindowIdentity>;
template class StableID<TabIdentity>;
template class StableID<GroupIdentity>;
template class StableID<MemberIdentity>;
template class StableID<OperationIdentity>;
template class StableID<TaskIdentity>;
template class StableID<RequestIdentity>;

} // namespace zorvik
