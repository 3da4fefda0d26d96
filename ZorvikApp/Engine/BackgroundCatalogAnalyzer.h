#pragma once

#include "ZorvikApp/Engine/EngineRuntime.h"
#include "ZorvikApp/Engine/NativeCatalogAnalysis.h"
#include "ZorvikApp/Engine/NativeScanRequest.h"
#include "ZorvikApp/Engine/ScanPayload.h"

#include "ZorvikCore/ProjectModel/PhotoAssetMember.h"
#include "ZorvikCore/ProjectModel/SourceReference.h"
#include "ZorvikCore/ProjectModel/StableID.h"
#include "ZorvikCore/Runtime/Task.h"
#include "ZorvikCore/Scheduling/BoundedTaskScheduler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorvik::app {

// Runs a scan's per-photo catalogue analysis: for each member file a prepare
// (does the catalogue need it?), a compute (the slow analysis, touching no
// database) and a commit (stored only while the file is unchanged), several
// members in parallel. Every step is admitted by the shared scheduler with
// read access to the source folder's tree, so no step overlaps a file
// operation writing there; prepares and commits hold the database path as
// their key (one at a time in the whole process), computes a per-member key.
// Before every step the source folder must still be where it was (else the
// run fails) and the member file unchanged since discovery (else the member
// yields nothing).
//
// The steps overlap so that the computes never wait for the catalogue: up
// to `workers` members compute at once; prepares run a batch at a time (one
// turn on the catalogue) and keep up to `workers` members prepared ahead; a
// computed member gives its place to the next member at once and waits for
// its commit. Commits are gathered: members whose compute ends while a
// commit runs (or waits for its turn) are committed together in the next
// one, in one catalogue transaction (at most 64 members); with 64 members
// waiting, no compute starts until a commit ends. The catalogue's syncs so
// cost once per group instead of once per photo.
// A member is finished (and counted in progress) only once its transaction
// has committed; a failed commit stores none of its group and fails each of
// its members with the error. The library keeps the catalogue's own journal
// mode (the project database's write-ahead log) and full syncs: a committed
// member is on disk, and a crash leaves each member stored whole or absent.
//
// A plain value made for one scan; the executors come from `runtime`:
// children's task code on `tasks`, every blocking call on a `blocking` lane
// (utility), progress on `main`.
struct BackgroundCatalogAnalyzer {
    using Compute = std::function<Task<void>(std::shared_ptr<NativeCatalogAnalysis>,
                                             std::shared_ptr<NativeScanRequest>)>;
    // Commits several computed analyses in one catalogue transaction; one
    // payload per analysis, in order.
    using Commit = std::function<Task<std::vector<ScanPayload>>(
        std::vector<std::shared_ptr<NativeCatalogAnalysis>>, std::string database)>;
    // Called on the main thread with (members finished, members); awaited
    // before the next member starts; may fail.
    using Progress = std::function<Task<void>(std::int64_t finished, std::int64_t total)>;

    EngineRuntime runtime;
    BoundedTaskScheduler& scheduler;
    ProjectID projectID;
    SourceReference source;
    std::string database;
    std::int64_t generation = 0;
    // Wanted parallel member analyses; 0 counts as 1, above 8 as 8.
    int workers = 1;
    // The compute step; defaultCompute(runtime.blocking) when empty.
    Compute compute;
    // The commit step; defaultCommit(runtime.blocking) when empty. Tests wrap
    // it to watch commits; the program leaves it empty.
    Commit commit;

    // Workers for this machine: its physical memory and the processors this
    // process may run on.
    static int parallelism();
    // 1 below 4 GiB; else n = memory / 4 GiB, at most 8 with 10 or more
    // cores, else at most max(cores - 2, 1).
    static int parallelism(std::uint64_t physicalMemory, unsigned activeProcessors);

    // zorvik_catalog_analysis_compute on a utility lane: a request without a
    // native handle fails with BridgeError::noMemory, a false answer (the
    // request was cancelled) with CancellationError.
    static Compute defaultCompute(ThreadPool& blocking);
    // NativeCatalogAnalysis::storeAll on a utility lane.
    static Commit defaultCommit(ThreadPool& blocking);

    // Analyses `members` and returns {discovered: members, analyzed and
    // failed: the sums over all commits, cancelled: false}. Members start in
    // list order and are reported to `progress` as they finish. Fails with the
    // first error of any member or of `progress` (then the request and every
    // child are cancelled and the run waits for the children to end), with
    // ProjectError::missing when the source folder is unavailable or moved
    // ("Source moved during analysis" when its status has no message), or
    // with CancellationError when the calling task is cancelled (which also
    // cancels `request` at once). What was committed stays.
    Task<ScanPayload> run(std::vector<PhotoAssetMember> members,
                          std::shared_ptr<NativeScanRequest> request, Progress progress) const;
};

} // namespace zorvik::app
