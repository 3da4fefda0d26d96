#pragma once

#include "ZorvikCore/ProjectModel/StableID.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/Published.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace zorvik::app {

// The order of one project's decision mutations (decisions and undos). The
// admitted bodies form a chain: each starts after the one before it has
// ended (its failure included), so decisions reach the journal in the order
// they were asked for, and a refused one does not stop those behind it. A
// body runs in a task of its own, so a caller that gives up does not cut a
// journaled decision off from its reload and queue wake-up; the part of a
// mutation that may overlap the next link (run's `after`) runs in the
// caller's task.
//
// One exception keeps a key on one photo from waiting for another photo's
// files: a decision whose body must wait for its own photo's files to land
// (Link::park()), or for an earlier decision on the same photo, lets the
// links behind it go ahead, except those on the same photo, which wait for
// it to end, in key order. An undo waits until every link before it has
// ended or waits so; the links behind an undo wait for it to end. Each link
// keeps what its key came to (waiting, stored, taken back), in key order, so
// that an undo can take back the newest key (newestLive()), also one that
// still waits (withdraw()).
//
// Admission is stopped while the project is suspended for a switch and from
// the start of its closing on; the owner decides when it may start again.
//
// Threading: main executor only, like its owner. Held by value in the
// project store; the tasks it starts keep the store (and so the chain) alive
// until they end.
class ProjectDecisionChain {
public:
    // Starts a task on the main executor that keeps the owner alive.
    using StartTask = std::function<SharedTask<void>(Task<void>)>;
    // Whether the project is still open (false once closing has finished).
    using IsOpen = std::function<bool()>;

    // One decision's place in the chain, shared by the chain and the body.
    class Link {
    public:
        // `group`: the photo decided; none for an undo.
        explicit Link(std::optional<GroupID> group) : group_(std::move(group)) {}

        const std::optional<GroupID>& group() const noexcept { return group_; }
        // The body waits for its photo's own files: the links behind it that
        // are not on its photo go ahead. `wake` is what it waits on; a
        // withdrawal resumes it. unpark() once it woke.
        void park(OneShot<> wake);
        void unpark() noexcept { parked_ = false; }
        // Taken back by an undo before it was stored: the body stores
        // nothing and ends, having changed nothing.
        bool withdrawn() const noexcept { return withdrawn_; }
        // The body has not ended: at an undo's turn, it waits.
        bool waiting() const noexcept { return !ended_; }
        // It waits now where a withdrawal ends it at once (parked, or behind
        // an earlier decision on its photo), not in a step of its own (a
        // repository call) that may store it.
        bool parked() const noexcept { return parked_; }
        // Resumed at its next park or its end.
        OneShot<> nextRest();
        // The body stored a decision that changed what the photo reads
        // (`serial`: its place in the order decisions were stored) with the
        // operation `operation`.
        void stored(std::uint64_t serial, OperationID operation) noexcept {
            storedSerial_ = serial;
            operation_ = operation;
        }

    private:
        friend class ProjectDecisionChain;
        std::optional<GroupID> group_;
        // Resumed once the links behind may start: at park(), or once the
        // caller has its outcome.
        OneShot<> passed_;
        // Resumed at the end.
        OneShot<> end_;
        std::optional<OneShot<>> wake_;
        // Its place in the order of admission.
        std::uint64_t order_ = 0;
        bool ended_ = false;
        bool parked_ = false;
        bool withdrawn_ = false;
        std::vector<OneShot<>> restWaiters_;
        bool takenBack_ = false;
        std::optional<std::uint64_t> storedSerial_;
        std::optional<OperationID> operation_;
    };

    // `pending` counts the mutations admitted and not yet finished; never
    // negative.
    ProjectDecisionChain(Published<std::int64_t>& pending, StartTask start, IsOpen open);
    ProjectDecisionChain(const ProjectDecisionChain&) = delete;
    ProjectDecisionChain& operator=(const ProjectDecisionChain&) = delete;

    bool admitting() const noexcept { return admitting_; }
    void stopAdmitting() noexcept { admitting_ = false; }
    void admitAgain() noexcept { admitting_ = true; }

    // Admits `body` as the next link and awaits it, rethrowing its failure.
    // Throws conflict "Project is closing" while admission is stopped or the
    // project is closed (nothing counted, `body` never runs), and conflict
    // "Project is closed" when the project closed before the body's turn.
    // The link behind it starts once it has ended (an undo's link).
    Task<void> run(Task<void> body);
    // The same, and once `body` has ended well, awaits `after` outside the
    // order: the next link may start meanwhile, while this mutation is
    // still counted as pending until `after` ends too (its failure is
    // rethrown). For what follows a stored decision and may be shared with
    // the decisions after it (reading the facts again, waking the queue).
    Task<void> run(Task<void> body, Task<void> after);
    // A decision on `link`'s photo: as run(body, after), but it starts only
    // after the last earlier link on the same photo has ended, and lets the
    // links behind it start while it waits for that or parks. A withdrawn
    // link's body does not start.
    Task<void> run(std::shared_ptr<Link> link, Task<void> body, Task<void> after);
    // An undo on `link` (made without a photo): as run(body), the body
    // asking newestLive(*link).
    Task<void> run(std::shared_ptr<Link> link, Task<void> body);
    // Returns once no admitted mutation is in flight.
    Task<void> idle();
    // Whether a decision waits for its photo's files (parked, or behind an
    // earlier decision on its photo).
    bool waitsForFiles() const;
    // Returns once every decision admitted has ended or waits so: none is
    // between two looks at its files.
    Task<void> rested();

    // The decision of the newest key that an undo would take back: one that
    // still waits (parked, or behind an earlier one on its photo) and is not
    // withdrawn, or one stored and not taken back. Null when none is.
    // Only keys admitted before `undo` count; meaningful at its turn, when
    // every earlier link has ended or waits.
    std::shared_ptr<Link> newestLive(const Link& undo) const;
    // Whether a live decision was stored after `link` (keyed before it, it
    // waited for its files): the journal's newest is then not the newest key.
    bool storedAfter(const Link& link) const;
    // The operations of the live decisions keyed after `link` and stored
    // already: stored now, `link` is placed below them in the journal, so
    // that Undo keeps the key order also after a reopen.
    std::vector<OperationID> keyedLaterStored(const Link& link) const;
    // Takes back `link`, which still waits: its body stores nothing.
    void withdraw(Link& link);
    // The newest stored, live decision on `group` is taken back (an undo of
    // it was journaled); does nothing when there is none.
    void takenBack(const GroupID& group);

private:
    Task<void> admit(std::shared_ptr<Link> link, Task<void> body, std::optional<Task<void>> after);
    Task<void> linked(std::shared_ptr<Link> previous, std::shared_ptr<Link> samePhoto,
                      std::shared_ptr<Link> link, Task<void> body);
    static void ended(Link& link);
    static bool live(const Link& link);

    // Set at construction.
    Published<std::int64_t>& pending_;
    const StartTask start_;
    const IsOpen open_;

    // Main thread only.
    bool admitting_ = true;
    // How many links were admitted.
    std::uint64_t admitted_ = 0;
    // The most recently admitted link (an undo's has no photo); the next one
    // waits for it to pass.
    std::shared_ptr<Link> last_;
    // The most recently admitted decision on each photo.
    std::unordered_map<GroupID, std::shared_ptr<Link>> lastOnPhoto_;
    // The decisions in key order, while they may still be taken back.
    std::vector<std::shared_ptr<Link>> keys_;
    // Resumed, all at once, when `pending_` falls back to 0.
    std::vector<OneShot<>> waiters_;
};

} // namespace zorvik::app
