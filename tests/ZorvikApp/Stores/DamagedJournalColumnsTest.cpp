#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"

#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace damaged_journal_columns_test {

using namespace zorvik;
using namespace zorvik::test;

// How many operations the journal holds, read without decoding any.
std::size_t journalRows(const ShootProject& shoot) {
    SQLiteConnection db(shoot.repository->databasePath(), false);
    return db.rows("SELECT operation_id FROM file_operations", {}).size();
}

// Runs the file queue until no journal row is queued or running (read
// without decoding any) and the facts it changed are read; false when that
// takes longer than the watchdog's limit.
bool waitForQueue(StoreHarness& harness) {
    const auto running = [&] {
        SQLiteConnection db(harness.shoot.repository->databasePath(), false);
        return !db.rows("SELECT 1 FROM file_operations WHERE state IN ('queued','running')", {})
                    .empty();
    };
    return harness.runUntilWithin([&] {
        return !running() && !harness.store->fileOperations->activeID &&
               !harness.store->readingFacts();
    });
}

// The message `task` fails with ("" when it succeeds).
std::string refusalOf(StoreHarness& harness, Task<void> task) {
    try {
        harness.run(std::move(task));
    } catch (const ProjectError& error) {
        return error.message();
    }
    return "";
}

// One column of the journal's newest record damaged by an SQL update (run
// with the foreign keys off, as a damaged file or another tool leaves it).
struct Damage {
    const char* column;
    // "?" is the record's operation identifier.
    const char* update;
    // The operation identifier the damaged row is named by; empty: the
    // record's own.
    const char* named = "";
    // The photo whose group the damaged group column names instead, if any:
    // the record is not that photo's, and its decisions go ahead.
    int columnNames = 0;
};

