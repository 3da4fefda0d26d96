// Undo over several photos, as keys reach the open project: each accepted
// Ctrl+Z takes back the newest decision the user made, whatever an earlier
// undo restored, and a change of mind on a photo whose own files are moving
// waits for them to land, while keys on other photos do not. Sequences of
// P, X, clear and Ctrl+Z on two to five photos, with 0, 100 or 700 ms
// between keys (the settling time is 500 ms, so a 700 ms gap lets the queue
// start), under copy, move and Trash rules, with the queue's file work
// finished before the next key or held in flight at its first step until
// the key (and the keys right behind it, 0 ms apart) are in. A model says
// what each photo must read: a stack of the user's decisions as shown, in
// key order, where a decision that changes what a photo reads is pushed,
// the same one again is nothing, a refused key is nothing, and each
// accepted Ctrl+Z pops the top. It also says which refusals are right: a
// decision on a photo that reads rejected under the Trash rule (its files
// may be in the Trash when the decision is planned), an undo that waits for
// an earlier undo; no other. After the queue, and again after the project
// is opened anew on the same database, no task is left stopped, every photo
// reads what the model says and its bytes (SHA-256) are where its decision
// puts them. One rule holds after every key, whatever else happens: no
// photo's bytes ever leave the disk (a file with its SHA-256 lies in the
// source folder, the output folder or the Trash, or on its way between
// them), also when the user deletes a photo's original by hand (R) before
// an undo would take back its copy.

#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/ZorvikApp/Stores/SettledQueue.h"
#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace project_store_undo_order_test {

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;
using app::PhotoDecision;
using app::ProjectStore;
namespace fs = std::filesystem;

constexpr auto settling = 500ms;

// removeOriginal: the user deletes the photo's file from the source folder
// by hand (`rm`, or a card formatted after the copy), when it is there.
enum class Key { pick, reject, clear, undo, removeOriginal };

// A key on the photo whose file operation is held in flight when the key
// comes (photo 1 when none is): a change of mind while that photo's own
// files move.
constexpr int heldPhoto = -1;

struct Step {
    Key key;
    // 1-based, or heldPhoto; unused for an undo.
    int photo;
    // Time between the key before and this one.
    int gapMilliseconds;
};

struct Case {
    std::string name;
    int photos;
    SelectedAction selected;
    RejectedAction rejected;
    bool fileWorkInFlight;
    std::vector<Step> steps;
};

std::string describe(const Case& c) {
    std::ostringstream out;
    out << c.name << " (" << c.photos << " photos, " << rawValue(c.selected) << "/"
        << rawValue(c.rejected) << (c.fileWorkInFlight ? ", file work in flight" : "") << "):";
    for (const Step& step : c.steps) {
        out << " +" << step.gapMilliseconds << "ms ";
        const std::string photo = step.photo == heldPhoto ? "h" : std::to_string(step.photo);
        switch (step.key) {
        case Key::pick:
            out << "P" << photo;
            break;
        case Key::reject:
            out << "X" << photo;
            break;
        case Key::clear:
            out << "C" << photo;
            break;
        case Key::undo:
            out << "Z";
            break;
        case Key::removeOriginal:
            out << "R" << photo;
            break;
        }
    }
    return out.str();
}

// What the user sees: each photo's decision, and the stack Ctrl+Z pops.
class Model {
public:
    explicit Model(int photos) : reads_(static_cast<std::size_t>(photos) + 1) {}

    void decide(int photo, std::optional<PhotoDecision> value) {
        if (reads_[photo] == value) {
            return;
        }
        stack_.push_back({photo, reads_[photo]});
        reads_[photo] = value;
    }
    void undo() {
        if (stack_.empty()) {
            return;
        }
        reads_[stack_.back().photo] = stack_.back().before;
        stack_.pop_back();
    }
    std::string reads(int photo) const {
        const auto& value = reads_[photo];
        return !value ? "undecided" : (*value == PhotoDecision::selected ? "selected" : "rejected");
    }
    // Whether refusing `key` at this point of the keys is right: a decision
    // that needs (or, a clear, would leave undecided) the files of a photo a
    // rejection under the Trash rule may have put there; an undo that waits
    // for an earlier undo of the same photo to end. Not a pause nor a
    // stopped task: the sequences neither pause nor stop the queue.
    bool mayRefuse(const Step& step, const std::string& refusal, RejectedAction rejected) const {
        if (step.key == Key::undo) {
            return refusal.find("之前的决定现在还不能撤销") != std::string::npos;
        }
        const bool inTrash = rejected == RejectedAction::trash &&
                             reads_[step.photo] == std::optional(PhotoDecision::skipped);
        return inTrash && refusal.find("在废纸篓中") != std::string::npos;
    }

private:
    struct Entry {
        int photo;
        std::optional<PhotoDecision> before;
    };
    std::vector<std::optional<PhotoDecision>> reads_;
    std::vector<Entry> stack_;
};

