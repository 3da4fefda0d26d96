/*
 * Plans, new records and completed records are built in layers: makePlan feeds newRecord, and
 * completedRecord takes that result and hands it to one of the detail functions, which fill in the
 * checkpoints. The member index ties the layers together, since names, sizes, digests, identifiers
 * and times all derive from it, so a path or version computed in two places agrees. The same
 * FixtureOptions must therefore reach the plan and the completion step. Nothing here touches the
 * disk; paths and file identities are only values.
 */
#pragma once

// Builds sound file-operation records for tests and benchmarks: one plan per
// action and direction, as the journal creates it, and the same record as it
// stands when every member finished with full evidence. Everything is
// deterministic (identifiers, digests, times), so two builds of one fixture
// compare equal. Header-only so that the benchmarks can share it.

#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/Foundation/NumberText.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zorvik::fixtures {

// An undo is an operation of its own, with its own ID, that points to the forward one through
// undoOf.
enum class Direction { forward, undo };

inline const char* name(Direction direction) {
    return direction == Direction::forward ? "forward" : "undo";
}

struct FixtureOptions {
    // Three is the smallest count that covers each member kind and each branch of the undo mode
    // cycle, since both repeat every three members.
    std::size_t members = 3;
    // Extra characters in one folder name of every member path; grows the
    // payload without changing its shape.
    std::size_t pathPadding = 0;
};

// In seconds since the reference date. A fraction of .25 is exact in binary, as is the 12.5 added
// later, so the completed time is exactly 740,000,012.75.
inline constexpr Date fixtureNow{740'000'000.25};

// "kkkkkkkk-0000-4000-8000-nnnnnnnnnnnn" with kind and number in hexadecimal.
template <class Tag>
StableID<Tag> fixtureID(std::uint32_t kind, std::uint64_t number) {
    // Pads with zeros on the left. The value must fit the width, because the pad count is
    // unsigned: number has 12 digits and must stay below 2^48, while a 32-bit kind always fits in
    // 8.
    auto hex = [](std::uint64_t value, int width) {
        // A 64-bit value needs at most 16 hexadecimal digits. to_chars writes no terminator, so
        // the text is built from the range up to the returned end.
        char buffer[20];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, 16).ptr;
        std::string text(buffer, end);
        return std::string(static_cast<std::size_t>(width) - text.size(), '0') + text;
    };
    // The fixed 4 and 8 stand where a UUID keeps its version and variant. Kind 3 with number 10
    // gives "00000003-0000-4000-8000-00000000000a".
    return *StableID<Tag>::parse(hex(kind, 8) + "-0000-4000-8000-" + hex(number, 12));
}

// 64 lowercase hexadecimal digits, different for every seed.
inline std::string digest(std::uint64_t seed) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(64, '0');
    // The added constant gives seed 0 a nonzero state; from zero, the shift and the multiplication
    // below would yield zero for ever. Unsigned arithmetic wraps by definition, so the digits are
    // the same on every platform.
    std::uint64_t state = seed * 0x9e3779b97f4a7c15ULL + 0x632be59bd9b4e019ULL;
    for (auto& c : text) {
        state ^= state >> 29;
        state *= 0xbf58476d1ce4e5b9ULL;
        // Takes four of the top five bits, giving an index from 0 to 15. Multiplication carries
        // upwards, so the high bits are the better mixed ones.
        c = digits[(state >> 59) & 0xf];
    }
    return text;
}

