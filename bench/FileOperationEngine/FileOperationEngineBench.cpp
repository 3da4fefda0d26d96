// The file-operation engine against coreutils on a large set of photos:
// a verified copy, a move by rename and a move across file systems (to an
// ext4 disk mounted through a loop device), each timed end to end and by
// stage, and compared with what a careful user would run by hand:
//   copy:   cp --preserve=mode,timestamps, sha256sum of the outputs, sync
//   rename: mv, sha256sum of the outputs
//   across: cp, sha256sum of the outputs, sync, rm of the sources
// and the same with `openssl dgst -sha256` (hardware-accelerated hashing) in
// place of sha256sum. And the undo of the verified copy against sha256sum of
// the outputs and rm. The trash of the set into the home trash (against
// trash-put and sha256sum of what landed there), and the undo of the move by
// rename (against mv and sha256sum), of the move across file systems
// (against cp, sha256sum, sync and rm) and of the trash (against
// trash-restore and sha256sum). And the rebase of 250 interrupted moves
// after the disk was remounted.
//
// The copy, both moves and the trash also report how often the engine read
// each byte of the set (reads_per_byte: bytes through read calls over the
// set's bytes, page-cache hits included), its syncs per file (file_syncs,
// and db_syncs of the project database) and its time against the anchor a
// careful user would hold it to, run in the same iteration (ratio_anchor):
//   copy:   cp, sync, openssl dgst of the sources and the outputs
//   rename: mv, openssl dgst of the moved files
//   across: cp, openssl dgst of the sources and the outputs, sync, rm
//   trash:  openssl dgst of the sources, trash-put, sync, openssl dgst of
//           what landed in the Trash
//
// The set: 500 files of 25 MB (250 RAW+JPEG groups) in a fresh folder on the
// disk when at least 30 GB are free there, else a smaller set (the counters
// say which). ZORVIK_BENCH_FILES and ZORVIK_BENCH_FILE_MB choose another.
// The folder is $ZORVIK_BENCH_TMPDIR, else /var/tmp.

#include "bench/FileOperationEngine/ProcessIO.h"
#include "tests/support/LoopMountedExt4.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDirectory.h"

#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"
#include "ZorvikCore/FileOperationEngine/FileOperationInterruption.h"
#include "ZorvikCore/FileOperationEngine/OperationRemountRecovery.h"
#include "ZorvikCore/FileOperations/FreedesktopSystemTrashAccess.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/ProjectModel/ProjectRules.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Runtime/ThreadPool.h"
#include "ZorvikCore/Scheduling/BoundedTaskScheduler.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zorvik {
namespace {

// The ext4 disk is mounted in a namespace of this process's own, which the
// kernel grants only while the process has one thread: before main().
const std::string kNamespaceRefusal = test::enterPrivateMountNamespace();

constexpr double kMB = 1e6;

struct DataSet {
    int files = 500;
    std::size_t fileBytes = 25'000'000;
    double bytes() const { return static_cast<double>(files) * static_cast<double>(fileBytes); }
};

fs::path benchBase() {
    const char* base = std::getenv("ZORVIK_BENCH_TMPDIR");
    return base != nullptr && *base != '\0' ? fs::path(base) : fs::path("/var/tmp");
}

DataSet chooseDataSet() {
    DataSet set;
    const char* files = std::getenv("ZORVIK_BENCH_FILES");
    const char* megabytes = std::getenv("ZORVIK_BENCH_FILE_MB");
    if (files != nullptr || megabytes != nullptr) {
        set.files = files != nullptr ? std::max(2, std::atoi(files) / 2 * 2) : set.files;
        set.fileBytes = megabytes != nullptr ? static_cast<std::size_t>(std::atof(megabytes) * kMB)
                                             : set.fileBytes;
        return set;
    }
    struct statvfs disk {};
    if (::statvfs(benchBase().c_str(), &disk) == 0) {
        const double free = static_cast<double>(disk.f_bavail) * static_cast<double>(disk.f_frsize);
        if (free < 30e9) {
            // Sources, outputs and the ext4 image at once, with room to spare.
            set.files = std::max(
                2, static_cast<int>(free / 4 / static_cast<double>(set.fileBytes)) / 2 * 2);
            set.files = std::min(set.files, 500);
        }
    }
    return set;
}

double seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

template <class F>
double timed(F&& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return seconds(std::chrono::steady_clock::now() - start);
}

void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

// Camera-named files of random bytes (a fast generator: the set is written
// once per scenario and must not dominate the run).
void writeDataSet(const fs::path& folder, const DataSet& set) {
    fs::create_directories(folder);
    std::vector<std::uint64_t> buffer(1 << 17);
    for (int i = 0; i < set.files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "DSC%05d.%s", i / 2, i % 2 == 0 ? "ARW" : "JPG");
        const int fd =
            ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            throw std::runtime_error("cannot write the data set");
        }
        std::uint64_t state = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(i + 1);
        std::size_t left = set.fileBytes;
        while (left > 0) {
            for (auto& word : buffer) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                word = state;
            }
            const std::size_t n = std::min(left, buffer.size() * sizeof(std::uint64_t));
            if (::write(fd, buffer.data(), n) != static_cast<ssize_t>(n)) {
                throw std::runtime_error("cannot write the data set");
            }
            left -= n;
        }
        ::close(fd);
    }
    shell("sync");
}

