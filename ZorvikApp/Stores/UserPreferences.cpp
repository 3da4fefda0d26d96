/*
 * Implements the text lookup shared by all preference stores and the map-backed store, which
 * announces a change before touching its map.
 */
#include "ZorvikApp/Stores/UserPreferences.h"

namespace zorvik::app {

std::optional<std::string> UserPreferences::text(std::string_view key) const {
    std::optional<Json> stored = value(key);
    if (!stored || !stored->is_string()) {
        return std::nullopt;
    }
    return stored->get<std::string>();
}

std::optional<Json> InMemoryUserPreferences::value(std::string_view key) const {
    const auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void InMemoryUserPreferences::setValue(std::string_view key, Json value) {
    // Sent even when the new value equals the stored one; a listener reading now still gets the
    // old value.
    changed.send();
    values_.insert_or_assign(std::string(key), std::move(value));
}

void InMemoryUserPreferences::removeValue(std::string_view key) {
    const auto found = values_.find(key);
    if (found == values_.end()) {
        return;
    }
    changed.send();
    values_.erase(found);
}

} // namespace zorvik::app
