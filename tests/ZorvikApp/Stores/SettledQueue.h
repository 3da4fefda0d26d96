#pragma once

// What the change-of-mind tests ask of a store once its file queue has run:
// that it settled, that no task was left stopped, and what a photo reads.

#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace zorvik::test {

// Until the queue has run what it can: no worker, no decision in flight, no
// read of the facts, and nothing queued or running in the journal.
inline void settleQueue(StoreHarness& harness) {
    ASSERT_TRUE(harness.runUntilWithin(
        [&] {
            const auto& status = harness.store->fileOperations.value();
            return !status.activeID && !harness.store->fileQueue().worker() &&
                   harness.store->pendingDecisions.value() == 0 && !harness.store->readingFacts() &&
                   harness.shoot.journalHasNothingToRun();
        },
        std::chrono::seconds(20)));
}

// Whether `text` (a refusal, say) holds `part`.
inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every task the journal holds was carried out or taken back.
inline void expectNoTaskStopped(const StoreHarness& harness) {
    for (const auto& record : harness.shoot.journal()) {
        EXPECT_TRUE(terminal(record.state))
            << rawValue(record.plan.action) << " " << rawValue(record.state) << ": "
            << record.error.value_or("");
    }
}

// The decision the store shows for `group`: "selected", "rejected" or
// "undecided".
inline std::string shownDecision(const app::ProjectStore& store, const GroupID& group) {
    const auto found = store.decisions->find(group.description());
    return found == store.decisions->end()                 ? "undecided"
           : found->second == app::PhotoDecision::selected ? "selected"
                                                           : "rejected";
}

} // namespace zorvik::test
