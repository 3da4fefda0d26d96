/*
 * Tests the JSON form of operation records: exact key sets, lossless round trips, and which
 * deviations the decoder accepts. Fixture records are encoded, changed as JSON where a test needs
 * it, and decoded again. Only coding is under test, so several records are combinations that no
 * single operation would produce, and validate() is not called on them.
 */
#include "tests/ZorvikCore/FileOperations/FileOperationFixtures.h"

#include "ZorvikCore/FileOperations/CommittedFileDecision.h"
#include "ZorvikCore/FileOperations/FileMemberLocationChange.h"
#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/Foundation/Json.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <type_traits>

namespace zorvik {
namespace file_operation_record_coding_test {

using fixtures::Direction;

// Checked at compile time: a member that cannot be copied would stop the build here.
static_assert(std::is_copy_constructible_v<CommittedFileDecision>);
static_assert(std::is_copy_constructible_v<FileMemberLocationChange>);

// Looks at one level only, so plan, members and checkpoints are each checked by their own call.
std::set<std::string> keys(const Json& object) {
    std::set<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it) {
        names.insert(it.key());
    }
    return names;
}

TEST(FileOperationRecord, NewRecordHasOnePendingCheckpointPerMember) {
    const auto plan = fixtures::makePlan(FileAction::copy, Direction::forward);
    // Built without a date, so the constructor supplies one; created and updated time must then
    // come from the same value, as two separate clock readings could differ.
    const FileOperationRecord record(plan, FileOperationState::queued, std::nullopt);
    EXPECT_EQ(record.id(), plan.id);
    EXPECT_EQ(record.revision, 0);
    EXPECT_EQ(record.createdAt, record.updatedAt);
    // The same three fields are missing from the key set below: absent values are omitted, not
    // written as null.
    EXPECT_FALSE(record.preparedOutput || record.transferUsesCopy || record.error);
    ASSERT_EQ(record.checkpoints.size(), 3u);
    // Checks position as well as content, since code such as the fixtures pairs checkpoints[i]
    // with plan.members[i].
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(record.checkpoints[i], FileMemberCheckpoint(plan.members[i].memberID));
    }

    const auto json = encodeJson(record);
    EXPECT_EQ(keys(json), (std::set<std::string>{"plan", "createdAt", "updatedAt", "revision",
                                                 "state", "checkpoints"}));
    EXPECT_EQ(json["state"], "queued");
    for (const auto& checkpoint : json["checkpoints"]) {
        EXPECT_EQ(keys(checkpoint), (std::set<std::string>{"memberID", "phase"}));
        // The type is tested apart from the value, because a comparison with 0 alone might also
        // pass for 0.0.
        EXPECT_TRUE(checkpoint["phase"].is_number_integer());
        EXPECT_EQ(checkpoint["phase"], 0);
    }
}

TEST(FileOperationRecord, KeysAreTheFieldNames) {
    // A completed trash record already has the source, holding and trash evidence. The lines below
    // fill the optionals it lacks, so that every key appears once; the mixture is only encoded,
    // not validated.
    auto record = fixtures::completedRecord(FileAction::trash, Direction::forward);
    record.error = "Permission denied";
    record.preparedOutput = fixtures::folder(fixtures::outputRoot, 2);
    record.transferUsesCopy = true;
    record.plan.issues = {"multiple-raw-candidates"};
    record.plan.undoOf = fixtures::fixtureID<OperationIdentity>(1, 9);
    // A trash plan leaves both of these paths absent.
    record.plan.members[0].destinationPath = "/out/a";
    record.plan.members[0].stagingPath = "/out/.a.partial";
    auto& checkpoint = record.checkpoints[0];
    checkpoint.stagingVersion = fixtures::fileVersion(1, 1);
    checkpoint.sourceFromOperationID = fixtures::fixtureID<OperationIdentity>(1, 8);
    checkpoint.error = "changed";
    checkpoint.undo = FileMemberUndoCheckpoint{.mode = FileUndoMemberMode::untouched};

    const auto json = encodeJson(record);
    EXPECT_EQ(keys(json), (std::set<std::string>{"plan", "createdAt", "updatedAt", "revision",
                                                 "state", "checkpoints", "error", "preparedOutput",
                                                 "transferUsesCopy"}));
    EXPECT_EQ(
        keys(json["plan"]),
        (std::set<std::string>{"id", "projectID", "groupID", "decisionRevision", "rules", "source",
                               "action", "members", "issues", "decisionBefore", "undoOf"}));
    EXPECT_EQ(keys(json["plan"]["members"][0]),
              (std::set<std::string>{"memberID", "kind", "sourcePath", "sourceVersion",
                                     "originalRelativePath", "destinationPath", "stagingPath",
                                     "sourceHoldingPath"}));
    // A renamed field changes this set and would make records already stored unreadable or
    // incomplete, so a difference here is a change of the stored format.
    EXPECT_EQ(keys(json["checkpoints"][0]),
              (std::set<std::string>{"memberID",
                                     "phase",
                                     "sourceSHA256",
                                     "stagingVersion",
                                     "destinationVersion",
                                     "destinationSHA256",
                                     "sourceHoldingVersion",
                                     "executionSourceVersion",
                                     "sourceDirectory",
                                     "sourceName",
                                     "sourceAvailability",
                                     "sourceOutputPath",
                                     "destinationDirectory",
                                     "sourceHoldingDirectoryID",
                                     "sourceHoldingDirectoryCreatedNanoseconds",
                                     "sourceFromOperationID",
                                     "trashPath",
                                     "trashDirectory",
                                     "error",
                                     "undo"}));
    EXPECT_EQ(json["plan"]["action"], "trash");
    EXPECT_EQ(json["plan"]["id"], "00000001-0000-4000-8000-000000000001");
    // The completed phase is stored as the number 7, while the state and action are stored as
    // text.
    EXPECT_EQ(json["checkpoints"][0]["phase"], 7);
    EXPECT_EQ(json["checkpoints"][0]["sourceAvailability"], "present");
    // Dates are stored as plain seconds since the reference date, not as calendar text.
    EXPECT_EQ(json["createdAt"], fixtures::fixtureNow.secondsSinceReferenceDate);
}