// Holds the first step of file work that reaches a boundary after arm(),
// until release() or the operation's cancellation (an undo pausing it).
class FileWorkHold {
public:
    explicit FileWorkHold(Executor& main) : main_(main) {}

    FileOperationCoordinator::BoundaryHook hook() {
        return [this](FileOperationBoundary) {
            return pass(this);
        };
    }
    void arm() {
        std::lock_guard lock(mutex_);
        gate_ = OneShot<>();
        armed_ = true;
        reached_ = false;
    }
    bool reached() const {
        std::lock_guard lock(mutex_);
        return reached_;
    }
    void release() {
        OneShot<> gate;
        {
            std::lock_guard lock(mutex_);
            armed_ = false;
            gate = gate_;
        }
        gate.resume();
    }

private:
    static Task<void> pass(FileWorkHold* hold) {
        std::optional<OneShot<>> gate;
        {
            std::lock_guard lock(hold->mutex_);
            if (hold->armed_) {
                hold->armed_ = false;
                hold->reached_ = true;
                gate = hold->gate_;
            }
        }
        if (!gate) {
            co_return;
        }
        const std::stop_token stop = co_await this_task::stopToken();
        std::stop_callback wake(stop, [open = *gate] { open.resume(); });
        hold->main_.post([] {});
        co_await *gate;
        co_await this_task::checkCancellation();
    }

    Executor& main_;
    mutable std::mutex mutex_;
    OneShot<> gate_;
    bool armed_ = false;
    bool reached_ = false;
};

class UndoOrderRun {
public:
    explicit UndoOrderRun(const Case& c)
        : case_(c), harness_(c.photos), hold_(harness_.runtime.main), model_(c.photos) {
        harness_.decisionSettling = settling;
        harness_.store = makeStore();
        harness_.run(harness_.store->load());
        ProjectRules rules = harness_.store->rules.value();
        rules.selectedAction = c.selected;
        rules.rejectedAction = c.rejected;
        harness_.run(harness_.store->updateRules(rules));
        for (int photo = 1; photo <= c.photos; ++photo) {
            digests_.push_back(fileDigest(harness_.shoot.source / name(photo)));
        }
    }

    void play() {
        // The photo whose file work is held, 0 while none is.
        int heldFor = 0;
        for (std::size_t k = 0; k < case_.steps.size(); ++k) {
            Step step = case_.steps[k];
            pass(step.gapMilliseconds);
            const bool held = hold_.reached();
            if (held && heldFor == 0) {
                heldFor = photoInFlight();
            }
            if (step.photo == heldPhoto) {
                step.photo = photoInFlight();
            }
            played_.push_back(step);
            ask(step);
            expectBytesOnDisk(k);
            const bool nextComesAtOnce =
                k + 1 < case_.steps.size() && case_.steps[k + 1].gapMilliseconds == 0;
            if (held && nextComesAtOnce) {
                // The keys right behind come while the file work is held.
                continue;
            }
            if (held) {
                expectOtherPhotosShown(heldFor);
            }
            hold_.release();
            heldFor = 0;
            if (held) {
                // The next keys come once the held work and what the keys
                // asked are done.
                settle();
            }
        }
        settle();
        expectBytesOnDisk(case_.steps.size());
        // The model takes the keys in the order they were pressed.
        for (std::size_t i = 0; i < played_.size(); ++i) {
            const Step& step = played_[i];
            if (step.key == Key::removeOriginal) {
                // Not a decision: nothing for Ctrl+Z to take back.
                continue;
            }
            const std::string result = outcome(asked_[i]);
            if (result != "ok") {
                // A refusal changes nothing, and only some are right.
                EXPECT_TRUE(model_.mayRefuse(step, result, case_.rejected))
                    << "key " << i << " (photo " << step.photo << ", which reads "
                    << model_.reads(step.photo) << "): " << result;
                continue;
            }
            switch (step.key) {
            case Key::pick:
                model_.decide(step.photo, PhotoDecision::selected);
                break;
            case Key::reject:
                model_.decide(step.photo, PhotoDecision::skipped);
                break;
            case Key::clear:
                model_.decide(step.photo, std::nullopt);
                break;
            case Key::undo:
                model_.undo();
                break;
            case Key::removeOriginal:
                break;
            }
        }
    }

