/*
 * Looks up columns by name for the typed accessors, which go through find and throw instead of
 * converting, so a real value such as 3.0 is refused by integer.
 */
#include "ZorvikCore/Persistence/SQLRow.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"

namespace zorvik {

const SQLValue* SQLRow::find(std::string_view name) const {
    // The map's transparent comparator lets the string_view be searched without building a string.
    const auto it = columns.find(name);
    return it == columns.end() ? nullptr : &it->second;
}

std::int64_t SQLRow::integer(std::string_view name) const {
    const auto* value = find(name);
    if (value == nullptr || value->integerValue() == nullptr) {
        throw ProjectError::storage("Expected integer column: " + std::string(name));
    }
    return *value->integerValue();
}

// The reference points into this row, so text needed after the row is gone must be copied.
const std::string& SQLRow::string(std::string_view name) const {
    const auto* value = find(name);
    if (value == nullptr || value->textValue() == nullptr) {
        throw ProjectError::storage("Expected text column: " + std::string(name));
    }
    return *value->textValue();
}

const SQLValue::Blob& SQLRow::data(std::string_view name) const {
    const auto* value = find(name);
    if (value == nullptr || value->blobValue() == nullptr) {
        throw ProjectError::storage("Expected blob column: " + std::string(name));
    }
    return *value->blobValue();
}

} // namespace zorvik
