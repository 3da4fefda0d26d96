#pragma once

#include "ZorvikApp/Stores/ProjectFileOperationQueue.h"
#include "ZorvikApp/Stores/ProjectPhotoIndex.h"
#include "ZorvikApp/Stores/UserPreferences.h"

#include "ZorvikCore/Runtime/Clock.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <chrono>
#include <optional>
#include <string>

namespace zorvik::app {

// What lets one open project's file queue run, and what stops it, as one
// model: the queue runs whenever it has work and nothing below stops it,
// and every stop has an end that lets it run again by itself or at the
// user's word.
//
//   stop         what ends it
//   closing      nothing: the journal waits for the next opening
//   notStarted   the opening (ProjectStore::resumeOpened), a decision or
//                an undo: a store only loaded starts no file work
//   suspended    the window gives the project back (an abandoned switch)
//   elsewhere    the other program's end: its lock's holder is looked at
//                every `holderLookInterval`, and the store that takes the
//                queue over does what an opening does (the tasks the other
//                program left running are run again), at once
//   sourceAway   the folder's return (the folder watch, the volume check,
//                a relocation)
//   paused       the user's Continue or Retry, and nothing else: a return,
//                a give-back or a take-over keeps it
// Stops are independent: Continue while the folder is away lifts the pause
// at once, and the return then lets the queue run; the folder's return
// while paused keeps the pause.
//
// The model keeps what only it knows: whether the queue was started, which
// program holds the queue lock (ProjectRepository::claimFileQueue), the
// watch of another holder, and the user's pause as the queue last published
// it, remembered in the preferences by project (UserPreferences::
// pausedFileQueues) from every publication that turns it on or off (Pause,
// Continue, Retry), so that it outlives closing and opening the project
// again. What the store itself knows (closing, admitting decisions, the
// source folder's state) it hands in as StoreFacts.
//
// Threading: main executor only, like its owner, the project store.
class ProjectFileQueueState {
public:
    // In the order stop() reports them; none: the queue runs.
    enum class Stop { none, closing, notStarted, suspended, elsewhere, sourceAway, paused };
    // Which program runs the project's queue: not asked yet, this one, or
    // another one (another login, another machine on a shared folder).
    enum class Holder { unknown, here, elsewhere };
    struct StoreFacts {
        bool closing = false;
        bool admitting = true;
        bool sourceAvailable = true;
    };
    // How often a store whose queue another program runs looks whether that
    // program still holds it: a lock cannot be waited for without a thread
    // held for as long as the other program lives.
    static constexpr Clock::Duration holderLookInterval = std::chrono::seconds(1);

    // `project`: the identifier text the pause is remembered under.
    ProjectFileQueueState(UserPreferences& preferences, std::string project);
    ProjectFileQueueState(const ProjectFileQueueState&) = delete;
    ProjectFileQueueState& operator=(const ProjectFileQueueState&) = delete;

    // The first stop that holds, given what the store knows now.
    Stop stop(const StoreFacts& facts) const;
    // Whether only the user's pause (or nothing) stops the queue: the store
    // may then let it go on, keeping the pause.
    bool onlyPaused(const StoreFacts& facts) const {
        const Stop now = stop(facts);
        return now == Stop::none || now == Stop::paused;
    }

    bool started() const noexcept { return started_; }
    void start() noexcept { started_ = true; }

    bool claimed() const noexcept { return holder_ == Holder::here; }
    // A claim of the queue lock answered `here`: true when this store takes
    // the queue over from another program (one that closed or died).
    bool claimAnswered(bool here) noexcept;
    // The take-over (ProjectStore::takeOverQueue) while it runs: a claim
    // answered meanwhile waits for it, so that no decision meets a task the
    // other program left running before it is marked to run again.
    std::optional<SharedTask<void>> takingOver() const {
        return takeOver_ && !takeOver_->isDone() ? takeOver_ : std::nullopt;
    }
    void takesOver(SharedTask<void> takeOver) { takeOver_ = std::move(takeOver); }

    // The look at another holder (ProjectStore::watchQueueHolder), while it
    // runs; ended by the claim that succeeds, or cancelled at closing.
    bool watchingHolder() const { return holderWatch_ && !holderWatch_->isDone(); }
    void watchHolder(SharedTask<void> watch) { holderWatch_ = std::move(watch); }
    void stopWatchingHolder();

    // The user's pause, as the queue last published it; before its first
    // publication, as remembered.
    bool paused() const { return publishedPause_.value_or(pauseRemembered()); }
    // The queue published its status with the user's pause `paused`:
    // remembered when it turned on or off.
    void pausePublished(bool paused);
    // Whether the user's pause of this project's queue is remembered.
    bool pauseRemembered() const;

    // Marks for retry each stopped operation or undo whose kind says it
    // waits for a file or folder to come back (waitsForItsFiles), once it
    // is: for the source folder, its being available (the caller's
    // condition); for a member's file, the photo's facts in `index` holding
    // every file again and, for a decision's operation, the operation still
    // carrying the photo's decision. The task then goes on, or finishes what
    // it left halfway (a Trash move with the photo in its packet), with
    // nobody asking; the engine proves every file again, so one that came
    // back changed stops it as changed.
    static void markReturnedFiles(ProjectFileOperationQueue& queue, const ProjectPhotoIndex& index);

private:
    // Set at construction.
    UserPreferences& preferences_;
    const std::string project_;

    // Main thread only.
    bool started_ = false;
    Holder holder_ = Holder::unknown;
    std::optional<SharedTask<void>> holderWatch_;
    std::optional<SharedTask<void>> takeOver_;
    // The pause the queue last published; absent before its first
    // publication.
    std::optional<bool> publishedPause_;
};

} // namespace zorvik::app
