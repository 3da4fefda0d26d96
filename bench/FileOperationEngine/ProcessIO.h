#pragma once

// What this process reads and syncs, for the file-operation benchmarks:
// bytes passed through read calls (rchar of /proc/self/io, so reads served
// from the page cache count too) and the fsync and fdatasync calls of every
// thread, those on the project database (its ".sqlite" file, log or
// journal) counted apart. The engine, SQLite and the benchmark itself share
// the process; the commands run for the baselines are processes of their own
// and do not count.

#include <cstdint>

namespace zorvik::bench {

struct ProcessIO {
    std::uint64_t readBytes = 0;
    std::uint64_t fileSyncs = 0;
    std::uint64_t databaseSyncs = 0;

    // The totals since the process started.
    static ProcessIO now();

    friend ProcessIO operator-(const ProcessIO& a, const ProcessIO& b) {
        return {a.readBytes - b.readBytes, a.fileSyncs - b.fileSyncs,
                a.databaseSyncs - b.databaseSyncs};
    }
};

} // namespace zorvik::bench
