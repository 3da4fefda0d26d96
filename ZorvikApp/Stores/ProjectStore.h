#pragma once

#include "ZorvikApp/Engine/FaceClarityStore.h"
#include "ZorvikApp/Engine/LibraryPresentation.h"
#include "ZorvikApp/Engine/ModelClarityStore.h"
#include "ZorvikApp/Engine/NativeScanRequest.h"
#include "ZorvikApp/Engine/Photo.h"
#include "ZorvikApp/Engine/PhotoList.h"
#include "ZorvikApp/Stores/AnalysisCandidates.h"
#include "ZorvikApp/Stores/CoalescedRun.h"
#include "ZorvikApp/Stores/ProjectDecisionChain.h"
#include "ZorvikApp/Stores/ProjectFileOperationQueue.h"
#include "ZorvikApp/Stores/ProjectFileOperationStatus.h"
#include "ZorvikApp/Stores/ProjectFileQueueLink.h"
#include "ZorvikApp/Stores/ProjectFileQueueState.h"
#include "ZorvikApp/Stores/ProjectFileReturns.h"
#include "ZorvikApp/Stores/ProjectJobs.h"
#include "ZorvikApp/Stores/ProjectNotices.h"
#include "ZorvikApp/Stores/ProjectPhotoIndex.h"
#include "ZorvikApp/Stores/ProjectShownDecisions.h"
#include "ZorvikApp/Stores/ProjectSourceWatch.h"
#include "ZorvikApp/Stores/ProjectStoreServices.h"
#include "ZorvikApp/Stores/RefusalKind.h"
#include "ZorvikApp/Stores/SourceRemovalBurst.h"

#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"
#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/Persistence/DamagedOperationError.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/ProjectModel/PhotoAssetGroup.h"
#include "ZorvikCore/ProjectModel/Project.h"
#include "ZorvikCore/ProjectModel/ProjectRules.h"
#include "ZorvikCore/ProjectModel/ProjectSummary.h"
#include "ZorvikCore/Runtime/Published.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"
#include "ZorvikCore/Runtime/ThreadPool.h"
#include "ZorvikCore/Scheduling/BoundedTaskScheduler.h"
#include "ZorvikCore/Scheduling/FileTreeScope.h"
#include "ZorvikCore/Scheduling/RequestContext.h"
#include "ZorvikCore/Scheduling/WorkPriority.h"
#include "ZorvikCore/Sources/FolderPhotoNames.h"
#include "ZorvikCore/Sources/SourceStatus.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zorvik::app {

struct SnapshotRecordNames;

struct ScanPayload;

// The main-thread model of one open project: what its windows show (the
// definition and rules, the photo groups and photos, each photo's decision,
// the counts, the source folder's state, the job flags, the status line, the
// last error, the file-operation status and what an undo would revert) and
// the jobs that keep it in step with the disk (loading and discovery, the
// background catalogue scan, clustering, source watching).
//
// The store coordinates parts that each keep their own state:
//   ProjectPhotoIndex         lookups over the last published photo snapshot
//   ProjectJobs               the one load, scan or clustering, its generation
//   ProjectDecisionChain      the order and admission of decisions and undos
//   ProjectSourceWatch        the folder watcher, its refreshes, check order
//   ProjectShownDecisions     decisions shown before the facts read has them
//   CoalescedRun (two)        the reads of the decision facts, the wake-ups
//                             of the file queue after decisions: one at a
//                             time, requests meanwhile share the next
//   ProjectFileQueueLink      the file-operation queue, and which of its
//                             publications change the decision facts
//   ProjectFileQueueState     what lets the queue run and what stops it
// and its own functions are grouped by what they coordinate:
//   ProjectStore.cpp          state, rules, definition, facts, texts
//   ProjectStoreSnapshot.cpp  the photo snapshot, whole or in part
//   ProjectStoreWholeSnapshot.cpp the whole snapshot's build, and the one
//                             the analysis builds ahead
//   ProjectStoreLoading.cpp   loading, discovery and source watching
//   ProjectStoreScan.cpp      background scan, analysis and clustering
//   ProjectStoreOperations.cpp the file-operation queue and its resumption
//   ProjectStoreDecisions.cpp decisions, undo, retries, cache clearing
//   ProjectStoreClosing.cpp   suspension for a project switch, closing
//
// Threading: every field is read and written on the main executor only
// (`services.runtime.main`), and every operation runs there. The awaits
// named in each operation are where other main-thread work may run (other
// tabs, other projects, the file-operation worker's callbacks), so state read
// before an await is checked again after it. Blocking work (source checks,
// scope captures, discovery, native catalogue reads and clustering) runs on
// the blocking pool; repository calls on the repository's own strand.
//
// Jobs: one load, scan or clustering at a time owns `busy`, under the
// generation rules of ProjectJobs (load and scan take a new `generation`,
// clustering runs under the current one, closing takes a new one; a job
// publishes only while the generation is still its own; a source change
// that arrives while a job runs is replayed once when it ends, and stops
// the automatic analysis so that it ends at once).
//
// Lifetime: held by shared_ptr (make()). Tasks the store starts hold it until
// they end; the folder watcher's callback holds it weakly. Releasing the last
// reference cancels nothing.
class ProjectStore final : public std::enable_shared_from_this<ProjectStore> {
    // Only make() can build a store.
    struct Private {};

public:
    using SummaryChanged = std::function<void(const ProjectSummary&)>;
    using FilesChanged = std::function<Task<void>()>;

    // A store for an open project, valid and accepting decisions, with empty
    // photo state; starts no work. `sourceStatus` is the check just made of
    // the project's source folder; `operationBoundary` is handed unchanged
    // to the file-operation engine (the program passes none). Its clarity
    // stores score through `services.faceAnalysis` and `modelAnalysis`.
    // REQUIRES: the services' executors, clock and preferences outlive the
    // store and every task it starts.
    static std::shared_ptr<ProjectStore>
    make(ProjectStoreServices services, std::shared_ptr<ProjectRepository> repository,
         std::shared_ptr<BoundedTaskScheduler> scheduler, Project definition, ProjectRules rules,
         SourceStatus sourceStatus, FileOperationCoordinator::BoundaryHook operationBoundary = {});

    // For make() only (Private cannot be named elsewhere).
    ProjectStore(Private, ProjectStoreServices services,
                 std::shared_ptr<ProjectRepository> repository,
                 std::shared_ptr<BoundedTaskScheduler> scheduler, Project definition,
                 ProjectRules rules, SourceStatus sourceStatus,
                 FileOperationCoordinator::BoundaryHook operationBoundary);
    ProjectStore(const ProjectStore&) = delete;
    ProjectStore& operator=(const ProjectStore&) = delete;
    ~ProjectStore();

