// Quick changes of mind and Undo, as keys reach the open project: sequences
// of decisions and undos on one photo, at once or with the file queue run
// in between, under copy, move and Trash rules. After each sequence, and
// again after the project is opened anew on the same database, the photo's
// stored decision is the one its files show: in the source folder, the
// output folder or the Trash of the temporary home, byte for byte the
// photo, and nothing left unfinished in the journal.

#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace project_store_undo_sequences_test {

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;
using app::PhotoDecision;
using app::ProjectStore;
namespace fs = std::filesystem;

constexpr auto settling = 500ms;

// What the journal says of the group: every record finished, and the
// operation standing for its decision ("copy", "move", "trash", or "none"
// for an undecided photo or a mark) completed.
std::string journalState(StoreHarness& harness, const GroupID& group) {
    std::ostringstream out;
    for (const auto& record : harness.shoot.journal()) {
        if (!terminal(record.state)) {
            out << "unfinished " << rawValue(record.state) << " " << rawValue(record.plan.action)
                << "; ";
        }
    }
    const auto target = syncWait(harness.shoot.repository->undoTarget(group));
    if (!target || target->plan.action == FileAction::markOnly) {
        out << "none";
    } else {
        out << rawValue(target->plan.action) << " " << rawValue(target->state);
    }
    return out.str();
}

struct Sequence {
    // Keys on the first photo: P pick, X reject, C clear, Z undo; "." lets
    // the settling time pass and the file queue finish what it has.
    const char* keys;
    SelectedAction selected;
    RejectedAction rejected;
    // The photo's decision, where its bytes are, the journal's account.
    const char* decision;
    const char* files;
    const char* journal;
};

constexpr auto copy = SelectedAction::copy;
constexpr auto move = SelectedAction::move;
constexpr auto trash = RejectedAction::trash;
constexpr auto mark = RejectedAction::markOnly;

const Sequence sequences[] = {
    // A change of mind within the settling time, then Undo.
    {"P X Z", copy, trash, "selected", "source+output", "copy completed"},
    {"P X Z", move, trash, "selected", "output", "move completed"},
    {"X P Z", copy, trash, "rejected", "trash", "trash completed"},
    {"P C Z", copy, trash, "selected", "source+output", "copy completed"},
    {"P X Z", copy, mark, "selected", "source+output", "copy completed"},
    // Triples: each Undo takes back one more, newest first.
    {"P X C Z Z", copy, trash, "selected", "source+output", "copy completed"},
    {"P X C Z Z", move, trash, "selected", "output", "move completed"},
    {"P X C Z Z Z", copy, trash, "undecided", "source", "none"},
    {"P X Z Z", copy, trash, "undecided", "source", "none"},
    {"X P Z Z", move, trash, "undecided", "source", "none"},
    {"P X Z P", copy, trash, "selected", "source+output", "copy completed"},
    // The queue carried out the second decision before the Undo.
    {"P X . Z", copy, trash, "selected", "source+output", "copy completed"},
    {"P X . Z", move, trash, "selected", "output", "move completed"},
    {"X P . Z", copy, trash, "rejected", "trash", "trash completed"},
    {"X P . Z", move, trash, "rejected", "trash", "trash completed"},
    {"P X . Z . Z", copy, trash, "undecided", "source", "none"},
    // The queue carried out the first decision before the change of mind.
    {"P . X Z", copy, trash, "selected", "source+output", "copy completed"},
    {"P . X . Z", move, trash, "selected", "output", "move completed"},
    {"P . X C . Z Z", copy, trash, "selected", "source+output", "copy completed"},
};

class UndoSequences {
public:
    explicit UndoSequences(const Sequence& sequence)
        : harness_(2), sequence_(sequence), group_(harness_.shoot.group(1)) {
        harness_.decisionSettling = settling;
        harness_.store = harness_.makeStore();
        harness_.run(harness_.store->load());
        ProjectRules rules = harness_.store->rules.value();
        rules.selectedAction = sequence.selected;
        rules.rejectedAction = sequence.rejected;
        harness_.run(harness_.store->updateRules(rules));
        digest_ = fileDigest(harness_.shoot.source / name);
    }

