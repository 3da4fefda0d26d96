// A pick takes over the photo's own earlier copy in the output, and another
// program saves a file of its own over that copy's name right after the
// take-over proved it: the pick stops because another file occupies the
// output name (never "changed after the decision": the photo is untouched),
// the other file stays as it is, and Retry finishes once it is moved away.

#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"

#include "ZorvikCore/FileOperations/FileOperationStopKind.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace zorvik {
namespace {

using test::EngineProject;
using test::EngineRun;
using test::groupFiles;

struct TakeOverRow {
    const char* name;
    // The rules of the second pick; the first is a copy.
    SelectedAction second;
};

const TakeOverRow takeOverRows[] = {
    {"a copy taking over the photo's earlier copy", SelectedAction::copy},
    {"a move taking over the photo's earlier copy", SelectedAction::move},
};

// Every operation of the group not ended yet, each once.
void runUnended(const EngineProject& project, EngineRun& run) {
    for (const auto& record : syncWait(project.repository->operations(project.group().id))) {
        if (!terminal(record.state)) {
            EXPECT_EQ(run.execute(record.id()).state, FileOperationState::completed);
        }
    }
}

TEST(TakeOverReplaced, AFileSavedOverATakenOverCopyStopsAsOccupiedUntilMovedAway) {
    for (const TakeOverRow& row : takeOverRows) {
        SCOPED_TRACE(row.name);
        test::TemporaryHome home;
        EngineProject project(SelectedAction::copy);
        auto& repository = *project.repository;
        const GroupID group = project.group().id;
        std::map<std::string, std::string> bytes;
        for (const auto& file : groupFiles) {
            bytes[file] = test::fileDigest(project.source / file);
        }
        EngineRun run(project.repository);
        const auto first = project.decideSelected();
        EXPECT_EQ(run.execute(first.id()).state, FileOperationState::completed) << row.name;
        (void)syncWait(repository.decideAndEnqueue(group, std::nullopt, true));
        runUnended(project, run);
        if (row.second != SelectedAction::copy) {
            ProjectRules rules = syncWait(repository.rules());
            rules.selectedAction = row.second;
            (void)syncWait(repository.updateRules(rules));
        }
        const OperationID pick =
            syncWait(repository.decideAndEnqueue(group, GroupDecision::selected, true))
                .operation.id();

        const fs::path target = project.output / groupFiles[0];
        const std::string otherBytes = "another program's file saved over the copy";
        bool replaced = false;
        run.onCheckpoint = [&](const FileOperationRecord& record) {
            if (!replaced && record.id() == pick && !record.checkpoints.empty() &&
                record.checkpoints[0].outputFromOperationID) {
                replaced = true;
                const fs::path saved = target.string() + ".saving";
                std::ofstream(saved, std::ios::binary) << otherBytes;
                fs::rename(saved, target);
            }
        };
        const FileOperationRecord stopped = run.execute(pick);
        run.onCheckpoint = nullptr;
        EXPECT_TRUE(replaced) << row.name << ": the take-over was never checkpointed";
        EXPECT_FALSE(terminal(stopped.state)) << row.name << ": the other file was taken over";
        EXPECT_EQ(stopped.stopKind, FileOperationStopKind::outputOccupied)
            << row.name << ": " << stopped.error.value_or("");
        EXPECT_EQ(test::fileDigest(project.source / groupFiles[0]), bytes.at(groupFiles[0]))
            << row.name << ": the original went while another file has the copy's name";

        // The photographer moves the other file away and presses Retry.
        const fs::path away = project.disk / "away.ARW";
        fs::rename(target, away);
        FileOperationRecord ended = run.execute(pick);
        EXPECT_EQ(ended.state, FileOperationState::completed)
            << row.name << ": " << ended.error.value_or("");
        std::ifstream kept(away, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), otherBytes) << row.name;
        for (const auto& [file, digest] : bytes) {
            EXPECT_TRUE(fs::exists(project.output / file) &&
                        test::fileDigest(project.output / file) == digest)
                << row.name << ": no copy of " << file;
            const bool sourceStays = row.second == SelectedAction::copy;
            EXPECT_EQ(fs::exists(project.source / file), sourceStays) << row.name << ": " << file;
        }
    }
}

} // namespace
} // namespace zorvik
