#pragma once

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Foundation/UUID.h"

#include <cstddef>
#include <functional>
#include <string>

namespace zorvik {

// Identity tags: empty marker types that keep identifiers of different kinds
// apart. A StableID<GroupIdentity> can neither be compared with nor converted
// to a StableID<MemberIdentity>.
struct ProjectIdentity {};
struct WindowIdentity {};
struct TabIdentity {};
struct GroupIdentity {};
struct MemberIdentity {};
struct OperationIdentity {};
struct TaskIdentity {};
struct RequestIdentity {};

// A typed identifier wrapping one UUID. Equality and hashing use the 16 bytes
// only; identifiers have no ordering (use std::unordered_map/set).
//
// Text form: the 36-character hyphenated UUID in lower case, used in JSON, file
// names, database keys and cache keys. JSON reads accept either letter case and
// refuse anything else with the data-corruption error "Invalid stable UUID".
//
// There is no default constructor: an identifier is either read, or made by
// random() (a version 4 UUID), or wraps a UUID given explicitly.
template <class Tag>
class StableID {
public:
    explicit StableID(const UUID& value) : value_(value) {}

    static StableID random() { return StableID(UUID::random()); }

    // The lower-case text form, or absent when `text` is not a UUID.
    static std::optional<StableID> parse(std::string_view text) {
        const auto id = UUID::parse(text);
        if (!id) {
            return std::nullopt;
        }
        return StableID(*id);
    }

    const UUID& value() const { return value_; }
    std::string description() const { return value_.lowercased(); }

    friend bool operator==(const StableID&, const StableID&) = default;

    Json toJson() const { return description(); }
    static StableID fromJson(const Json& json) {
        if (!json.is_string()) {
            json::typeMismatch("a string", json);
        }
        const auto id = parse(json.get_ref<const std::string&>());
        if (!id) {
            json::corrupted("Invalid stable UUID");
        }
        return *id;
    }

private:
    UUID value_;
};

using ProjectID = StableID<ProjectIdentity>;
using WindowID = StableID<WindowIdentity>;
using TabID = StableID<TabIdentity>;
using GroupID = StableID<GroupIdentity>;
using MemberID = StableID<MemberIdentity>;
using OperationID = StableID<OperationIdentity>;
using TaskID = StableID<TaskIdentity>;
using RequestID = StableID<RequestIdentity>;

} // namespace zorvik

template <class Tag>
struct std::hash<zorvik::StableID<Tag>> {
    std::size_t operator()(const zorvik::StableID<Tag>& id) const noexcept {
        return std::hash<zorvik::UUID>{}(id.value());
    }
};