TEST(FileOperationRecord, EveryFixtureRoundTrips) {
    // Binds by value, so each record is a copy that the loop may change.
    for (auto [name, record] : fixtures::everyCompletedRecord()) {
        // A date whose fraction needs all of a double's digits.
        record.updatedAt = Date{740'000'012.123456789};
        record.error = "Output folder is offline";
        const auto decoded = json::decodeText<FileOperationRecord>(json::encodeText(record));
        // The name tells which action and direction failed.
        EXPECT_EQ(decoded, record) << name;
        // Compares the double itself, so the check does not depend on how Date defines equality.
        EXPECT_EQ(decoded.updatedAt.secondsSinceReferenceDate, 740'000'012.123456789) << name;
    }
}

TEST(FileOperationRecord, UndoPlanRepeatsTheForwardMembers) {
    const auto forward = fixtures::makePlan(FileAction::move, Direction::forward);
    const auto undo = fixtures::makePlan(FileAction::move, Direction::undo);
    // Equal members include the staging and holding paths, which contain the forward ID, so the
    // undo can find files by the names the forward operation used.
    EXPECT_EQ(undo.members, forward.members);
    EXPECT_EQ(undo.undoOf, forward.id);
    EXPECT_FALSE(undo.id == forward.id);
}

TEST(FileOperationRecord, StrictDecoding) {
    // The undo of a move has one member in each mode, so the unchanged row covers a restored
    // member, a cleanup and an untouched member together.
    const auto valid = encodeJson(fixtures::completedRecord(FileAction::move, Direction::undo));
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        bool decodes;
    };
    // The accepted rows show the tolerance: unknown keys, null for an optional, and bare
    // checkpoints. The refused rows take away a required key or give a value of the wrong type,
    // letter case or range; nothing is converted, so "7" is no revision and 1 is no boolean.
    const Case cases[] = {
        {"valid", [](Json&) {}, true},
        {"unknown keys",
         [](Json& j) {
             // Adds an unknown key at three depths, because each nested type has to tolerate it
             // for itself.
             j["future"] = true;
             j["checkpoints"][0]["future"] = "x";
             j["plan"]["members"][0]["future"] = 1;
         },
         true},
        {"optional keys null",
         [](Json& j) {
             // Null is read as absent, even for the destination path of a move. Whether a move may
             // lack one is for validation to decide, not for decoding.
             j["error"] = nullptr;
             j["plan"]["undoOf"] = nullptr;
             j["checkpoints"][1]["trashPath"] = nullptr;
             j["plan"]["members"][0]["destinationPath"] = nullptr;
         },
         true},
        {"checkpoint with only its required keys",
         [](Json& j) {
             // Replaces the whole checkpoint, so all its evidence goes. Phase 3 without evidence
             // still decodes, since the decoder does not relate the phase to the other fields.
             j["checkpoints"][0] =
                 Json{{"memberID", j["checkpoints"][0]["memberID"]}, {"phase", 3}};
         },
         true},
        {"without revision", [](Json& j) { j.erase("revision"); }, false},
        {"without plan", [](Json& j) { j.erase("plan"); }, false},
        {"without createdAt", [](Json& j) { j.erase("createdAt"); }, false},
        {"without updatedAt", [](Json& j) { j.erase("updatedAt"); }, false},
        {"without state", [](Json& j) { j.erase("state"); }, false},
        {"without checkpoints", [](Json& j) { j.erase("checkpoints"); }, false},
        {"checkpoint without phase", [](Json& j) { j["checkpoints"][1].erase("phase"); }, false},
        {"checkpoint without member", [](Json& j) { j["checkpoints"][1].erase("memberID"); },
         false},
        {"plan without issues", [](Json& j) { j["plan"].erase("issues"); }, false},
        {"plan without rules", [](Json& j) { j["plan"].erase("rules"); }, false},
        {"plan without decision revision", [](Json& j) { j["plan"].erase("decisionRevision"); },
         false},
        {"member without holding path",
         [](Json& j) { j["plan"]["members"][2].erase("sourceHoldingPath"); }, false},
        {"member without relative path",
         [](Json& j) { j["plan"]["members"][2].erase("originalRelativePath"); }, false},
        {"state in capitals", [](Json& j) { j["state"] = "Running"; }, false},
        {"unknown state", [](Json& j) { j["state"] = "cancelled"; }, false},
        {"phase as text", [](Json& j) { j["checkpoints"][0]["phase"] = "verified"; }, false},
        {"phase 8", [](Json& j) { j["checkpoints"][0]["phase"] = 8; }, false},
        {"phase -1", [](Json& j) { j["checkpoints"][0]["phase"] = -1; }, false},
        {"action in capitals", [](Json& j) { j["plan"]["action"] = "Move"; }, false},
        {"member kind in capitals", [](Json& j) { j["plan"]["members"][0]["kind"] = "RAW"; },
         false},
        {"identifier not a UUID", [](Json& j) { j["plan"]["groupID"] = "group-1"; }, false},
        {"revision as text", [](Json& j) { j["revision"] = "7"; }, false},
        {"fractional revision", [](Json& j) { j["revision"] = 7.5; }, false},
        {"date as text", [](Json& j) { j["createdAt"] = "2024-06-01"; }, false},
        {"strategy as number", [](Json& j) { j["transferUsesCopy"] = 1; }, false},
    };
    for (const auto& c : cases) {
        // Each row changes its own copy, so no row sees the change of another.
        auto json = valid;
        c.change(json);
        bool decoded = true;
        // Only a decoding error counts as a refusal; other exceptions end the test as a failure.
        try {
            (void)decodeJson<FileOperationRecord>(json);
        } catch (const JsonDecodingError&) {
            decoded = false;
        }
        EXPECT_EQ(decoded, c.decodes) << c.name;
    }
}

