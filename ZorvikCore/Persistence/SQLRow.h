#pragma once

#include "ZorvikCore/Persistence/SQLValue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace zorvik {

// One result row: the value of every result column by the name SQLite reports
// for it (the AS alias where the statement gives one). Of two columns with the
// same name, the later one's value is kept. A plain value.
//
// The three accessors are strict: a missing column, or a value of another kind
// (null included), throws ProjectError::storage "Expected integer column:
// <name>", "Expected text column: <name>" or "Expected blob column: <name>".
// Columns that may be null, and real columns, are read from `columns`.
struct SQLRow {
    std::map<std::string, SQLValue, std::less<>> columns;

    std::int64_t integer(std::string_view name) const;
    const std::string& string(std::string_view name) const;
    const SQLValue::Blob& data(std::string_view name) const;

    // The value of the column, or nullptr when the row has no such column.
    const SQLValue* find(std::string_view name) const;

    friend bool operator==(const SQLRow&, const SQLRow&) = default;
};

} // namespace zorvik
