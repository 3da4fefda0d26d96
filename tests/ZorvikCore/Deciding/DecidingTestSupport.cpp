/*
 * Builds projects over real files and lets tests read, advance or damage what the repository has
 * stored. Direct SQL goes through inTransaction, which runs on the repository's strand, while the
 * other reads and writes use its asynchronous calls and wait for them. The dump is read by a
 * separate process and therefore sees only committed work.
 */
#include "tests/ZorvikCore/Deciding/DecidingTestSupport.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Persistence/DamagedOperationError.h"
#include "ZorvikCore/Runtime/Task.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zorvik::test {

OpenProject projectWithPhotos(const TempDirectory& base, const std::vector<std::string>& files) {
    auto open = initializedProject(base);
    std::size_t number = 0;
    for (const auto& file : files) {
        // The counter is raised before use, so the first file reads "photo 1 IMG_1.ARW" and no two
        // files have equal contents.
        base.write("Shoot/" + file, "photo " + numberText::integer(++number) + " " + file);
    }
    // Groups exist only after this step; without it groupWithKey would find none.
    syncWait(open.repository->reconcile(discoverSource(open.sample.project), true));
    return open;
}

PhotoAssetGroup groupWithKey(ProjectRepository& repository, const std::string& key) {
    for (auto& group : syncWait(repository.groups())) {
        if (group.pairingKey == key) {
            return group;
        }
    }
    throw std::runtime_error("no photo group " + key);
}

// Must not be called inside an open transaction, whose changes it would miss. A failed command is
// reported as a test failure, but the output is still returned.
std::string databaseDump(const ProjectRepository& repository) {
    const auto result = runCommand({"sqlite3", repository.databasePath(), ".dump"});
    EXPECT_EQ(result.exitCode, 0);
    return result.output;
}

void inTransaction(ProjectRepository& repository, const std::function<void()>& body) {
    onStrand(repository, [&] { repository.connection().transaction(body); });
}

FileOperationRecord advance(ProjectRepository& repository, const FileOperationRecord& record,
                            const std::function<void(FileOperationRecord&)>& change) {
    auto next = record;
    change(next);
    // The old record's revision goes along as the expected one, so record must be the latest
    // stored state.
    return syncWait(repository.checkpointOperation(next, record.revision, {}));
}

// Works on its own copy and stores nothing; the caller passes the result on.
FileOperationRecord completedWithoutEvidence(FileOperationRecord record) {
    record.state = FileOperationState::completed;
    for (auto& checkpoint : record.checkpoints) {
        checkpoint.phase = FileMemberPhase::completed;
    }
    return record;
}

std::vector<std::string> journalStates(ProjectRepository& repository) {
    std::vector<std::string> states;
    for (const auto& record : syncWait(repository.operations(std::nullopt))) {
        states.emplace_back(rawValue(record.state));
    }
    return states;
}

void damagePayload(ProjectRepository& repository, const OperationID& id,
                   const std::string& payload) {
    // The state column stays as it is, so a test can damage column and payload separately.
    inTransaction(repository, [&] {
        repository.connection().execute(
            "UPDATE file_operations SET payload=? WHERE operation_id=?",
            {SQLValue::blob(payload), SQLValue::text(id.description())});
    });
}

std::string damagedRowOf(const std::function<void()>& body) {
    try {
        // Normal completion also ends in the empty text below, so "" means that no damage was
        // reported.
        body();
    } catch (const DamagedOperationError& damaged) {
        return damaged.operationID() + " " + damaged.groupID() + " " + describe(damaged);
    }
    return "";
}

} // namespace zorvik::test