    // ---- Published state (main thread) ---------------------------------

    // Fires before any of the properties below changes.
    ChangeSignal willChange;
    Published<Project> definition;
    Published<ProjectRules> rules;
    // Every group with its members and current decision, in the repository's
    // order; `photos`, `decisions` and the lookups come from the same photo
    // snapshot and are replaced together (each published only when it
    // changed: a reload that brings the same photos leaves `photos` as it
    // is). A decision shows in `decisions`,
    // `counts` and the lookups as soon as it is stored, before the read of
    // the facts that brings it to `groups` (ProjectShownDecisions).
    Published<std::vector<PhotoAssetGroup>> groups{{}, &willChange};
    // The photos the browsers show, in display order.
    Published<PhotoList> photos{{}, &willChange};
    // While `photos` tells of a publication that changed only some photos
    // in place (a folder change read by name, a group read on its own):
    // each of them as it was listed and as it is (absent: not listed), so
    // that observers place them by key. Null during every other publication.
    const std::vector<LibraryPresentation::Change>* photoChanges() const noexcept {
        return photoChanges_;
    }
    // While `photos` tells of a whole publication whose photos differ from
    // those published just before it only at these places (ascending), the
    // lists being as long: observers that hold the photos as they were
    // compare only those. Null when that is not known, and during every
    // other publication.
    const std::vector<std::size_t>* photosChangedAt() const noexcept { return photosChangedAt_; }
    // The decision of each decided photo, keyed by Photo::id().
    Published<std::unordered_map<std::string, PhotoDecision>> decisions{{}, &willChange};
    Published<ProjectCounts> counts{{}, &willChange};
    Published<SourceStatus> sourceStatus;
    // A load, scan or clustering job runs.
    Published<bool> busy{false, &willChange};
    // A catalogue scan runs.
    Published<bool> scanning{false, &willChange};
    // The one-line status of the last job or action, in the interface
    // language.
    Published<std::string> status{"", &willChange};
    // The failures and refusals to show, until the user dismisses each: a
    // job assigns its failure's text; callers whose decision or undo failed
    // report() it. value() is the newest one's text.
    ProjectNotices error{&willChange};
    // Adds `failure` to `error`: a Refusal with its kind, anything else as
    // a failure. A cancellation is no notice: nothing is added.
    void report(const std::exception_ptr& failure);
    // What the last walk of the source folder left out, one message per
    // entry, in the order met: names that are not valid UTF-8, subfolders
    // that cannot be opened (AssetDiscovery), photos whose files would merge
    // stored groups or displace a moved member (ProjectRepository::
    // reconcile). Replaced by the facts refresh after each walk.
    Published<std::vector<std::string>> sourceIssues{{}, &willChange};
    Published<ProjectFileOperationStatus> fileOperations{{}, &willChange};
    // The operation an undo of the last decision would revert.
    Published<std::optional<FileOperationRecord>> undoTarget{std::nullopt, &willChange};
    // Decision mutations admitted and not yet finished; never negative.
    Published<std::int64_t> pendingDecisions{0, &willChange};
    // Another process (another login, another machine on a shared folder)
    // runs this project's file queue: this store shows the project but
    // changes no file, so it refuses decisions and Undo
    // (openElsewhereRefusal) and runs no file task. Ends once the other
    // program has closed the project or died (ProjectFileQueueState).
    Published<bool> openElsewhere{false, &willChange};

    // Set by the application store when it opens the project: told of each
    // new summary, and (awaited) after this project's file operations changed
    // files.
    SummaryChanged summaryChanged;
    FilesChanged filesChanged;

    // ---- Fixed parts ----------------------------------------------------

    const std::shared_ptr<ProjectRepository>& repository() const noexcept { return repository_; }
    BoundedTaskScheduler& scheduler() const noexcept { return *scheduler_; }
    FaceClarityStore& faceClarity() const noexcept { return *faceClarity_; }
    ModelClarityStore& modelClarity() const noexcept { return *modelClarity_; }

    // False once closing has finished; never true again.
    bool valid() const noexcept { return valid_; }
    // The staleness token of load, scan and clustering work.
    std::int64_t generation() const noexcept { return jobs_.generation(); }

    // ---- Derived values (computed on every read) ------------------------

    // The source folder where the last check found it, else its last known
    // path.
    std::string rootPath() const;
    // `photos`, or only those directly in the source folder when the rules
    // leave subfolders out.
    PhotoList scopedPhotos() const;
    // Whether `photo` is one of scopedPhotos(), and how many there are:
    // for readers that only count or filter (no copy of every photo).
    bool inScope(const Photo& photo) const;
    // Counted at each publication of `photos` or `rules` (views ask at
    // every refresh).
    std::size_t scopedPhotoCount() const;
    // True when the rules leave subfolders out and every photo lies in one:
    // explains an empty grid.
    bool hasHiddenSubfolderPhotos() const;

    // ---- Lookups (never fail; unknown input gives absent or empty) ------

    // The group of the member at `path` (a path a Photo carries).
    std::optional<GroupID> group(const std::string& path) const;
    // By the photo's group identifier when it has one (a text that is not a
    // UUID, or a group not shown, gives absent: never the path), else by
    // its path.
    std::optional<GroupID> group(const Photo& photo) const;
    // By the photo's member identifier within its group when it has one,
    // else by its path.
    std::optional<PhotoAssetMember> member(const Photo& photo) const;
    std::optional<PhotoAssetGroup> assetGroup(const Photo& photo) const;
    // The key that orders `photo`'s group in `photos`, without a copy of the
    // group; null when the project does not know the group. Valid until the
    // next publication.
    const std::string* pairingKey(const Photo& photo) const;
    // The group's RAW and JPEG members in stored order.
    std::vector<PhotoAssetMember> members(const GroupID& groupID) const;
    // The photo of `memberID` when it belongs to `groupID`, else the photo
    // of the group's preferred member.
    std::optional<Photo> photo(const GroupID& groupID,
                               const std::optional<MemberID>& memberID) const;
    // Whether the photo's file may be read now: its read request names this
    // project, its member, the member's current path and recorded version,
    // and the member is present in an available source folder (or relocated,
    // readable wherever the source is). Views ask before every image read.
    bool canRead(const Photo& photo) const;

    // ---- Rules and definition ---------------------------------------------

