// Costs of the project database's file-operation journal on a real file: one
// checkpoint write (read, decode, transition check, journal update with its
// event and the project revision, committed in one transaction, which syncs
// the write-ahead log), and listing the journal of a project with 1,000 and
// 10,000 operations as the file-tasks sheet lists it, and what a project
// load reads instead (the unfinished records, the finished ones counted), and
// what binding an output folder reads; the medians also as ratios to the
// fixed SQLite task, StageTiming.h.

#include "bench/Registry/StageTiming.h"
#include "tests/ZorvikCore/FileOperations/FileOperationFixtures.h"
#include "tests/ZorvikCore/Persistence/JournalStoring.h"
#include "tests/support/TempDirectory.h"

#include "ZorvikCore/FileOperations/FileOperationTransition.h"
#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Persistence/ProjectOperationJournal.h"
#include "ZorvikCore/Persistence/ProjectSchema.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zorvik {
namespace {

constexpr std::size_t kOperationsPerGroup = 10;

const ProjectID benchProject = fixtures::fixtureID<ProjectIdentity>(4, 1);

GroupID groupNumber(std::size_t number) {
    return fixtures::fixtureID<GroupIdentity>(2, number + 1);
}

// A migrated project database holding `operations` copies of `members`
// members each, ten per group, and the project row whose revision a
// checkpoint raises. The last `unfinished` of them (all when absent) are
// queued, the others completed with their evidence, as the copies of a
// project's earlier sessions are.
// The selected output every copy of the database's rules goes to (when
// asked for), bound once; and a folder no operation prepared.
const UUID selectedBinding = *UUID::parse("5E1EC7ED-0000-4000-8000-000000000001");
const UUID unusedBinding = *UUID::parse("5E1EC7ED-0000-4000-8000-000000000002");

struct JournalDatabase {
    // With `outputs`, the plans' rules hold the bound selected output and
    // every group's decisions are stored selected, as a project that copies
    // its selected photos holds them.
    JournalDatabase(std::size_t operations, std::size_t members,
                    std::optional<std::size_t> unfinished = std::nullopt, bool outputs = false)
        : db((directory / "project.sqlite").string(), false) {
        const std::size_t firstQueued = operations - unfinished.value_or(operations);
        ProjectSchema::migrate(db);
        ProjectOperationJournal journal(db);
        db.transaction([&] {
            db.execute("INSERT INTO project_info VALUES(1,?,X'7B7D',0,NULL,'ready',0)",
                       {SQLValue::text(benchProject.description())});
            const std::size_t groups = (operations + kOperationsPerGroup - 1) / kOperationsPerGroup;
            for (std::size_t g = 0; g < groups; ++g) {
                db.execute("INSERT INTO asset_groups VALUES(?,?,X'5B5D')",
                           {SQLValue::text(groupNumber(g).description()),
                            SQLValue::text("Day 1/IMG_" + std::to_string(g))});
            }
            for (std::size_t i = 0; i < operations; ++i) {
                FileOperationRecord record =
                    i >= firstQueued
                        ? fixtures::newRecord(FileAction::copy, fixtures::Direction::forward,
                                              {.members = members})
                        : fixtures::completedRecord(FileAction::copy, fixtures::Direction::forward,
                                                    {.members = members});
                auto& plan = record.plan;
                plan.id = fixtures::fixtureID<OperationIdentity>(1, i + 1);
                plan.groupID = groupNumber(i / kOperationsPerGroup);
                plan.decisionRevision = static_cast<std::int64_t>(i % kOperationsPerGroup) + 1;
                plan.decisionBefore->groupID = plan.groupID;
                if (outputs) {
                    plan.rules.selectedOutputReference = OutputReference{
                        fixtures::folder(fixtures::outputRoot, 2), {}, selectedBinding};
                    const DecisionRecord decision{.groupID = plan.groupID,
                                                  .value = GroupDecision::selected,
                                                  .revision = plan.decisionRevision,
                                                  .ruleRevision = plan.rules.revision,
                                                  .updatedAt = fixtures::fixtureNow,
                                                  .migrationConflict = false};
                    db.execute("INSERT INTO decision_history VALUES(?,?,?)",
                               {SQLValue::text(plan.groupID.description()),
                                SQLValue::integer(plan.decisionRevision),
                                SQLValue::blob(json::encodeText(decision))});
                }
                test::storeAsJournaled(journal, std::move(record));
            }
        });
    }