// What a run's checkpoints show: the time from one observed checkpoint (or
// the start of an operation) to the next goes to the stage that checkpoint
// completes.
class StageClock {
public:
    void startOperation() {
        std::lock_guard lock(mutex_);
        last_ = std::chrono::steady_clock::now();
        previous_.reset();
    }
    void observe(const FileOperationRecord& record) {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        stages_[stageOf(record)] += seconds(now - last_);
        ++checkpoints_;
        last_ = now;
        previous_ = record;
    }
    void endOperation() {
        std::lock_guard lock(mutex_);
        stages_["other"] += seconds(std::chrono::steady_clock::now() - last_);
    }
    std::map<std::string, double> stages() const { return stages_; }
    void countTrashStages() { trash_ = true; }
    int checkpoints() const { return checkpoints_; }

private:
    std::string stageOf(const FileOperationRecord& record) const {
        if (record.state == FileOperationState::completed) {
            return "final proofs";
        }
        if (!previous_) {
            return "preparation proofs";
        }
        FileMemberPhase after = FileMemberPhase::pending;
        bool changed = false;
        for (std::size_t i = 0; i < record.checkpoints.size(); ++i) {
            const auto was = previous_->checkpoints.at(i).phase;
            const auto is = record.checkpoints[i].phase;
            if (was != is) {
                after = is;
                changed = true;
            }
        }
        if (!changed) {
            return "preparation proofs";
        }
        switch (after) {
        case FileMemberPhase::staging:
        case FileMemberPhase::verified:
            return "copy";
        case FileMemberPhase::committed:
            // A move by rename goes from pending to committed in one step:
            // the rename and the proof of its output.
            return "commit proofs";
        case FileMemberPhase::sourceHeld:
            // A trash: the packet made and the photo moved into it, proven.
            return trash_ ? "packet" : "holding and removal";
        case FileMemberPhase::sourceRemoved:
            return "holding and removal";
        case FileMemberPhase::trashed:
            return "trash submission";
        default:
            return "final proofs";
        }
    }

    bool trash_ = false;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point last_;
    std::optional<FileOperationRecord> previous_;
    std::map<std::string, double> stages_;
    int checkpoints_ = 0;
};

struct EngineRun {
    double wall = 0;
    double checkpointMean = 0;
    StageClock clock;
    // What the operations read and synced.
    bench::ProcessIO io;
};

// Runs after the operations of runEngine, with its repository, coordinator,
// actor executor and operations.
using AfterOperations =
    std::function<void(const std::shared_ptr<ProjectRepository>&, FileOperationCoordinator&,
                       Executor&, const std::vector<OperationID>&)>;