    // Stores the rules as the next revision, publishes them as stored and
    // reloads the decision facts. A refusal of the repository changes
    // nothing; a failed reload is thrown after the rules were published.
    Task<void> updateRules(ProjectRules proposed);
    // After a relocation of the source folder: re-reads the definition,
    // publishes it and loads the project anew. Throws conflict "Wait for the
    // project job to finish before relocating its source" while a job runs.
    Task<void> reloadDefinition();
    // The directory trees this project's last file operation changed, else
    // the source folder's, else every tree; never fails.
    Task<std::vector<FileTreeScope>> fileMutationScopes();

    // Reads the decision facts (groups, summary, journal, undo target) and
    // publishes them with the catalogue records last read; returns once a
    // read that began after the call has published. One read runs at a
    // time: the calls made while one runs share the read that follows it.
    // Publishes nothing once the store is no longer valid; the first failed
    // read is thrown to every call it answers.
    Task<void> reloadDecisionFacts();
    // Reads the facts of only the groups `groupIDs` (their rows, the
    // journal's records their photos need, the undo target; with `summary`,
    // the summary too, told as after a whole read) and publishes what
    // changed of them: the group list, photos and decisions of the rest are
    // not read again, and each of them is published only when it changed.
    // Shares the runs of reloadDecisionFacts() (a whole read answers it too)
    // and returns, like it, once a read begun after the call has published.
    // What a file operation or an undo changed: its group.
    Task<void> reloadGroupFacts(std::vector<GroupID> groupIDs, bool summary);
    // A read of the facts, or a build of the photo snapshot, is under way
    // or waits to begin (a file operation's facts follow it: the queue does
    // not wait for them).
    bool readingFacts() const noexcept { return factsReload_.active() || snapshotBuild_.active(); }
    // How many groups' facts the reads have brought since the store was
    // made, a whole read counting every group.
    std::uint64_t groupsRead() const noexcept { return groupsRead_; }
    // When set, told which groups each read of single groups' facts brought
    // (in groupsRead() too), as it brings them; a whole read is not told.
    std::function<void(const std::vector<GroupID>&)> groupFactsRead;

    // ---- File operations (ProjectStoreOperations.cpp) ---------------------

    // The user's Continue: lifts the user's pause at once and lets the
    // queue run (with `recoverInterrupted`, records left running by a crash
    // run again too) as soon as nothing else stops it (ProjectFileQueueState:
    // the folder's return, say). A failure is shown as the error of
    // `fileOperations`.
    Task<void> resumeOperations(bool recoverInterrupted);
    // The same after the store's own stop (its source folder back, an
    // abandoned switch, an opening), keeping the user's pause.
    Task<void> resumeAfterStop(bool recoverInterrupted);
    // The project's file-operation worker, made on first use and kept (the
    // file-queue status pauses it directly).
    ProjectFileOperationQueue& fileQueue();
    // Whether the store is taking the file queue over from another program
    // that let it go (ProjectFileQueueState::takingOver): from the look that
    // found the lock free (`openElsewhere` is false by then) until the tasks
    // that program left are marked to run again and the queue is let run.
    bool takingOverQueue() const { return queueState_.takingOver().has_value(); }
    // After an opening: resumeOperations(true), or resumeAfterStop(true)
    // when the user's pause is remembered (ProjectFileQueueState).
    Task<void> resumeOpened();

    // ---- Decisions and undo (ProjectStoreDecisions.cpp) -------------------

    // Records the group's decision (absent: undecided) with its file
    // operation, after every decision asked before it, shows it at once in
    // `decisions`, `counts` and the lookups, reads the facts of its group
    // again and wakes the file-operation queue; returns without waiting for
    // the file work. The next decision is recorded as soon as this one is
    // stored and shown: the read waits until no decision was stored for the
    // services' `decisionSettling`, and the read and the wake-up are shared
    // by the decisions stored while an earlier one waited or ran. Throws
    // conflict "Project is closing" while suspended or closing (nothing
    // counted, nothing stored), conflict "Project is closed" when the store
    // closed before its turn, and the repository's refusal (nothing stored).
    // Callers show the message as `error`.
    //
    // Every refusal is decided from the journal and the files when the
    // decision is planned (the repository's settled-files check), never
    // from what the window shows. A decision that would need the files of a
    // photo an earlier rejection put in the Trash, every operation of the
    // photo (an undo of that rejection too) having ended, is refused before
    // anything is journaled (the queue would only stop on it, and the photo
    // stay in the Trash): the message, in the interface language, names the
    // file, says where it is and how to get it back. So is a decision on a
    // photo one of whose file-operation records cannot be read
    // (damagedRecordRefusal).
    //
    // A decision on a photo whose own file operation runs (or whose undo
    // is queued or still putting its files back) is planned only once that
    // operation has ended, from where its files are then: it waits for the
    // queue to end it, and is then stored, or refused as above when the
    // files went to the Trash. The later decisions on the same photo wait
    // behind it, in order; those on other photos go ahead (the chain's
    // park), and an undo asked meanwhile takes back the newest key, which
    // may be this waiting one: it then ends without storing anything, and
    // `shown` is not called. One that the queue will not end by itself
    // (stopped after touching files, an undo stopped, the queue paused by
    // the user or stopped with the source folder away) is refused with a
    // message naming the photo and the one action that ends it
    // (unsettledFilesRefusal). The photo keeps reading its earlier decision,
    // which is where its files are.
    //
    // The stored decision's file operation is listed in `fileOperations`
    // before the decision shows (ProjectFileOperationQueue::listDecision),
    // so the status never says less is left to run than the journal holds.
    //
    // `shown`, when given, is called once the decision is stored and shown,
    // before the reload (not for a refused decision, nor once the store is
    // no longer valid): a tab moves on to the next photo then.
    Task<void> decide(std::optional<PhotoDecision> decision, GroupID groupID,
                      std::function<void()> shown = {});
    // Undoes the project's most recent decision not yet taken back, in the
    // same chain, so an undo asked while decisions are in flight takes back
    // the last of them, and each undo one more (ProjectRepository::
    // nextUndo(), or, when a key pressed before the newest one waited for
    // its files and was stored after it, the newest key's): a decision
    // still waiting for its photo's files is withdrawn, nothing held or
    // journaled. Otherwise it holds the queue (a running copy stops
    // resumable; a hold is no pause, and the status never says paused for
    // it), journals the undo and lists it on the queue before it shows, and
    // lets the undo run ahead of what it reverses and the operation the hold
    // stopped go on, unless the user paused the queue (an undo never lifts
    // the pause: it waits for Continue) or it is stopped with the source
    // away (it goes on once the source is back). When the undo
    // restores a decision that was never carried out, the repository
    // journals it anew and the queue carries it out. Nothing to undo is no
    // error, unless an undo is stopped (nothingLeftToUndoRefusal: Undo was
    // offered for it). Throws like decide(); conflict undoWaitsRefusal when the next
    // decision back waits for an unfinished undo; when the undo target is
    // known only as a record that cannot be read, damagedRecordRefusal
    // before anything is held or journaled.
    Task<void> undoLastDecision();
    // Valid, accepting decisions, and something that an undo may take back:
    // a decision in flight, the published undo target, or a record in its
    // place that cannot be read (so that Undo can say which one).
    bool canUndo() const;
    // Retries one stopped operation, or every unfinished one, while the
    // store is valid and not closing (also while suspended or offline). A
    // failure is shown as the error of `fileOperations`.
    Task<void> retryOperations(std::optional<OperationID> id);
    // Starts clearing the image caches and the clarity scores and returns;
    // says so in `status` when done.
    void clearCaches();