    void play() {
        std::istringstream keys(sequence_.keys);
        std::string key;
        while (keys >> key) {
            ProjectStore& store = *harness_.store;
            const std::map<std::string, std::optional<PhotoDecision>> decisions = {
                {"P", PhotoDecision::selected}, {"X", PhotoDecision::skipped}, {"C", std::nullopt}};
            if (key == ".") {
                settle();
            } else if (key == "Z") {
                undos_.push_back(spawn(harness_.runtime.main, store.undoLastDecision()));
                asked_.push_back(undos_.back());
            } else {
                ++decisionsAsked_;
                asked_.push_back(
                    spawn(harness_.runtime.main,
                          store.decide(decisions.at(key), group_, [this] { ++decisionsStored_; })));
            }
        }
        settle();
        for (const auto& task : asked_) {
            if (task.isDone()) {
                EXPECT_EQ(outcome(task), "ok");
            }
        }
    }

    // Opens the project anew on the same database, as the next start of the
    // program does, and lets it resume its queue.
    void restart() {
        SharedTask<void> closing = spawn(harness_.runtime.main, harness_.store->close());
        harness_.runUntil([&closing] { return closing.isDone(); });
        harness_.shoot.repository =
            syncWait(harness_.shoot.registry->open(harness_.shoot.project.id, false));
        harness_.store = harness_.makeStore();
        harness_.run(harness_.store->load());
        harness_.run(harness_.store->resumeOperations(true));
        settle();
    }

    void check(const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(harness_.shoot.decision(1), sequence_.decision);
        EXPECT_EQ(whereThePhotoIs(harness_, name, digest_), sequence_.files);
        EXPECT_EQ(journalState(harness_, group_), sequence_.journal);
        const auto shown = harness_.store->decisions->find(group_.description());
        const std::string showing =
            shown == harness_.store->decisions->end()
                ? "undecided"
                : (shown->second == PhotoDecision::selected ? "selected" : "rejected");
        EXPECT_EQ(showing, sequence_.decision) << "what the grid shows";
    }

private:
    // Steps until every key asked so far is stored (and every undo done),
    // all within the settling time; then lets time pass and steps until every
    // key has ended and the queue has nothing left it could run: the journal
    // too, not only the published status, has nothing left to run, the
    // worker is gone and its reads have landed.
    bool journalRan() {
        if (harness_.store->fileQueue().worker() || harness_.store->readingFacts()) {
            return false;
        }
        return harness_.shoot.journalHasNothingToRun();
    }

    void settle() {
        const auto done = [](const std::vector<SharedTask<void>>& tasks) {
            return std::all_of(tasks.begin(), tasks.end(),
                               [](const auto& task) { return task.isDone(); });
        };
        const bool stored = harness_.runUntilWithin(
            [&] { return decisionsStored_ == decisionsAsked_ && done(undos_); }, 10s);
        EXPECT_TRUE(stored) << decisionsStored_ << " of " << decisionsAsked_ << " stored";
        harness_.clock.advance(settling);
        const bool idle = harness_.runUntilWithin(
            [&] {
                const auto& status = harness_.store->fileOperations.value();
                return done(asked_) && harness_.store->pendingDecisions.value() == 0 &&
                       !status.activeID && status.pending() == 0 && journalRan();
            },
            10s);
        if (!idle) {
            ADD_FAILURE() << "the queue kept " << harness_.store->fileOperations->pending()
                          << " operations unfinished";
        }
    }

    static constexpr const char* name = "IMG_0001.JPG";
    StoreHarness harness_;
    const Sequence& sequence_;
    GroupID group_;
    std::string digest_;
    std::vector<SharedTask<void>> asked_;
    std::vector<SharedTask<void>> undos_;
    int decisionsAsked_ = 0;
    int decisionsStored_ = 0;
};

TEST(ProjectStoreUndoSequences, WhatAPhotoReadsIsWhatItsFilesShowAlsoAfterARestart) {
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(std::string(sequence.keys) + " / " + std::string(rawValue(sequence.selected)) +
                     ", " + std::string(rawValue(sequence.rejected)));
        UndoSequences run(sequence);
        run.play();
        run.check("at the end of the keys");
        run.restart();
        run.check("after the project was opened again");
    }
}

} // namespace project_store_undo_sequences_test
