#pragma once

// Shared by the tests and benchmarks that build a file-operation journal
// directly. Header-only so that the benchmarks can share it.

#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/Persistence/ProjectOperationJournal.h"

#include <cstdint>

namespace zorvik::test {

// Stores `record` as the program comes to hold it: inserted at revision 0, as
// a decision stores it, then, when the record is past its first revision,
// updated to it, as the engine's checkpoints do. REQUIRES: inside a
// transaction of the journal's connection.
inline void storeAsJournaled(ProjectOperationJournal& journal, FileOperationRecord record) {
    const std::int64_t reached = record.revision;
    record.revision = 0;
    journal.insert(record, ProjectOperationJournal::payload(record));
    if (reached > 0) {
        record.revision = reached;
        journal.update(record);
    }
}

} // namespace zorvik::test