    // Whether decisions and undos are admitted (false while suspended and
    // from the start of closing on).
    bool acceptingDecisions() const noexcept { return decisionChain_.admitting(); }
    // Gives a suspended store back after an abandoned switch; does nothing
    // once closing began.
    void acceptDecisions();

    // ---- Suspension and closing (ProjectStoreClosing.cpp) -----------------

    // Before the window shows another project: refuses new decisions,
    // cancels and awaits the running jobs, stops the queue (no pause: the
    // user's pause stays as it was) and waits for the decisions in flight.
    // The store stays valid; never fails.
    //
    // A decision that waits for its photo's files (see decide()) is the
    // user's last word on that photo: before the queue stops, it goes on
    // ending the operations such decisions wait for, so that they are
    // stored (or refused) rather than lost, for at most
    // `waitingDecisionsLimit`. One still waiting then is dropped, unstored.
    Task<void> suspendForProjectSwitch();
    // Ends the store for good: the same quieting, plus the clarity scoring,
    // the folder watcher and the queue (closed) stop; the journal's final
    // state is published and the store becomes invalid. Runs once; every
    // call waits for that one closing. Never fails.
    Task<void> close();
    static constexpr Clock::Duration waitingDecisionsLimit = std::chrono::seconds(10);
    // Closing has begun (or finished).
    bool closing() const noexcept { return static_cast<bool>(closingTask_); }

    // ---- Texts -------------------------------------------------------------

    // `english` when the preference "language" holds exactly "en", else
    // `chinese`; read at every call.
    std::string text(std::string chinese, std::string english) const;

    // ---- Loading, discovery and source watching (ProjectStoreLoading.cpp)

    // Starts a load of a new generation and returns when it has finished;
    // returns at once, starting nothing, while a job runs or once closed.
    // Cancelling the caller cancels the load.
    Task<void> load();
    // Re-checks the source folder: publishes its state, watches it while
    // available; otherwise stops watching, stops the clarity batches,
    // cancels the jobs and stops the file-operation queue (a stop, not the
    // user's pause: the status does not say paused).
    Task<void> refreshSource();
    // Reaction to any change of the source tree: invalidates the clarity
    // scores, re-checks the source and, when available, loads again (or,
    // while a job runs, remembers to when it ends, stopping the automatic
    // analysis so that it ends now) and lets the queue go on once started
    // (resumeAfterStop()). The load walks the whole folder; one that follows
    // the folder watch's reports reads only the entries they named (and what
    // pairs with them), unless a report named none.
    Task<void> sourceChanged();
    // Cancels the running scan's native request, the scan or clustering task
    // and the loading task.
    void cancelScan();

    // ---- Background scan, analysis and clustering (ProjectStoreScan.cpp)

    // Once per store, after a folder was opened: a scan without rediscovery,
    // when the store is valid, the source available and no job runs.
    void startAutomaticAnalysis();
    // Starts a catalogue scan of every present RAW and JPEG member
    // (`rediscover`: walk the folder and reconcile first) unless the store is
    // closed or a job runs. Returns at once.
    void scan(bool rediscover);
    // After the automatic analysis began: starts an automatic analysis of
    // only the present RAW and JPEG members the catalogue describes no
    // version of (files copied in, or replaced by another picture, since,
    // and those an analysis that gave way to a change left), unless there
    // are none or a job runs. The folder watch's reload calls it. Looks at
    // the groups that reloads of named files changed since it last looked,
    // and at every group only after a whole walk of the folder or an
    // analysis that ended before its last photo.
    void analyzeChangedPhotos();
    // Starts clustering the catalogue into bursts and near-duplicates under
    // the current generation, unless the store is closed or a job runs.
    void cluster();

private:
    // Starts `body` on the main executor, keeping the store alive until it
    // ends.
    SharedTask<void> startTask(Task<void> body);
    // A scheduler request of this project for generation `generation`.
    RequestContext requestContext(std::int64_t generation) const;
    // Publishes the photo snapshot of the newest inputs: `groups` (with the
    // journal's `operations` of their groups away from the source, the
    // `read` they came from, that read's `counts` and the `serial` its
    // groups were read under), or, when absent, the groups given last with
    // the catalogue records read since. Returns once a snapshot built after
    // the call was published (or the store closed).
    //
    // Groups read on their own since (publishGroupChanges()) are written
    // over the groups given. When those are all that changed since the last
    // publication, only their photos, lookups and decisions are built and
    // replaced (the group list is copied with them in place).
    //
    // The snapshot of a large project is built on a blocking lane, one at a
    // time; the calls made while one is built share the next build, which
    // takes the newest inputs when it begins (CoalescedRun). On the main
    // thread only its publication runs: the lookup maps are swapped in, the
    // decisions stored since `read` began are written over it
    // (ProjectShownDecisions), and groups, photos and decisions are
    // published only when they changed (a reload after a decision or an
    // undo usually brings the same photos: the views keep theirs). What was
    // replaced is freed on a blocking lane.
    //
    // Whole reads overlap (a load's, which reads the catalogue after the
    // groups, outlasts one a file task asks for meanwhile): groups read
    // before those of a read already given (`serial` below its serial) are
    // not taken, nor are their operations, mark and counts. Their groups may
    // lack decisions stored since they were read, which the newer read's
    // publication let ProjectShownDecisions forget; only the catalogue the
    // caller took with them is built.
    Task<void> publishSnapshot(std::optional<std::vector<PhotoAssetGroup>> groups,
                               std::vector<FileOperationRecord> operations,
                               ProjectShownDecisions::Mark read,
                               std::optional<ProjectCounts> counts, std::uint64_t serial = 0);
    // A group's facts read on its own: its row, the journal's records of it
    // when it is away from its source, the serial of its read (reads of
    // groups are numbered in the order they reach the repository) and the
    // mark of the decisions shown when that read began.
    struct GroupFacts {
        PhotoAssetGroup group;
        std::vector<FileOperationRecord> operations;
        std::uint64_t serial = 0;
        ProjectShownDecisions::Mark read;
    };
    // Publishes the snapshot with `changes` written over it (see
    // publishSnapshot()).
    Task<void> publishGroupChanges(std::vector<GroupFacts> changes);
    // One build and publication of publishSnapshot().
    Task<void> buildSnapshot();
    // What a build makes, and what a whole build is made of
    // (ProjectStoreSnapshotParts.h).
    struct SnapshotBuilt;
    struct WholeInputs;
    // A whole build of `inputs`, on any thread: it reads nothing else.
    static SnapshotBuilt buildWhole(const WholeInputs& inputs);
    // The whole snapshot of the catalogue records an analysis just read,
    // built in the calling task from the inputs as they stand, and kept for
    // the next build (which publishes it when nothing it was made of
    // changed since). A folder change that stops the analysis meanwhile
    // does not wait for it: its own build goes ahead, and this one is
    // dropped with the analysis.
    struct PrebuiltSnapshot;
    Task<void> prebuildSnapshot(std::shared_ptr<const std::vector<Photo>> records);
    // One run of the facts reads: the whole facts, or those of the groups
    // asked for since the last run began.
    Task<void> readWantedFacts();
    // One read of the decision facts, published (reloadDecisionFacts()).
    Task<void> readDecisionFacts();
    Task<void> readAllDecisionFacts();
    // One read of some groups' facts, published (reloadGroupFacts()).
    Task<void> readGroupFacts(std::vector<GroupID> groupIDs, bool summary);
    // After the read numbered `serial` published its photos: tells its
    // summary (when it read one) and shows what Undo takes back as it found
    // them, each unless a read begun after it did so already.
    void showReadFacts(std::uint64_t serial, const std::optional<ProjectSummary>& summary,
                       std::optional<FileOperationRecord> undo,
                       std::optional<DamagedOperationError> damagedUndo);
    // The native catalogue's photos, read under the database's key.
    Task<std::vector<Photo>> readCatalog(std::int64_t generation, WorkPriority priority, Lane lane);

