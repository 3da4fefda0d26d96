/*
 * Tests the stored text form of an operation record at its size limit and with invalid content.
 * Records come from the shared fixtures and go through encode and decode, which check validity as
 * well as shape. Size and record errors arrive as ProjectError, text that cannot be decoded as
 * JsonDecodingError.
 */
#include "tests/ZorvikCore/FileOperations/FileOperationFixtures.h"

#include "ZorvikCore/FileOperations/FileOperationPayload.h"
#include "ZorvikCore/FileOperations/FileOperationTransition.h"
#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace zorvik {
namespace {

using fixtures::Direction;

const ProjectError tooLarge = ProjectError::invalid("File operation exceeds 1 MiB");

TEST(FileOperationPayload, ThousandMembersNearTheLimitRoundTripAndValidate) {
    const auto record = fixtures::nearLimitRecord();
    ASSERT_EQ(record.plan.members.size(), 1000u);
    // The lower bound below divides first: 1,048,576 / 20 is 52,428 in integers, and times 19
    // gives 996,132 bytes.
    const auto payload = FileOperationPayload::encode(record);
    // Near the limit, however the encoder spells the record: within the last
    // 5 % below 1 MiB.
    EXPECT_GT(payload.size(), FileOperationPayload::maximumBytes / 20 * 19);
    EXPECT_LE(payload.size(), FileOperationPayload::maximumBytes);

    const auto decoded = FileOperationPayload::decode(payload);
    EXPECT_EQ(decoded, record);
    // Encoding again must give the same bytes, not merely an equal record.
    EXPECT_EQ(FileOperationPayload::encode(decoded), payload);

    // The engine's first store: running, with the output and strategy bound.
    auto next = decoded;
    next.state = FileOperationState::running;
    next.preparedOutput = fixtures::folder(fixtures::outputRoot, 2);
    next.transferUsesCopy = true;
    // The revision in next is still the stored one; the third argument is the revision the change
    // was based on.
    EXPECT_NO_THROW(FileOperationTransition::validate(next, record, record.revision));
    EXPECT_NO_THROW(next.validate());
}

TEST(FileOperationPayload, ExactlyOneMebibyteIsAccepted) {
    auto record = fixtures::nearLimitRecord();
    // Empty rather than absent, so the key and its quotes are already counted in the size measured
    // next.
    record.error = "";
    const auto withoutText = FileOperationPayload::encode(record).size();
    ASSERT_LT(withoutText, FileOperationPayload::maximumBytes);

    // An 'x' needs no escaping, so each one adds exactly one byte and the payload lands on the
    // limit.
    record.error = std::string(FileOperationPayload::maximumBytes - withoutText, 'x');
    const auto payload = FileOperationPayload::encode(record);
    EXPECT_EQ(payload.size(), 1'048'576u);
    EXPECT_EQ(FileOperationPayload::decode(payload), record);

    record.error->push_back('x');
    try {
        (void)FileOperationPayload::encode(record);
        FAIL() << "a payload of 1,048,577 bytes was accepted";
    } catch (const ProjectError& error) {
        EXPECT_EQ(error, tooLarge);
    }
}

// Full evidence costs about 2 KB per member, so a completed thousand-member
// transfer outgrows the journal; it is refused, never truncated.
TEST(FileOperationPayload, CompletedThousandMemberTransferIsRefused) {
    const auto record =
        fixtures::completedRecord(FileAction::copy, Direction::forward, {.members = 1000});
    // Shows that the record itself is valid, so the refusal below can only concern its size.
    EXPECT_NO_THROW(record.validate());
    try {
        (void)FileOperationPayload::encode(record);
        FAIL() << "an oversized payload was accepted";
    } catch (const ProjectError& error) {
        EXPECT_EQ(error, tooLarge);
    }
}

TEST(FileOperationPayload, InvalidRecordsAreNeitherWrittenNorRead) {
    auto record = fixtures::completedRecord(FileAction::trash, Direction::forward);
    record.updatedAt = Date{std::numeric_limits<double>::quiet_NaN()};
    try {
        (void)FileOperationPayload::encode(record);
        FAIL() << "a record with a NaN date was encoded";
    } catch (const ProjectError& error) {
        EXPECT_EQ(error, ProjectError::invalid("Invalid file operation identity or checkpoint"));
    }

    // Goes through encodeJson rather than the payload encoder, which would refuse to write the
    // damaged record.
    auto stored = encodeJson(fixtures::completedRecord(FileAction::trash, Direction::forward));
    stored["checkpoints"][1].erase("trashPath");
    try {
        (void)FileOperationPayload::decode(json::dump(stored));
        FAIL() << "a record without trash evidence was read";
    } catch (const ProjectError& error) {
        // trashPath is optional to the decoder, so the text decodes and the refusal comes from the
        // validation after it.
        EXPECT_EQ(error, ProjectError::invalid("Missing trash recovery evidence"));
    }

    // Broken JSON and well-formed JSON without the required keys end in the same error type.
    EXPECT_THROW((void)FileOperationPayload::decode(R"({"plan":)"), JsonDecodingError);
    EXPECT_THROW((void)FileOperationPayload::decode("{}"), JsonDecodingError);
}

} // namespace
} // namespace zorvik
