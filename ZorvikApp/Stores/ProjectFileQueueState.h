#pragma once

#include "ZorvikApp/Stores/ProjectFileOperationQueue.h"
#include "ZorvikApp/Stores/ProjectPhotoIndex.h"
#include "ZorvikApp/Stores/UserPreferences.h"

#include <optional>
#include <string>

namespace zorvik::app {

// What lets one open project's file queue run, and what stops it, as the
// project store (its only user) keeps it apart from the queue itself:
//   started   an opening, a decision or an undo let the queue run: until
//             then (a store only loaded) nothing starts it by itself;
//   claimed   this store's repository holds the project's queue lock
//             (ProjectRepository::claimFileQueue), so this process runs the
//             queue;
//   paused    the user's pause as the queue last published it, remembered
//             in the preferences by project (UserPreferences::
//             pausedFileQueues) from every publication that turns it on or
//             off (Pause, Continue, Retry), so that it outlives closing and
//             opening the project again.
//
// Threading: main executor only, like its owner.
class ProjectFileQueueState {
public:
    // `project`: the identifier text the pause is remembered under.
    ProjectFileQueueState(UserPreferences& preferences, std::string project);
    ProjectFileQueueState(const ProjectFileQueueState&) = delete;
    ProjectFileQueueState& operator=(const ProjectFileQueueState&) = delete;

    bool started() const noexcept { return started_; }
    void start() noexcept { started_ = true; }

    bool claimed() const noexcept { return claimed_; }
    void setClaimed(bool claimed) noexcept { claimed_ = claimed; }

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
    bool claimed_ = false;
    // The pause the queue last published; absent before its first
    // publication.
    std::optional<bool> publishedPause_;
};

} // namespace zorvik::app
