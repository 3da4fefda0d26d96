#pragma once

#include "ZorvikApp/Engine/Photo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::app {

// The native catalogue reply: {"total", "photos", "error"}, each optional. A
// key present with a value of the wrong kind fails the reply, and one photo
// that fails its own decoding fails the whole reply (no partial list).
// Callers treat an absent photo list as empty.
struct CatalogPayload {
    std::optional<std::int64_t> total;
    std::optional<std::vector<Photo>> photos;
    std::optional<std::string> error;

    friend bool operator==(const CatalogPayload&, const CatalogPayload&) = default;
    static CatalogPayload fromJson(const Json& json);
    Json toJson() const;
};

} // namespace zorvik::app
