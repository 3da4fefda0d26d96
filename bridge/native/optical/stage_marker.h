#pragma once

#include <cstdint>

#include "native/optical/trace_log.h"

namespace zorvik::optical {

// The process-wide log of the optical stage markers (subsystem "Zorvik",
// category "PointsOfInterest"), created on first use. When the environment
// variable ZORVIK_NATIVE_TRACE_FILE names a file at that moment, a Chrome
// trace of every stage is written there; otherwise tracing stays off until a
// sink is installed (tests install a trace::MemorySink).
trace::Log& signpostLog();

// A scoped "Optical.Stage" interval named after one stage of the optical work
// ("RawAF.Resize", "JPEG.TurboDecode", ...). Opened by the constructor and
// closed by the destructor, on the thread that opened it.
//
// REQUIRES: `stage` is a constant NUL-terminated string that outlives the
// marker (it is not copied).
class StageMarker {
public:
    explicit StageMarker(const char* stage) noexcept;
    ~StageMarker();
    StageMarker(const StageMarker&) = delete;
    StageMarker& operator=(const StageMarker&) = delete;

    std::uint64_t id() const noexcept { return id_; }

private:
    trace::Log* log_;
    std::uint64_t id_;
};

} // namespace zorvik::optical