TEST(FileOperationRecord, DecodedCheckpointWithoutOptionalsHasThemAbsent) {
    const auto memberID = fixtures::fixtureID<MemberIdentity>(3, 1);
    // Written by hand so that the decoder is checked without the encoder. The identifier is the
    // one fixtureID builds from kind 3 and number 1, and undo is null while the other optionals
    // are missing; both must read as absent.
    const auto decoded = json::decodeText<FileMemberCheckpoint>(
        R"({"memberID":"00000003-0000-4000-8000-000000000001","phase":2,"undo":null})");
    auto expected = FileMemberCheckpoint(memberID);
    expected.phase = FileMemberPhase::verified;
    EXPECT_EQ(decoded, expected);
}

TEST(FileOperationRecord, RawValues) {
    EXPECT_EQ(fromRawValue<FileAction>("markOnly"), FileAction::markOnly);
    // Raw values are matched by exact letter case, and an unknown one gives an empty result
    // instead of an exception.
    EXPECT_FALSE(fromRawValue<FileAction>("MarkOnly"));
    EXPECT_EQ(fromRawValue<FileOperationState>("running"), FileOperationState::running);
    EXPECT_FALSE(fromRawValue<FileOperationState>("Running"));
    EXPECT_EQ(fileMemberPhaseFromRawValue(2), FileMemberPhase::verified);
    EXPECT_EQ(fileMemberPhaseFromRawValue(7), FileMemberPhase::completed);
    // 7 is the last phase, so 8 is the first number without a meaning.
    EXPECT_FALSE(fileMemberPhaseFromRawValue(8));
    // Phases are ordered, and the source has to be held before it counts as removed; reordering
    // the enum would break comparisons as well as stored numbers.
    EXPECT_LT(FileMemberPhase::sourceHeld, FileMemberPhase::sourceRemoved);
}

} // namespace file_operation_record_coding_test
} // namespace zorvik