// Decides every group of a new project over `source` selected (rejected, to
// the Trash, when `trash`) untimed and runs their operations one after
// another, as the program does (one file operation at a time); then `after`,
// when given.
void runEngine(const fs::path& source, const fs::path& output, SelectedAction action,
               const fs::path& projectFolder, EngineRun& run, const AfterOperations& after = {},
               bool trash = false) {
    ThreadPool blocking(4, "bench-io");
    ThreadPool actors(2, "bench-actors");
    auto repository = syncWait(
        ProjectRepository::open(blocking.lane(Lane::userInitiated), projectFolder.string()));
    const Project project{.id = ProjectID::random(),
                          .name = "Bench",
                          .source = SourceLocator::capture(source.string()),
                          .createdAt = Date{740'000'000.5}};
    syncWait(repository->initialize(
        project,
        ProjectRules::make(1, action, output.string(),
                           trash ? RejectedAction::trash : RejectedAction::markOnly, std::nullopt),
        std::nullopt));
    syncWait(repository->reconcile(
        AssetDiscovery::discover(source.string(), {}, project.source.caseSensitive).groups, true));
    std::vector<OperationID> operations;
    for (const auto& group : syncWait(repository->groups())) {
        operations.push_back(
            syncWait(repository->decideAndEnqueue(group.id, trash ? GroupDecision::rejected
                                                                  : GroupDecision::selected))
                .operation.id());
    }
    // The cost of one checkpoint on this database: a record stored at its
    // next revision, as the engine stores each step.
    {
        auto record = syncWait(repository->operation(operations.front()));
        constexpr int kSamples = 20;
        run.checkpointMean =
            timed([&] {
                for (int i = 0; i < kSamples; ++i) {
                    auto next = record;
                    next.state = FileOperationState::running;
                    record = syncWait(repository->checkpointOperation(next, record.revision, {}));
                }
            }) /
            kSamples;
    }
    BoundedTaskScheduler scheduler(actors.lane(Lane::userInitiated), 4, 64);
    FileOperationCoordinator coordinator(repository, scheduler, actors.lane(Lane::userInitiated),
                                         blocking.lane(Lane::utility), {},
                                         std::make_shared<FreedesktopSystemTrashAccess>(),
                                         [&run](FileOperationRecord record) -> Task<void> {
                                             run.clock.observe(record);
                                             co_return;
                                         });
    const bench::ProcessIO before = bench::ProcessIO::now();
    run.wall = timed([&] {
        for (const auto& id : operations) {
            run.clock.startOperation();
            const auto record = syncWait(actors.lane(Lane::userInitiated), coordinator.execute(id));
            run.clock.endOperation();
            if (record.state != FileOperationState::completed) {
                throw std::runtime_error("operation ended " + std::string(rawValue(record.state)) +
                                         ": " + record.error.value_or(""));
            }
        }
    });
    run.io = bench::ProcessIO::now() - before;
    if (after) {
        after(repository, coordinator, actors.lane(Lane::userInitiated), operations);
    }
}

