#include "native/core/arw/pool/work_watch.h"

#include "native/core/arw/libraw_worker_control.h"

#include <algorithm>

namespace zorvik::libraw_worker {

WorkSample sampleWorker(pid_t pid, const ControlPage& control) {
    WorkSample sample;
    // The reads first: a read that ended between the two looks is then seen
    // as begun and ended, not as begun only.
    sample.readsEnded = control.readsEnded.load(std::memory_order_relaxed);
    sample.bytesRead = control.bytesRead.load(std::memory_order_relaxed);
    sample.readsBegun = control.readsBegun.load(std::memory_order_relaxed);
    sample.process = readProcessStat(pid);
    return sample;
}

WorkWatch::WorkWatch(Clock::time_point start, const WorkSample& first,
                     std::chrono::milliseconds stallLimit)
    : start_(start), stallLimit_(stallLimit), readsEnded_(first.readsEnded),
      bytesRead_(first.bytesRead), waiting_(waits(first)), lastSample_(start),
      lastProgress_(start) {
    if (first.process) {
        first_ = last_ = first.process->processorTime;
        lastQueued_ = first.process->runQueueTime;
    }
}

bool WorkWatch::waits(const WorkSample& sample) {
    return sample.readsBegun > sample.readsEnded ||
           (sample.process && sample.process->state == 'D');
}

void WorkWatch::update(Clock::time_point now, const WorkSample& sample) {
    const bool waiting = waits(sample);
    const Clock::duration interval = now - lastSample_;
    // A wait for the file seen now began at most a sample ago.
    const Clock::duration forFile = waiting ? interval : Clock::duration{0};
    Clock::duration queued = queuedUncounted_;
    bool progressed = waiting;
    if (sample.process) {
        if (sample.process->processorTime > last_) {
            last_ = sample.process->processorTime;
            progressed = true;
        }
        // Runnable, waiting its turn: the machine holds it up, not its work.
        if (sample.process->runQueueTime > lastQueued_) {
            queued += std::chrono::duration_cast<Clock::duration>(sample.process->runQueueTime -
                                                                  lastQueued_);
            lastQueued_ = sample.process->runQueueTime;
            progressed = true;
        }
    }
    // Both waits at once are never more than the time that passed. The
    // kernel adds a wait for a processor to the count once the worker gets
    // one, so a wait that spans samples shows all at once, in one later than
    // it began: what the time since the last sample cannot hold is counted
    // in the next ones, not lost, unless the worker waited for its file
    // then too (a wait counted once).
    const Clock::duration counted = std::min(forFile + queued, interval);
    queuedUncounted_ = waiting ? Clock::duration{0} : queued - counted;
    waited_ += counted;
    if (sample.readsEnded != readsEnded_ || sample.bytesRead != bytesRead_) {
        readsEnded_ = sample.readsEnded;
        bytesRead_ = sample.bytesRead;
        progressed = true;
    }
    if (progressed) {
        lastProgress_ = now;
    }
    waiting_ = waiting;
    lastSample_ = now;
}

bool WorkWatch::stalled(Clock::time_point now) const {
    return now - lastProgress_ >= stallLimit_;
}

} // namespace zorvik::libraw_worker
