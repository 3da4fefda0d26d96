/*
 * Decodes a decision from its JSON payload, then compares it with the columns that repeat parts of
 * it, so a row whose two copies differ is never returned.
 */
#include "ZorvikCore/Persistence/ProjectRowCoding.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"

namespace zorvik::rowCoding {

DecisionRecord decodeDecisionRow(const SQLRow& row) {
    auto record = decodeBlob<DecisionRecord>(row, "payload");
    bool agrees = true;
    // A column the query did not select is skipped, but one that is present without text counts as
    // a disagreement.
    if (const auto* groupID = row.find("group_id")) {
        agrees =
            agrees && groupID->textValue() && *groupID->textValue() == record.groupID.description();
    }
    if (const auto* revision = row.find("revision")) {
        agrees = agrees && revision->integerValue() && *revision->integerValue() == record.revision;
    }
    if (const auto* conflict = row.find("conflict")) {
        agrees = agrees && conflict->integerValue() &&
                 *conflict->integerValue() == (record.migrationConflict ? 1 : 0);
    }
    // An undecided record needs SQL NULL here: a column holding 'selected' beside a payload
    // without a value is refused.
    if (const auto* value = row.find("value")) {
        agrees = agrees && (record.value ? value->textValue() &&
                                               *value->textValue() == rawValue(*record.value)
                                         : value->isNull());
    }
    if (!agrees) {
        throw ProjectError::storage("Stored decision disagrees with its row");
    }
    return record;
}

} // namespace zorvik::rowCoding