    void restart() {
        SharedTask<void> closing = spawn(harness_.runtime.main, harness_.store->close());
        harness_.runUntil([&closing] { return closing.isDone(); });
        harness_.shoot.repository =
            syncWait(harness_.shoot.registry->open(harness_.shoot.project.id, false));
        harness_.store = makeStore();
        harness_.run(harness_.store->load());
        harness_.run(harness_.store->resumeOperations(true));
        settle();
    }

    void check(const char* when) {
        SCOPED_TRACE(when);
        expectBytesOnDisk(case_.steps.size());
        // No task is left stopped: each one the user's keys made is carried
        // out or taken back, also a pick after a clear whose earlier copy or
        // move is still in the output folder (it takes that output over).
        for (const auto& record : harness_.shoot.journal()) {
            EXPECT_TRUE(terminal(record.state))
                << rawValue(record.plan.action) << " " << rawValue(record.state) << ": "
                << record.error.value_or("");
        }
        const auto shownAsStored = [&] {
            for (int photo = 1; photo <= case_.photos; ++photo) {
                const auto shown =
                    harness_.store->decisions->find(harness_.shoot.group(photo).description());
                const std::string showing = shown == harness_.store->decisions->end()  ? "undecided"
                                            : shown->second == PhotoDecision::selected ? "selected"
                                                                                       : "rejected";
                if (showing != harness_.shoot.decision(photo)) {
                    return false;
                }
            }
            return true;
        };
        // The window shows each photo's stored decision once the reads of
        // the facts the last steps asked for have landed.
        EXPECT_TRUE(harness_.runUntilWithin(shownAsStored, 5s))
            << "the grid does not show the stored decisions";
        for (int photo = 1; photo <= case_.photos; ++photo) {
            SCOPED_TRACE(name(photo));
            const std::string reads = harness_.shoot.decision(photo);
            EXPECT_EQ(reads, model_.reads(photo));
            const GroupID group = harness_.shoot.group(photo);
            const auto shown = harness_.store->decisions->find(group.description());
            EXPECT_EQ(shown == harness_.store->decisions->end()
                          ? "undecided"
                          : (shown->second == PhotoDecision::selected ? "selected" : "rejected"),
                      reads)
                << "what the grid shows";

            const std::string files = whereThePhotoIs(harness_, name(photo), digests_[photo - 1]);
            if (removed_[photo]) {
                // Its original deleted by hand: the photo is wherever its
                // other copy was kept (the rule above), and what it reads
                // is what the model says.
                continue;
            }
            EXPECT_FALSE(contains(files, "!") || files == "nowhere") << files;
            if (reads == "selected") {
                EXPECT_TRUE(contains(files, "output")) << files;
                EXPECT_EQ(contains(files, "source"), case_.selected == SelectedAction::copy)
                    << files;
            } else if (reads == "rejected" && case_.rejected == RejectedAction::trash) {
                EXPECT_TRUE(contains(files, "trash") && !contains(files, "source")) << files;
            } else if (reads == "rejected") {
                // Only marked: where it was, in its folder, or in the output
                // folder when a pick moved it there (README).
                EXPECT_FALSE(contains(files, "trash")) << files;
                EXPECT_TRUE(contains(files, "source") || case_.selected == SelectedAction::move)
                    << files;
            } else {
                // Undecided: never left in the Trash (emptying it would
                // destroy the photo). A clear leaves a copy or move the pick
                // made where it is (README).
                EXPECT_FALSE(contains(files, "trash")) << files;
            }
        }
    }

private:
    static std::string name(int photo) { return ShootProject::key(photo) + ".JPG"; }

    std::shared_ptr<ProjectStore> makeStore() { return harness_.makeStore(hold_.hook()); }

