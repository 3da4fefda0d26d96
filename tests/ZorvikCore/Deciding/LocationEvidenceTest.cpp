// A member row moves only on proof: one table of location changes, each
// judged by the rule its record selects, accepted or refused with that
// rule's message. A refused change must not have written anything even when
// the transaction around it commits.

#include "tests/ZorvikCore/Deciding/DecidingTestSupport.h"

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Persistence/ProjectRowCoding.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zorvik {
namespace location_evidence_test {

using test::describe;
using test::TempDirectory;

namespace fs = std::filesystem;

// SHA-256 digests in their 64-character hex form. The scenarios record digestA wherever content
// was proven; a case swaps in digestB to claim other content, so a digest comparison can fail
// while every digest stays well formed.
const std::string digestA(64, 'a');
const std::string digestB(64, 'b');

// Another file version than `version`: its modification time and inode
// differ by `step`.
SourceVersion otherVersion(const SourceVersion& version, std::int64_t step) {
    // Starts from a copy, so the fields not touched here stay equal. With step 1, a resource ID
    // "2049:7" becomes "2049:701" and the modification time grows by one nanosecond. Different
    // steps give versions that also differ from each other, which keeps the staged, trashed and
    // restored files of the scenarios apart.
    auto other = version;
    other.modifiedNanoseconds += step;
    other.resourceID += "0" + std::to_string(step);
    return other;
}

// The two arguments of one projectLocation call, kept together because a rule compares them with
// each other. A case edits either side, or both when they must go on agreeing, before the pair is
// judged.
struct Scenario {
    FileOperationRecord record;
    FileMemberLocationChange change;

    // Index 0 is enough in both accessors: the world has one photo with one file, so the plan has
    // one member and the record one checkpoint.
    FileMemberCheckpoint& checkpoint() { return record.checkpoints[0]; }
    FileMemberPlan& plan() { return record.plan.members[0]; }
};

// One photo "IMG_1" with one file in the source folder "<base>/Shoot", a
// decided copy of it, and the forward records undo changes refer to.
class EvidenceWorld {
public:
    // The initialisers build on each other and run in the order the fields are declared: the
    // project is opened, its member is read, that member's group is decided, and then the folders
    // are captured. Reordering the fields would let one of them read another that does not exist
    // yet.
    explicit EvidenceWorld(const TempDirectory& base)
        : base_(base), open_(test::projectWithPhotos(base, {"IMG_1.ARW"})),
          repository_(*open_.repository),
          member_(test::groupWithKey(repository_, "IMG_1").members.front()),
          decided_(syncWait(repository_.decideAndEnqueue(member_.groupID, GroupDecision::selected))
                       .operation),
          shoot_(SourceLocator::capture((base / "Shoot").string())),
          output_(SourceLocator::capture(base.makeDirectory("Out/Selected").string())),
          gone_(SourceLocator::capture(base.makeDirectory("Gone").string())) {
        // The folder has to exist while its reference is captured and be missing afterwards. The
        // reference is then well formed but can't be resolved, which is what the case of the
        // vanished source folder needs.
        fs::remove(base / "Gone");
        // The packet name is derived from the operation and member ids, so it can only be computed
        // once the group is decided. The directory is really created, because the held-trash rule
        // compares the recorded resource ID and creation time with what is on disk.
        packetName_ = VerifiedFileIO::trashPacketName(decided_.plan.id, member_.id);
        const auto packet = VerifiedFileIO::directory(
            base.makeDirectory("Shoot/" + packetName_).string(), false, 0);
        packetID_ = packet.resourceID();
        packetCreated_ = packet.createdNanoseconds();
        // Undo scenarios name a forward operation by id, and the rules look it up in the journal,
        // so one move and one copy are stored up front. They take separate decision revisions, 100
        // and 101.
        forwardMove_ = storeForward(FileAction::move, 100);
        forwardCopy_ = storeForward(FileAction::copy, 101);
    }

    ProjectRepository& repository() { return repository_; }
    const PhotoAssetMember& member() const { return member_; }
    const SourceReference& output() const { return output_; }
    const SourceReference& gone() const { return gone_; }
    std::string sourcePath() const { return member_.currentPath; }
    // The dereference relies on the decision made in the constructor: selecting the group plans a
    // copy, and a planned copy has a destination path.
    std::string destinationPath() const { return *decided_.plan.members[0].destinationPath; }
    std::string inSource(const std::string& name) const {
        return shoot_.lastKnownPath + "/" + name;
    }
    // Only a path text: this class creates no such folder. The packet name appears in it as it
    // does in the source folder, so the path can be tied to this operation.
    std::string trashPath() const {
        return (base_ / "Trash/files" / packetName_ / "IMG_1.ARW").string();
    }
    const SourceVersion& version() const { return *member_.sourceVersion; }

    // A copy committed at its destination, the member staying at its source
    // with the copy as its output.
    Scenario forwardCopy() const {
        // The record is copied from decided_, so whatever a case edits stays in its own scenario.
        // The change keeps the original's path and version, because a copy leaves the member where
        // it was and only adds an output.
        Scenario s{decided_,
                   change(sourcePath(), destinationPath(), AssetAvailability::present, version())};
        s.record.state = FileOperationState::running;
        bindSource(s.checkpoint());
        auto& c = s.checkpoint();
        c.phase = FileMemberPhase::committed;
        // The copy is another file than the original, hence another version. Staging and
        // destination share that version, since the file that was verified is the one that was put
        // in place; both digests are digestA, which proves equal content.
        c.stagingVersion = otherVersion(version(), 1);
        c.destinationVersion = c.stagingVersion;
        c.destinationSHA256 = digestA;
        return s;
    }

    // A move by copy committed at its destination: the member goes there.
    Scenario forwardMove() const {
        auto s = forwardCopy();
        // Reusing the copy's checkpoint leaves a destination version unlike the source's, and that
        // is how a move across volumes looks. As built, at phase committed, the scenario is
        // therefore refused: the removal of the source is not recorded yet. Cases reach acceptance
        // by advancing the phase or by giving the destination the source's version.
        s.record.plan.action = FileAction::move;
        // Path and output path are both the destination, as the moved file is now the member and
        // its own output. The expected path still names the source, which is where the row stands
        // before the change.
        s.change = change(destinationPath(), destinationPath(), AssetAvailability::relocated,
                          *s.checkpoint().destinationVersion);
        return s;
    }

    // A member that reached the system Trash.
    Scenario forwardTrash() const {
        auto s = trashRecord();
        auto& c = s.checkpoint();
        c.phase = FileMemberPhase::trashed;
        c.trashPath = trashPath();
        c.destinationVersion = otherVersion(version(), 2);
        c.destinationSHA256 = digestA;
        // Built after the checkpoint is filled in, because the change has to carry the very
        // version recorded for the trashed file. A trashed member has no output path.
        s.change =
            change(trashPath(), std::nullopt, AssetAvailability::trashed, *c.destinationVersion);
        return s;
    }

    // A trash member moved into its private packet next to the original.
    Scenario heldTrash() const {
        auto s = trashRecord();
        auto& c = s.checkpoint();
        c.phase = FileMemberPhase::sourceHeld;
        // A rename into the packet keeps the file's identity, so the holding version equals the
        // original version. The directory's ID and creation time are recorded too: a path alone
        // would not show that the packet is the one this operation made.
        c.sourceHoldingVersion = version();
        c.sourceHoldingDirectoryID = packetID_;
        c.sourceHoldingDirectoryCreatedNanoseconds = packetCreated_;
        s.change = change(inSource(packetName_ + "/IMG_1.ARW"), std::nullopt,
                          AssetAvailability::relocated, version());
        return s;
    }

    // The undo of the stored move brought the original back by a copy.
    Scenario restorationUndo() const {
        // Restoring by a copy creates a new file at the old path, so the version differs from the
        // one the row had. The destination version below is taken from the change to keep the two
        // equal.
        Scenario s{undoOf(forwardMove_, FileAction::move, FileOperationState::running),
                   change(sourcePath(), std::nullopt, AssetAvailability::present,
                          otherVersion(version(), 3))};
        auto& c = s.checkpoint();
        c.phase = FileMemberPhase::committed;
        c.undo = FileMemberUndoCheckpoint{
            .mode = FileUndoMemberMode::restore, .originalName = "IMG_1.ARW", .requiresCopy = true};
        // For an undo the destination is the original's folder, the one the stored move recorded
        // as its source. The digests must likewise agree with the digest of that stored source,
        // digestA.
        c.destinationDirectory = shoot_;
        c.destinationVersion = s.change.version;
        c.sourceSHA256 = digestA;
        c.destinationSHA256 = digestA;
        c.sourceAvailability = AssetAvailability::present;
        return s;
    }

    // The undo of the stored copy removed the copy and projects the member
    // back onto its original.
    Scenario copyUndo() const {
        // Here the record is already completed and the version is the original's own: the original
        // was not touched, so the member may only return to exactly the file it started from.
        Scenario s{undoOf(forwardCopy_, FileAction::copy, FileOperationState::completed),
                   change(sourcePath(), std::nullopt, AssetAvailability::present, version())};
        auto& c = s.checkpoint();
        c.phase = FileMemberPhase::completed;
        c.destinationDirectory = shoot_;
        c.destinationVersion = version();
        c.destinationSHA256 = digestA;
        return s;
    }

    // "" when the change is accepted, with the member row it wrote (rolled
    // back afterwards); else the error.
    std::string judge(const Scenario& s, PhotoAssetMember* written) {
        // A local exception type that no rule can throw. It separates the deliberate rollback of
        // an accepted change from a refusal, and any other exception passes through judge and
        // fails the test.
        struct RollBack {};
        std::string outcome;
        try {
            test::inTransaction(repository_, [&] {
                try {
                    repository_.projectLocation(s.change, s.record);
                } catch (const ProjectError& error) {
                    // Committed as it stands: a refusal must have written nothing.
                    outcome = describe(error);
                    return;
                }
                // Read inside the still open transaction, on the same connection, because the
                // written row is gone once the rollback has run. The decoded copy lives outside
                // the transaction and survives it.
                const auto rows = repository_.connection().rows(
                    "SELECT payload FROM asset_members WHERE member_id=?",
                    {SQLValue::text(member_.id.description())});
                *written = rowCoding::decodeBlob<PhotoAssetMember>(rows.front(), "payload");
                // Thrown outside the inner try, so it leaves the transaction callback. The
                // database is then back at its starting state and the next case judges the same
                // row.
                throw RollBack{};
            });
        } catch (const RollBack&) {
        }
        return outcome;
    }

private:
    FileMemberLocationChange change(std::string path, std::optional<std::string> outputPath,
                                    AssetAvailability availability, SourceVersion version) const {
        // The expected path and version come from the member as read before any case ran, so an
        // unedited change passes the check against the current row. The arguments describe only
        // where the member is to go.
        return FileMemberLocationChange{.memberID = member_.id,
                                        .expectedPath = member_.currentPath,
                                        .expectedVersion = member_.sourceVersion,
                                        .path = std::move(path),
                                        .outputPath = std::move(outputPath),
                                        .availability = availability,
                                        .version = std::move(version)};
    }

    // The source half of the evidence, shared by the forward scenarios and the stored forward
    // records. Using it for both makes the digest and folder of a stored source match what an undo
    // scenario claims.
    void bindSource(FileMemberCheckpoint& c) const {
        c.sourceDirectory = shoot_;
        c.sourceName = "IMG_1.ARW";
        c.executionSourceVersion = version();
        c.sourceSHA256 = digestA;
    }

    Scenario trashRecord() const {
        // The decided plan is a copy, so it is reshaped: the action changes, the destination and
        // staging paths go, and a holding path inside the packet is added. The change is only a
        // starting value that both trash scenarios replace.
        Scenario s{decided_,
                   change(sourcePath(), std::nullopt, AssetAvailability::present, version())};
        s.record.state = FileOperationState::running;
        s.record.plan.action = FileAction::trash;
        s.plan().destinationPath.reset();
        s.plan().stagingPath.reset();
        s.plan().sourceHoldingPath = inSource(packetName_ + "/IMG_1.ARW");
        bindSource(s.checkpoint());
        return s;
    }

    OperationID storeForward(FileAction action, std::int64_t decisionRevision) {
        auto plan = decided_.plan;
        // A fresh id keeps the stored record apart from the decided operation, whose plan it is
        // copied from, and is returned as the handle for an undo.
        plan.id = OperationID::random();
        plan.action = action;
        plan.decisionRevision = decisionRevision;
        FileOperationRecord record(plan, FileOperationState::running, std::nullopt);
        bindSource(record.checkpoints[0]);
        record.checkpoints[0].sourceAvailability = AssetAvailability::present;
        // Committed for good, unlike the changes judged later. This happens in the constructor, so
        // the database dump the test compares against already contains both forward records.
        test::inTransaction(repository_, [&] {
            repository_.journal().insert(record, ProjectOperationJournal::payload(record));
        });
        return plan.id;
    }

    FileOperationRecord undoOf(const OperationID& forward, FileAction action,
                               FileOperationState state) const {
        auto plan = decided_.plan;
        plan.id = OperationID::random();
        plan.action = action;
        // This link is what makes the record an undo; the rules follow it to the stored forward
        // record. The undo itself is not put in the journal but handed straight to
        // projectLocation.
        plan.undoOf = forward;
        FileOperationRecord record(plan, state, std::nullopt);
        return record;
    }

    // A reference, so the temporary directory must outlive the world. The test declares it first
    // for that reason.
    const TempDirectory& base_;
    // Owns the repository that the next field refers to, so it has to stay declared before it.
    test::OpenProject open_;
    ProjectRepository& repository_;
    PhotoAssetMember member_;
    FileOperationRecord decided_;
    SourceReference shoot_;
    SourceReference output_;
    SourceReference gone_;
    std::string packetName_;
    std::string packetID_;
    std::optional<std::int64_t> packetCreated_;
    // Random ids hold the place until the constructor body assigns the ids of the stored records.
    OperationID forwardMove_ = OperationID::random();
    OperationID forwardCopy_ = OperationID::random();
};

struct EvidenceCase {
    const char* name;
    // A pointer to the builder rather than a built scenario, so that each case gets a fresh one
    // and edits can't leak into later rows.
    Scenario (EvidenceWorld::*scenario)() const;
    std::function<void(Scenario&, const EvidenceWorld&)> edit;
    // "" for an accepted change.
    std::string expected;
};

// Stands in for "no edit". The loop calls every edit without checking it, and an empty
// std::function would throw std::bad_function_call.
void none(Scenario&, const EvidenceWorld&) {}

// Runs the whole table against one world. That works because a case leaves the database as it
// found it, either through the rollback or because the refusal wrote nothing, and the dump
// comparison at the end of the loop checks this every time.
TEST(MemberLocationEvidence, EachRuleAcceptsOnlyWhatItsEvidenceProves) {
    TempDirectory base;
    EvidenceWorld world(base);
    // The wording comes from the locator's own check of the removed folder, so the case expects
    // the locator's reason to be passed on unchanged behind "missing ".
    const auto goneMessage = "missing " + SourceLocator::check(world.gone()).message;
    const std::string lacksCommitted = "invalid Location update lacks committed file evidence";
    const std::string copyRefused = "invalid Copy location does not match its proof";
    const std::string moveRefused = "invalid Move location does not match its proof";
    const std::string crossVolume = "invalid Cross-volume source removal is not checkpointed";
    const std::string trashRefused = "invalid Trash location does not match its proof";
    const std::string heldUnrelated = "invalid Held trash location is unrelated to this operation";
    const std::string restorationRefused =
        "invalid Restoration undo location lacks its verified original proof";
    const std::string copyUndoRefused =
        "invalid Copy undo source projection does not match the verified original";
    using W = EvidenceWorld;
    using P = FileMemberPhase;

    // An edit changes just the facts its name mentions, so the message shows which rule noticed.
    // Exact texts are compared: a change refused by the wrong rule fails as surely as one that was
    // accepted.
    const std::vector<EvidenceCase> cases = {
        // Common checks.
        {"member not in the plan", &W::forwardCopy,
         [](auto& s, auto&) { s.change.memberID = MemberID::random(); },
         "missing Operation member not found"},
        {"planned member without a row", &W::forwardCopy,
         [](auto& s, auto&) {
             // The same unknown id goes into the plan, the checkpoint and the change. They agree
             // with each other, so the lookup gets past the plan and fails only at the missing
             // row.
             const auto stranger = MemberID::random();
             s.plan().memberID = stranger;
             s.checkpoint().memberID = stranger;
             s.change.memberID = stranger;
         },
         "missing Operation member not found"},
        {"row no longer at the expected path", &W::forwardCopy,
         [](auto& s, auto&) { s.change.expectedPath += ".old"; },
         "conflict Member location changed during file operation"},
        {"row has a version the change does not expect", &W::forwardCopy,
         [](auto& s, auto&) { s.change.expectedVersion.reset(); },
         "conflict Member location changed during file operation"},
        // Forward copy.
        {"copy", &W::forwardCopy, none, ""},
        {"copy before its commit", &W::forwardCopy,
         [](auto& s, auto&) { s.checkpoint().phase = P::verified; }, lacksCommitted},
        {"copy without source digest", &W::forwardCopy,
         [](auto& s, auto&) { s.checkpoint().sourceSHA256.reset(); }, lacksCommitted},
        {"copy recorded elsewhere", &W::forwardCopy,
         [](auto& s, auto&) { *s.change.outputPath += ".elsewhere"; }, copyRefused},
        {"copy whose output digest differs", &W::forwardCopy,
         [](auto& s, auto&) { s.checkpoint().destinationSHA256 = digestB; }, copyRefused},
        {"copy reported trashed", &W::forwardCopy,
         [](auto& s, auto&) { s.change.availability = AssetAvailability::trashed; }, copyRefused},
        {"copy from a source folder that is gone", &W::forwardCopy,
         [](auto& s, auto& w) { s.checkpoint().sourceDirectory = w.gone(); }, goneMessage},
        {"copy under the output folder's current place", &W::forwardCopy,
         [](auto& s, auto& w) { s.checkpoint().destinationDirectory = w.output(); }, ""},
        // Forward move.
        {"move renamed within its volume, at its commit", &W::forwardMove,
         [](auto& s, auto& w) {
             // Equal versions at source and destination mean that the same file was renamed. There
             // is no second file left to remove, so the commit alone is enough proof.
             s.checkpoint().destinationVersion = w.version();
             s.change.version = w.version();
         },
         ""},
        {"move copied across volumes, at its commit", &W::forwardMove, none, crossVolume},
        {"move copied across volumes, source held", &W::forwardMove,
         [](auto& s, auto&) { s.checkpoint().phase = P::sourceHeld; }, crossVolume},
        {"move copied across volumes, source removed", &W::forwardMove,
         [](auto& s, auto&) { s.checkpoint().phase = P::sourceRemoved; }, ""},
        {"move of an unversioned source at its commit", &W::forwardMove,
         [](auto& s, auto& w) {
             // Without a recorded source version there is nothing to compare the destination with,
             // so a rename can't be shown even though the destination carries the original's
             // version. The move is treated like one across volumes.
             s.plan().sourceVersion.reset();
             s.checkpoint().executionSourceVersion.reset();
             s.checkpoint().destinationVersion = w.version();
             s.change.version = w.version();
         },
         crossVolume},
        {"move of an unversioned source, source removed", &W::forwardMove,
         [](auto& s, auto&) {
             // The recorded removal makes up for the missing source version: at phase
             // sourceRemoved the comparison is no longer needed.
             s.plan().sourceVersion.reset();
             s.checkpoint().executionSourceVersion.reset();
             s.checkpoint().phase = P::sourceRemoved;
         },
         ""},
        {"move reported present", &W::forwardMove,
         [](auto& s, auto&) { s.change.availability = AssetAvailability::present; }, moveRefused},
        {"move without output path", &W::forwardMove,
         [](auto& s, auto&) { s.change.outputPath.reset(); }, moveRefused},
        // Forward trash.
        {"trash", &W::forwardTrash, none, ""},
        {"trash still carrying an output path", &W::forwardTrash,
         [](auto& s, auto& w) { s.change.outputPath = w.destinationPath(); }, trashRefused},
        {"trash before the Trash took it", &W::forwardTrash,
         [](auto& s, auto&) { s.checkpoint().phase = P::sourceRemoved; }, trashRefused},
        {"trash somewhere else", &W::forwardTrash, [](auto& s, auto&) { s.change.path += ".2"; },
         trashRefused},
        // A trash member held next to its original.
        {"held in its packet", &W::heldTrash, none, ""},
        {"held, back at the original", &W::heldTrash,
         [](auto& s, auto& w) {
             // From the held phase a member may also go back to its original path, but then it
             // must be reported present. The next case keeps "relocated" with the same path and is
             // refused.
             s.change.path = w.sourcePath();
             s.change.availability = AssetAvailability::present;
         },
         ""},
        {"held, back at the original but reported relocated", &W::heldTrash,
         [](auto& s, auto& w) { s.change.path = w.sourcePath(); }, heldUnrelated},
        {"held in a packet this operation did not make", &W::heldTrash,
         [](auto& s, auto&) { s.checkpoint().sourceHoldingDirectoryID = "1:1"; }, heldUnrelated},
        {"held in a packet of another birth", &W::heldTrash,
         [](auto& s, auto&) { *s.checkpoint().sourceHoldingDirectoryCreatedNanoseconds += 1; },
         heldUnrelated},
        {"held without its holding version", &W::heldTrash,
         [](auto& s, auto&) { s.checkpoint().sourceHoldingVersion.reset(); },
         "invalid Held trash source lacks proof"},
        {"held at the trash row of the table", &W::forwardTrash,
         [](auto& s, auto&) { s.checkpoint().phase = P::sourceHeld; },
         "invalid Held trash source lacks proof"},
        // Mark-only records, forward or undo, never move a member.
        {"mark only", &W::forwardCopy,
         [](auto& s, auto&) { s.record.plan.action = FileAction::markOnly; },
         "invalid Mark-only operation cannot move a member"},
        {"mark-only undo", &W::forwardCopy,
         [](auto& s, auto&) {
             // The random undoOf names no stored operation, yet the mark-only message is expected:
             // the action decides before a missing forward record could matter.
             s.record.plan.action = FileAction::markOnly;
             s.record.plan.undoOf = OperationID::random();
         },
         "invalid Mark-only operation cannot move a member"},
        // Undo of a move: the original back in its folder.
        {"restored original", &W::restorationUndo, none, ""},
        // The forward source carries its digest (a bound source always does),
        // so the restored one must prove it.
        {"restored original without its digests", &W::restorationUndo,
         [](auto& s, auto&) {
             s.checkpoint().sourceSHA256.reset();
             s.checkpoint().destinationSHA256.reset();
         },
         restorationRefused},
        {"restored original of another content", &W::restorationUndo,
         [](auto& s, auto&) {
             // Both digests change together, so they still agree with each other. Only the
             // comparison with the digest of the stored move's source, digestA, can reveal the
             // wrong content.
             s.checkpoint().sourceSHA256 = digestB;
             s.checkpoint().destinationSHA256 = digestB;
         },
         restorationRefused},
        {"restored member bound untouched", &W::restorationUndo,
         [](auto& s, auto&) {
             s.checkpoint().undo = FileMemberUndoCheckpoint{.mode = FileUndoMemberMode::untouched};
         },
         restorationRefused},
        {"restored before its commit", &W::restorationUndo,
         [](auto& s, auto&) { s.checkpoint().phase = P::verified; }, restorationRefused},
        {"restored into another folder", &W::restorationUndo,
         [](auto& s, auto& w) { s.checkpoint().destinationDirectory = w.output(); },
         restorationRefused},
        {"restored under another name", &W::restorationUndo,
         [](auto& s, auto& w) { s.change.path = w.inSource("IMG_2.ARW"); }, restorationRefused},
        {"restored with an output path it did not have", &W::restorationUndo,
         [](auto& s, auto& w) { s.change.outputPath = w.destinationPath(); }, restorationRefused},
        // Undo of a copy: the member projected back onto its original.
        {"copy undone", &W::copyUndo, none, ""},
        {"copy undone before its completion", &W::copyUndo,
         [](auto& s, auto&) { s.record.state = FileOperationState::running; }, copyUndoRefused},
        {"copy undone onto another original version", &W::copyUndo,
         [](auto& s, auto&) {
             // Change and checkpoint get the same new version and stay consistent, which leaves
             // the difference from the original's version as the one reason to refuse.
             s.change.version = otherVersion(s.change.version, 4);
             s.checkpoint().destinationVersion = s.change.version;
         },
         copyUndoRefused},
        {"copy undone with another availability", &W::copyUndo,
         [](auto& s, auto&) { s.change.availability = AssetAvailability::relocated; },
         copyUndoRefused},
        {"copy undone into another folder", &W::copyUndo,
         [](auto& s, auto& w) { s.checkpoint().destinationDirectory = w.output(); },
         copyUndoRefused},
    };

    const auto dump = test::databaseDump(world.repository());
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto scenario = (world.*entry.scenario)();
        entry.edit(scenario, world);
        // Preset to the old row. If a change that should pass is refused, the comparison below
        // shows the unchanged member next to the failed message check.
        PhotoAssetMember written = world.member();
        EXPECT_EQ(world.judge(scenario, &written), entry.expected);
        if (entry.expected.empty()) {
            auto expected = world.member();
            expected.currentPath = scenario.change.path;
            // Undoing a copy projects path, version and availability but leaves the output path of
            // the row alone, so the expectation keeps the one the member had. All other accepted
            // changes write their own output path, including an empty one.
            if (!(scenario.record.plan.undoOf && scenario.record.plan.action == FileAction::copy)) {
                expected.outputPath = scenario.change.outputPath;
            }
            expected.sourceVersion = scenario.change.version;
            expected.availability = scenario.change.availability;
            EXPECT_EQ(written, expected);
        }
        // For a refused change this is the real check, as its transaction was committed: one stray
        // write would show up here.
        EXPECT_EQ(test::databaseDump(world.repository()), dump);
    }
}

} // namespace location_evidence_test
} // namespace zorvik
