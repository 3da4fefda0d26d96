#pragma once

#include "ZorvikCore/Foundation/JsonFwd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::app {

// The reply of one catalogue-analysis commit, and the outcome of a whole
// analysis run: {"discovered", "analyzed", "failed", "cancelled", "error"},
// each optional; a value of the wrong kind fails the reply.
struct ScanPayload {
    std::optional<std::int64_t> discovered;
    std::optional<std::int64_t> analyzed;
    std::optional<std::int64_t> failed;
    std::optional<bool> cancelled;
    std::optional<std::string> error;

    friend bool operator==(const ScanPayload&, const ScanPayload&) = default;
    static ScanPayload fromJson(const Json& json);
    Json toJson() const;
};

// The reply of one commit of several analyses: {"commits": [commit reply,
// ...] in the order of the analyses, "error"}; commits is required unless
// error is present.
struct ScanCommitsPayload {
    std::vector<ScanPayload> commits;
    std::optional<std::string> error;

    static ScanCommitsPayload fromJson(const Json& json);
    Json toJson() const;
};

} // namespace zorvik::app