    // The photo whose file operation the queue runs now; photo 1 when none.
    int photoInFlight() const {
        const auto& status = harness_.store->fileOperations.value();
        if (status.activeID) {
            for (const auto& record : status.records) {
                if (record.plan.id != *status.activeID) {
                    continue;
                }
                for (int photo = 1; photo <= case_.photos; ++photo) {
                    if (harness_.shoot.group(photo) == record.plan.groupID) {
                        return photo;
                    }
                }
            }
        }
        return 1;
    }

    // While file work of `heldPhoto` is held: every decision asked on
    // another photo is stored and shown before it is let go (a key on one
    // photo never waits for another photo's files).
    void expectOtherPhotosShown(int heldPhoto) {
        const bool shown = harness_.runUntilWithin(
            [&] {
                for (std::size_t i = 0; i < asked_.size(); ++i) {
                    const Step& step = played_[i];
                    if (step.key != Key::undo && step.photo != heldPhoto && !asked_[i].isDone() &&
                        !*shown_[i]) {
                        return false;
                    }
                }
                return true;
            },
            10s);
        EXPECT_TRUE(shown) << "a key on another photo waited for the files of photo " << heldPhoto;
    }

    // The keys neither ended nor stored, and the queue's records.
    std::string waiting() const {
        std::ostringstream out;
        for (std::size_t i = 0; i < asked_.size(); ++i) {
            if (!asked_[i].isDone() && !*shown_[i]) {
                out << "key " << i << " waits; ";
            }
        }
        const auto& status = harness_.store->fileOperations.value();
        for (const auto& record : status.records) {
            out << rawValue(record.plan.action) << " " << rawValue(record.state)
                << (status.activeID == record.plan.id ? " (running)" : "") << " "
                << record.error.value_or("") << "; ";
        }
        out << (status.paused ? "paused" : "")
            << (harness_.store->fileQueue().held() ? " held" : "")
            << (harness_.store->fileQueue().worker() ? " worker" : "");
        return out.str();
    }

    // Every key asked so far has ended, or (a decision) is stored and
    // shown.
    bool storedSoFar() const {
        for (std::size_t i = 0; i < asked_.size(); ++i) {
            if (!asked_[i].isDone() && !*shown_[i]) {
                return false;
            }
        }
        return true;
    }

    // Lets `milliseconds` pass since the last key: what was asked is stored
    // meanwhile; a gap past the settling time lets the queue go on, either
    // to its end or, with file work in flight, until its first step holds.
    void pass(int milliseconds) {
        if (milliseconds == 0) {
            return;
        }
        EXPECT_TRUE(harness_.runUntilWithin([&] { return storedSoFar(); }, 10s));
        const auto gap = std::chrono::milliseconds(milliseconds);
        if (gap < settling) {
            harness_.clock.advance(gap);
            harness_.runtime.main.runUntilIdle();
            return;
        }
        if (case_.fileWorkInFlight) {
            hold_.arm();
        }
        harness_.clock.advance(gap);
        (void)harness_.runUntilWithin(
            [&] { return hold_.reached() || (askedDone() && queueIdle()); }, 10s);
        if (!case_.fileWorkInFlight) {
            // The queue is done when the journal too has nothing left to run
            // and the worker is gone, not only its published status.
            (void)harness_.runUntilWithin(
                [&] { return askedDone() && queueIdle() && journalRan(); }, 20s);
        }
    }

    bool journalRan() {
        if (harness_.store->fileQueue().worker()) {
            return false;
        }
        return harness_.shoot.journalHasNothingToRun();
    }

    bool askedDone() const {
        return std::all_of(asked_.begin(), asked_.end(),
                           [](const SharedTask<void>& task) { return task.isDone(); });
    }
    bool queueIdle() const {
        const auto& status = harness_.store->fileOperations.value();
        return harness_.store->pendingDecisions.value() == 0 && !status.activeID &&
               status.pending() == 0 && !harness_.store->readingFacts();
    }

