#pragma once

// Drives the catalogue analysis exports the way the application's analyzer
// does: photos are prepared ahead (up to `threads` of them) and computed on
// `threads` workers, with every prepare and commit one at a time and the
// computes in parallel; a computed photo waits for the catalogue while its
// worker goes on with the next photo, and the photos that wait are committed
// together (at most 64 in one transaction). Prepares and commits run on
// threads that compute nothing.

#include <cstdint>
#include <string>
#include <vector>

namespace zorvik::bench {

struct PipelineRun {
    std::uint64_t photos = 0;
    std::uint64_t analyzed = 0;
    std::uint64_t failed = 0;
    std::uint64_t skipped = 0;    // not needed
    std::uint64_t rawDecoded = 0; // photos whose RAW data was decoded
    double seconds = 0;           // wall time of the whole run
    double cpuSeconds = 0;        // CPU time of this process during the run
    // Sums over the photos, in nanoseconds: the three calls, then the stages
    // the analysis records.
    std::int64_t prepareNs = 0;
    std::int64_t computeNs = 0;
    std::int64_t commitNs = 0; // a group's commit counts once
    // Workers waiting for a prepared photo or for room among the photos that
    // wait for a commit: the time the computes stood still.
    std::int64_t waitNs = 0;
    std::int64_t openNs = 0;
    std::int64_t containerNs = 0;
    std::int64_t metadataNs = 0;
    std::int64_t decodeNs = 0;
    std::int64_t exposureNs = 0;
    std::int64_t focusNs = 0;
    std::int64_t rawNs = 0;
};

// Throws std::runtime_error when a call fails.
PipelineRun runPipeline(const std::vector<std::string>& photos, const std::string& catalog,
                        unsigned threads);

// The JPEG bytes each photo's analysis decodes: the file itself, or the
// preview embedded in a RAW file.
std::vector<std::vector<std::uint8_t>> previewBytes(const std::vector<std::string>& photos);

// Wall and CPU seconds (this process's, all threads) to decode every
// preview with TurboJPEG at the DCT scale the analysis uses (the smallest
// whose longer side still reaches 512 pixels), on `threads` workers, and
// nothing else.
struct FloorRun {
    double seconds = 0;
    double cpuSeconds = 0;
};
FloorRun floorRun(const std::vector<std::vector<std::uint8_t>>& previews, unsigned threads);
// floorRun's wall seconds.
double floorSeconds(const std::vector<std::vector<std::uint8_t>>& previews, unsigned threads);

// User and system CPU seconds this process and its children (the RAW
// worker processes that run LibRaw for it, ended or running) have used so
// far. On a machine shared with other work, CPU time is the figure to
// compare: wall time also counts the time other processes held the cores.
double processCpuSeconds();

// Resident set figures of this process in kB, from /proc/self/status:
// VmRSS now and VmHWM, the peak.
std::uint64_t residentKb();
std::uint64_t peakResidentKb();

} // namespace zorvik::bench