    test::TempDirectory directory;
    SQLiteConnection db;
};

void BM_CheckpointWrite(benchmark::State& state) {
    JournalDatabase database(1, static_cast<std::size_t>(state.range(0)));
    auto& db = database.db;
    ProjectOperationJournal journal(db);
    const auto id = fixtures::fixtureID<OperationIdentity>(1, 1);
    std::int64_t checkpoints = 0;
    for (auto _ : state) {
        db.transaction([&] {
            const auto stored = journal.decode(journal.row(id), benchProject);
            auto next = stored;
            next.state = FileOperationState::running;
            FileOperationTransition::validate(next, stored, stored.revision);
            next.revision = stored.revision + 1;
            next.updatedAt = stored.updatedAt.adding(1);
            journal.update(next);
            db.execute("UPDATE project_info SET revision=revision+1 WHERE singleton=1");
        });
        ++checkpoints;
    }
    state.counters["payload bytes"] = static_cast<double>(
        ProjectOperationJournal::payload(journal.decode(journal.row(id), benchProject)).size());
    state.SetItemsProcessed(checkpoints);
}
BENCHMARK(BM_CheckpointWrite)->Arg(3)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Listing as a project repository does it (keeping decoded records) when
// `state.range(1)` is 1, timed after a first listing; each run decodes every
// record when 0.
void BM_JournalList(benchmark::State& state) {
    const auto operations = static_cast<std::size_t>(state.range(0));
    const bool keeping = state.range(1) == 1;
    JournalDatabase database(operations, 3);
    DecodedOperationPayloads decoded;
    ProjectOperationJournal journal(database.db, keeping ? &decoded : nullptr);
    if (keeping) {
        (void)journal.listReadable(benchProject);
    }
    std::vector<double> references;
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto listing = journal.listReadable(benchProject);
        seconds.push_back(bench::secondsSince(start));
        state.SetIterationTime(seconds.back());
        references.push_back(bench::referenceTaskOnce());
        if (listing.records.size() != operations) {
            state.SkipWithError("journal lost operations");
        }
        benchmark::DoNotOptimize(listing);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(operations));
    bench::reportStage(state,
                       keeping ? "listing the journal again (records kept)"
                               : "listing the journal, every record decoded",
                       static_cast<std::int64_t>(operations), seconds, references,
                       "< 100 ms at 10,000");
}
BENCHMARK(BM_JournalList)
    ->ArgNames({"operations", "kept"})
    ->Args({1'000, 0})
    ->Args({10'000, 0})
    ->Args({10'000, 1})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What opening a project reads of its journal instead of listing it: the
// unfinished records and the count of finished copies, in a new process's
// state (nothing decoded before), with 10,000 operations of which
// `state.range(1)` are unfinished.
void BM_JournalUnfinished(benchmark::State& state) {
    const auto operations = static_cast<std::size_t>(state.range(0));
    const auto unfinished = static_cast<std::size_t>(state.range(1));
    JournalDatabase database(operations, 3, unfinished);
    std::vector<double> references;
    std::vector<double> seconds;
    for (auto _ : state) {
        DecodedOperationPayloads decoded;
        ProjectOperationJournal journal(database.db, &decoded);
        const auto start = std::chrono::steady_clock::now();
        auto read = journal.listUnfinished(benchProject);
        seconds.push_back(bench::secondsSince(start));
        state.SetIterationTime(seconds.back());
        references.push_back(bench::referenceTaskOnce());
        if (read.listing.records.size() != unfinished ||
            read.completedWithFiles != static_cast<std::int64_t>(operations - unfinished)) {
            state.SkipWithError("journal lost operations");
        }
        benchmark::DoNotOptimize(read);
    }
    bench::reportStage(
        state,
        "the journal as a load reads it (" +
            numberText::integer(static_cast<std::int64_t>(unfinished)) + " unfinished)",
        static_cast<std::int64_t>(operations), seconds, references, "< 100 ms at 10,000");
}
BENCHMARK(BM_JournalUnfinished)
    ->ArgNames({"operations", "unfinished"})
    ->Args({10'000, 10})
    ->Args({10'000, 1'000})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What binding the output folder of a copy reads of a journal of 10,000
// copies to the same bound output, 10 of them unfinished: before, the whole
// journal (`state.range(1)` 0, every record decoded, as a new process does);
// now the operations that prepared that output, up to the first (1), or,
// for an output nobody prepared, none (2).
void BM_OutputBindingRead(benchmark::State& state) {
    const auto operations = static_cast<std::size_t>(state.range(0));
    const auto read = state.range(1);
    JournalDatabase database(operations, 3, 10, true);
    const std::string key =
        ProjectSchema::preparedOutputKeyValue(read == 2 ? unusedBinding : selectedBinding, 2);
    std::vector<double> references;
    std::vector<double> seconds;
    std::size_t records = 0;
    for (auto _ : state) {
        DecodedOperationPayloads decoded;
        ProjectOperationJournal journal(database.db, &decoded);
        const auto start = std::chrono::steady_clock::now();
        const FileOperationListing listing = read == 0
                                                 ? journal.listReadable(benchProject)
                                                 : journal.listPreparedFor(key, 4, benchProject);
        seconds.push_back(bench::secondsSince(start));
        state.SetIterationTime(seconds.back());
        references.push_back(bench::referenceTaskOnce());
        records = listing.records.size();
        benchmark::DoNotOptimize(listing);
    }
    state.counters["records read"] = static_cast<double>(records);
    const char* stages[] = {"binding an output: the whole journal (before)",
                            "binding an output: that output's operations",
                            "binding an output nobody prepared"};
    bench::reportStage(state, stages[read], static_cast<std::int64_t>(operations), seconds,
                       references, "reads O(that output's records)");
}
BENCHMARK(BM_OutputBindingRead)
    ->ArgNames({"operations", "read"})
    ->Args({10'000, 0})
    ->Args({10'000, 1})
    ->Args({10'000, 2})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_JournalListOneGroup(benchmark::State& state) {
    const auto operations = static_cast<std::size_t>(state.range(0));
    JournalDatabase database(operations, 3);
    ProjectOperationJournal journal(database.db);
    const auto group = groupNumber(operations / kOperationsPerGroup / 2);
    for (auto _ : state) {
        auto records = journal.list(group, benchProject);
        benchmark::DoNotOptimize(records);
    }
}
BENCHMARK(BM_JournalListOneGroup)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace zorvik