    // A queue over this project whose status and file-change reports come
    // back to the store (held weakly).
    std::shared_ptr<ProjectFileOperationQueue> makeFileQueue();
    // What the published facts use of the journal, read without listing it
    // whole: the unfinished records (as the file queue reads them), every
    // record of the groups in `groups` whose members are away from their
    // source (ProjectPhotoSnapshot::groupsAwayFromSource) and the undo
    // target. Damaged records among them are left out and shown as the
    // store's error, as is an undo target that cannot be found for one (it
    // is then absent, and that undo fails when asked for); a damaged record
    // nothing here reads fails only what needs it. SQLite's own failures are
    // thrown.
    struct JournalFacts {
        UnfinishedOperations unfinished;
        std::vector<FileOperationRecord> awayFromSource;
        std::optional<FileOperationRecord> undoTarget;
        // The record the undo walk could not read, when that is why
        // `undoTarget` is absent.
        std::optional<DamagedOperationError> damagedUndoTarget;
    };
    // `unfinished`: read before the groups (ProjectFileQueueLink).
    Task<JournalFacts> readJournalFacts(const std::vector<PhotoAssetGroup>& groups,
                                        UnfinishedOperations unfinished);
    // The undo target, and the record the undo walk could not read when
    // that is why it is absent; a damaged record is added to `damaged`.
    struct UndoFacts {
        std::optional<FileOperationRecord> target;
        std::optional<DamagedOperationError> damaged;
    };
    Task<UndoFacts> readUndoTarget(std::vector<std::string>& damaged);
    // Shows the damaged records as the store's error, when there are any.
    void showDamagedRecords(const std::vector<std::string>& damaged);
    static Task<void> queueStatusChanged(std::weak_ptr<ProjectStore> weak,
                                         ProjectFileOperationStatus status);
    // The facts a queue publication made stale (`changed`: those groups;
    // absent: the whole facts), read and published; a failure is shown as
    // the error of `fileOperations`.
    Task<void> factsAfterQueue(std::optional<std::vector<GroupID>> changed);
    // Tells the folder watch which files the queue's running operation may
    // change, or that none runs.
    void watchOwnOperation(const ProjectFileOperationStatus& status);
    // Says in `status`, once per undo, that an undo the engine just ended
    // (listed in `queued`) left a photo's file where it is (its last copy,
    // or a file the user changed since), naming the photo and why.
    void tellKeptFiles(const ProjectFileOperationStatus& queued);
    static Task<void> queueMutatedFiles(std::weak_ptr<ProjectStore> weak,
                                        std::weak_ptr<ProjectFileOperationQueue> queue);
    // resumeOperations() (`continues`) or resumeAfterStop().
    Task<void> letQueueRun(bool recoverInterrupted, bool continues);
    // Lets the queue go on when only the user's pause, or nothing, stops it.
    Task<void> runQueue(bool recoverInterrupted);
    ProjectFileQueueState::StoreFacts queueFacts() const;
    // Shows `failure` as the error of the published file-operation status.
    void showOperationsError(const std::exception_ptr& failure);

