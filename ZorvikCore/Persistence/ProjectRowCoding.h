#pragma once

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Persistence/SQLRow.h"
#include "ZorvikCore/ProjectModel/DecisionRecord.h"

#include <string_view>

// Reading the JSON payloads of project database rows, shared by the
// repository's files. Stateless.
namespace zorvik::rowCoding {

// The text of a blob column (strict: storage "Expected blob column: <name>").
inline std::string_view blobText(const SQLRow& row, std::string_view column) {
    const auto& bytes = row.data(column);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A blob column decoded as JSON of T; the decoder's error passes through.
template <class T>
T decodeBlob(const SQLRow& row, std::string_view column) {
    return json::decodeText<T>(blobText(row, column));
}

// A project_decisions row: its payload, checked against the row's group_id,
// value, revision and conflict columns where the row has them (storage
// "Stored decision disagrees with its row" otherwise).
DecisionRecord decodeDecisionRow(const SQLRow& row);

} // namespace zorvik::rowCoding
