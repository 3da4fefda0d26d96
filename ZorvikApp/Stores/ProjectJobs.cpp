/*
 * Keeps the running tasks, a generation number and the busy flag in step. A job takes its number
 * from one of the begin calls and hands it back to finish(), which acts only if no newer
 * generation has started meanwhile. A source change during a job sets a flag that finish() later
 * turns into one replay.
 */
#include "ZorvikApp/Stores/ProjectJobs.h"

#include <utility>

namespace zorvik::app {

ProjectJobs::ProjectJobs(Published<bool>& busy) : busy_(busy) {}

std::int64_t ProjectJobs::beginNewGeneration() {
    ++generation_;
    busy_ = true;
    return generation_;
}

std::int64_t ProjectJobs::beginUnderCurrentGeneration() {
    busy_ = true;
    return generation_;
}

void ProjectJobs::setBackground(SharedTask<void> task, std::shared_ptr<NativeScanRequest> request,
                                bool givesWay) {
    background_ = std::move(task);
    scanRequest_ = std::move(request);
    givesWay_ = givesWay;
    gaveWay_ = false;
}

void ProjectJobs::backgroundEnded() {
    scanRequest_.reset();
    background_ = {};
    givesWay_ = false;
    gaveWay_ = false;
}

void ProjectJobs::replaySourceChangeLater() {
    sourceChangeWaiting_ = true;
    // gaveWay_ limits this to one cancel per job, however many changes arrive.
    if (givesWay_ && background_ && !gaveWay_) {
        gaveWay_ = true;
        cancel(/*keepLoad=*/true);
    }
}

bool ProjectJobs::stepAside() {
    if (!givesWay_ || !background_ || load_) {
        return false;
    }
    cancel(/*keepLoad=*/true);
    std::erase_if(stopping_, [](const SharedTask<void>& job) { return job.isDone(); });
    // The task must be moved out before backgroundEnded(), which drops the handle.
    stopping_.push_back(std::move(background_));
    backgroundEnded();
    // If the job began as generation 4, this makes it 5, and its later finish(4, true) returns
    // false without clearing the busy flag of a successor.
    ++generation_;
    busy_ = false;
    return true;
}

std::vector<SharedTask<void>> ProjectJobs::stopping() {
    std::erase_if(stopping_, [](const SharedTask<void>& job) { return job.isDone(); });
    return stopping_;
}

bool ProjectJobs::finish(std::int64_t generation, bool mayReplay) {
    if (!current(generation)) {
        return false;
    }
    busy_ = false;
    // When a replay is not allowed now, the flag stays set for a later finish().
    if (!sourceChangeWaiting_ || !mayReplay) {
        return false;
    }
    sourceChangeWaiting_ = false;
    return true;
}

void ProjectJobs::cancel(bool keepLoad) {
    if (scanRequest_) {
        scanRequest_->cancel();
    }
    if (background_) {
        background_.cancel();
    }
    if (load_ && !keepLoad) {
        load_.cancel();
    }
}

std::vector<SharedTask<void>> ProjectJobs::running() const {
    std::vector<SharedTask<void>> jobs;
    for (const SharedTask<void>* job : {&background_, &load_}) {
        if (*job) {
            jobs.push_back(*job);
        }
    }
    jobs.insert(jobs.end(), stopping_.begin(), stopping_.end());
    return jobs;
}

void ProjectJobs::end() {
    ++generation_;
    busy_ = false;
}

} // namespace zorvik::app