    // Loading (ProjectStoreLoading.cpp).
    // sourceChanged() for what the folder watch reported (the whole folder
    // when it named nothing); also the replay of a change after a job.
    Task<void> folderChanged();
    // One read of a folder change; folderChanged() runs it through
    // `folderChange_`.
    Task<void> folderChangedOnce();
    // load(), reading only the entries the `change` names when given (the
    // whole folder when the names cannot say what changed, or no walk of
    // this folder has given the names pairing with them).
    Task<void> load(std::optional<ProjectSourceWatch::Change> change);
    Task<void> performLoad(std::int64_t expected, std::optional<ProjectSourceWatch::Change> change);
    // Looks at the entries `change` names in the folder at `root` (and what
    // pairs with them) under the scheduler, as discoverUnderAdmission()
    // walks it but without the database's key (the analysis's steps hold
    // it), and reconciles what it found; absent when the names cannot
    // say what changed (AssetDiscovery::discoverNamed), having changed
    // nothing.
    Task<std::optional<ProjectRepository::NamedReconciliation>>
    discoverNamedUnderAdmission(std::int64_t expected, std::string root,
                                ProjectSourceWatch::Change change,
                                std::shared_ptr<NativeScanRequest> request);
    Task<std::optional<ProjectRepository::NamedReconciliation>>
    admittedNamedDiscovery(SourceReference source, ProjectRules rules, std::string root,
                           ProjectSourceWatch::Change change,
                           std::shared_ptr<NativeScanRequest> request);
    // The published groups that hold a member at one of `paths`, or a RAW
    // or JPEG member of the same version as one of `found`'s files at a
    // path no group holds: those the files may belong to.
    std::vector<GroupID> relatedGroups(const std::vector<std::string>& paths,
                                       const std::vector<DiscoveredGroup>& found) const;
    // What a look at the source folder is admitted under: the key of the
    // source folder (and of the database with `database`), and a read of
    // the folder's tree.
    struct DiscoveryAccess {
        std::set<std::string> keys;
        std::vector<FileTreeAccess> trees;
    };
    Task<DiscoveryAccess> discoveryAccess(bool database) const;
    // Walks the source folder at `root` under the scheduler (discoveryAccess())
    // and reconciles what it found.
    Task<void> discoverUnderAdmission(std::int64_t expected, std::string root,
                                      WorkPriority priority, Lane lane,
                                      std::shared_ptr<NativeScanRequest> request);
    Task<void> admittedDiscovery(SourceReference source, ProjectRules rules, std::string root,
                                 Lane lane, std::shared_ptr<NativeScanRequest> request);
    // Tells summaryChanged the project's summary at `revision` from the
    // counts shown, after a change that read only some groups (the counts
    // follow each group read; a whole read tells the stored summary).
    void tellSummary(std::int64_t revision);
    // Persists and publishes `root` as the source's last known path when it
    // differs.
    Task<void> recordSourcePath(const std::string& root);
    // refreshFacts(), then the file queue's status from the same read.
    Task<void> refreshFactsAndQueue(std::int64_t expected);
    // The unfinished operations it read when it published the facts, for
    // the file queue to publish as well, with the queue's ticket for that
    // read; none when it published nothing.
    struct QueueRead {
        UnfinishedOperations unfinished;
        std::uint64_t ticket = 0;
    };
    Task<std::optional<QueueRead>> refreshFacts(std::int64_t expected);
    Task<std::optional<QueueRead>> readAndPublishFacts(std::int64_t expected);
    void finishedJob(std::int64_t expected);
    // `fromLoad`: the check is the running load's own first step, which must
    // not cancel itself when the folder is gone.
    Task<void> refreshSource(bool fromLoad);
    // The folder went away while a walk read it or waited to (its check
    // found it away, or another folder in its place): what the walk saw is
    // not stored. A load says it through the folder's state, not as a
    // failure; the user's rescan reports it as the error it carries.
    struct SourceAwayDuringDiscovery : ProjectError {
        explicit SourceAwayDuringDiscovery(ProjectError error) : ProjectError(std::move(error)) {}
    };
    // A walk's check found the folder not where the walk reads it: throws
    // `error` when it was found at another path (moved), else it carried
    // by SourceAwayDuringDiscovery.
    [[noreturn]] static void throwMovedOrAway(const SourceStatus& status, ProjectError error);
    // After a read of changes in the folder: notes which of the groups
    // `read` the read left without any photo file (SourceRemovalBurst).
    void noteGoneGroups(const std::vector<GroupID>& read);
    // The folder is found away: the photos the removals just before took
    // from the list are the folder's. Their files are marked out of reach
    // with it (ProjectRepository::updateMemberLocation), and they show
    // again, greyed, until the folder is read again.
    Task<void> keepPhotosGoneWithFolder();
    void watchSource(const std::optional<std::string>& path);
    void stopClarity();

    // Scan and clustering (ProjectStoreScan.cpp).
    // `only`: the member identifiers to analyse; absent: every present one.
    // `automatic`: the folder's own analysis, not the user's scan; it gives
    // way to source changes. `groups`: those of `only`'s members, when known.
    // `unrecordedOnly`: of those, only the members whose photo has a read
    // request and no catalogue record when the analysis takes its members.
    void scan(bool rediscover, std::optional<std::unordered_set<MemberID>> only, bool automatic,
              std::optional<std::vector<GroupID>> groups = std::nullopt,
              bool unrecordedOnly = false);
    Task<void> performScan(std::int64_t expected, bool rediscover, bool automatic,
                           std::shared_ptr<NativeScanRequest> request,
                           std::optional<std::unordered_set<MemberID>> only,
                           std::optional<std::vector<GroupID>> groups, bool unrecordedOnly);
    // An analysis of `groups` (absent: of every group) stopped or failed:
    // the next look for changed photos looks at them again (at every group
    // when they are too many).
    void lookAgainAt(const std::optional<std::vector<GroupID>>& groups);
    // Checks the source folder and publishes its state; its path when it is
    // available, else throws missing with the check's message (carried by
    // SourceAwayDuringDiscovery when the folder is away).
    Task<std::string> availableSourceRoot();
    // Analyses every present member (of `only`, when given) into the
    // catalogue, publishing progress. The folder's own analysis
    // (`automatic`) leaves out the members the catalogue holds a whole
    // analysis of in their present version; the user's scan hands every one
    // to the library, which judges each again.
    Task<ScanPayload> analyzeCatalog(std::int64_t expected, bool automatic,
                                     std::shared_ptr<NativeScanRequest> request,
                                     std::optional<std::unordered_set<MemberID>> only,
                                     bool unrecordedOnly);
    // Says why the scan ended early; after a failure, checks the source again.
    Task<void> scanFailed(std::exception_ptr failure);
    static Task<void> analysisProgress(std::weak_ptr<ProjectStore> weak, std::int64_t expected,
                                       std::int64_t completed, std::int64_t total);
    Task<void> refreshAnalysisFacts(std::int64_t expected);
    Task<void> performCluster(std::int64_t expected);

