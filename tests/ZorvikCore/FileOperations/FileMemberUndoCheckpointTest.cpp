/*
 * Tests the undo binding of one file member: which changes preserves() accepts between a stored
 * binding and a candidate, which keys the JSON form has, and what the decoder refuses. Both tables
 * start from boundWithCleanup and apply a small change per row, to the binding itself or to its
 * encoded JSON, so a failing row names the rule that broke. Decoding looks at the shape of the
 * JSON, while preserves() compares two bindings that already exist.
 */
#include "tests/ZorvikCore/FileOperations/FileOperationFixtures.h"

#include "ZorvikCore/FileOperations/FileMemberUndoCheckpoint.h"
#include "ZorvikCore/Foundation/Json.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace zorvik {
namespace file_member_undo_checkpoint_test {

// The holder fields stay absent at every phase, so tests that need them set them afterwards. Size,
// file version and digest equal those that fixtures::completeForward records for the output of
// member 0, IMG_1000.ARW.
FileMemberUndoCheckpoint boundWithCleanup(FileUndoCleanupPhase phase) {
    FileMemberUndoCheckpoint binding{.mode = FileUndoMemberMode::original,
                                     .originalName = "IMG_1000.ARW"};
    binding.cleanup = FileUndoCleanupCheckpoint{
        .directory = fixtures::folder(fixtures::outputRoot, 4),
        .name = "IMG_1000.ARW",
        .version = fixtures::fileVersion(24'000'000, 200'000),
        .sha256 = fixtures::digest(0),
        .phase = phase,
    };
    return binding;
}

// Collects the top-level keys only; a nested object such as "cleanup" needs its own call. The set
// makes the comparison independent of key order.
std::set<std::string> keys(const Json& object) {
    std::set<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it) {
        names.insert(it.key());
    }
    return names;
}

// Whether a candidate binding keeps the evidence of the stored one. Later
// phases and newly recorded holder fields pass in one direction only.
TEST(FileMemberUndoCheckpoint, PreservesTable) {
    using Change = std::function<void(FileMemberUndoCheckpoint&)>;
    struct Case {
        const char* name;
        Change stored;    // applied to the base binding to give the stored one
        Change candidate; // applied to a copy of the stored one
        bool preserves;
    };
    // Serves on either side: as stored change it keeps the base binding, as candidate change it
    // keeps the stored one.
    const auto none = [](FileMemberUndoCheckpoint&) {
    };
    // Dereferences cleanup without a check, which holds because the loop below starts each row
    // with a cleanup present.
    const auto holding = [](FileMemberUndoCheckpoint& b) {
        b.cleanup->phase = FileUndoCleanupPhase::holding;
        b.cleanup->holderDirectoryID = "2049:600000";
    };
    // Rows with false show what is fixed once stored: the mode, names, copy flag, authorisation
    // and the presence of a cleanup. Adding a cleanup is refused just as dropping one is, unlike
    // the holder birth time, which may appear later but not vanish.
    const Case cases[] = {
        {"equal", none, none, true},
        {"holding to held with the holder birth time", holding,
         [](auto& b) {
             // Both steps go forward at once: the phase advances and the absent birth time becomes
             // 99, while the holder ID stays as stored.
             b.cleanup->phase = FileUndoCleanupPhase::held;
             b.cleanup->holderCreatedNanoseconds = 99;
         },
         true},
        {"held back to holding",
         [](auto& b) {
             // The holder ID and birth time are set here and left alone by the candidate, so the
             // phase going back is the only reason for refusal.
             b.cleanup->phase = FileUndoCleanupPhase::held;
             b.cleanup->holderDirectoryID = "2049:600000";
             b.cleanup->holderCreatedNanoseconds = 99;
         },
         [](auto& b) { b.cleanup->phase = FileUndoCleanupPhase::holding; }, false},
        {"another holder", holding, [](auto& b) { b.cleanup->holderDirectoryID = "2049:1"; },
         false},
        {"holder birth time dropped", [](auto& b) { b.cleanup->holderCreatedNanoseconds = 99; },
         [](auto& b) { b.cleanup->holderCreatedNanoseconds.reset(); }, false},
        {"cleanup added", [](auto& b) { b.cleanup.reset(); },
         [](auto& b) { b.cleanup = boundWithCleanup(FileUndoCleanupPhase::pending).cleanup; },
         false},
        {"cleanup dropped", none, [](auto& b) { b.cleanup.reset(); }, false},
        {"owned file birth time dropped", none,
         [](auto& b) { b.cleanup->version.createdNanoseconds.reset(); }, false},
        {"owned file renamed", none, [](auto& b) { b.cleanup->name = "IMG_1000-1.ARW"; }, false},
        {"owned folder moved", none, [](auto& b) { b.cleanup->directory.lastKnownPath = "/moved"; },
         false},
        {"owned digest replaced", none, [](auto& b) { b.cleanup->sha256 = fixtures::digest(3); },
         false},
        {"copy flag changed", [](auto& b) { b.mode = FileUndoMemberMode::restore; },
         [](auto& b) { b.requiresCopy = true; }, false},
        {"authorisation added", none,
         [](auto& b) {
             // The stored binding has no authorisation, so this is absent to present, a step
             // allowed for holder fields but not here.
             b.authorizationFromOperationID = fixtures::fixtureID<OperationIdentity>(1, 5);
         },
         false},
        {"original name changed", none, [](auto& b) { b.originalName = "IMG_1000 (2).ARW"; },
         false},
        {"mode changed", none, [](auto& b) { b.mode = FileUndoMemberMode::restore; }, false},
    };
    for (const auto& c : cases) {
        auto stored = boundWithCleanup(FileUndoCleanupPhase::pending);
        c.stored(stored);
        // Copied after the stored change, so the second function states only the difference
        // between the two bindings.
        auto candidate = stored;
        c.candidate(candidate);
        // The candidate is the receiver and the stored binding the argument. Swapped, the row from
        // holding to held would be judged as a step back.
        EXPECT_EQ(candidate.preserves(stored), c.preserves) << c.name;
    }
}

// Absent optionals are left out rather than written as null, while requiresCopy is written even
// when false, because the decoder refuses a binding without it.
TEST(FileMemberUndoCheckpoint, MinimalBindingWritesOnlyItsRequiredKeys) {
    const FileMemberUndoCheckpoint binding{.mode = FileUndoMemberMode::untouched};
    const auto json = encodeJson(binding);
    EXPECT_EQ(keys(json), (std::set<std::string>{"mode", "requiresCopy"}));
    EXPECT_EQ(json["mode"], "untouched");
    EXPECT_EQ(json["requiresCopy"], false);
}

TEST(FileMemberUndoCheckpoint, NewCleanupRoundTrips) {
    const auto binding = boundWithCleanup(FileUndoCleanupPhase::pending);
    const auto json = encodeJson(binding);
    EXPECT_EQ(keys(json["cleanup"]),
              (std::set<std::string>{"directory", "name", "version", "sha256", "phase"}));
    // The phase is stored as a number, unlike the mode, which is stored as text.
    EXPECT_EQ(json["cleanup"]["phase"], 0);
    EXPECT_EQ(decodeJson<FileMemberUndoCheckpoint>(json), binding);

    auto full = boundWithCleanup(FileUndoCleanupPhase::held);
    full.cleanup->holderDirectoryID = "2049:600000";
    // A negative value checks that the sign survives the round trip.
    full.cleanup->holderCreatedNanoseconds = -5;
    full.authorizationFromOperationID = fixtures::fixtureID<OperationIdentity>(1, 5);
    const auto fullJson = encodeJson(full);
    EXPECT_EQ(keys(fullJson), (std::set<std::string>{"mode", "originalName", "requiresCopy",
                                                     "authorizationFromOperationID", "cleanup"}));
    EXPECT_EQ(fullJson["authorizationFromOperationID"], "00000001-0000-4000-8000-000000000005");
    EXPECT_EQ(decodeJson<FileMemberUndoCheckpoint>(fullJson), full);
}

TEST(FileMemberUndoCheckpoint, StrictDecoding) {
    // This binding is held but has no holder fields, so the unchanged row also shows that decoding
    // does not demand them for that phase.
    const auto valid = encodeJson(boundWithCleanup(FileUndoCleanupPhase::held));
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        bool decodes;
    };
    // Phase 3 is the highest accepted number and 4 the first refused. Unknown keys and a null
    // optional pass; a missing required key, a wrong type or a different letter case does not.
    const Case cases[] = {
        {"valid", [](Json&) {}, true},
        {"optional keys null", [](Json& j) { j["authorizationFromOperationID"] = nullptr; }, true},
        {"unknown key", [](Json& j) { j["cleanup"]["extra"] = 1; }, true},
        {"phase 3", [](Json& j) { j["cleanup"]["phase"] = 3; }, true},
        {"phase 4", [](Json& j) { j["cleanup"]["phase"] = 4; }, false},
        {"phase as text", [](Json& j) { j["cleanup"]["phase"] = "held"; }, false},
        {"cleanup without phase", [](Json& j) { j["cleanup"].erase("phase"); }, false},
        {"mode in capitals", [](Json& j) { j["mode"] = "Restore"; }, false},
        {"without mode", [](Json& j) { j.erase("mode"); }, false},
        {"without requiresCopy", [](Json& j) { j.erase("requiresCopy"); }, false},
        {"authorisation not a UUID", [](Json& j) { j["authorizationFromOperationID"] = "op-1"; },
         false},
    };
    for (const auto& c : cases) {
        auto json = valid;
        c.change(json);
        bool decoded = true;
        // Only JsonDecodingError counts as a refusal; another exception type would leave the loop
        // and fail the test.
        try {
            (void)decodeJson<FileMemberUndoCheckpoint>(json);
        } catch (const JsonDecodingError&) {
            decoded = false;
        }
        EXPECT_EQ(decoded, c.decodes) << c.name;
    }
    EXPECT_EQ(fromRawValue<FileUndoMemberMode>("restore"), FileUndoMemberMode::restore);
    EXPECT_FALSE(fromRawValue<FileUndoMemberMode>("Restore"));
    EXPECT_EQ(fileUndoCleanupPhaseFromRawValue(2), FileUndoCleanupPhase::held);
    // Checks the lower bound, which the table above does not reach.
    EXPECT_FALSE(fileUndoCleanupPhaseFromRawValue(-1));
}

} // namespace file_member_undo_checkpoint_test
} // namespace zorvik