    // The model's rule after every key: each photo's bytes lie somewhere
    // under the source folder, the output folder or the Trash, in any file
    // of any name (a holding folder or a packet on the way included).
    void expectBytesOnDisk(std::size_t afterKey) {
        std::set<std::string> present;
        const fs::path roots[] = {harness_.shoot.source, harness_.shoot.output,
                                  harness_.shoot.home.dataHome() / "Trash"};
        for (const fs::path& root : roots) {
            std::error_code error;
            if (!fs::exists(root, error)) {
                continue;
            }
            for (auto entry = fs::recursive_directory_iterator(root, error);
                 !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
                std::error_code kind;
                if (entry->is_regular_file(kind)) {
                    present.insert(fileDigest(entry->path()));
                }
            }
        }
        for (int photo = 1; photo <= case_.photos; ++photo) {
            EXPECT_TRUE(present.contains(digests_[photo - 1]))
                << "after key " << afterKey << " the bytes of " << name(photo)
                << " are nowhere on the disk";
        }
    }

    void ask(const Step& step) {
        ProjectStore& store = *harness_.store;
        auto shown = std::make_shared<bool>(false);
        shown_.push_back(shown);
        if (step.key == Key::removeOriginal) {
            std::error_code error;
            removed_[step.photo] =
                fs::remove(harness_.shoot.source / name(step.photo), error) || removed_[step.photo];
            asked_.push_back(spawn(harness_.runtime.main, nothing()));
            *shown = true;
            return;
        }
        if (step.key == Key::undo) {
            asked_.push_back(spawn(harness_.runtime.main, store.undoLastDecision()));
            return;
        }
        const std::optional<PhotoDecision> value =
            step.key == Key::pick     ? std::optional(PhotoDecision::selected)
            : step.key == Key::reject ? std::optional(PhotoDecision::skipped)
                                      : std::nullopt;
        asked_.push_back(
            spawn(harness_.runtime.main, store.decide(value, harness_.shoot.group(step.photo),
                                                      [shown] { *shown = true; })));
    }

    void settle() {
        hold_.release();
        EXPECT_TRUE(harness_.runUntilWithin([&] { return storedSoFar(); }, 10s)) << waiting();
        harness_.clock.advance(settling);
        if (!harness_.runUntilWithin([&] { return askedDone() && queueIdle(); }, 20s)) {
            ADD_FAILURE() << "the queue kept " << harness_.store->fileOperations->pending()
                          << " operations unfinished: " << waiting();
        }
    }

    static Task<void> nothing() { co_return; }

    const Case& case_;
    StoreHarness harness_;
    FileWorkHold hold_;
    Model model_;
    std::vector<std::string> digests_;
    std::vector<Step> played_;
    std::vector<SharedTask<void>> asked_;
    std::vector<std::shared_ptr<bool>> shown_;
    // The photos whose original the user deleted, by photo number.
    std::map<int, bool> removed_;
};

constexpr auto copy = SelectedAction::copy;
constexpr auto move = SelectedAction::move;
constexpr auto trash = RejectedAction::trash;
constexpr auto mark = RejectedAction::markOnly;