// The number stands for the identity of the folder and shifts both its ID and its birth time: 4
// gives the directoryID "500004". In this header 0 is the source root, 1 the members' source
// folder, 2 the output root, 3 the trash root, 4 the output subfolder, and 10 upwards the trash
// packets. The same folder must get the same path and number wherever it is recorded.
inline SourceReference folder(std::string path, std::int64_t number) {
    SourceReference reference;
    reference.lastKnownPath = std::move(path);
    // One value for all folders, so every fixture lies on a single volume.
    reference.volumeID = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
    reference.directoryID = numberText::integer(500'000 + number);
    reference.caseSensitive = true;
    reference.createdNanoseconds = 1'700'000'000'000'000'000 + number;
    return reference;
}

// The inode shifts the resource ID and both times, so files with different inodes differ in all
// three. Ranges keep the roles apart: 100,000 plus the index for originals, 200,000 for outputs,
// 400,000 for trashed files; holding folders use 300,000 and cleanup holders 600,000 in the same
// "2049:" form. These times exceed 2^53, so a coder that passed them through a double would round
// them to multiples of 256 and break the round trip.
inline SourceVersion fileVersion(std::int64_t byteCount, std::int64_t inode) {
    return SourceVersion{.byteCount = byteCount,
                         .modifiedNanoseconds = 1'717'000'000'123'456'789 + inode,
                         .resourceID = "2049:" + numberText::integer(inode),
                         .createdNanoseconds = 1'716'000'000'000'000'000 + inode};
}

// Declared inline so that each file including this header shares one object instead of defining
// its own.
inline const std::string sourceRoot = "/home/ana/Pictures/Shoot 2024-06-01";
inline const std::string outputRoot = "/home/ana/Pictures/Zorvik/Shoot_selected";
inline const std::string trashRoot = "/home/ana/.local/share/Trash/files";

// Kind 1 marks operations, 2 groups, 3 members and 4 projects. The ID does not depend on the
// action, so forward fixtures of different actions share it.
inline OperationID forwardOperationID() {
    return fixtureID<OperationIdentity>(1, 1);
}
inline OperationID undoOperationID() {
    return fixtureID<OperationIdentity>(1, 2);
}

// Computed by the plan and again by the completion steps, so that both spell the paths of a member
// alike.
struct MemberFacts {
    std::string relativePath;
    std::string folderPath; // the source folder that holds the file
    std::string fileName;
    std::int64_t byteCount;
};

// Index 4 gives "IMG_1004.JPG" with 24,000,004 bytes. Names keep four digits up to index 8999, so
// within that range the index does not change the length of a path.
inline MemberFacts memberFacts(std::size_t index, const FixtureOptions& options) {
    static constexpr const char* extensions[] = {".ARW", ".JPG", ".xmp"};
    const auto number = numberText::integer(1000 + index);
    // The padding sits in the folder name, so it reaches every path built from it. The output
    // paths repeat this expression and must change together with it.
    const std::string subfolder = "Day 1" + std::string(options.pathPadding, 'p');
    MemberFacts facts;
    facts.fileName = "IMG_" + number + extensions[index % 3];
    facts.relativePath = subfolder + "/" + facts.fileName;
    facts.folderPath = sourceRoot + "/" + subfolder;
    facts.byteCount = 24'000'000 + static_cast<std::int64_t>(index);
    return facts;
}

// Cycles in step with the extensions in memberFacts: raw with .ARW, jpeg with .JPG, sidecar with
// .xmp. A change to one order needs the same change in the other.
inline AssetMemberKind memberKind(std::size_t index) {
    static constexpr AssetMemberKind kinds[] = {AssetMemberKind::raw, AssetMemberKind::jpeg,
                                                AssetMemberKind::sidecar};
    return kinds[index % 3];
}

// The plan as the journal creates it. An undo plan repeats the forward plan's
// members and therefore its staging and holding names.
inline FileOperationPlan makePlan(FileAction action, Direction direction,
                                  const FixtureOptions& options = {}) {
    const auto forwardID = forwardOperationID();
    std::vector<FileMemberPlan> members;
    members.reserve(options.members);
    for (std::size_t i = 0; i < options.members; ++i) {
        const auto facts = memberFacts(i, options);
        // Member numbers start at 1 while the index starts at 0, so member 0 has the ID ending in
        // 1.
        const auto memberID = fixtureID<MemberIdentity>(3, i + 1);
        // Joins operation and member ID, which keeps holding and staging names distinct although
        // all members share one folder.
        const auto names = forwardID.description() + "-" + memberID.description();
        // Every action gets a holding path, because the decoder requires that key. For trash it is
        // a visible folder that keeps the file's own name, and completeForward rebuilds the same
        // folder name inside the trash; the other actions use a hidden folder with the fixed file
        // name "held".
        FileMemberPlan member{
            .memberID = memberID,
            .kind = memberKind(i),
            .sourcePath = facts.folderPath + "/" + facts.fileName,
            .sourceVersion = fileVersion(facts.byteCount, 100'000 + static_cast<std::int64_t>(i)),
            .originalRelativePath = facts.relativePath,
            .sourceHoldingPath =
                action == FileAction::trash
                    ? facts.folderPath + "/Zorvik Trash " + names + "/" + facts.fileName
                    : facts.folderPath + "/.zorvik-" + names + ".hold/held",
        };
        // Trash and markOnly have no output file, so both paths stay absent for them. The staging
        // file lies in the same folder as its destination.
        if (action == FileAction::copy || action == FileAction::move) {
            const auto destinationFolder =
                outputRoot + "/Day 1" + std::string(options.pathPadding, 'p');
            member.destinationPath = destinationFolder + "/" + facts.fileName;
            member.stagingPath = destinationFolder + "/.zorvik-" + names + ".partial";
        }
        members.push_back(std::move(member));
    }

    // The rules are the same for every plan and do not follow the action argument: a move plan
    // still carries selectedAction copy.
    ProjectRules rules;
    rules.revision = 2;
    rules.selectedAction = SelectedAction::copy;
    rules.selectedDestination = outputRoot;
    rules.rejectedAction = RejectedAction::trash;

    // Held in one place because the plan and its decisionBefore must name the same group.
    const auto groupID = fixtureID<GroupIdentity>(2, 1);
    // The decision revision is 3 forward and 4 for the undo, while decisionBefore stays at
    // revision 2 in both. Its ruleRevision matches the revision of the rules above.
    return FileOperationPlan{
        .id = direction == Direction::forward ? forwardID : undoOperationID(),
        .projectID = fixtureID<ProjectIdentity>(4, 1),
        .groupID = groupID,
        .decisionRevision = direction == Direction::forward ? 3 : 4,
        .rules = rules,
        .source = folder(sourceRoot, 0),
        .action = action,
        .members = std::move(members),
        .issues = {},
        .decisionBefore = DecisionRecord{.groupID = groupID,
                                         .value = GroupDecision::selected,
                                         .revision = 2,
                                         .ruleRevision = 2,
                                         .updatedAt = Date{739'999'000.5},
                                         .migrationConflict = false},
        .undoOf =
            direction == Direction::forward ? std::nullopt : std::optional<OperationID>(forwardID),
    };
}

// A record as the journal creates it: queued, or completed with every member
// completed when nothing is to be done on disk (`markOnly`).
inline FileOperationRecord newRecord(FileAction action, Direction direction,
                                     const FixtureOptions& options = {}) {
    const bool nothingToDo = action == FileAction::markOnly;
    // The date is passed explicitly so that two builds compare equal.
    FileOperationRecord record(makePlan(action, direction, options),
                               nothingToDo ? FileOperationState::completed
                                           : FileOperationState::queued,
                               std::nullopt, fixtureNow);
    // The constructor leaves checkpoints at phase 0 whatever the record state, so they have to be
    // completed here to agree with it.
    if (nothingToDo) {
        for (auto& checkpoint : record.checkpoints) {
            checkpoint.phase = FileMemberPhase::completed;
        }
    }
    return record;
}

namespace detail {

// Fills the source evidence shared by the forward actions. The undo steps set these fields
// themselves, since their source is the output or the trashed file. member, facts and index must
// describe the same member.
inline void bindSource(FileMemberCheckpoint& checkpoint, const FileMemberPlan& member,
                       const MemberFacts& facts, std::size_t index) {
    checkpoint.sourceDirectory = folder(facts.folderPath, 1);
    checkpoint.sourceName = facts.fileName;
    // Equal to the planned version, which stands for a file unchanged between planning and
    // execution.
    checkpoint.executionSourceVersion = member.sourceVersion;
    checkpoint.sourceSHA256 = digest(index);
    checkpoint.sourceAvailability = AssetAvailability::present;
    checkpoint.sourceOutputPath = member.sourcePath;
}

// Leaves sourceHoldingVersion to the caller, because the held file differs: the original for a
// forward move or trash, the output for the undo of a copy.
inline void recordHolding(FileMemberCheckpoint& checkpoint, std::size_t index) {
    checkpoint.sourceHoldingDirectoryID = "2049:" + numberText::integer(300'000 + index);
    checkpoint.sourceHoldingDirectoryCreatedNanoseconds =
        1'718'000'000'000'000'000 + static_cast<std::int64_t>(index);
}

// Forward `copy` (copy strategy), `move` (move by copy) and `trash`.
inline void completeForward(FileOperationRecord& record, const FixtureOptions& options) {
    const auto action = record.plan.action;
    if (action == FileAction::copy || action == FileAction::move) {
        // Set for transfers only; a trash record keeps both fields absent.
        record.preparedOutput = folder(outputRoot, 2);
        record.transferUsesCopy = true;
    }
    for (std::size_t i = 0; i < record.checkpoints.size(); ++i) {
        auto& checkpoint = record.checkpoints[i];
        // Checkpoints and members are paired by position, which works because the record
        // constructor creates one checkpoint per member in plan order.
        const auto& member = record.plan.members[i];
        const auto facts = memberFacts(i, options);
        const auto inode = static_cast<std::int64_t>(i);
        bindSource(checkpoint, member, facts, i);
        checkpoint.phase = FileMemberPhase::completed;
        if (action == FileAction::trash) {
            checkpoint.trashDirectory = folder(trashRoot, 3);
            recordHolding(checkpoint, i);
            checkpoint.sourceHoldingVersion = member.sourceVersion;
            // Must equal the holding folder name from makePlan. It does because this is a forward
            // record, whose plan ID is the forward ID used there.
            const auto packet = "Zorvik Trash " + record.plan.id.description() + "-" +
                                member.memberID.description();
            checkpoint.destinationDirectory = folder(trashRoot + "/" + packet, 10 + inode);
            checkpoint.trashPath = trashRoot + "/" + packet + "/" + facts.fileName;
            // A new inode with the size and digest of the source: the trashed file has the same
            // content but another file identity. Member 0 goes from "2049:100000" to
            // "2049:400000".
            checkpoint.destinationVersion = fileVersion(facts.byteCount, 400'000 + inode);
            checkpoint.destinationSHA256 = checkpoint.sourceSHA256;
            // Skips the staging evidence below, as a trash plan has no staging path.
            continue;
        }
        checkpoint.destinationDirectory =
            folder(outputRoot + "/Day 1" + std::string(options.pathPadding, 'p'), 4);
        checkpoint.stagingVersion = fileVersion(facts.byteCount, 200'000 + inode);
        // Staging and destination share one version, as when a finished file only changes its
        // name.
        checkpoint.destinationVersion = checkpoint.stagingVersion;
        checkpoint.destinationSHA256 = checkpoint.sourceSHA256;
        // A copy leaves its original in place, so only a move records a holding folder for it.
        if (action == FileAction::move) {
            recordHolding(checkpoint, i);
            checkpoint.sourceHoldingVersion = member.sourceVersion;
        }
    }
}

// Undo of a `copy`: every output was removed through a private holding folder,
// and the member's location projected back onto its verified original.
inline void completeCopyUndo(FileOperationRecord& record, const FixtureOptions& options) {
    for (std::size_t i = 0; i < record.checkpoints.size(); ++i) {
        auto& checkpoint = record.checkpoints[i];
        const auto& member = record.plan.members[i];
        const auto facts = memberFacts(i, options);
        // Must repeat the version completeForward gives the output of the same index, 200,000 plus
        // i, since the undo acts on exactly that file.
        const auto output = fileVersion(facts.byteCount, 200'000 + static_cast<std::int64_t>(i));
        checkpoint.phase = FileMemberPhase::completed;
        checkpoint.sourceDirectory =
            folder(outputRoot + "/Day 1" + std::string(options.pathPadding, 'p'), 4);
        checkpoint.sourceName = facts.fileName;
        checkpoint.executionSourceVersion = output;
        checkpoint.sourceSHA256 = digest(i);
        // Names the forward operation as the origin of the file that this undo treats as its
        // source.
        checkpoint.sourceFromOperationID = record.plan.undoOf;
        recordHolding(checkpoint, i);
        checkpoint.sourceHoldingVersion = output;
        checkpoint.destinationDirectory = folder(facts.folderPath, 1);
        // The original never left its folder, so the destination has the planned version, not a
        // new one.
        checkpoint.destinationVersion = member.sourceVersion;
        checkpoint.destinationSHA256 = digest(i);
    }
}

// Undo of a `move` or `trash`, members cycling through the three modes: a
// restored original; (move only) an original already in place whose owned
// output copy was removed; an untouched member.
inline void completeRestorationUndo(FileOperationRecord& record, const FixtureOptions& options) {
    const bool trash = record.plan.action == FileAction::trash;
    for (std::size_t i = 0; i < record.checkpoints.size(); ++i) {
        auto& checkpoint = record.checkpoints[i];
        const auto& member = record.plan.members[i];
        const auto facts = memberFacts(i, options);
        checkpoint.phase = FileMemberPhase::completed;
        // With three members, a move gives restore, original and untouched, while a trash gives
        // restore, restore and untouched.
        const auto mode = i % 3 == 0 ? FileUndoMemberMode::restore
                          : i % 3 == 1
                              ? (trash ? FileUndoMemberMode::restore : FileUndoMemberMode::original)
                              : FileUndoMemberMode::untouched;
        FileMemberUndoCheckpoint binding{.mode = mode};
        // An untouched member records only its phase and mode; the source and destination fields
        // stay absent.
        if (mode == FileUndoMemberMode::untouched) {
            checkpoint.undo = binding;
            continue;
        }
        binding.originalName = facts.fileName;
        const auto moved = fileVersion(facts.byteCount, 200'000 + static_cast<std::int64_t>(i));
        if (mode == FileUndoMemberMode::original) {
            // Only this mode has an output left to remove. Folder, version and digest match the
            // output that completeForward records, and the removed phase comes with both holder
            // fields set.
            binding.cleanup = FileUndoCleanupCheckpoint{
                .directory =
                    folder(outputRoot + "/Day 1" + std::string(options.pathPadding, 'p'), 4),
                .name = facts.fileName,
                .version = moved,
                .sha256 = digest(i),
                .phase = FileUndoCleanupPhase::removed,
                .holderDirectoryID = "2049:" + numberText::integer(600'000 + i),
                .holderCreatedNanoseconds =
                    1'719'000'000'000'000'000 + static_cast<std::int64_t>(i),
            };
        }
        checkpoint.undo = binding;
        checkpoint.sourceFromOperationID = record.plan.undoOf;
        checkpoint.sourceDirectory = trash ? folder(trashRoot, 3) : folder(outputRoot, 2);
        checkpoint.sourceName = facts.fileName;
        checkpoint.executionSourceVersion = moved;
        checkpoint.sourceSHA256 = digest(i);
        checkpoint.destinationDirectory = folder(facts.folderPath, 1);
        checkpoint.destinationVersion = member.sourceVersion;
        checkpoint.destinationSHA256 = digest(i);
        checkpoint.sourceAvailability = AssetAvailability::present;
        // After the undo the member is found at its planned source path again, whether it was
        // restored or had stayed there.
        checkpoint.sourceOutputPath = member.sourcePath;
    }
}

} // namespace detail

// The record when every member has finished with the evidence the engine or
// the undo records; `completed`. Passes validate().
inline FileOperationRecord completedRecord(FileAction action, Direction direction,
                                           const FixtureOptions& options = {}) {
    auto record = newRecord(action, direction, options);
    record.state = FileOperationState::completed;
    // Differs from the 0 of a new record, so a coder that lost the revision would be noticed.
    record.revision = 7;
    record.updatedAt = fixtureNow.adding(12.5);
    // newRecord has already completed these checkpoints, and without file work there is no
    // evidence to add in either direction.
    if (action == FileAction::markOnly) {
        return record;
    }
    if (direction == Direction::forward) {
        detail::completeForward(record, options);
    } else if (action == FileAction::copy) {
        detail::completeCopyUndo(record, options);
    } else {
        detail::completeRestorationUndo(record, options);
    }
    return record;
}

// The name, such as "undo trash", lets a failing loop say which fixture it was handling.
struct NamedRecord {
    std::string name;
    FileOperationRecord record;
};

// The largest record the journal creates for one group: 1000 members, a
// queued forward `move`, paths long enough that its payload is 1,041,480
// bytes, just under the 1 MiB limit.
inline FileOperationRecord nearLimitRecord() {
    // Each padding character occurs in five paths of a move member: source, relative, holding,
    // destination and staging. The 52 characters therefore add 260 bytes per member, or 260,000 in
    // all.
    return newRecord(FileAction::move, Direction::forward, {.members = 1000, .pathPadding = 52});
}

// One completed record per action and direction.
inline std::vector<NamedRecord> everyCompletedRecord(const FixtureOptions& options = {}) {
    std::vector<NamedRecord> records;
    for (const auto direction : {Direction::forward, Direction::undo}) {
        // Goes through the enum itself, so a new action joins every test that uses this list, and
        // the completion steps above must then handle it.
        for (const auto action : allCases<FileAction>()) {
            records.push_back({std::string(name(direction)) + " " + std::string(rawValue(action)),
                               completedRecord(action, direction, options)});
        }
    }
    return records;
}

} // namespace zorvik::fixtures
