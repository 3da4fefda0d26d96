// Costs of deciding and of finding the undo target in a project whose
// journal holds 1,000 and 10,000 operations (ten per photo group of three
// files): decideAndEnqueue stores a decision and its copy operation and
// supersedes the group's queued one, in one synced transaction (also after
// 50 and 1,000 earlier decisions of the same photo);
// undoTarget reads and decodes the whole journal and every group.

#include "bench/Registry/StageTiming.h"
#include "tests/support/TempDirectory.h"

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Runtime/ThreadPool.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zorvik {
namespace {

// Turns a journal size into a number of groups: 1,000 operations give 100 groups and 10,000 give
// 1,000. It is also the revision of a group's last prepared decision, the only one left queued.
constexpr std::int64_t kOperationsPerGroup = 10;

// Created on first use and shared by the projects of all benchmarks here, so thread start-up is
// not part of a timed decision.
ThreadPool& blockingPool() {
    static ThreadPool pool(2, "bench-blocking");
    return pool;
}

// Runs `body` on the repository's strand and blocks until it has finished. The coroutine holds
// only references to its arguments; they stay valid because syncWait does not return before the
// body has run.
void onStrand(ProjectRepository& repository, const std::function<void()>& body) {
    syncWait([](ProjectRepository& target, const std::function<void()>& run) -> Task<void> {
        // What follows this line runs on the strand, which is where the body uses the repository's
        // connection and journal directly.
        co_await resumeOn(target.strand());
        run();
    }(repository, body));
}

// Makes `count` groups of three files each as plain data. The paths under "/photos/Shoot/" are
// only text; no such files are created.
std::vector<DiscoveredGroup> photos(std::int64_t count) {
    std::vector<DiscoveredGroup> groups;
    // Runs on across groups instead of restarting, so no two files share a number: the first
    // photo's files get 1,001 to 1,003, the second's 1,004 to 1,006.
    std::int64_t inode = 1'000;
    for (std::int64_t i = 0; i < count; ++i) {
        const auto stem = "Day 1/DSC" + numberText::integer(10'000 + i);
        DiscoveredGroup group{stem, {}, {}};
        for (const auto& [extension, kind] :
             {std::pair{".ARW", AssetMemberKind::raw}, std::pair{".JPG", AssetMemberKind::jpeg},
              std::pair{".xmp", AssetMemberKind::sidecar}}) {
            ++inode;
            DiscoveredMember file;
            file.relativePath = stem + extension;
            file.currentPath = "/photos/Shoot/" + file.relativePath;
            file.kind = kind;
            // Each part is derived from the running number, so the versions of any two files
            // differ in every part. The first file gets 24,001,001 as its first value and
            // "2049:1001" as its text.
            file.version = SourceVersion{24'000'000 + inode, 1'700'000'000'000'000'000 + inode,
                                         "2049:" + numberText::integer(inode),
                                         1'690'000'000'000'000'000 + inode};
            group.members.push_back(std::move(file));
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

// Builds the plan of one copy operation, with one member plan per file of the group. It only
// assembles values and path text and touches no file.
FileOperationPlan copyPlan(const Project& project, const ProjectRules& rules,
                           const PhotoAssetGroup& group, std::int64_t revision,
                           const std::string& output) {
    FileOperationPlan plan{.id = OperationID::random(),
                           .projectID = project.id,
                           .groupID = group.id,
                           .decisionRevision = revision,
                           .rules = rules,
                           .source = project.source,
                           .action = FileAction::copy,
                           .members = {}};
    for (const auto& member : group.members) {
        // The text before the last slash: "/photos/Shoot/Day 1" for a file directly in that
        // folder.
        const auto folder = member.currentPath.substr(0, member.currentPath.rfind('/'));
        // The relative folder is kept below the output folder, so "Day 1/DSC10000.ARW" goes to
        // "<output>/Day 1/DSC10000.ARW".
        const auto destination = output + "/" + member.originalRelativePath;
        // The staging path lies in the destination's folder and the holding path below the source
        // file's folder. Both names are made from the plan and member ids, so plans for the same
        // photo do not share them.
        plan.members.push_back(FileMemberPlan{
            .memberID = member.id,
            .kind = member.kind,
            .sourcePath = member.currentPath,
            .sourceVersion = member.sourceVersion,
            .originalRelativePath = member.originalRelativePath,
            .destinationPath = destination,
            .stagingPath = destination.substr(0, destination.rfind('/')) + "/" +
                           VerifiedFileIO::stagingName(plan.id, member.id),
            .sourceHoldingPath =
                folder + "/" + VerifiedFileIO::holdingName(plan.id, member.id) + "/held"});
    }
    return plan;
}

// A project whose journal holds `operations` copies, ten decisions per
// group alternating selected and rejected, the last one queued and the
// earlier ones superseded; rejected photos are copied to a folder of their
// own.
struct DecidedProject {
    // Prepares the project in a fixed order: open, initialise, reconcile the photos, read the
    // groups back, then write the journal. The journal step needs the ids of the stored groups and
    // the stored rules.
    explicit DecidedProject(std::int64_t operations) {
        // The folder must really exist, because capture inspects it on disk. It stays empty; the
        // photos are registered as data only.
        const auto source = base.makeDirectory("Shoot");
        repository = syncWait(ProjectRepository::open(blockingPool().lane(Lane::userInitiated),
                                                      (base / "Project").string()));
        const Project project{.id = ProjectID::random(),
                              .name = "Shoot",
                              .source = SourceLocator::capture(source.string()),
                              .createdAt = Date::now()};
        syncWait(repository->initialize(
            project,
            ProjectRules::make(1, SelectedAction::copy, (base / "Out/Selected").string(),
                               RejectedAction::copy, (base / "Out/Rejected").string()),
            std::nullopt));
        syncWait(repository->reconcile(photos(operations / kOperationsPerGroup), true));
        groups = syncWait(repository->groups());
        selectNext.assign(groups.size(), true);
        const auto rules = syncWait(repository->rules());
        // Decisions and operations are written directly instead of through decideAndEnqueue. One
        // transaction covers them all, so 10,000 operations need one commit rather than one each.
        onStrand(*repository, [&] {
            repository->connection().transaction([&] {
                auto journal = repository->journal();
                for (const auto& group : groups) {
                    // Starts empty for each group, so the plan of revision 1 carries no earlier
                    // decision, while the plan of revision 2 carries decision 1, and so on.
                    std::optional<DecisionRecord> before;
                    for (std::int64_t revision = 1; revision <= kOperationsPerGroup; ++revision) {
                        // Odd revisions select and even ones reject, so revision 10, the last, is
                        // a rejection. That is why selectNext starts as true.
                        const bool selected = revision % 2 == 1;
                        const DecisionRecord decision{.groupID = group.id,
                                                      .value = selected ? GroupDecision::selected
                                                                        : GroupDecision::rejected,
                                                      .revision = revision,
                                                      .ruleRevision = rules.revision,
                                                      .updatedAt = Date::now(),
                                                      .migrationConflict = false};
                        // The output folder is the one the project's rules name for this decision
                        // value.
                        auto plan = copyPlan(
                            project, rules, group, revision,
                            (base / (selected ? "Out/Selected" : "Out/Rejected")).string());
                        plan.decisionBefore = before;
                        // Nine of a group's ten operations are superseded and one is queued, so a
                        // journal of 1,000 holds 100 queued copies.
                        const FileOperationRecord record(std::move(plan),
                                                         revision == kOperationsPerGroup
                                                             ? FileOperationState::queued
                                                             : FileOperationState::superseded,
                                                         std::nullopt);
                        repository->writeDecision(decision);
                        journal.insert(record, ProjectOperationJournal::payload(record));
                        before = decision;
                    }
                }
            });
        });
    }

    // Declared first and therefore destroyed last, after this object has let go of the repository
    // stored inside the folder.
    test::TempDirectory base;
    std::shared_ptr<ProjectRepository> repository;
    std::vector<PhotoAssetGroup> groups;
    // What deciding changes next: the group, and per group the value that
    // differs from its current one (every group's last decision was a
    // rejection). Kept here, as the benchmark runs several times over one
    // project.
    std::size_t nextGroup = 0;
    // Parallel to `groups`: the same index means the same group.
    std::vector<bool> selectNext;
};

// One project per journal size and use, made once: the deciding benchmark
// adds to its journal, the undo benchmark only reads.
DecidedProject& project(const char* use, std::int64_t operations) {
    // The key holds the use as a std::string, so equal texts find the same project whatever their
    // addresses.
    static std::map<std::pair<std::string, std::int64_t>, std::unique_ptr<DecidedProject>> made;
    // Indexing inserts an empty pointer for a new key. If building the project throws, the pointer
    // stays empty and the next call tries again.
    auto& entry = made[{use, operations}];
    if (!entry) {
        entry = std::make_unique<DecidedProject>(operations);
    }
    // The reference stays valid for later calls, because entries are never erased and the project
    // itself lives on the heap.
    return *entry;
}

void BM_DecideAndEnqueue(benchmark::State& state) {
    // Building the project happens before the loop and is not timed.
    auto& world = project("decide", state.range(0));
    for (auto _ : state) {
        // Takes the groups in turn and carries on where the previous run stopped. With 100 groups,
        // the 101st decision returns to the first group, now with the opposite value.
        const auto index = world.nextGroup++ % world.groups.size();
        const auto value =
            world.selectNext[index] ? GroupDecision::selected : GroupDecision::rejected;
        world.selectNext[index] = !world.selectNext[index];
        const auto result =
            syncWait(world.repository->decideAndEnqueue(world.groups[index].id, value));
        // An iteration that did not queue a new copy would have timed different work, so it ends
        // the benchmark with an error instead of lowering the average.
        if (!result.created || result.operation.state != FileOperationState::queued) {
            state.SkipWithError(("decision did not enqueue a new copy: " +
                                 std::string(rawValue(result.operation.state)) + " " +
                                 result.operation.error.value_or(""))
                                    .c_str());
            break;
        }
    }
    // The size the journal was prepared with; decisions made by earlier runs over the same project
    // come on top.
    state.counters["journal"] = static_cast<double>(state.range(0));
    state.SetItemsProcessed(state.iterations());
}
// Wall time is used because the calling thread spends the decision waiting in syncWait, where its
// own CPU time says little.
BENCHMARK(BM_DecideAndEnqueue)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Deciding one photo again and again: its journal grows by one copy per
// decision (the previous one superseded). The cost must not follow the
// photo's history: 50 and 1,000 earlier decisions before the timed ones.
void BM_DecideAfterLongHistory(benchmark::State& state) {
    // Built anew for each run rather than taken from project(), so the history starts at the same
    // length each time. 40 operations make four groups.
    DecidedProject world(kOperationsPerGroup * 4);
    const auto group = world.groups.front().id;
    // The prepared history ends with a rejection, so the first decision must select to be a
    // change; decideOnce then flips the value on each call.
    bool select = true;
    const auto decideOnce = [&] {
        const auto value = select ? GroupDecision::selected : GroupDecision::rejected;
        select = !select;
        return syncWait(world.repository->decideAndEnqueue(group, value));
    };
    // Untimed decisions that build up the history, in addition to the ten the project was prepared
    // with.
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        (void)decideOnce();
    }
    std::vector<double> references;
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = decideOnce();
        // The clock is read before the reference task runs, so that task is not counted. Both
        // vectors grow by one per iteration, which pairs a decision with the reference measured
        // right after it.
        seconds.push_back(bench::secondsSince(start));
        state.SetIterationTime(seconds.back());
        references.push_back(bench::referenceTaskOnce());
        if (!result.created) {
            state.SkipWithError("decision did not enqueue a new copy");
            break;
        }
    }
    state.counters["history"] = static_cast<double>(state.range(0));
    state.SetItemsProcessed(state.iterations());
    bench::reportStage(state, "deciding after a long history", state.range(0), seconds, references,
                       "< 5 ms median");
}
// A fixed count keeps the history close to its stated length: 1,000 grows by only 21 during the
// run. An odd count also makes the median one of the measured values. UseManualTime reports what
// SetIterationTime was given.
BENCHMARK(BM_DecideAfterLongHistory)
    ->Arg(50)
    ->Arg(1'000)
    ->Iterations(21)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Looks for the target across all groups. The loop only reads, so its iterations see the same
// journal.
void BM_UndoTargetOfTheProject(benchmark::State& state) {
    auto& world = project("undo", state.range(0));
    for (auto _ : state) {
        const auto target = syncWait(world.repository->undoTarget(std::nullopt));
        if (!target) {
            state.SkipWithError("no undo target");
            break;
        }
        benchmark::DoNotOptimize(target);
    }
    state.counters["journal"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_UndoTargetOfTheProject)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_UndoTargetOfOneGroup(benchmark::State& state) {
    auto& world = project("undo", state.range(0));
    // The middle group, index 50 of 100 in the smaller project, so the group is neither the first
    // nor the last one stored.
    const auto group = world.groups[world.groups.size() / 2].id;
    for (auto _ : state) {
        const auto target = syncWait(world.repository->undoTarget(group));
        if (!target) {
            state.SkipWithError("no undo target");
            break;
        }
        benchmark::DoNotOptimize(target);
    }
    state.counters["journal"] = static_cast<double>(state.range(0));
}
// The same sizes and the same "undo" projects as the benchmark above, so the two results can be
// compared directly.
BENCHMARK(BM_UndoTargetOfOneGroup)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace zorvik
