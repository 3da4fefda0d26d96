// The first load of a large project in a new process, as opening a project
// window runs it against the project database: open through the registry,
// check the source, walk the photo folder, reconcile what the walk found,
// read every group, the summary, the journal's unfinished records (with the
// count of finished ones) and the undo target.
// The photo folder is real (10,000 or 50,000 photo groups of empty RAW and
// JPEG files of distinct sizes, one in ten with a sidecar); 300 groups were
// decided twice. Each run is a child process of this benchmark, so nothing
// of SQLite's page cache, the allocator or the thread pools is warm; the
// operating system's file cache is. This file also holds the benchmark
// binary's main(), which prints the closing stage table of every stage
// benchmark in this binary.

#include "bench/Registry/ProjectBenchSupport.h"
#include "bench/Registry/StageTiming.h"

#include "ZorvikCore/Persistence/ProjectRegistryRepository.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"
#include "ZorvikCore/Sources/OutputLocator.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

extern char** environ;

namespace zorvik {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDecidedGroups = 300;

// The discovery result's files made real, each with its own size (sparse).
void makePhotoFolder(const fs::path& root, std::int64_t count) {
    std::int64_t size = 1'000;
    for (const auto& group : bench::discoveryResult(count)) {
        for (const auto& member : group.members) {
            const fs::path file = root / member.relativePath;
            if (member.kind == AssetMemberKind::raw) {
                fs::create_directories(file.parent_path());
            }
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::ftruncate(fd, ++size) != 0) {
                throw std::runtime_error("cannot make " + file.string());
            }
            ::close(fd);
        }
    }
}

// The steps of one load, in milliseconds.
struct LoadSteps {
    double open = 0, check = 0, walk = 0, reconcile = 0, groups = 0, summary = 0, journal = 0,
           undo = 0;
    double total() const {
        return open + check + walk + reconcile + groups + summary + journal + undo;
    }
};

LoadSteps loadProject(const std::string& storage, const ProjectID& id) {
    LoadSteps steps;
    auto& lane = bench::blockingPool().lane(Lane::userInitiated);
    auto start = std::chrono::steady_clock::now();
    const auto lap = [&start](double& into) {
        into = bench::secondsSince(start) * 1e3;
        start = std::chrono::steady_clock::now();
    };
    const auto registry = syncWait(ProjectRegistryRepository::open(lane, storage));
    const auto repository = syncWait(registry->open(id, false));
    const auto project = syncWait(repository->project());
    const auto rules = syncWait(repository->rules());
    lap(steps.open);
    const auto status = SourceLocator::check(project.source);
    if (!status.available() || !status.resolvedPath) {
        throw std::runtime_error("source folder unavailable");
    }
    lap(steps.check);
    auto found = AssetDiscovery::discover(*status.resolvedPath, OutputLocator::exclusions(rules),
                                          project.source.caseSensitive);
    lap(steps.walk);
    const auto issues = syncWait(
        repository->reconcile(std::move(found.groups), true, std::move(found.unreadFolders)));
    lap(steps.reconcile);
    const auto groups = syncWait(repository->groups());
    lap(steps.groups);
    const auto summary = syncWait(repository->summary());
    lap(steps.summary);
    const auto unfinished = syncWait(repository->unfinishedOperations());
    lap(steps.journal);
    const auto target = syncWait(repository->undoTarget(std::nullopt));
    lap(steps.undo);
    if (!issues.empty() || groups.empty() || unfinished.listing.records.empty() || !target ||
        summary.counts.total != static_cast<std::int64_t>(groups.size())) {
        throw std::runtime_error("the load lost photos or operations");
    }
    return steps;
}

// The child's side: one load, its steps written to `output`.
int firstLoadChild(const std::string& storage, const std::string& idText,
                   const std::string& output) {
    const auto id = ProjectID::parse(idText);
    if (!id) {
        return 2;
    }
    const LoadSteps steps = loadProject(storage, *id);
    std::ofstream file(output);
    file << steps.open << ' ' << steps.check << ' ' << steps.walk << ' ' << steps.reconcile << ' '
         << steps.groups << ' ' << steps.summary << ' ' << steps.journal << ' ' << steps.undo
         << '\n';
    return file ? 0 : 3;
}

