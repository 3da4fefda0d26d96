/*
 * Keeps a table of open descriptors in atomic slots: noting claims the first free slot, forgetting
 * clears the first slot that holds the number, and closing empties each slot before its descriptor
 * is closed. A descriptor noted twice takes two slots.
 */
#include "native/core/arw/pool/inherited_descriptors.h"

#include <unistd.h>

#include <atomic>

namespace zorvik::libraw_worker {

namespace {

// Each as its number plus one (0: a free slot).
std::atomic<int> notedDescriptors[kNotedDescriptors];

} // namespace

void noteWorkerDescriptor(int descriptor) {
    if (descriptor < 0) {
        return;
    }
    for (auto& slot : notedDescriptors) {
        // Reset for each slot, since a failed exchange overwrites it with the number found there.
        int free = 0;
        if (slot.compare_exchange_strong(free, descriptor + 1, std::memory_order_acq_rel)) {
            return;
        }
    }
}

void forgetWorkerDescriptor(int descriptor) {
    if (descriptor < 0) {
        return;
    }
    for (auto& slot : notedDescriptors) {
        int held = descriptor + 1;
        if (slot.compare_exchange_strong(held, 0, std::memory_order_acq_rel)) {
            return;
        }
    }
}

void closeNotedDescriptors() {
    for (auto& slot : notedDescriptors) {
        if (const int held = slot.exchange(0, std::memory_order_acq_rel); held > 0) {
            ::close(held - 1);
        }
    }
}

} // namespace zorvik::libraw_worker
