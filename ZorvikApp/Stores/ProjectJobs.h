#pragma once

#include "ZorvikApp/Engine/NativeScanRequest.h"

#include "ZorvikCore/Runtime/Published.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zorvik::app {

// The one background job a project runs at a time (a load, a catalogue scan
// or a clustering) and the generation that tells its results from stale
// ones. A load and a scan each take a new generation, a clustering runs
// under the current one, and the end of the project takes a new one that no
// job owns; a job publishes only while the generation is still its own. A
// source change that arrives while a job runs is replayed once, when the job
// of the current generation ends.
//
// Holds the running tasks so they can be cancelled and awaited; starting
// them, and what they do, is the owner's.
//
// Threading: main executor only, like its owner (the project store).
class ProjectJobs {
public:
    // `busy` is true from the start of a job until the job of the current
    // generation ends.
    explicit ProjectJobs(Published<bool>& busy);
    ProjectJobs(const ProjectJobs&) = delete;
    ProjectJobs& operator=(const ProjectJobs&) = delete;

    std::int64_t generation() const noexcept { return generation_; }
    bool current(std::int64_t generation) const noexcept { return generation == generation_; }
    bool busy() const noexcept { return busy_.value(); }

    // A load or a scan begins: a new generation, returned, and busy.
    std::int64_t beginNewGeneration();
    // A clustering begins: busy under the current generation, returned.
    std::int64_t beginUnderCurrentGeneration();

    // The running load; a load forgets itself when it ends.
    void setLoad(SharedTask<void> load) { load_ = std::move(load); }
    void loadEnded() { load_ = {}; }
    // The running scan (with the native request its walk and analyses poll)
    // or clustering (no request); `givesWay`: a source change stops it.
    void setBackground(SharedTask<void> task, std::shared_ptr<NativeScanRequest> request = {},
                       bool givesWay = false);
    void backgroundEnded();

    // A source change arrived while a job runs: replay it when that ends,
    // and cancel the running job if it gives way to source changes.
    void replaySourceChangeLater();
    // The running job was cancelled to give way to a source change.
    bool gaveWay() const noexcept { return gaveWay_; }
    // When the running job is one that gives way to source changes: cancels
    // it, takes a generation it does not own (so it publishes nothing more)
    // and clears busy without waiting for it to end, so a change is read at
    // once; the job is kept among the stopping ones until it ends. True
    // when it stepped aside.
    bool stepAside();
    // The jobs that stepped aside and have not ended yet. A job that writes
    // where they write (the next analysis) awaits them first, so a result
    // they still store is found stored instead of being stored twice.
    std::vector<SharedTask<void>> stopping();
    // The job of `generation` ended. When it is still the current
    // generation, busy clears, and a waiting source change is due now if
    // `mayReplay` (then forgotten; true is returned). A stale generation
    // changes nothing.
    bool finish(std::int64_t generation, bool mayReplay);

    // Cancels the scan's native request and the scan or clustering task,
    // and the load unless `keepLoad` (a load's own source check must not
    // cancel it).
    void cancel(bool keepLoad);
    // The running scan or clustering, then the load, then the jobs still
    // stopping.
    std::vector<SharedTask<void>> running() const;
    // The end of the project: a generation no job owns, nothing busy.
    void end();

private:
    // Set at construction.
    Published<bool>& busy_;

    // Main thread only.
    std::int64_t generation_ = 0;
    SharedTask<void> load_;
    SharedTask<void> background_;
    std::shared_ptr<NativeScanRequest> scanRequest_;
    bool givesWay_ = false;
    bool gaveWay_ = false;
    bool sourceChangeWaiting_ = false;
    std::vector<SharedTask<void>> stopping_;
};

} // namespace zorvik::app
