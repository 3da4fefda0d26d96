#pragma once

#include "ZorvikCore/Foundation/JsonFwd.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zorvik::app {

// The clustering reply: {"photos", "groups", "fingerprints_reused",
// "error"}, each optional; a value of the wrong kind fails the reply.
struct ClusterPayload {
    std::optional<std::int64_t> photos;
    std::optional<std::int64_t> groups;
    std::optional<std::int64_t> fingerprintsReused;
    std::optional<std::string> error;

    friend bool operator==(const ClusterPayload&, const ClusterPayload&) = default;
    static ClusterPayload fromJson(const Json& json);
    Json toJson() const;
};

} // namespace zorvik::app