struct FolderProject {
    explicit FolderProject(std::int64_t count) {
        auto& lane = bench::blockingPool().lane(Lane::userInitiated);
        const auto source = base.makeDirectory("Shoot");
        makePhotoFolder(source, count);
        registry = syncWait(ProjectRegistryRepository::open(lane, storage().string()));
        const Project project{.id = ProjectID::random(),
                              .name = "Shoot",
                              .source = SourceLocator::capture(source.string()),
                              .createdAt = Date::now()};
        id = project.id;
        auto repository = syncWait(registry->create(
            project, ProjectRules::make(1, SelectedAction::copy, (base / "Selected").string(),
                                        RejectedAction::markOnly, std::nullopt)));
        const auto status = SourceLocator::check(project.source);
        auto found = AssetDiscovery::discover(*status.resolvedPath, {}, true);
        syncWait(repository->reconcile(std::move(found.groups), true));
        const auto groups = syncWait(repository->groups());
        for (std::size_t i = 0; i < kDecidedGroups; ++i) {
            const auto& group = groups[i * groups.size() / kDecidedGroups].id;
            (void)syncWait(repository->decideAndEnqueue(group, GroupDecision::rejected));
            (void)syncWait(repository->decideAndEnqueue(group, GroupDecision::selected));
        }
    }

    fs::path storage() const { return base / "Storage"; }

    test::TempDirectory base;
    std::shared_ptr<ProjectRegistryRepository> registry;
    ProjectID id = ProjectID::random();
};

FolderProject& folderProject(std::int64_t count) {
    static std::map<std::int64_t, std::unique_ptr<FolderProject>> made;
    auto& entry = made[count];
    if (!entry) {
        entry = std::make_unique<FolderProject>(count);
    }
    return *entry;
}

// Runs this binary as a load child; the wall time from spawning to its exit.
double spawnLoad(const FolderProject& project, LoadSteps& steps) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string output = (project.base / "load.txt").string();
    const std::string storage = project.storage().string();
    const std::string id = project.id.description();
    std::vector<std::string> arguments = {self, "--first-load-child", storage, id, output};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start the load child");
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const double seconds = bench::secondsSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the load child failed");
    }
    std::ifstream file(output);
    file >> steps.open >> steps.check >> steps.walk >> steps.reconcile >> steps.groups >>
        steps.summary >> steps.journal >> steps.undo;
    return seconds;
}

void BM_FirstLoadInNewProcess(benchmark::State& state) {
    const auto& project = folderProject(state.range(0));
    std::vector<double> references;
    std::vector<double> seconds;
    std::vector<LoadSteps> runs;
    for (auto _ : state) {
        LoadSteps steps;
        try {
            seconds.push_back(spawnLoad(project, steps));
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
        state.SetIterationTime(seconds.back());
        references.push_back(bench::referenceTaskOnce());
        runs.push_back(steps);
    }
    // The steps of the run with the median total, as the child timed them.
    std::sort(runs.begin(), runs.end(),
              [](const LoadSteps& a, const LoadSteps& b) { return a.total() < b.total(); });
    const LoadSteps& middle = runs[runs.size() / 2];
    state.counters["open_ms"] = middle.open;
    state.counters["check_ms"] = middle.check;
    state.counters["walk_ms"] = middle.walk;
    state.counters["reconcile_ms"] = middle.reconcile;
    state.counters["groups_ms"] = middle.groups;
    state.counters["summary_ms"] = middle.summary;
    state.counters["journal_ms"] = middle.journal;
    state.counters["undo_ms"] = middle.undo;
    bench::reportStage(state, "first load in a new process", state.range(0), seconds, references,
                       "< 2 s at 50k");
    bench::stageRows().push_back(
        {"  of which walk", state.range(0), middle.walk, bench::median(references) * 1e3, ""});
    bench::stageRows().push_back({"  of which reconcile", state.range(0), middle.reconcile,
                                  bench::median(references) * 1e3, ""});
}
BENCHMARK(BM_FirstLoadInNewProcess)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The walk alone, in this process, as the load runs it (with the output
// folder excluded): listing, inspecting and pairing the files of the photo
// folder, the folder's entries in the operating system's cache.
void BM_SourceWalk(benchmark::State& state) {
    const auto& project = folderProject(state.range(0));
    const auto root = (project.base / "Shoot").string();
    const auto exclusions = OutputLocator::exclusions(
        ProjectRules::make(1, SelectedAction::copy, (project.base / "Selected").string(),
                           RejectedAction::markOnly, std::nullopt));
    std::vector<double> references;
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto found = AssetDiscovery::discover(root, exclusions, true);
        seconds.push_back(bench::secondsSince(start));
        state.SetIterationTime(seconds.back());
        if (found.groups.size() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("the walk lost photos");
            return;
        }
        references.push_back(bench::referenceTaskOnce());
    }
    bench::reportStage(state, "walk of the photo folder", state.range(0), seconds, references,
                       "well under half of the first load");
}
BENCHMARK(BM_SourceWalk)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

// ScanLockBench.cpp
void printScanLockTable();

} // namespace zorvik

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--first-load-child") {
        return zorvik::firstLoadChild(argv[2], argv[3], argv[4]);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    zorvik::bench::printStageTable("Project database stages");
    zorvik::printScanLockTable();
    return 0;
}
