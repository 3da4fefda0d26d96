#pragma once

#include "ZorvikCore/Foundation/JsonFwd.h"
#include "ZorvikCore/Foundation/UUID.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
//
// The JSON coding is compiled once, in StableID.cpp, for the tags below; a
// new tag gets its line there.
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

    Json toJson() const;
    static StableID fromJson(const Json& json);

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

extern template class StableID<ProjectIdentity>;
extern template class StableID<WindowIdentity>;
extern template class StableID<TabIdentity>;
extern template class StableID<GroupIdentity>;
extern template class StableID<MemberIdentity>;
extern template class StableID<OperationIdentity>;
extern template class StableID<TaskIdentity>;
extern template class StableID<RequestIdentity>;

} // namespace zorvik

template <class Tag>
struct std::hash<zorvik::StableID<Tag>> {
    std::size_t operator()(const zorvik::StableID<Tag>& id) const noexcept {
        return std::hash<zorvik::UUID>{}(id.value());
    }
};
