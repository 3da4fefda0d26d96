/*
 * Checks which file operation records are accepted by validate(), which states are terminal and
 * when hasFilesystemProgress() reports true. The tests build records from the shared fixtures,
 * either freshly created or completed, change a few fields and compare the result with a table
 * row. A thrown ProjectError is first turned into an optional value, so accepted and rejected
 * records go through the same code. The mutation table and the set of expected messages depend on
 * each other: the test collects the messages it sees and at the end requires exactly that set. The
 * progress table works the same way on fresh records but skips validation, so its rows may hold
 * records that validate() would refuse.
 */
#include "tests/ZorvikCore/FileOperations/FileOperationFixtures.h"

#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>

namespace zorvik {
namespace file_operation_record_validation_test {

using fixtures::Direction;

// Turns the outcome of validate() into a value: empty means accepted, otherwise a copy of the
// thrown error that outlives the catch block. An exception of an unrelated type is not caught and
// fails the running test.
std::optional<ProjectError> validationError(const FileOperationRecord& record) {
    try {
        record.validate();
        return std::nullopt;
    } catch (const ProjectError& error) {
        return error;
    }
}

// Starting point of a mutation row. Rules about completion need a completed record, while rules
// about unstarted work need a fresh one, so the row has to say which it uses.
enum class Base { fresh, completed };

FileOperationRecord base(FileAction action, Direction direction, Base base) {
    return base == Base::fresh ? fixtures::newRecord(action, direction)
                               : fixtures::completedRecord(action, direction);
}

// Anchors the other tests: they blame a rejection on the field they changed, which holds just as
// long as the unchanged fixtures pass.
TEST(FileOperationRecordValidation, EveryFixtureRecordIsValid) {
    for (const auto& [name, record] : fixtures::everyCompletedRecord()) {
        // The streamed text is evaluated only when the expectation fails, and then the optional
        // holds an error, so the dereference does not touch an empty optional.
        EXPECT_FALSE(validationError(record)) << name << ": " << validationError(record)->message();
    }
    // Fresh records are covered for each action in both directions, including pairs that no
    // mutation row starts from, such as an undo of mark-only.
    for (const auto direction : {Direction::forward, Direction::undo}) {
        for (const auto action : allCases<FileAction>()) {
            const auto record = fixtures::newRecord(action, direction);
            EXPECT_FALSE(validationError(record)) << rawValue(action);
        }
    }
}

TEST(FileOperationRecordValidation, MemberCountIsOneToOneThousand) {
    struct Case {
        std::size_t members;
        bool valid;
    };
    // Both limits are tested from either side: 0 and 1001 members must be refused, 1 and 1000
    // accepted. An off-by-one in the range check therefore fails at least one case.
    for (const auto& c : {Case{0, false}, Case{1, true}, Case{1000, true}, Case{1001, false}}) {
        const auto record =
            fixtures::newRecord(FileAction::copy, Direction::forward, {.members = c.members});
        const auto error = validationError(record);
        if (c.valid) {
            EXPECT_FALSE(error) << c.members;
        } else {
            // Has to be an ASSERT, because the next statement dereferences the optional. With
            // EXPECT a wrongly accepted record would carry on into an empty value.
            ASSERT_TRUE(error) << c.members;
            EXPECT_EQ(*error,
                      ProjectError::invalid("Invalid file operation identity or checkpoint"));
        }
    }
}

// Every message of the record rules, each reached by the smallest change to a
// sound record; rows without a message show a neighbouring change that stays
// valid.
struct Mutation {
    // Printed with each failure. The rows share one loop, so this text is what identifies the
    // failing one.
    const char* name;
    FileAction action;
    Direction direction;
    Base base;
    // Receives the row's own record and edits it in place. It may change several fields when a
    // rule spans them, but the rest must stay consistent or a different rule reports first.
    std::function<void(FileOperationRecord&)> mutate;
    const char* message; // nullptr: the record stays valid
};

// Shorthand that keeps table rows short. It returns a reference into the record, so assignments
// through it change the record under test; the rows use indexes 0 to 2.
FileMemberCheckpoint& cp(FileOperationRecord& r, std::size_t i) {
    return r.checkpoints[i];
}
FileMemberPlan& pm(FileOperationRecord& r, std::size_t i) {
    return r.plan.members[i];
}
// Dereferences both the undo binding and its cleanup without a check, so both must be present. The
// rows call it just for member 1 of a completed move undo, whose fixture carries a cleanup;
// another member or base needs checking first.
FileUndoCleanupCheckpoint& cleanup(FileOperationRecord& r, std::size_t i) {
    return *r.checkpoints[i].undo->cleanup;
}

constexpr auto copy = FileAction::copy;
constexpr auto move = FileAction::move;
constexpr auto trash = FileAction::trash;
constexpr auto markOnly = FileAction::markOnly;
constexpr auto forward = Direction::forward;
constexpr auto undo = Direction::undo;
constexpr auto fresh = Base::fresh;
constexpr auto done = Base::completed;

// The texts below are compared with the thrown message in full, so rewording one in the validator
// means changing it here too. This one is shared by revisions, member count, duplicates,
// checkpoint order and timestamps.
constexpr const char* identity = "Invalid file operation identity or checkpoint";
// Serves two opposite demands. The original relative path must not start with a slash, while
// source, holding, destination and staging paths are refused when they lack one. Embedded NUL
// characters are refused for both kinds.
constexpr const char* badPath = "Invalid file operation path";
// Reached by 64 uppercase letters, by 63 digits and by a final 'g', so letter case, length and
// alphabet are each exercised separately.
constexpr const char* badDigest = "Invalid content digest";
constexpr const char* badName = "Invalid execution source name";
constexpr const char* unboundSource = "Bound source lacks its version or digest";
constexpr const char* copyRename = "Copy operation cannot rename the source";
constexpr const char* noDirectoryIdentity = "Execution directory lacks a saved identity";
constexpr const char* badFileIdentity = "Invalid file identity";
constexpr const char* inverseMode = "Invalid inverse member mode";
constexpr const char* trashUndoOutput = "Trash undo cannot copy or remove another output";
constexpr const char* untouchedBound = "Untouched inverse member has bound files";
constexpr const char* cleanupIdentity = "Inverse cleanup lacks its owned file or holder identity";
constexpr const char* noDestination = "Missing file destination";
// Covers a forward copy or move that claims completion while its evidence disagrees: wrong phase,
// size or digest, no planned version, or a copy whose output has the same resource as its source.
constexpr const char* unverified = "Unverified file completion";
constexpr const char* copyUndoIncomplete = "Incomplete copy undo";
constexpr const char* copyUndoRemoval = "Copy undo lacks verified private removal evidence";
constexpr const char* copyUndoUnbound = "Untouched copy undo contains unbound file evidence";
// Used when the destination folder is recorded but the restored original lacks its birth time or
// digest. If the folder itself is absent while other destination evidence remains, the next
// message applies instead.
constexpr const char* copyUndoProjection = "Copy undo source projection lacks a verified original";
constexpr const char* copyUndoUnboundProjection =
    "Copy undo has unbound source projection evidence";
constexpr const char* restorationIncomplete = "Incomplete restoration undo";
constexpr const char* restorationUnverified = "Restoration undo lacks a verified restored original";
constexpr const char* trashEvidence = "Missing trash recovery evidence";
constexpr const char* unstarted = "Unstarted operation has filesystem checkpoints";

// Holds std::string so that the comparison goes by content, not by pointer. A message constant
// added here without a row that triggers it makes the mutation test fail, and so does a row whose
// message is not listed.
const std::set<std::string> everyMessage = {
    identity,
    badPath,
    badDigest,
    badName,
    unboundSource,
    copyRename,
    noDirectoryIdentity,
    badFileIdentity,
    inverseMode,
    trashUndoOutput,
    untouchedBound,
    cleanupIdentity,
    noDestination,
    unverified,
    copyUndoIncomplete,
    copyUndoRemoval,
    copyUndoUnbound,
    copyUndoProjection,
    copyUndoUnboundProjection,
    restorationIncomplete,
    restorationUnverified,
    trashEvidence,
    unstarted,
};

// validate() throws one error at a time, so each row must break just its own rule. The
// duplicate-member row, for instance, changes plan and checkpoint together; otherwise the two
// lists would disagree and the mismatch could hide the uniqueness check. Strings with an embedded
// NUL pass their length explicitly, 12 for "Day\0 1/a.ARW", because construction from a plain
// literal would stop at the NUL and leave a shorter, different path.
const Mutation mutations[] = {
    // Stage 1: identity of the record.
    {"negative revision", copy, forward, done, [](auto& r) { r.revision = -1; }, identity},
    {"decision revision 0", copy, forward, done, [](auto& r) { r.plan.decisionRevision = 0; }, identity},
    {"rules revision 0", copy, forward, done, [](auto& r) { r.plan.rules.revision = 0; }, identity},
    {"duplicate member", copy, forward, done,
     [](auto& r) { pm(r, 1).memberID = cp(r, 1).memberID = pm(r, 0).memberID; }, identity},
    {"checkpoints out of plan order", copy, forward, done, [](auto& r) { std::swap(cp(r, 0), cp(r, 1)); }, identity},
    {"checkpoint missing", copy, forward, fresh, [](auto& r) { r.checkpoints.pop_back(); }, identity},
    {"createdAt not a number", copy, forward, done,
     [](auto& r) { r.createdAt = Date{std::numeric_limits<double>::quiet_NaN()}; }, identity},
    {"updatedAt infinite", copy, forward, done,
     [](auto& r) { r.updatedAt = Date{std::numeric_limits<double>::infinity()}; }, identity},

    // Rules 1 and 2: paths.
    {"relative path with doubled slash", copy, forward, done,
     [](auto& r) { pm(r, 0).originalRelativePath = "Day 1//IMG_1000.ARW"; }, badPath},
    {"relative path with dot", copy, forward, done, [](auto& r) { pm(r, 0).originalRelativePath = "./IMG_1000.ARW"; },
     badPath},
    {"relative path with dot-dot", copy, forward, done,
     [](auto& r) { pm(r, 0).originalRelativePath = "Day 1/../IMG_1000.ARW"; }, badPath},
    {"relative path with trailing slash", copy, forward, done, [](auto& r) { pm(r, 0).originalRelativePath = "Day 1/"; },
     badPath},
    {"relative path with leading slash", copy, forward, done,
     [](auto& r) { pm(r, 0).originalRelativePath = "/Day 1/IMG_1000.ARW"; }, badPath},
    {"empty relative path", copy, forward, done, [](auto& r) { pm(r, 0).originalRelativePath = ""; }, badPath},
    {"relative path with NUL", copy, forward, done,
     [](auto& r) { pm(r, 0).originalRelativePath = std::string("Day\0 1/a.ARW", 12); }, badPath},
    {"relative path of one name", copy, forward, done, [](auto& r) { pm(r, 0).originalRelativePath = "IMG_1000.ARW"; },
     nullptr},
    {"relative source path", copy, forward, done, [](auto& r) { pm(r, 1).sourcePath = "Day 1/IMG_1001.JPG"; }, badPath},
    {"relative holding path", move, forward, done, [](auto& r) { pm(r, 0).sourceHoldingPath = "held"; }, badPath},
    {"destination path with NUL", copy, forward, done,
     [](auto& r) { pm(r, 0).destinationPath = std::string("/out/a\0b", 8); }, badPath},
    {"relative staging path", move, forward, fresh, [](auto& r) { pm(r, 2).stagingPath = "x.partial"; }, badPath},

    // Rule 3: digests.
    {"uppercase source digest", copy, forward, done,
     [](auto& r) { cp(r, 0).sourceSHA256 = std::string(64, 'A'); },
     badDigest},
    {"63-digit source digest", copy, forward, done, [](auto& r) { cp(r, 0).sourceSHA256->pop_back(); }, badDigest},
    {"destination digest with a non-hex letter", move, forward, done,
     [](auto& r) { cp(r, 1).destinationSHA256->back() = 'g'; }, badDigest},
    {"uppercase cleanup digest", move, undo, done, [](auto& r) { cleanup(r, 1).sha256.front() = 'F'; }, badDigest},

    // Rule 4: names.
    {"source name dot-dot", copy, forward, done, [](auto& r) { cp(r, 0).sourceName = ".."; }, badName},
    {"source name with slash", copy, forward, done, [](auto& r) { cp(r, 0).sourceName = "a/b.ARW"; }, badName},
    {"empty source name", copy, forward, done, [](auto& r) { cp(r, 0).sourceName = ""; }, badName},
    {"original name dot", move, undo, done, [](auto& r) { cp(r, 0).undo->originalName = "."; }, badName},
    {"cleanup name with slash", move, undo, done, [](auto& r) { cleanup(r, 1).name = "x/y"; }, badName},

    // Rule 5: a bound source is bound whole.
    {"bound source without digest", copy, forward, done, [](auto& r) { cp(r, 0).sourceSHA256.reset(); },
     unboundSource},
    {"bound source without version", trash, forward, done, [](auto& r) { cp(r, 1).executionSourceVersion.reset(); },
     unboundSource},
    {"bound source without name", move, forward, done, [](auto& r) { cp(r, 2).sourceName.reset(); }, unboundSource},

    // Rule 6: transfer strategy.
    {"copy by rename", copy, forward, done, [](auto& r) { r.transferUsesCopy = false; }, copyRename},
    {"move by rename", move, forward, done,
     [](auto& r) {
         // A rename creates neither a staging file nor a held source, so that evidence is cleared
         // for each member. Merely flipping the flag would leave traces that belong to a move by
         // copy.
         r.transferUsesCopy = false;
         for (auto& checkpoint : r.checkpoints) {
             checkpoint.stagingVersion.reset();
             checkpoint.sourceHoldingVersion.reset();
             checkpoint.sourceHoldingDirectoryID.reset();
             checkpoint.sourceHoldingDirectoryCreatedNanoseconds.reset();
             // A renamed file is still the same file, so source and destination share one version,
             // resource included. For a copy the same equality counts as unverified.
             checkpoint.destinationVersion = checkpoint.executionSourceVersion;
         }
     },
     nullptr},

    // Rule 7: folder identities.
    {"prepared output without volume", copy, forward, done, [](auto& r) { r.preparedOutput->volumeID.reset(); },
     noDirectoryIdentity},
    {"source folder without directory id", move, forward, done,
     [](auto& r) { cp(r, 0).sourceDirectory->directoryID.reset(); }, noDirectoryIdentity},
    {"destination folder with relative path", copy, forward, done,
     [](auto& r) { cp(r, 0).destinationDirectory->lastKnownPath = "out"; }, noDirectoryIdentity},
    {"trash folder with NUL", trash, forward, done,
     [](auto& r) { cp(r, 0).trashDirectory->lastKnownPath = std::string("/T\0", 3); }, noDirectoryIdentity},
    {"cleanup folder without volume", move, undo, done, [](auto& r) { cleanup(r, 1).directory.volumeID.reset(); },
     noDirectoryIdentity},

    // Rule 8: file identities.
    {"staging version without resource", copy, forward, done, [](auto& r) { cp(r, 0).stagingVersion->resourceID = ""; },
     badFileIdentity},
    {"negative destination size", copy, forward, done, [](auto& r) { cp(r, 0).destinationVersion->byteCount = -1; },
     badFileIdentity},
    {"planned version without resource", copy, forward, fresh, [](auto& r) { pm(r, 1).sourceVersion->resourceID = ""; },
     badFileIdentity},
    {"negative holding size", move, forward, done, [](auto& r) { cp(r, 0).sourceHoldingVersion->byteCount = -5; },
     badFileIdentity},
    {"cleanup version without resource", move, undo, done, [](auto& r) { cleanup(r, 1).version.resourceID = ""; },
     badFileIdentity},
    {"zero-byte file", copy, forward, done,
     [](auto& r) {
         // Zero is the lowest accepted size, next to the rejected -1 above. All four versions
         // change together so that planned, source, staging and destination sizes still agree;
         // changing one alone would test a size mismatch instead.
         pm(r, 0).sourceVersion->byteCount = 0;
         cp(r, 0).executionSourceVersion->byteCount = 0;
         cp(r, 0).stagingVersion->byteCount = 0;
         cp(r, 0).destinationVersion->byteCount = 0;
     },
     nullptr},

    // Rules 9 to 14: undo bindings.
    {"binding on a forward record", move, forward, done,
     [](auto& r) { cp(r, 0).undo = FileMemberUndoCheckpoint{.mode = FileUndoMemberMode::untouched}; }, inverseMode},
    {"binding on a copy undo", copy, undo, fresh,
     [](auto& r) { cp(r, 0).undo = FileMemberUndoCheckpoint{.mode = FileUndoMemberMode::untouched}; }, inverseMode},
    {"untouched with a name", move, undo, done, [](auto& r) { cp(r, 2).undo->originalName = "IMG_1002.xmp"; },
     inverseMode},
    {"original needing a copy", move, undo, done, [](auto& r) { cp(r, 1).undo->requiresCopy = true; }, inverseMode},
    {"restore without a name", move, undo, done, [](auto& r) { cp(r, 0).undo->originalName.reset(); }, inverseMode},
    {"restore by copy", move, undo, done, [](auto& r) { cp(r, 0).undo->requiresCopy = true; }, nullptr},
    {"trash undo removing an output", trash, undo, fresh,
     [](auto& r) {
         // Borrows a well-formed cleanup from a completed move undo, so that the trash rule has
         // something complete to object to. The binding is copied out, so it stays usable after
         // the temporary record is gone.
         const auto owned = fixtures::completedRecord(FileAction::move, Direction::undo).checkpoints[1].undo;
         // Restore mode needs an original name, as the row "restore without a name" shows.
         // Supplying it leaves the cleanup as the one reason for rejection.
         cp(r, 0).undo = FileMemberUndoCheckpoint{
             .mode = FileUndoMemberMode::restore, .originalName = "IMG_1000.ARW", .cleanup = owned->cleanup};
     },
     trashUndoOutput},
    {"trash undo by copy", trash, undo, done, [](auto& r) { cp(r, 0).undo->requiresCopy = true; }, trashUndoOutput},
    {"trash undo with authorisation", trash, undo, done,
     [](auto& r) { cp(r, 0).undo->authorizationFromOperationID = fixtures::fixtureID<OperationIdentity>(1, 9); },
     trashUndoOutput},
    {"untouched with a restored version", move, undo, done,
     [](auto& r) { cp(r, 2).destinationVersion = fixtures::fileVersion(10, 77); }, untouchedBound},
    {"untouched with a bound source", trash, undo, fresh,
     [](auto& r) {
         // Binds the source completely, with folder, name, version and digest. A partial binding
         // would break the rule that a bound source is bound whole, and the conflict with
         // untouched mode would not be what gets reported.
         cp(r, 0).undo = FileMemberUndoCheckpoint{.mode = FileUndoMemberMode::untouched};
         cp(r, 0).sourceDirectory = fixtures::folder("/src", 1);
         cp(r, 0).sourceName = "IMG_1000.ARW";
         cp(r, 0).executionSourceVersion = fixtures::fileVersion(10, 77);
         cp(r, 0).sourceSHA256 = fixtures::digest(1);
     },
     untouchedBound},
    {"held cleanup without holder birth time", move, undo, done,
     [](auto& r) {
         // In the holding phase the holder's birth time is required along with its id. The row
         // expects the identity message although the record still claims to be completed with an
         // unfinished cleanup.
         cleanup(r, 1).phase = FileUndoCleanupPhase::holding;
         cleanup(r, 1).holderCreatedNanoseconds.reset();
     },
     cleanupIdentity},
    {"cleanup of a folder without birth time", move, undo, done,
     [](auto& r) { cleanup(r, 1).directory.createdNanoseconds.reset(); }, cleanupIdentity},
    {"cleanup of a file without birth time", move, undo, done,
     [](auto& r) { cleanup(r, 1).version.createdNanoseconds.reset(); }, cleanupIdentity},
    {"pending cleanup without holder", move, undo, done,
     [](auto& r) {
         // A completed record may not have an unfinished cleanup, so the state goes back to
         // running. With the phase at pending, both holder fields may then be empty.
         r.state = FileOperationState::running;
         cleanup(r, 1).phase = FileUndoCleanupPhase::pending;
         cleanup(r, 1).holderDirectoryID.reset();
         cleanup(r, 1).holderCreatedNanoseconds.reset();
     },
     nullptr},

    // Rule 15: destinations of a transfer.
    {"move member without staging path", move, forward, fresh, [](auto& r) { pm(r, 0).stagingPath.reset(); },
     noDestination},
    {"copy member without destination", copy, undo, done, [](auto& r) { pm(r, 2).destinationPath.reset(); },
     noDestination},

    // Rule 16: forward completion.
    {"copy output is the source file", copy, forward, done,
     [](auto& r) { cp(r, 1).destinationVersion->resourceID = cp(r, 1).executionSourceVersion->resourceID; },
     unverified},
    {"move output is the source file", move, forward, done,
     [](auto& r) { cp(r, 1).destinationVersion->resourceID = cp(r, 1).executionSourceVersion->resourceID; }, nullptr},
    {"copy member still committed", copy, forward, done, [](auto& r) { cp(r, 2).phase = FileMemberPhase::committed; },
     unverified},
    {"output of another size", move, forward, done, [](auto& r) { cp(r, 0).destinationVersion->byteCount += 1; },
     unverified},
    {"output of other content", copy, forward, done, [](auto& r) { cp(r, 0).destinationSHA256 = fixtures::digest(99); },
     unverified},
    {"completed without planned version", copy, forward, done, [](auto& r) { pm(r, 0).sourceVersion.reset(); },
     unverified},
    {"incomplete copy while running", copy, forward, done,
     [](auto& r) {
         // Makes the same phase change as "copy member still committed", which is rejected. Only
         // the state differs, which shows that the completion rule waits until the record claims
         // to be completed.
         r.state = FileOperationState::running;
         cp(r, 2).phase = FileMemberPhase::committed;
     },
     nullptr},

    // Rule 17: copy undo completion.
    {"copy undo member not completed", copy, undo, done, [](auto& r) { cp(r, 0).phase = FileMemberPhase::verified; },
     copyUndoIncomplete},
    {"copy undo removed another operation's output", copy, undo, done,
     [](auto& r) { cp(r, 0).sourceFromOperationID = fixtures::fixtureID<OperationIdentity>(1, 9); }, copyUndoRemoval},
    {"copy undo held a changed file", copy, undo, done,
     [](auto& r) { cp(r, 1).sourceHoldingVersion->createdNanoseconds.reset(); }, copyUndoRemoval},
    {"copy undo without holding birth time", copy, undo, done,
     [](auto& r) { cp(r, 2).sourceHoldingDirectoryCreatedNanoseconds.reset(); }, copyUndoRemoval},
    {"copy undo evidence without bound output", copy, undo, done, [](auto& r) { cp(r, 0).sourceDirectory.reset(); },
     copyUndoUnbound},
    {"copy undo member left alone", copy, undo, done,
     [](auto& r) {
         // A member may be skipped by a copy undo, but then source binding, holding evidence and
         // lineage must all be gone. Clearing the source folder alone, as the row above does,
         // leaves evidence without a bound output and is rejected.
         auto& c = cp(r, 0);
         c.sourceDirectory.reset();
         c.sourceName.reset();
         c.executionSourceVersion.reset();
         c.sourceSHA256.reset();
         c.sourceHoldingVersion.reset();
         c.sourceHoldingDirectoryID.reset();
         c.sourceHoldingDirectoryCreatedNanoseconds.reset();
         c.sourceFromOperationID.reset();
         // The destination fields have to go as a group as well: a version or digest left behind
         // without its folder is reported as unbound projection evidence.
         c.destinationDirectory.reset();
         c.destinationVersion.reset();
         c.destinationSHA256.reset();
     },
     nullptr},
    {"copy undo projection without original birth time", copy, undo, done,
     [](auto& r) { cp(r, 1).destinationVersion->createdNanoseconds.reset(); }, copyUndoProjection},
    {"copy undo projection without digest", copy, undo, done, [](auto& r) { cp(r, 1).destinationSHA256.reset(); },
     copyUndoProjection},
    {"copy undo projection evidence without folder", copy, undo, done,
     [](auto& r) { cp(r, 2).destinationDirectory.reset(); }, copyUndoUnboundProjection},

    // Rule 18: restoration undo completion.
    {"restoration member not completed", move, undo, done, [](auto& r) { cp(r, 0).phase = FileMemberPhase::committed; },
     restorationIncomplete},
    {"restoration member never bound", trash, undo, done, [](auto& r) { cp(r, 2).undo.reset(); },
     restorationIncomplete},
    {"restoration cleanup still held", move, undo, done,
     [](auto& r) { cleanup(r, 1).phase = FileUndoCleanupPhase::held; }, restorationIncomplete},
    {"restoration without lineage", move, undo, done, [](auto& r) { cp(r, 0).sourceFromOperationID.reset(); },
     restorationUnverified},
    {"restoration of another size", move, undo, done, [](auto& r) { cp(r, 1).destinationVersion->byteCount -= 1; },
     restorationUnverified},
    {"restoration of other content", trash, undo, done,
     [](auto& r) { cp(r, 0).destinationSHA256 = fixtures::digest(42); }, restorationUnverified},

    // Rule 19: trash completion.
    {"trash without trash path", trash, forward, done, [](auto& r) { cp(r, 0).trashPath.reset(); }, trashEvidence},
    {"trash with relative trash path", trash, forward, done, [](auto& r) { cp(r, 1).trashPath = "files/IMG_1001.JPG"; },
     trashEvidence},
    {"trash without packet birth time", trash, forward, done,
     [](auto& r) { cp(r, 2).sourceHoldingDirectoryCreatedNanoseconds.reset(); }, trashEvidence},
    {"trashed file of another size", trash, forward, done,
     [](auto& r) { cp(r, 0).destinationVersion->byteCount = 1; }, trashEvidence},
    {"trashed file of other content", trash, forward, done,
     [](auto& r) { cp(r, 0).destinationSHA256 = fixtures::digest(7); }, trashEvidence},
    {"trash without destination", trash, forward, fresh, [](auto&) {}, nullptr},

    // Stage 3: an unstarted record touched nothing.
    {"queued with a staging member", copy, forward, fresh, [](auto& r) { cp(r, 0).phase = FileMemberPhase::staging; },
     unstarted},
    {"running with a staging member", copy, forward, fresh,
     [](auto& r) {
         // The row above makes the same phase change without setting the state and is refused.
         // Once the record is running, a staging member is ordinary progress.
         r.state = FileOperationState::running;
         cp(r, 0).phase = FileMemberPhase::staging;
     },
     nullptr},
    {"superseded with a packet identity", trash, forward, fresh,
     [](auto& r) {
         // A superseded record counts as unstarted, so a recorded packet identity contradicts it
         // even though no phase was changed. The untouched superseded row that follows is
         // accepted.
         r.state = FileOperationState::superseded;
         cp(r, 1).sourceHoldingDirectoryID = "2049:300001";
         cp(r, 1).sourceHoldingDirectoryCreatedNanoseconds = 5;
     },
     unstarted},
    {"superseded untouched", move, forward, fresh, [](auto& r) { r.state = FileOperationState::superseded; }, nullptr},
    {"queued mark-only with a phase", markOnly, forward, fresh,
     [](auto& r) {
         // Mark-only records are exempt from the unstarted rule: the phase change that a queued
         // copy may not have is accepted here. The state is set explicitly so that the row does
         // not depend on the fixture's initial state.
         r.state = FileOperationState::queued;
         cp(r, 0).phase = FileMemberPhase::staging;
     },
     nullptr},
};

// Runs each row against its own newly built record, so no change carries over to the next row.
TEST(FileOperationRecordValidation, MutationTable) {
    std::set<std::string> reached;
    for (const auto& m : mutations) {
        auto record = base(m.action, m.direction, m.base);
        // Without this check an already invalid base could make a row pass for the wrong reason.
        // As an ASSERT it ends the whole test, so later rows are not reported.
        ASSERT_FALSE(validationError(record)) << m.name << ": base record must be valid";
        m.mutate(record);
        const auto error = validationError(record);
        // Handled before anything reads the message, since comparing or printing a null pointer as
        // text is not valid.
        if (m.message == nullptr) {
            EXPECT_FALSE(error) << m.name << ": " << error->message();
            continue;
        }
        // Records the failure and moves on, so that one wrongly accepted record does not hide the
        // results of later rows, and the empty optional is not dereferenced below.
        if (!error) {
            ADD_FAILURE() << m.name << ": accepted, expected \"" << m.message << "\"";
            continue;
        }
        EXPECT_EQ(error->kind(), ProjectError::Kind::invalid) << m.name;
        EXPECT_EQ(error->message(), m.message) << m.name;
        // Stores the message actually thrown, not the expected one. A wrong message thus fails its
        // row and may also show up as a surplus or missing entry in the final comparison.
        reached.insert(error->message());
    }
    // Equality works in both directions: it catches a listed message that no row reached and a
    // reached message that is not listed.
    EXPECT_EQ(reached, everyMessage);
}

TEST(FileOperationRecordValidation, ValidationChangesNothing) {
    const auto record = fixtures::completedRecord(FileAction::move, Direction::undo);
    // Taken before the call, so a change made through a mutable member or shared data that
    // equality can see would show up. The local name hides the namespace constant for the copy
    // action within this test.
    const auto copy = record;
    record.validate();
    EXPECT_EQ(record, copy);
}

TEST(FileOperationState, TerminalStates) {
    // Walks all enumerators instead of a fixed list, so a state added later is expected to be
    // non-terminal until it is named below.
    for (const auto state : allCases<FileOperationState>()) {
        const bool finished = state == FileOperationState::completed ||
                              state == FileOperationState::superseded ||
                              state == FileOperationState::undone;
        EXPECT_EQ(terminal(state), finished) << rawValue(state);
    }
}

// Whether a record may already have changed anything on disk decides between
// `partial` and `blocked`; answering false while a user's file sits in a
// holding folder or trash packet would hide it.
TEST(FileOperationRecordProgress, ProgressTable) {
    struct Case {
        const char* name;
        FileAction action;
        Direction direction;
        std::function<void(FileOperationRecord&)> mutate;
        bool progress;
    };
    // Most positive rows add a single trace to a fresh record, which shows that each is sufficient
    // alone. The holding folder's id and birth time have separate rows, because a record may hold
    // one without the other.
    const Case cases[] = {
        {"new record", FileAction::move, Direction::forward, [](auto&) {}, false},
        {"bound source only", FileAction::move, Direction::forward,
         [](auto& r) {
             // Fills in everything learned by inspecting files and folders, plus the chosen
             // strategy. None of it implies a change on disk, so the answer must stay false.
             auto& c = r.checkpoints[1];
             c.sourceDirectory = fixtures::folder("/src", 1);
             c.sourceName = "IMG_1001.JPG";
             c.executionSourceVersion = r.plan.members[1].sourceVersion;
             c.sourceSHA256 = fixtures::digest(1);
             c.trashDirectory = fixtures::folder("/trash", 3);
             r.preparedOutput = fixtures::folder("/out", 2);
             r.transferUsesCopy = true;
         },
         false},
        {"member left pending", FileAction::copy, Direction::forward,
         [](auto& r) { r.checkpoints[2].phase = FileMemberPhase::staging; }, true},
        {"staging file recorded", FileAction::copy, Direction::forward,
         [](auto& r) { r.checkpoints[0].stagingVersion = fixtures::fileVersion(1, 2); }, true},
        {"holding version recorded", FileAction::trash, Direction::forward,
         [](auto& r) { r.checkpoints[0].sourceHoldingVersion = fixtures::fileVersion(1, 2); },
         true},
        {"trash path recorded", FileAction::trash, Direction::forward,
         [](auto& r) { r.checkpoints[0].trashPath = "/t/x"; }, true},
        {"packet identity recorded", FileAction::trash, Direction::forward,
         [](auto& r) {
             r.checkpoints[1].sourceHoldingDirectoryID = "2049:1";
             r.checkpoints[1].sourceHoldingDirectoryCreatedNanoseconds = 12;
         },
         true},
        {"holding folder id recorded", FileAction::move, Direction::forward,
         [](auto& r) { r.checkpoints[2].sourceHoldingDirectoryID = "2049:1"; }, true},
        {"holding folder birth time recorded", FileAction::move, Direction::forward,
         [](auto& r) { r.checkpoints[2].sourceHoldingDirectoryCreatedNanoseconds = 12; }, true},
        {"cleanup bound", FileAction::move, Direction::undo,
         [](auto& r) {
             // Takes the finished binding of a completed move undo and winds its cleanup back to
             // pending without a holder. That is an intention to clean up, not yet a change on
             // disk.
             r.checkpoints[1].undo =
                 fixtures::completedRecord(FileAction::move, Direction::undo).checkpoints[1].undo;
             r.checkpoints[1].undo->cleanup->phase = FileUndoCleanupPhase::pending;
             r.checkpoints[1].undo->cleanup->holderDirectoryID.reset();
             r.checkpoints[1].undo->cleanup->holderCreatedNanoseconds.reset();
         },
         false},
        {"cleanup holder recorded", FileAction::move, Direction::undo,
         [](auto& r) {
             // Starts from the same binding but moves the cleanup to holding and keeps the
             // fixture's holder id. Only the birth time is missing, and the incomplete evidence
             // must still count as progress.
             r.checkpoints[1].undo =
                 fixtures::completedRecord(FileAction::move, Direction::undo).checkpoints[1].undo;
             r.checkpoints[1].undo->cleanup->phase = FileUndoCleanupPhase::holding;
             r.checkpoints[1].undo->cleanup->holderCreatedNanoseconds.reset();
         },
         true},
        {"mark-only with phases", FileAction::markOnly, Direction::forward,
         [](auto& r) { r.checkpoints[0].stagingVersion = fixtures::fileVersion(1, 2); }, false},
        {"no checkpoints", FileAction::copy, Direction::forward,
         [](auto& r) {
             // Both lists are emptied so that plan and checkpoints still match. validate() would
             // refuse a record without members, yet the progress query must cope with it and find
             // nothing.
             r.checkpoints.clear();
             r.plan.members.clear();
         },
         false},
    };
    for (const auto& c : cases) {
        // Not validated after the change, on purpose for rows such as the one without checkpoints:
        // the query has to answer from the fields alone.
        auto record = fixtures::newRecord(c.action, c.direction);
        c.mutate(record);
        EXPECT_EQ(record.hasFilesystemProgress(), c.progress) << c.name;
    }
    // The reverse check on finished work: each completed fixture, undo records included, must
    // report progress unless its action is mark-only, which is false whatever its checkpoints
    // contain.
    for (const auto& [name, record] : fixtures::everyCompletedRecord()) {
        EXPECT_EQ(record.hasFilesystemProgress(), record.plan.action != FileAction::markOnly)
            << name;
    }
}

} // namespace file_operation_record_validation_test
} // namespace zorvik