    // Decisions (ProjectStoreDecisions.cpp).
    // Stores and shows the decision.
    Task<void> recordDecision(std::optional<PhotoDecision> decision, GroupID groupID,
                              std::function<void()> shown,
                              std::shared_ptr<ProjectDecisionChain::Link> link);
    // Writes a decision just stored (or restored by an undo) into the
    // published decisions, counts and lookups, ahead of the read of its
    // group.
    void showStored(const DecisionRecord& decision);
    // Once no decision was stored for `decisionSettling`, the read of the
    // groups decided meanwhile, then the queue's wake-up (each shared with
    // the decisions around it); nothing for the decision of `link` when an
    // undo withdrew it.
    Task<void> afterDecision(std::shared_ptr<ProjectDecisionChain::Link> link);
    // Returns once `decisionSettling` has passed since the last decision
    // was stored.
    Task<void> settleDecisions();
    // Refreshes the queue and starts its worker, unless it is closed.
    Task<void> wakeQueue();
    // The undo admitted on `link`.
    Task<void> undoLatest(std::shared_ptr<ProjectDecisionChain::Link> link);
    // Journals the undo of `target`, lists it on the `queue` stopped by
    // `hold`, ends the hold and lets the queue run the undo first (or, with
    // the source away, leaves it listed and paused); the operation the hold
    // stopped (`interrupted`) runs again after.
    Task<void> journalUndo(ProjectFileOperationQueue& queue, ProjectFileOperationQueue::Hold& hold,
                           OperationID target, std::optional<OperationID> interrupted);
    // Lists on the queue what a decision or an undo has just journaled for
    // `group` (`listing` does it), before the window shows it, asking no read
    // of the group's facts for that publication: the read that follows the
    // decision or undo begins after it.
    Task<void> listJournaled(GroupID group, Task<void> listing);
    // The group's records as the journal holds them right after `undo` was
    // journaled (an undo done at once also finished its target and may have
    // carried out again the decision it restores), listed on the queue.
    Task<void> listUndo(ProjectFileOperationQueue& queue, const FileOperationRecord& undo);
    // The journaled decision: the repository's write, waiting (parked on
    // `link`, so that keys on other photos go ahead) as long as the queue is
    // ending an operation that holds the group's files; absent when an undo
    // withdrew it meanwhile.
    Task<std::optional<CommittedFileDecision>>
    journalDecision(std::optional<PhotoDecision> decision, GroupID groupID,
                    ProjectDecisionChain::Link& link);
    // The record the queue takes up first to end the unended `record`: an
    // unfinished undo of it, listed on `queue`, else `record` itself.
    static FileOperationRecord endingFirst(const ProjectFileOperationQueue& queue,
                                           const FileOperationRecord& record);
    // Whether the queue will end `record` by itself: it runs it now, or it
    // is queued (or marked for retry) and the queue runs (neither paused by
    // the user nor stopped).
    bool queueEnds(ProjectFileOperationQueue& queue, const FileOperationRecord& record);
    // The refusal of a decision on the photo whose unended operation
    // `record` the queue will not end by itself.
    ProjectError unsettledFilesRefusal(const FileOperationRecord& record, bool paused) const;
    // What the task row of the stopped `record` says, in the interface's
    // language: what happened and what ends it. Absent for a record that is
    // not stopped or names no failure.
    std::optional<std::string> stoppedRow(const FileOperationRecord& record) const;
    // The photo's file name as the grid shows it; the group's identifier
    // when the shown facts no longer hold it.
    std::string shownName(const GroupID& groupID) const;
    // The file name of a member of the group that the shown facts have
    // as gone from the folder; absent when none is.
    std::optional<std::string> absentMember(const GroupID& groupID) const;
    // The queue's status as the window shows it: with the groups whose
    // stopped operation's file was seen back (`back`, fileReturns_), so the
    // window says "is back" only then, naming the file.
    ProjectFileOperationStatus shownStatus(ProjectFileOperationStatus status);
    // After the facts changed: republishes `fileOperations` when a stopped
    // operation's file was seen away or back by them.
    void showFileReturns();
    // The refusal of a decision that needs the files of a photo whose
    // member `name` is in the Trash.
    ProjectError trashedMemberRefusal(const std::string& name) const;
    // The refusal of an Undo whose next decision back must wait for the
    // unfinished undo `waitingFor` of the same photo: a message in the
    // interface language naming the photo.
    ProjectError undoWaitsRefusal(const FileOperationRecord& waitingFor) const;
    // Makes this store's process the one that runs the project's file queue
    // when no other one does (a lock that cannot be taken at all, on a
    // read-only disk, leaves it here), and publishes `openElsewhere`;
    // whether the queue may run here. Refused, it watches the holder;
    // granted after a refusal, it takes the queue over (takeOverQueue()).
    Task<bool> claimFileQueue();
    void watchQueueHolder();
    Task<void> lookAtQueueHolder();
    // Withdraws the notice of the other program and does what an opening
    // does: the tasks it left running run again.
    Task<void> takeOverQueue();
    // The refusal of a decision or Undo while `openElsewhere`: the project
    // is open in another program, which carries out its file tasks.
    ProjectError openElsewhereRefusal() const;
    // The refusal of an Undo that finds nothing left to take back while the
    // undo `stoppedUndo` of the user's last decision is stopped: says so and
    // names Retry, the one thing that ends it.
    ProjectError nothingLeftToUndoRefusal(const FileOperationRecord& stoppedUndo) const;
    // The refusal of a decision (`undoing` false) or of Undo (true) that
    // needs the record `damaged` names: its kind, and a message in the
    // interface language naming the photo, the record and what is wrong
    // with it.
    ProjectError damagedRecordRefusal(const DamagedOperationError& damaged, bool undoing) const;
    // `error` as a refusal of `kind`, to be thrown.
    static Refusal refused(RefusalKind kind, ProjectError error);
    Task<void> clearingCaches();

    // Suspension and closing (ProjectStoreClosing.cpp).
    // The running scan or clustering, load and source refresh, in that order.
    std::vector<SharedTask<void>> runningJobs() const;
    static Task<void> awaitJobs(std::vector<SharedTask<void>> jobs);
    Task<void> closing(std::vector<SharedTask<void>> jobs);
    // Lets the decisions that wait for their photos' files end, for at most
    // `waitingDecisionsLimit`; from its return on, a waiting decision that
    // wakes is dropped (`waitsDropped_`).
    Task<void> finishWaitingDecisions();
    Task<void> signalIdle(OneShot<> idle);

    // Set at construction.
    ProjectStoreServices services_;
    const std::shared_ptr<ProjectRepository> repository_;
    const std::shared_ptr<BoundedTaskScheduler> scheduler_;
    const std::shared_ptr<ModelClarityStore> modelClarity_;
    const std::shared_ptr<FaceClarityStore> faceClarity_;
    const FileOperationCoordinator::BoundaryHook operationBoundary_;