// Sequences met by hand, then sequences drawn from a fixed seed.
std::vector<Case> cases() {
    std::vector<Case> all{
        // A restored decision keeps its place: the second Ctrl+Z takes back
        // the rejection of photo 1, not the restored one of photo 2.
        {"restored rejection",
         2,
         copy,
         trash,
         false,
         {{Key::reject, 2, 0},
          {Key::reject, 1, 100},
          {Key::clear, 2, 100},
          {Key::undo, 0, 100},
          {Key::undo, 0, 100}}},
        {"restored pick under a move",
         3,
         move,
         trash,
         false,
         {{Key::pick, 1, 0},
          {Key::pick, 2, 100},
          {Key::reject, 1, 100},
          {Key::undo, 0, 100},
          {Key::undo, 0, 0},
          {Key::undo, 0, 700}}},
        // The same again while another photo's decision comes in between,
        // the queue running.
        {"restored rejection beside file work",
         3,
         copy,
         trash,
         true,
         {{Key::reject, 1, 0},
          {Key::pick, 1, 100},
          {Key::undo, 0, 700},
          {Key::pick, 2, 0},
          {Key::undo, 0, 100}}},
        // A clear on a photo never decided is no decision.
        {"clear on a photo never decided",
         3,
         copy,
         trash,
         false,
         {{Key::pick, 1, 0}, {Key::clear, 3, 100}, {Key::undo, 0, 100}}},
        // Ctrl+Z takes back the rejection that put photo 1 in the Trash, and
        // at once the user decides it again: the pick waits for the undo.
        {"Ctrl+Z then decide",
         2,
         copy,
         trash,
         false,
         {{Key::reject, 1, 0}, {Key::clear, 2, 700}, {Key::undo, 0, 700}, {Key::pick, 1, 0}}},
        {"Ctrl+Z then decide under a move",
         2,
         move,
         trash,
         false,
         {{Key::reject, 1, 0},
          {Key::clear, 2, 700},
          {Key::undo, 0, 700},
          {Key::reject, 1, 0},
          {Key::pick, 1, 100}}},
        // Ctrl+Z while photo 1's own copy runs stops it; the decision right
        // behind waits for the undo.
        {"Ctrl+Z stops the copy, then decide",
         2,
         copy,
         mark,
         true,
         {{Key::pick, 1, 0}, {Key::undo, 0, 700}, {Key::reject, 1, 0}}},
        // Keys on other photos while photo 1's move to the Trash is held and
        // its change of mind waits for it: stored and shown at once, and
        // Ctrl+Z takes back the newest key first.
        {"keys on other photos behind a held move to the Trash",
         3,
         copy,
         trash,
         true,
         {{Key::reject, 1, 0},
          {Key::pick, heldPhoto, 700},
          {Key::pick, 2, 0},
          {Key::reject, 3, 0},
          {Key::undo, 0, 0},
          {Key::pick, 3, 0},
          {Key::undo, 0, 100},
          {Key::undo, 0, 100}}},
        {"keys on other photos behind a held copy",
         3,
         move,
         trash,
         true,
         {{Key::pick, 1, 0},
          {Key::reject, heldPhoto, 700},
          {Key::pick, 2, 0},
          {Key::undo, 0, 0},
          {Key::undo, 0, 0},
          {Key::pick, 3, 100}}},
    };
    const std::pair<SelectedAction, RejectedAction> rules[] = {
        {copy, trash}, {move, trash}, {copy, mark}};
    const int gaps[] = {0, 100, 700};
    std::mt19937 random(20240611);
    for (int i = 0; i < 42; ++i) {
        Case drawn;
        drawn.name = "drawn " + std::to_string(i);
        drawn.photos = 2 + static_cast<int>(random() % 4);
        drawn.selected = rules[i % 3].first;
        drawn.rejected = rules[i % 3].second;
        // Every other drawn sequence holds the file work in flight at each
        // long gap; every other pair of them keeps a photo whose files went
        // away (to the Trash, say) from being decided again after a long
        // gap.
        drawn.fileWorkInFlight = i % 2 == 1;
        const bool keepsMovedPhotos = (i / 3) % 2 == 1;
        const int length = 4 + static_cast<int>(random() % 5);
        std::vector<bool> decided(static_cast<std::size_t>(drawn.photos) + 1, false);
        for (int k = 0; k < length; ++k) {
            // Undo about a third of the time, once something was asked.
            const auto roll = random() % 9;
            const Key key = k == 0     ? Key::reject
                            : roll < 3 ? Key::undo
                            : roll < 5 ? Key::pick
                            : roll < 7 ? Key::reject
                                       : Key::clear;
            Step step{key, 1 + static_cast<int>(random() % drawn.photos),
                      k == 0 ? 0 : gaps[random() % 3]};
            if (keepsMovedPhotos && step.gapMilliseconds > 500 && key != Key::undo &&
                decided[step.photo]) {
                // After a long gap a photo decided before may be the one
                // whose files went away; undo instead, or decide a photo
                // nothing has touched.
                const auto fresh = std::find(decided.begin() + 1, decided.end(), false);
                step.key = fresh == decided.end() ? Key::undo : key;
                step.photo = fresh == decided.end() ? 0 : static_cast<int>(fresh - decided.begin());
            }
            if (step.key != Key::undo) {
                decided[step.photo] = true;
            }
            drawn.steps.push_back(step);
        }
        all.push_back(std::move(drawn));
    }
    // A change of mind on the photo whose own operation is held in flight
    // (its move to the Trash, its copy or move out), under each pair of
    // rules: the key is planned once that operation has ended, from where
    // its files are then, or refused when they went to the Trash.
    const std::pair<SelectedAction, RejectedAction> everyRule[] = {
        {copy, trash}, {move, trash}, {copy, mark}, {move, mark}};
    for (int i = 0; i < 16; ++i) {
        Case drawn;
        drawn.name = "change of mind in flight " + std::to_string(i);
        drawn.photos = 2 + static_cast<int>(random() % 2);
        drawn.selected = everyRule[i % 4].first;
        drawn.rejected = everyRule[i % 4].second;
        drawn.fileWorkInFlight = true;
        // The first key moves the photo's files (a rejection under the
        // marking rule would not): the change of mind comes while they move.
        const Key drawnFirst = random() % 2 == 0 ? Key::reject : Key::pick;
        const Key first = drawn.rejected == mark ? Key::pick : drawnFirst;
        drawn.steps.push_back({first, 1, 0});
        if (random() % 2 == 0) {
            drawn.steps.push_back({random() % 2 == 0 ? Key::pick : Key::reject, 2, 100});
        }
        // The change of mind, while the first operation the queue takes up
        // is held: the other decision, or a clear.
        const auto roll = random() % 3;
        const Key change = roll == 0 ? Key::clear : roll == 1 ? Key::pick : Key::reject;
        drawn.steps.push_back({change, heldPhoto, 700});
        // Then a few more keys, Ctrl+Z among them.
        const int more = 1 + static_cast<int>(random() % 3);
        for (int k = 0; k < more; ++k) {
            const auto next = random() % 4;
            const Key key = next < 2 ? Key::undo : next == 2 ? Key::pick : Key::reject;
            drawn.steps.push_back(
                {key, 1 + static_cast<int>(random() % drawn.photos), gaps[random() % 3]});
        }
        all.push_back(std::move(drawn));
    }
    // The original of a picked photo deleted by hand (or its card
    // formatted) before Ctrl+Z takes the pick back: the copy is the
    // photo's last one and stays; so after P, R, X, P and four Ctrl+Z.
    for (const auto& [selected, rejected] : everyRule) {
        if (selected != copy) {
            continue;
        }
        all.push_back({"P, delete the original, Ctrl+Z",
                       2,
                       selected,
                       rejected,
                       false,
                       {{Key::pick, 1, 0}, {Key::removeOriginal, 1, 700}, {Key::undo, 0, 700}}});
        all.push_back({"P, delete the original, X, P, four Ctrl+Z",
                       2,
                       selected,
                       rejected,
                       false,
                       {{Key::pick, 1, 0},
                        {Key::removeOriginal, 1, 700},
                        {Key::reject, 1, 700},
                        {Key::pick, 1, 700},
                        {Key::undo, 0, 700},
                        {Key::undo, 0, 700},
                        {Key::undo, 0, 700},
                        {Key::undo, 0, 700}}});
    }
    // P, X, P on one photo with the queue run between the keys: the second
    // pick is carried out from wherever the first one and the rejection left
    // the files. Last, so that the rows before it tell their own story.
    for (const auto& [selected, rejected] : everyRule) {
        all.push_back({"P, X, P",
                       2,
                       selected,
                       rejected,
                       false,
                       {{Key::pick, 1, 0}, {Key::reject, 1, 700}, {Key::pick, 1, 700}}});
    }
    return all;
}

