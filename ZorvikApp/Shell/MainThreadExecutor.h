#pragma once

#include "ZorvikCore/Runtime/Executor.h"

namespace zorvik::app {

// The program's main-thread executor: jobs are posted through the Qt event
// loop and run there one per posted event, in posting order. post() is
// thread-safe and never runs a job inline.
//
// REQUIRES: a QCoreApplication exists while jobs are posted and run; jobs
// still queued when the application object goes away are dropped with it.
class MainThreadExecutor final : public Executor {
public:
    void post(Job job) override;
    bool isCurrent() const noexcept override;
};

} // namespace zorvik::app
