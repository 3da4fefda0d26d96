#include "native/optical/stage_marker.h"

#include <cstdlib>
#include <memory>

namespace zorvik::optical {

namespace {

constexpr const char* intervalName = "Optical.Stage";

bool validId(std::uint64_t id) noexcept {
    return id != 0 && id != ~std::uint64_t{0};
}

} // namespace

trace::Log& signpostLog() {
    // Never destroyed: markers may close on worker threads during exit.
    static trace::Log* const log = [] {
        auto* created = new trace::Log("Zorvik", "PointsOfInterest");
        const char* path = std::getenv("ZORVIK_NATIVE_TRACE_FILE");
        if (path != nullptr && *path != '\0') {
            try {
                created->setSink(std::make_shared<trace::ChromeTraceSink>(path));
                // Closes the trace file (its final bracket) at exit.
                struct Closer {
                    trace::Log* log;
                    ~Closer() { log->setSink(nullptr); }
                };
                static const Closer closer{created};
            } catch (...) {
                // A trace that cannot be written leaves tracing off.
            }
        }
        return created;
    }();
    return *log;
}

StageMarker::StageMarker(const char* stage) noexcept
    : log_(&signpostLog()), id_(log_->generateId()) {
    if (log_->enabled() && validId(id_)) {
        log_->begin(id_, intervalName, stage);
    }
}

StageMarker::~StageMarker() {
    if (log_->enabled() && validId(id_)) {
        log_->end(id_, intervalName);
    }
}

} // namespace zorvik::optical