TEST(ProjectStoreUndoOrder, EachUndoTakesBackTheNewestDecisionOverSeveralPhotos) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(describe(c));
        UndoOrderRun run(c);
        run.play();
        run.check("after the queue");
        run.restart();
        run.check("after the project was opened again");
        if (::testing::Test::HasFailure()) {
            // One failing sequence tells the story; the rest would repeat it.
            return;
        }
    }
}

// P on photo 1 (its copy runs), X on it (it waits for the copy), P and X
// on photo 2, and photo 1's rejection stored last, once its copy is done.
// The first Ctrl+Z takes back the newest key (X on photo 2) and puts photo 2
// back from the Trash; a second Ctrl+Z while that undo still runs must not
// pass for done: the pick it has to take back is what the first undo is
// restoring, so it is refused with a notice, and the next Ctrl+Z, once the
// undo is done, takes the pick back.
TEST(ProjectStoreUndoOrder, AnUndoBehindTheUnfinishedUndoOfItsPhotoIsRefusedNotLost) {
    StoreHarness harness(2);
    FileWorkHold hold(harness.runtime.main);
    harness.decisionSettling = settling;
    harness.store = harness.makeStore(hold.hook());
    harness.run(harness.store->load());
    ProjectRules rules = harness.store->rules.value();
    rules.selectedAction = copy;
    rules.rejectedAction = trash;
    harness.run(harness.store->updateRules(rules));
    ProjectStore& store = *harness.store;
    const GroupID first = harness.shoot.group(1);
    const GroupID second = harness.shoot.group(2);
    const std::string secondName = ShootProject::key(2) + ".JPG";
    const std::string secondDigest = fileDigest(harness.shoot.source / secondName);

    std::vector<SharedTask<void>> asked;
    const auto decide = [&](std::optional<PhotoDecision> value, const GroupID& group) {
        auto shown = std::make_shared<bool>(false);
        asked.push_back(
            spawn(harness.runtime.main, store.decide(value, group, [shown] { *shown = true; })));
        return shown;
    };
    const auto undo = [&] {
        asked.push_back(spawn(harness.runtime.main, store.undoLastDecision()));
        return asked.back();
    };
    const auto allDone = [&] {
        return std::all_of(asked.begin(), asked.end(),
                           [](const SharedTask<void>& task) { return task.isDone(); });
    };

    const auto pickFirst = decide(PhotoDecision::selected, first);
    ASSERT_TRUE(harness.runUntilWithin([&] { return *pickFirst; }, 10s));
    hold.arm();
    harness.clock.advance(settling);
    ASSERT_TRUE(harness.runUntilWithin([&] { return hold.reached(); }, 10s));
    const auto rejectFirst = decide(PhotoDecision::skipped, first);
    const auto pickSecond = decide(PhotoDecision::selected, second);
    const auto rejectSecond = decide(PhotoDecision::skipped, second);
    ASSERT_TRUE(harness.runUntilWithin([&] { return *pickSecond && *rejectSecond; }, 10s));
    EXPECT_FALSE(*rejectFirst) << "the rejection of photo 1 did not wait for its copy";
    hold.release();
    ASSERT_TRUE(harness.runUntilWithin([&] { return *rejectFirst; }, 10s));
    harness.clock.advance(settling);
    ASSERT_TRUE(harness.runUntilWithin(allDone, 10s));
    settleQueue(harness);
    const std::vector<FileOperationRecord> journal = harness.shoot.journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().plan.groupID, first) << "photo 1's rejection was not stored last";
    for (const SharedTask<void>& task : asked) {
        EXPECT_EQ(outcome(task), "ok");
    }

    // Ctrl+Z: the undo of the rejection of photo 2 holds at its first step.
    hold.arm();
    const SharedTask<void> firstUndo = undo();
    ASSERT_TRUE(harness.runUntilWithin([&] { return firstUndo.isDone() && hold.reached(); }, 10s));
    EXPECT_EQ(outcome(firstUndo), "ok");
    // Ctrl+Z again while photo 2's files are on their way back.
    const SharedTask<void> secondUndo = undo();
    ASSERT_TRUE(harness.runUntilWithin([&] { return secondUndo.isDone(); }, 10s));
    EXPECT_TRUE(contains(outcome(secondUndo), "之前的决定现在还不能撤销")) << outcome(secondUndo);
    hold.release();
    harness.clock.advance(settling);
    settleQueue(harness);
    // Nothing was taken back by the refused Ctrl+Z: photo 2's pick stands and
    // is carried out, photo 1's rejection too.
    EXPECT_EQ(harness.shoot.decision(2), "selected");
    EXPECT_EQ(harness.shoot.decision(1), "rejected");
    EXPECT_EQ(whereThePhotoIs(harness, secondName, secondDigest), "source+output");

    // Once the undo is done, Ctrl+Z takes the pick back, then photo 1's
    // rejection.
    const SharedTask<void> thirdUndo = undo();
    ASSERT_TRUE(harness.runUntilWithin([&] { return thirdUndo.isDone(); }, 10s));
    EXPECT_EQ(outcome(thirdUndo), "ok");
    harness.clock.advance(settling);
    settleQueue(harness);
    EXPECT_EQ(harness.shoot.decision(2), "undecided");
    EXPECT_EQ(whereThePhotoIs(harness, secondName, secondDigest), "source");
    const SharedTask<void> fourthUndo = undo();
    ASSERT_TRUE(harness.runUntilWithin([&] { return fourthUndo.isDone(); }, 10s));
    EXPECT_EQ(outcome(fourthUndo), "ok");
    harness.clock.advance(settling);
    settleQueue(harness);
    EXPECT_EQ(harness.shoot.decision(1), "selected");
    expectNoTaskStopped(harness);
}

} // namespace project_store_undo_order_test