void report(benchmark::State& state, const DataSet& set, EngineRun& run, double baseline,
            double baselineOpenSSL, double anchor) {
    state.SetIterationTime(run.wall);
    state.counters["reads_per_byte"] = static_cast<double>(run.io.readBytes) / set.bytes();
    state.counters["file_syncs"] = static_cast<double>(run.io.fileSyncs) / set.files;
    state.counters["db_syncs"] = static_cast<double>(run.io.databaseSyncs) / set.files;
    state.counters["anchor_s"] = anchor;
    state.counters["ratio_anchor"] = run.wall / anchor;
    state.counters["files"] = set.files;
    state.counters["MB_each"] = static_cast<double>(set.fileBytes) / kMB;
    state.counters["wall_s"] = run.wall;
    state.counters["MB_per_s"] = set.bytes() / kMB / run.wall;
    state.counters["base_s"] = baseline;
    state.counters["ratio"] = run.wall / baseline;
    state.counters["base_ssl_s"] = baselineOpenSSL;
    state.counters["ratio_ssl"] = run.wall / baselineOpenSSL;
    const double checkpointTime = run.checkpointMean * run.clock.checkpoints();
    state.counters["checkpoints"] = run.clock.checkpoints();
    state.counters["checkpoint_ms"] = run.checkpointMean * 1000;
    state.counters["checkpoints_s"] = checkpointTime;
    // Every stage's time includes the checkpoint that ends it: that part is
    // counted under checkpoints, spread by the share of each stage.
    double staged = 0;
    for (const auto& [stage, time] : run.clock.stages()) {
        staged += time;
    }
    for (const auto& [stage, time] : run.clock.stages()) {
        std::string key = stage;
        for (auto& c : key) {
            c = c == ' ' ? '_' : c;
        }
        state.counters[key + "_s"] = time - (staged > 0 ? checkpointTime * time / staged : 0);
    }
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

void VerifiedCopy(benchmark::State& state) {
    const DataSet set = chooseDataSet();
    for (auto _ : state) {
        test::TempDirectory base(benchBase());
        const fs::path source = base / "Shoot";
        writeDataSet(source, set);
        const auto baselineWith = [&](const std::string& hash) {
            const fs::path out = base / "Baseline";
            const double time = timed([&] {
                shell("cp -r --preserve=mode,timestamps " + quoted(source) + " " + quoted(out));
                shell(hash + " " + quoted(out) + "/* > /dev/null && sync");
            });
            fs::remove_all(out);
            shell("sync");
            return time;
        };
        const double baseline = baselineWith("sha256sum");
        const double baselineOpenSSL = baselineWith("openssl dgst -sha256");
        const double anchor = [&] {
            const fs::path out = base / "Anchor";
            const double time = timed([&] {
                shell("cp -r --preserve=mode,timestamps " + quoted(source) + " " + quoted(out) +
                      " && sync");
                shell("openssl dgst -sha256 " + quoted(source) + "/* " + quoted(out) +
                      "/* > /dev/null");
            });
            fs::remove_all(out);
            shell("sync");
            return time;
        }();
        EngineRun run;
        runEngine(source, base / "Out", SelectedAction::copy, base / "Project", run);
        report(state, set, run, baseline, baselineOpenSSL, anchor);
    }
}

void MoveByRename(benchmark::State& state) {
    const DataSet set = chooseDataSet();
    for (auto _ : state) {
        test::TempDirectory base(benchBase());
        const fs::path source = base / "Shoot";
        writeDataSet(source, set);
        const auto baselineWith = [&](const std::string& hash) {
            const fs::path out = base / "Baseline";
            fs::create_directory(out);
            const double time = timed([&] {
                shell("mv " + quoted(source) + "/* " + quoted(out));
                shell(hash + " " + quoted(out) + "/* > /dev/null");
            });
            shell("mv " + quoted(out) + "/* " + quoted(source) + " && rmdir " + quoted(out));
            return time;
        };
        const double baseline = baselineWith("sha256sum");
        const double baselineOpenSSL = baselineWith("openssl dgst -sha256");
        EngineRun run;
        runEngine(source, base / "Out", SelectedAction::move, base / "Project", run);
        report(state, set, run, baseline, baselineOpenSSL, baselineOpenSSL);
    }
}

void MoveAcrossFileSystems(benchmark::State& state) {
    if (!kNamespaceRefusal.empty()) {
        state.SkipWithError(kNamespaceRefusal.c_str());
        return;
    }
    const DataSet set = chooseDataSet();
    for (auto _ : state) {
        test::TempDirectory base(benchBase());
        std::string whyNot;
        // Room for the set, the ext4 metadata and the journal.
        const auto disk = test::LoopMountedExt4::create(
            static_cast<std::uint64_t>(set.bytes() * 1.1) + (512u << 20), whyNot, base.path());
        if (!disk) {
            state.SkipWithError(whyNot.c_str());
            return;
        }
        const fs::path source = base / "Shoot";
        // The set is written again for each run that consumes it (the same
        // bytes: the generator is seeded by file), so the disk never holds
        // more than the sources and the ext4 image.
        const auto freshSource = [&] {
            writeDataSet(source, set);
        };
        const auto baselineWith = [&](const std::string& hash) {
            freshSource();
            const fs::path out = disk->path() / "Baseline";
            const double time = timed([&] {
                shell("cp -r --preserve=mode,timestamps " + quoted(source) + " " + quoted(out));
                shell(hash + " " + quoted(out) + "/* > /dev/null && sync");
                shell("rm -r " + quoted(source));
            });
            fs::remove_all(out);
            shell("sync");
            return time;
        };
        const double baseline = baselineWith("sha256sum");
        const double baselineOpenSSL = baselineWith("openssl dgst -sha256");
        const double anchor = [&] {
            freshSource();
            const fs::path out = disk->path() / "Anchor";
            const double time = timed([&] {
                shell("cp -r --preserve=mode,timestamps " + quoted(source) + " " + quoted(out));
                shell("openssl dgst -sha256 " + quoted(source) + "/* " + quoted(out) +
                      "/* > /dev/null && sync");
                shell("rm -r " + quoted(source));
            });
            fs::remove_all(out);
            shell("sync");
            return time;
        }();
        freshSource();
        EngineRun run;
        runEngine(source, disk->path() / "Out", SelectedAction::move, base / "Project", run);
        report(state, set, run, baseline, baselineOpenSSL, anchor);
    }
}

// The undo of the verified copy: per output a fresh inventory of the group
// (every output still present read and hashed again, by design), a private
// holder, the exclusive move into it with its proof, a second proof and the
// removal, each step checkpointed; against sha256sum (or openssl) of the
// outputs, rm and sync.
void CopyUndo(benchmark::State& state) {
    const DataSet set = chooseDataSet();
    for (auto _ : state) {
        test::TempDirectory base(benchBase());
        const fs::path source = base / "Shoot";
        writeDataSet(source, set);
        const auto baselineWith = [&](const std::string& hash) {
            const fs::path out = base / "Baseline";
            shell("cp -r --preserve=mode,timestamps " + quoted(source) + " " + quoted(out) +
                  " && sync");
            return timed([&] {
                shell(hash + " " + quoted(out) + "/* > /dev/null && rm -r " + quoted(out) +
                      " && sync");
            });
        };
        const double baseline = baselineWith("sha256sum");
        const double baselineOpenSSL = baselineWith("openssl dgst -sha256");
        EngineRun copy;
        double wall = 0;
        runEngine(source, base / "Out", SelectedAction::copy, base / "Project", copy,
                  [&](const std::shared_ptr<ProjectRepository>& repository,
                      FileOperationCoordinator& coordinator, Executor& actors,
                      const std::vector<OperationID>& operations) {
                      std::vector<OperationID> undos;
                      for (const auto& id : operations) {
                          undos.push_back(syncWait(repository->enqueueUndo(id)).operation.id());
                      }
                      wall = timed([&] {
                          for (const auto& id : undos) {
                              const auto record = syncWait(actors, coordinator.execute(id));
                              if (record.state != FileOperationState::completed) {
                                  throw std::runtime_error("undo ended " +
                                                           std::string(rawValue(record.state)) +
                                                           ": " + record.error.value_or(""));
                              }
                          }
                      });
                  });
        state.SetIterationTime(wall);
        state.counters["files"] = set.files;
        state.counters["MB_each"] = static_cast<double>(set.fileBytes) / kMB;
        state.counters["wall_s"] = wall;
        state.counters["MB_per_s"] = set.bytes() / kMB / wall;
        state.counters["base_s"] = baseline;
        state.counters["ratio"] = wall / baseline;
        state.counters["base_ssl_s"] = baselineOpenSSL;
        state.counters["ratio_ssl"] = wall / baselineOpenSSL;
    }
}

// The trash of the set into the home trash on the same disk (HOME in the
// benchmark's folder): per photo a private packet, the move into it, the
// .trashinfo and the rename into files/, each proven and checkpointed;
// against trash-put of the files and sha256sum (or openssl) of what landed
// in the Trash.
void TrashIntoTheHomeTrash(benchmark::State& state) {
    const DataSet set = chooseDataSet();
    for (auto _ : state) {
        test::TempDirectory base(benchBase());
        test::ScopedEnvironment environment;
        environment.set("HOME", (base / "Home").string());
        environment.set("XDG_DATA_HOME", (base / "Home/.local/share").string());
        fs::create_directories(base / "Home/.local/share");
        const fs::path source = base / "Shoot";
        const auto baselineWith = [&](const std::string& hash) {
            writeDataSet(source, set);
            const double time = timed([&] {
                shell("trash-put " + quoted(source) + "/*");
                shell(hash + " " + quoted(base / "Home/.local/share/Trash/files") +
                      "/* > /dev/null");
            });
            fs::remove_all(source);
            fs::remove_all(base / "Home/.local/share/Trash");
            shell("sync");
            return time;
        };
        const double baseline = baselineWith("sha256sum");
        const double baselineOpenSSL = baselineWith("openssl dgst -sha256");
        const double anchor = [&] {
            writeDataSet(source, set);
            const double time = timed([&] {
                shell("openssl dgst -sha256 " + quoted(source) + "/* > /dev/null");
                shell("trash-put " + quoted(source) + "/* && sync");
                shell("openssl dgst -sha256 " + quoted(base / "Home/.local/share/Trash/files") +
                      "/* > /dev/null");
            });
            fs::remove_all(source);
            fs::remove_all(base / "Home/.local/share/Trash");
            shell("sync");
            return time;
        }();
        writeDataSet(source, set);
        EngineRun run;
        run.clock.countTrashStages();
        runEngine(source, base / "Out", SelectedAction::copy, base / "Project", run, {}, true);
        report(state, set, run, baseline, baselineOpenSSL, anchor);
    }
}

// Enqueues the undo of every operation and runs them one after another:
// their wall time.
double undoAll(const std::shared_ptr<ProjectRepository>& repository,
               FileOperationCoordinator& coordinator, Executor& actors,
               const std::vector<OperationID>& operations) {
    std::vector<OperationID> undos;
    for (const auto& id : operations) {
        undos.push_back(syncWait(repository->enqueueUndo(id)).operation.id());
    }
    return timed([&] {
        for (const auto& id : undos) {
            const auto record = syncWait(actors, coordinator.execute(id));
            if (record.state != FileOperationState::completed) {
                throw std::runtime_error("undo ended " + std::string(rawValue(record.state)) +
                                         ": " + record.error.value_or(""));
            }
        }
    });
}

void reportUndo(benchmark::State& state, const DataSet& set, double wall, double baseline,
                double baselineOpenSSL) {
    state.SetIterationTime(wall);
    state.counters["files"] = set.files;
    state.counters["MB_each"] = static_cast<double>(set.fileBytes) / kMB;
    state.counters["wall_s"] = wall;
    state.counters["MB_per_s"] = set.bytes() / kMB / wall;
    state.counters["base_s"] = baseline;
    state.counters["ratio"] = wall / baseline;
    state.counters["base_ssl_s"] = baselineOpenSSL;
    state.counters["ratio_ssl"] = wall / baselineOpenSSL;
}

// The undo of the move by rename: per photo a fresh inventory (the output
// read and hashed), the exclusive rename back and its proof; against mv back
// and sha256sum (or openssl) of the originals.
void MoveByRenameUndo(benchmark::State& state) {
    const DataSet set = chooseDataSet();
    for (auto _ : state) {
        test::TempDirectory base(benchBase());
        const fs::path source = base / "Shoot";
        writeDataSet(source, set);
        const auto baselineWith = [&](const std::string& hash) {
            const fs::path out = base / "Baseline";
            fs::create_directory(out);
            shell("mv " + quoted(source) + "/* " + quoted(out));
            const double time = timed([&] {
                shell("mv " + quoted(out) + "/* " + quoted(source));
                shell(hash + " " + quoted(source) + "/* > /dev/null");
            });
            fs::remove(out);
            return time;
        };
        const double baseline = baselineWith("sha256sum");
        const double baselineOpenSSL = baselineWith("openssl dgst -sha256");
        EngineRun move;
        double wall = 0;
        runEngine(source, base / "Out", SelectedAction::move, base / "Project", move,
                  [&](const std::shared_ptr<ProjectRepository>& repository,
                      FileOperationCoordinator& coordinator, Executor& actors,
                      const std::vector<OperationID>& operations) {
                      wall = undoAll(repository, coordinator, actors, operations);
                  });
        reportUndo(state, set, wall, baseline, baselineOpenSSL);
    }
}

// The undo of the move across file systems (outputs on the loop-mounted
// ext4 disk): per photo a verified copy back into its slot, then the output
// held, proven and removed; against cp back, sha256sum (or openssl), sync and
// rm of the outputs.
void MoveAcrossFileSystemsUndo(benchmark::State& state) {
    if (!kNamespaceRefusal.empty()) {
        state.SkipWithError(kNamespaceRefusal.c_str());
        return;
    }
    const DataSet set = chooseDataSet();
    for (auto _ : state) {
        test::TempDirectory base(benchBase());
        std::string whyNot;
        const auto disk = test::LoopMountedExt4::create(
            static_cast<std::uint64_t>(set.bytes() * 1.1) + (512u << 20), whyNot, base.path());
        if (!disk) {
            state.SkipWithError(whyNot.c_str());
            return;
        }
        const fs::path source = base / "Shoot";
        const auto baselineWith = [&](const std::string& hash) {
            const fs::path out = disk->path() / "Baseline";
            writeDataSet(out, set);
            const double time = timed([&] {
                shell("cp -r --preserve=mode,timestamps " + quoted(out) + " " + quoted(source));
                shell(hash + " " + quoted(source) + "/* > /dev/null && sync");
                shell("rm -r " + quoted(out));
            });
            fs::remove_all(source);
            shell("sync");
            return time;
        };
        const double baseline = baselineWith("sha256sum");
        const double baselineOpenSSL = baselineWith("openssl dgst -sha256");
        writeDataSet(source, set);
        EngineRun move;
        double wall = 0;
        runEngine(source, disk->path() / "Out", SelectedAction::move, base / "Project", move,
                  [&](const std::shared_ptr<ProjectRepository>& repository,
                      FileOperationCoordinator& coordinator, Executor& actors,
                      const std::vector<OperationID>& operations) {
                      wall = undoAll(repository, coordinator, actors, operations);
                  });
        reportUndo(state, set, wall, baseline, baselineOpenSSL);
    }
}

// The undo of the trash: per photo the packet found in the Trash by its
// identity, proven, and the photo renamed out of it into its slot; against
// trash-restore of each file and sha256sum (or openssl) of the originals.
void TrashUndo(benchmark::State& state) {
    const DataSet set = chooseDataSet();
    for (auto _ : state) {
        test::TempDirectory base(benchBase());
        test::ScopedEnvironment environment;
        environment.set("HOME", (base / "Home").string());
        environment.set("XDG_DATA_HOME", (base / "Home/.local/share").string());
        fs::create_directories(base / "Home/.local/share");
        const fs::path source = base / "Shoot";
        const auto baselineWith = [&](const std::string& hash) {
            writeDataSet(source, set);
            shell("trash-put " + quoted(source) + "/*");
            const double time = timed([&] {
                // trash-restore asks which item: the only one under each path.
                shell("trash-list | sed 's/^[^ ]* [^ ]* //' | while read -r p; do echo 0 | "
                      "trash-restore \"$p\" > /dev/null; done");
                shell(hash + " " + quoted(source) + "/* > /dev/null");
            });
            fs::remove_all(source);
            fs::remove_all(base / "Home/.local/share/Trash");
            shell("sync");
            return time;
        };
        const double baseline = baselineWith("sha256sum");
        const double baselineOpenSSL = baselineWith("openssl dgst -sha256");
        writeDataSet(source, set);
        EngineRun trash;
        double wall = 0;
        runEngine(
            source, base / "Out", SelectedAction::copy, base / "Project", trash,
            [&](const std::shared_ptr<ProjectRepository>& repository,
                FileOperationCoordinator& coordinator, Executor& actors,
                const std::vector<OperationID>& operations) {
                wall = undoAll(repository, coordinator, actors, operations);
            },
            true);
        reportUndo(state, set, wall, baseline, baselineOpenSSL);
    }
}

// The rebase after a remount: the set moved by rename on the loop-mounted
// ext4 disk, every group's move stopped once both its photos were renamed
// into the output, the disk mounted again through another loop device, then
// each interrupted record re-bound to the new device numbers
// (OperationRemountRecovery::rebase, which reads and hashes every photo once).
void RebaseAfterRemount(benchmark::State& state) {
    if (!kNamespaceRefusal.empty()) {
        state.SkipWithError(kNamespaceRefusal.c_str());
        return;
    }
    const DataSet set = chooseDataSet();
    for (auto _ : state) {
        test::TempDirectory base(benchBase());
        std::string whyNot;
        auto disk = test::LoopMountedExt4::create(
            static_cast<std::uint64_t>(set.bytes() * 1.1) + (512u << 20), whyNot, base.path());
        if (!disk) {
            state.SkipWithError(whyNot.c_str());
            return;
        }
        const fs::path source = disk->path() / "Shoot";
        writeDataSet(source, set);
        ThreadPool blocking(4, "bench-io");
        ThreadPool actors(2, "bench-actors");
        auto repository = syncWait(ProjectRepository::open(blocking.lane(Lane::userInitiated),
                                                           (base / "Project").string()));
        const Project project{.id = ProjectID::random(),
                              .name = "Bench",
                              .source = SourceLocator::capture(source.string()),
                              .createdAt = Date{740'000'000.5}};
        syncWait(repository->initialize(project,
                                        ProjectRules::make(1, SelectedAction::move,
                                                           (disk->path() / "Out").string(),
                                                           RejectedAction::markOnly, std::nullopt),
                                        std::nullopt));
        syncWait(repository->reconcile(
            AssetDiscovery::discover(source.string(), {}, project.source.caseSensitive).groups,
            true));
        std::vector<OperationID> operations;
        for (const auto& group : syncWait(repository->groups())) {
            operations.push_back(
                syncWait(repository->decideAndEnqueue(group.id, GroupDecision::selected))
                    .operation.id());
        }
        BoundedTaskScheduler scheduler(actors.lane(Lane::userInitiated), 4, 64);
        FileOperationCoordinator coordinator(
            repository, scheduler, actors.lane(Lane::userInitiated), blocking.lane(Lane::utility),
            [](FileOperationBoundary boundary) -> Task<void> {
                if (describe(boundary) == "afterCommit(1)") {
                    throw FileOperationInterruption();
                }
                co_return;
            },
            std::make_shared<FreedesktopSystemTrashAccess>(), {});
        for (const auto& id : operations) {
            try {
                (void)syncWait(actors.lane(Lane::userInitiated), coordinator.execute(id));
            } catch (const FileOperationInterruption&) {
            }
        }
        std::vector<FileOperationRecord> interrupted;
        for (const auto& id : operations) {
            interrupted.push_back(syncWait(repository->operation(id)));
        }
        disk->remount();
        // The unmount dropped the disk's cached pages: every read is cold.
        int rebound = 0;
        const double wall = timed([&] {
            for (const auto& record : interrupted) {
                rebound += OperationRemountRecovery::rebase(record, {}) != record ? 1 : 0;
            }
        });
        if (rebound != static_cast<int>(interrupted.size())) {
            state.SkipWithError("not every interrupted move was re-bound");
            return;
        }
        state.SetIterationTime(wall);
        state.counters["files"] = set.files;
        state.counters["MB_each"] = static_cast<double>(set.fileBytes) / kMB;
        state.counters["operations"] = static_cast<double>(interrupted.size());
        state.counters["wall_s"] = wall;
        state.counters["MB_per_s"] = set.bytes() / kMB / wall;
    }
}

BENCHMARK(VerifiedCopy)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(CopyUndo)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(MoveByRename)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(MoveAcrossFileSystems)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(TrashIntoTheHomeTrash)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(MoveByRenameUndo)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(MoveAcrossFileSystemsUndo)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(TrashUndo)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(RebaseAfterRemount)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace zorvik