    // Main thread only.
    bool valid_ = true;
    ProjectPhotoIndex index_;
    ProjectJobs jobs_{busy};
    ProjectDecisionChain decisionChain_;
    ProjectSourceWatch sourceWatch_;
    SourceRemovalBurst removalBurst_;
    ProjectShownDecisions shownDecisions_;
    ProjectFileReturns fileReturns_;
    CoalescedRun factsReload_;
    // What the next run of `factsReload_` reads: the whole facts, or the
    // groups asked for (with the summary).
    struct FactsWanted {
        bool whole = false;
        bool summary = false;
        std::vector<GroupID> groups;
    };
    FactsWanted factsWanted_;
    std::uint64_t groupsRead_ = 0;
    // The last reads of the groups; the serial of the next read.
    std::uint64_t groupReadSerial_ = 0;
    // The read the queue's last publication asked for (closing waits for it).
    SharedTask<void> queueFacts_;
    CoalescedRun queueWake_;
    SharedTask<void> closingTask_;
    // Set once suspension or closing no longer lets a decision wait for its
    // photo's files; cleared when a suspended store is given back.
    bool waitsDropped_ = false;
    ProjectFileQueueLink queueLink_;
    ProjectFileQueueState queueState_;
    // The catalogue's records last read; shared with the snapshot builds.
    std::shared_ptr<const std::vector<Photo>> nativeRecords_ =
        std::make_shared<const std::vector<Photo>>();
    // What the latest walk left out, until the facts refresh publishes it.
    std::optional<std::vector<std::string>> discoveredIssues_;
    // The photo files directly in the folder at `folderNamesRoot_`, from the
    // last whole walk and each named look since; null until a walk, and
    // after a walk that failed.
    std::shared_ptr<FolderPhotoNames> folderNames_;
    std::string folderNamesRoot_;
    // The catalogue's records by name, made by the snapshot build for the
    // records it last built from.
    std::shared_ptr<const SnapshotRecordNames> recordNames_;
    // The newest inputs of a photo snapshot (publishSnapshot()): the groups
    // last read, the operations read with them (those of the groups away
    // from their source) and the read's mark; its counts until published.
    std::shared_ptr<const std::vector<PhotoAssetGroup>> snapshotGroups_ =
        std::make_shared<const std::vector<PhotoAssetGroup>>();
    std::shared_ptr<const std::vector<FileOperationRecord>> snapshotOperations_ =
        std::make_shared<const std::vector<FileOperationRecord>>();
    ProjectShownDecisions::Mark snapshotRead_;
    std::optional<ProjectCounts> snapshotCounts_;
    // The serial of the read that brought `snapshotGroups_`.
    std::uint64_t snapshotSerial_ = 0;
    // The serials of the reads whose summary was told last, and whose undo
    // target is shown (showReadFacts()).
    std::uint64_t summarySerial_ = 0;
    std::uint64_t undoTargetSerial_ = 0;
    // Groups read on their own since, to be written over them: those not
    // published yet, and those published (in place) since the group list
    // was read.
    // `appliedBase_` is what the last whole publication wrote over its
    // list, never changed (a whole build may read it on another thread);
    // `appliedChanges_` the groups published in part since.
    std::unordered_map<GroupID, GroupFacts> snapshotChanges_;
    std::shared_ptr<const std::unordered_map<GroupID, GroupFacts>> appliedBase_ =
        std::make_shared<const std::unordered_map<GroupID, GroupFacts>>();
    std::unordered_map<GroupID, GroupFacts> appliedChanges_;
    // How many snapshots were published; a prebuilt snapshot stands only
    // while none was published after its inputs were taken.
    std::uint64_t publications_ = 0;
    std::shared_ptr<PrebuiltSnapshot> prebuilt_;
    // What the folder's own analysis may take, as the last whole
    // publication found it, and the groups published in part since.
    std::shared_ptr<const AnalysisCandidates> analysisCandidates_;
    std::shared_ptr<const AnalysisCandidates::Changes> analysisChanges_;
    // What the last published snapshot was built of (with
    // `appliedChanges_` written over it); the next build compares its own
    // photos with the value of `photos`.
    std::shared_ptr<const std::vector<PhotoAssetGroup>> publishedGroups_;
    // The catalogue records and journal records the published snapshot was
    // built of (with `appliedChanges_` written over them).
    std::shared_ptr<const std::vector<Photo>> publishedRecords_;
    std::shared_ptr<const std::vector<FileOperationRecord>> publishedOperations_;
    // scopedPhotoCount() of the published photos and rules.
    std::size_t scopedPhotoCount_ = 0;
    Subscription photosCounted_;
    Subscription rulesCounted_;
    // The subfolder rule the photos were last published under.
    std::optional<bool> publishedScope_;
    CoalescedRun snapshotBuild_;
    // One folder change read at a time: the folder watch, a volume coming
    // back and a job's replay may all report one return of the folder, and
    // two reads at once would each let the queue run (folderChangedOnce()).
    CoalescedRun folderChange_;
    // See photoChanges().
    const std::vector<LibraryPresentation::Change>* photoChanges_ = nullptr;
    // See photosChangedAt().
    const std::vector<std::size_t>* photosChangedAt_ = nullptr;
    // A copy of the photos as published, made by the whole build that
    // published them (shared with the builds that compare with it); null
    // once they are changed in part.
    std::shared_ptr<const PhotoList> wholePhotos_;
    // Published with `undoTarget`: the record the undo walk could not read.
    std::optional<DamagedOperationError> damagedUndoTarget_;
    bool automaticAnalysisStarted_ = false;
    // What analyzeChangedPhotos() looks at next: every group, or those.
    bool analysisLooksAtAll_ = true;
    std::vector<GroupID> analysisLooksAt_;
    // The groups the running analysis was given (absent: every group).
    std::optional<std::vector<GroupID>> analysedGroups_;
    Clock::TimePoint lastDecisionStored_;
    // The groups decided since their facts were last asked for.
    std::vector<GroupID> decidedGroups_;
    // The groups listJournaled() lists, while it does (a decision that
    // waited for its files may list beside another).
    std::vector<GroupID> journaledGroups_;
    // The undos whose kept files tellKeptFiles() has told of.
    std::unordered_set<OperationID> toldKept_;
    // How many decisions that changed what a photo reads were stored.
    std::uint64_t decisionsStored_ = 0;
    Clock::TimePoint lastAnalysisPublication_;
    // The analysis's count is told apart from its facts: reading the
    // catalogue and publishing every photo anew costs more the larger the
    // folder, so in a large one the facts follow less often than the count.
    Clock::TimePoint lastAnalysisFacts_;
    // The folder's photo files (RAW and JPEG members) as the running
    // analysis counted them when it gathered its members: what paces its
    // facts, counted once instead of at each step of its count.
    std::size_t analysisPhotoFiles_ = 0;
};

} // namespace zorvik::app
