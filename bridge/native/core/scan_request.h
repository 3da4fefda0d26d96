#pragma once

#include "native/core/io/file_snapshot.h"

#include <atomic>

// What a ZorvikScanRequest handle of ZorvikBridge.h points to: the cancel flag
// of one catalogue analysis or scan. Created false by
// zorvik_scan_request_create, set only by zorvik_scan_request_cancel, never
// cleared. Written and read with sequentially consistent atomics, so a cancel
// from one thread is seen by the analysis polling it on another.
struct ZorvikScanRequest {
    std::atomic<bool> cancelled{false};
    // A scan analyses one file after another with the same request: the
    // read buffers of its photos are kept for the next ones while it lives.
    zorvik::SnapshotBufferHold readBuffers;
};

namespace zorvik {

using ScanRequest = ::ZorvikScanRequest;

// True when `request` is not NULL and was cancelled.
inline bool isCancelled(const ScanRequest* request) {
    return request != nullptr && request->cancelled.load(std::memory_order_seq_cst);
}

} // namespace zorvik