// The columns of a record repeat fields of its payload so that they can be
// indexed. A damaged group column made the undo lookup fail with a bare
// "Invalid file operation record" (Undo off for the whole project, nothing
// named) and the photo's next decision was accepted, its record unread; a
// damaged decision revision made Undo pass over the newest decision to older
// ones; a group column rewritten to another photo's group named and locked
// that other photo. Every column is now read as the payload is: the project opens with
// the record named, Undo stops at it naming the record and its photo, a new
// decision on that photo is refused, and the other photos go on, also the
// one whose group a rewritten group column names (a decision on it was
// refused naming the record's photo).
TEST(DamagedJournalColumns, TheNewestRecordWithADamagedColumnIsNamedAndStopsUndo) {
    const Damage cases[] = {
        {"group, not an identifier", "UPDATE file_operations SET group_id='IMG_0002' WHERE "
                                     "operation_id=?"},
        {"group, an identifier of no photo",
         "UPDATE file_operations SET group_id='0b5e2f1c-3a4d-4e6f-8a7b-9c0d1e2f3a4b' WHERE "
         "operation_id=?"},
        {"group, another photo's",
         "UPDATE file_operations SET group_id=(SELECT group_id FROM file_operations ORDER BY "
         "sequence LIMIT 1) WHERE operation_id=?",
         "", 1},
        {"decision revision, another number",
         "UPDATE file_operations SET decision_revision=decision_revision+5 WHERE operation_id=?"},
        {"decision revision, text",
         "UPDATE file_operations SET decision_revision='two' WHERE operation_id=?"},
        {"revision, another number",
         "UPDATE file_operations SET revision=revision+3 WHERE operation_id=?"},
        {"state, no state", "UPDATE file_operations SET state='finished' WHERE operation_id=?"},
        {"operation, another identifier",
         "UPDATE file_operations SET operation_id='5d1c9e7a-0f2b-4c3d-9e8f-7a6b5c4d3e2f' WHERE "
         "operation_id=?",
         "5d1c9e7a-0f2b-4c3d-9e8f-7a6b5c4d3e2f"},
    };
    for (const Damage& damage : cases) {
        SCOPED_TRACE(damage.column);
        std::string damaged;
        StoreHarness harness(3, [&](ShootProject& shoot) {
            // Rejections only mark: every record is finished when stored.
            // The second photo's last rejection is its fourth decision, so
            // its record can take the first photo's group without meeting
            // that photo's own record for the same decision revision, nor
            // the records of the two decisions the first photo gets below.
            (void)syncWait(
                shoot.repository->decideAndEnqueue(shoot.group(1), GroupDecision::rejected));
            for (int round = 0; round < 2; ++round) {
                (void)syncWait(shoot.repository->decideAndEnqueue(shoot.group(2), std::nullopt));
                (void)syncWait(
                    shoot.repository->decideAndEnqueue(shoot.group(2), GroupDecision::rejected));
            }
            const std::string id = shoot.journal().back().plan.id.description();
            damaged = *damage.named != '\0' ? damage.named : id;
            SQLiteConnection db(shoot.repository->databasePath(), false);
            db.execute("PRAGMA foreign_keys=OFF");
            db.execute(damage.update, {SQLValue::text(id)});
        });
        app::ProjectStore& store = *harness.store;
        harness.preferences.setValue(app::UserPreferences::language, "en");
        harness.run(store.load());
        ASSERT_TRUE(store.error.value());
        EXPECT_NE(store.error.value()->find(damaged + ": "), std::string::npos)
            << *store.error.value();
        EXPECT_EQ(store.counts->total, 3);

        std::size_t journaled = journalRows(harness.shoot);
        const auto expectUndoStopped = [&] {
            EXPECT_TRUE(store.canUndo());
            const std::string refusal = refusalOf(harness, store.undoLastDecision());
            EXPECT_EQ(refusal.rfind("Undo stopped at “IMG_0002.JPG”", 0), 0u) << refusal;
            EXPECT_NE(refusal.find("(" + damaged + ": "), std::string::npos) << refusal;
            EXPECT_EQ(harness.shoot.decision(2), "rejected");
            EXPECT_EQ(harness.shoot.decision(1), "rejected") << "Undo went past the record";
            EXPECT_EQ(journalRows(harness.shoot), journaled) << "nothing was journaled";
        };
        expectUndoStopped();

        const std::string refusal =
            refusalOf(harness, store.decide(app::PhotoDecision::selected, harness.shoot.group(2)));
        EXPECT_EQ(refusal.rfind("“IMG_0002.JPG” was not decided", 0), 0u) << refusal;
        EXPECT_NE(refusal.find("(" + damaged + ": "), std::string::npos) << refusal;
        EXPECT_EQ(harness.shoot.decision(2), "rejected");
        EXPECT_EQ(journalRows(harness.shoot), journaled) << "nothing was journaled";

        if (damage.columnNames != 0) {
            // Picked and copied, then undone, the copy taken back out.
            const int photo = damage.columnNames;
            const std::filesystem::path copy =
                harness.shoot.output / (ShootProject::key(photo) + ".JPG");
            EXPECT_EQ(refusalOf(harness, store.decide(app::PhotoDecision::selected,
                                                      harness.shoot.group(photo))),
                      "");
            EXPECT_EQ(harness.shoot.decision(photo), "selected");
            EXPECT_TRUE(waitForQueue(harness));
            ASSERT_TRUE(std::filesystem::exists(copy)) << "the pick was not carried out";
            EXPECT_EQ(fileDigest(copy),
                      fileDigest(harness.shoot.source / (ShootProject::key(photo) + ".JPG")));
            EXPECT_EQ(refusalOf(harness, store.undoLastDecision()), "");
            EXPECT_EQ(harness.shoot.decision(photo), "rejected");
            EXPECT_TRUE(waitForQueue(harness));
            EXPECT_FALSE(std::filesystem::exists(copy));
            journaled = journalRows(harness.shoot);
            expectUndoStopped();
        }

        // The other photos go on: decided and undone, after which Undo stops
        // at the damaged record again.
        harness.run(store.decide(app::PhotoDecision::skipped, harness.shoot.group(3)));
        EXPECT_EQ(harness.shoot.decision(3), "rejected");
        harness.run(store.undoLastDecision());
        EXPECT_EQ(harness.shoot.decision(3), "undecided");
        journaled = journalRows(harness.shoot);
        expectUndoStopped();
    }
}

} // namespace damaged_journal_columns_test
