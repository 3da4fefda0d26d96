#pragma once

#include "tests/ZorvikCore/FileOperationCrash/SyscallAudit.h"
#include "tests/support/SyscallTrace.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvik::test {

// One call of a dry run to kill the program at: strace counts fault
// injections per thread and per call name, and kills on entry (the call does
// not happen), so `when=<ordinal>` on `name` hits the thread that first makes
// its ordinal-th such call.
struct KillPoint {
    std::string name;
    std::size_t ordinal = 0;
    // The position of the calling thread in the order threads first appeared
    // in the dry run (0: the main thread).
    std::size_t threadIndex = 0;
    // The dry run's call, normalised (see normalisedCall).
    std::string call;

    // strace's -e inject= text.
    std::string inject() const;
};

// The call as text with every `replaced` path (fixture folders that change
// from run to run) put as "<n>" and every UUID text as "<uuid>", so the same
// step of two runs over fresh fixtures compares equal.
std::string normalisedCall(const TracedCall& call, const std::vector<std::string>& replaced);

// The kill points of a dry run: every call `select` keeps, in order.
std::vector<KillPoint> killPoints(const std::vector<TracedCall>& dryRun,
                                  const std::function<bool(const TracedCall&)>& select,
                                  const std::vector<std::string>& replaced);

// The kill points of a dry run of `fixture`: every call that changes
// something in its folders (`fixture.touchesFixture`), with them replaced.
template <class Fixture>
std::vector<KillPoint> fixtureKillPoints(const std::vector<TracedCall>& dryRun,
                                         const Fixture& fixture) {
    return killPoints(
        dryRun,
        [&fixture](const TracedCall& call) {
            return isMutatingCall(call) && fixture.touchesFixture(call);
        },
        fixture.folders());
}

// Of the (call name, text) pairs `wanted`, those that no point matches (a
// point of that call whose normalised call holds the text), as
// "<call> of <text>".
std::vector<std::string>
missingKillPoints(const std::vector<KillPoint>& points,
                  const std::vector<std::pair<std::string, std::string>>& wanted);

// The points without the inner ones of each stretch of writes (write,
// pwrite64) to one file that nothing else interrupts: the first and the last
// of a stretch stay. A kill anywhere inside such a stretch leaves the same
// kind of state as at its last write (a database transaction's frames
// without their commit frame; a staging file cut between chunks), so the
// matrix keeps its "nothing written yet" and "all but the last written"
// cases and every call that is not such a write. Of a stretch of writes to a
// database (".sqlite" in its name) only the first stays: until its sync the
// stretch is one uncommitted transaction, which the database discards whole
// however far it got, so a kill at any later write of it leaves the same
// state as the first.
std::vector<KillPoint> withoutInnerWrites(const std::vector<KillPoint>& points);

// A small set of points on both sides of the journal's checkpoints, for
// matrices whose runs are costly: a step is a mutating call outside the
// journal (calls naming `journal`) other than a sync; for each kind of step
// that a checkpoint follows (its call name and the fixture folders it names)
// the first such step, killed before it happens (the intent recorded, the
// step not done), and the first journal write after it (the step done, its
// checkpoint not written).
std::vector<KillPoint> aroundCheckpoints(const std::vector<KillPoint>& points,
                                         const std::string& journal);

// Why `point` cannot be hit reliably: another thread of the dry run reaches
// the same ordinal of the same call (it might be killed instead), or empty.
std::string ordinalConflict(const std::vector<TracedCall>& dryRun, const KillPoint& point);

// Whether a run killed at `point` died at the intended call: killed by
// SIGKILL, its last call of that name unfinished ("?") and equal to the dry
// run's once normalised. Empty when it did, else what happened instead.
std::string missedKill(const TraceRun& killed, const KillPoint& point,
                       const std::vector<std::string>& replaced);

} // namespace zorvik::test
