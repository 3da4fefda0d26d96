#include "ZorvikCore/Persistence/ProjectOperationCapacity.h"

#include "ZorvikCore/FileOperations/FileOperationPayload.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Platform/UserFolders.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/FolderBookmark.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <initializer_list>
#include <limits>
#include <string>
#include <unordered_map>

namespace zorvik::ProjectOperationCapacity {

namespace {

// The minimum, not the maximum, is the longest in decimal: its sign makes it 20 characters against
// 19.
constexpr auto widestInteger = std::numeric_limits<std::int64_t>::min();
// "<device>:<inode>" at the widest both numbers can be written.
const std::string widestResourceID = "-9223372036854775808:18446744073709551615";
const std::string widestVolumeID(36, 'F');
// A SHA-256 digest takes 64 characters in hexadecimal.
const std::string widestDigest(64, 'f');
// Room for a message that is not a path: the engine's and the system's texts.
constexpr std::size_t messageAllowance = 256;

SourceVersion widestVersion() {
    return SourceVersion{.byteCount = widestInteger,
                         .modifiedNanoseconds = widestInteger,
                         .resourceID = widestResourceID,
                         .createdNanoseconds = widestInteger};
}

// Describes a folder with its optional details filled in. The path goes into both the reference
// and its bookmark, so a long path weighs on the payload more than once.
SourceReference widestFolder(const std::string& path) {
    const FolderBookmark bookmark{.path = path,
                                  .createdNanoseconds = widestInteger,
                                  .volumeID = std::string(widestVolumeID),
                                  .mountID = std::numeric_limits<std::uint64_t>::max()};
    SourceReference reference;
    reference.lastKnownPath = path;
    reference.bookmark = bookmark.encode();
    reference.volumeID = widestVolumeID;
    reference.directoryID = "18446744073709551615";
    // In JSON "false" is one character longer than "true".
    reference.caseSensitive = false;
    reference.createdNanoseconds = widestInteger;
    return reference;
}

// Picks the longest text by bytes; null pointers stand for absent texts and are skipped, and the
// first of equals wins. The result refers to one of the caller's strings, or to the static empty
// one when nothing is longer, so the strings passed in must outlive it.
const std::string& longest(std::initializer_list<const std::string*> texts) {
    static const std::string none;
    const std::string* found = &none;
    for (const auto* text : texts) {
        if (text != nullptr && text->size() > found->size()) {
            found = text;
        }
    }
    return *found;
}

// The Trash folder that may receive a member of `sourceFolder`: the home
// Trash, or the Trash at the top of the member's volume, which lies at or
// above its folder. Its packet can be renamed with a numeric suffix there.
std::string trashPacketBound(const std::string& sourceFolder, const std::string& packetName) {
    const auto dataHome = SourcePaths::parent(userFolders::applicationSupport());
    // The largest unsigned 64-bit number, 20 digits, stands for whatever numeric suffix a rename
    // adds.
    const std::string suffix = ".18446744073709551615";
    const std::string home = dataHome + "/Trash/files/" + packetName + suffix;
    // The member's own folder stands in for the top of its volume, which cannot have a longer
    // path. With a data home of 20 bytes and a source folder of 30, the prefixes before the packet
    // name are 33 and 55 bytes, so the volume's path is returned.
    const std::string volume = sourceFolder + "/.Trash-4294967295/files/" + packetName + suffix;
    return home.size() > volume.size() ? home : volume;
}

// Builds a checkpoint with the fields of execution, Trash and undo filled together. One longest
// folder, one longest name and one longest path are chosen first and then used wherever a text of
// that sort is stored, so it does not matter which of them a field finally receives.
FileMemberCheckpoint fullCheckpoint(const FileOperationPlan& plan, const FileMemberPlan& member,
                                    const std::optional<std::string>& outputPath) {
    const std::string sourceFolder = SourcePaths::parent(member.sourcePath);
    const std::string sourceName(SourcePaths::lastComponent(member.sourcePath));
    std::optional<std::string> destinationFolder;
    std::optional<std::string> destinationName;
    if (member.destinationPath) {
        destinationFolder = SourcePaths::parent(*member.destinationPath);
        destinationName = std::string(SourcePaths::lastComponent(*member.destinationPath));
    }
    // Only a Trash action gets a packet; for other actions both stay absent, drop out of the
    // choices below, and leave the checkpoint's Trash fields unset.
    std::optional<std::string> packet;
    std::optional<std::string> trashPath;
    if (plan.action == FileAction::trash) {
        packet = trashPacketBound(sourceFolder,
                                  VerifiedFileIO::trashPacketName(plan.id, member.memberID));
        trashPath = SourcePaths::join(*packet, sourceName);
    }
    auto present = [](const std::optional<std::string>& text) {
        return text ? &*text : nullptr;
    };
    // With a source folder of 40 bytes and a destination folder of 90, every folder reference
    // below is measured with the 90 bytes.
    const auto& folder = longest({&sourceFolder, present(destinationFolder), present(packet)});
    const auto& name = longest({&sourceName, present(destinationName)});
    const auto& path = longest({&member.sourcePath, present(member.destinationPath),
                                present(outputPath), present(trashPath)});

    FileMemberCheckpoint checkpoint(member.memberID);
    checkpoint.phase = FileMemberPhase::completed;
    checkpoint.sourceSHA256 = widestDigest;
    checkpoint.stagingVersion = widestVersion();
    checkpoint.destinationVersion = widestVersion();
    checkpoint.destinationSHA256 = widestDigest;
    checkpoint.sourceHoldingVersion = widestVersion();
    checkpoint.executionSourceVersion = widestVersion();
    checkpoint.sourceDirectory = widestFolder(folder);
    checkpoint.sourceName = name;
    checkpoint.sourceAvailability = AssetAvailability::inaccessible;
    checkpoint.sourceOutputPath = path;
    checkpoint.destinationDirectory = widestFolder(folder);
    checkpoint.sourceHoldingDirectoryID = widestResourceID;
    checkpoint.sourceHoldingDirectoryCreatedNanoseconds = widestInteger;
    checkpoint.sourceFromOperationID = plan.id;
    checkpoint.outputFromOperationID = plan.id;
    if (trashPath) {
        checkpoint.trashPath = path;
        checkpoint.trashDirectory = widestFolder(folder);
    }
    // An error text may quote a path, so the longest one is counted here on top of the plain
    // message allowance.
    checkpoint.error = path + std::string(messageAllowance, 'x');
    checkpoint.keptOutput = FileKeptOutput::onlyCopy;
    checkpoint.undo = FileMemberUndoCheckpoint{
        .mode = FileUndoMemberMode::untouched,
        .originalName = name,
        .requiresCopy = true,
        .authorizationFromOperationID = plan.id,
        .cleanup = FileUndoCleanupCheckpoint{.directory = widestFolder(folder),
                                             .name = name,
                                             .version = widestVersion(),
                                             .sha256 = widestDigest,
                                             .phase = FileUndoCleanupPhase::removed,
                                             .holderDirectoryID = widestResourceID,
                                             .holderCreatedNanoseconds = widestInteger},
    };
    return checkpoint;
}

} // namespace

// Works on a copy, so the caller's record stays as it is. The size returned is that of the encoded
// JSON text in bytes.
std::size_t completedPayloadBound(const FileOperationRecord& record,
                                  const std::vector<PhotoAssetMember>& members) {
    std::unordered_map<MemberID, const PhotoAssetMember*> byID;
    for (const auto& member : members) {
        // The map points into `members`, which must stay unchanged while it is used; of two
        // members with one identifier the first is kept.
        byID.emplace(member.id, &member);
    }
    auto bound = record;
    auto& plan = bound.plan;
    // An undo repeats the plan with the decision it takes back and its target.
    if (!plan.undoOf) {
        plan.undoOf = plan.id;
    }
    if (!plan.decisionBefore) {
        // A decision already present is kept, as its real values are what gets stored; only an
        // absent one is replaced by this wide one.
        plan.decisionBefore = DecisionRecord{.groupID = plan.groupID,
                                             .value = GroupDecision::rejected,
                                             .revision = widestInteger,
                                             .ruleRevision = widestInteger,
                                             .updatedAt = record.updatedAt,
                                             .migrationConflict = false};
    }
    std::string longestPath;
    // Plan members and checkpoints are paired by index.
    for (std::size_t i = 0; i < plan.members.size() && i < bound.checkpoints.size(); ++i) {
        const auto& member = plan.members[i];
        const auto found = byID.find(member.memberID);
        // A member missing from the list has no known output path, and its bound then rests on the
        // plan's paths alone.
        bound.checkpoints[i] = fullCheckpoint(
            plan, member, found == byID.end() ? std::nullopt : found->second->outputPath);
        // fullCheckpoint sets the output path and source folder on every checkpoint, so both can
        // be dereferenced without a test.
        if (bound.checkpoints[i].sourceOutputPath->size() > longestPath.size()) {
            longestPath = *bound.checkpoints[i].sourceOutputPath;
        }
        // An absent prepared output counts as length 0, so the first folder with a path fills it
        // and later ones replace it only when longer.
        if (bound.checkpoints[i].sourceDirectory->lastKnownPath.size() >
            (bound.preparedOutput ? bound.preparedOutput->lastKnownPath.size() : 0)) {
            bound.preparedOutput = *bound.checkpoints[i].sourceDirectory;
        }
    }
    bound.revision = std::numeric_limits<std::int64_t>::max();
    bound.state = FileOperationState::superseded;
    bound.transferUsesCopy = false;
    // Leaves room for a message naming two paths: with a longest path of 200 bytes this is 200 +
    // 200 + 256 = 656 bytes.
    bound.error = longestPath + longestPath + std::string(messageAllowance, 'x');
    return json::encodeText(bound).size();
}

void requireRoomForCompletion(const FileOperationRecord& record,
                              const std::vector<PhotoAssetMember>& members) {
    // Operations that only mark are let through without being measured.
    if (record.plan.action == FileAction::markOnly) {
        return;
    }
    // A bound of exactly the maximum still passes; one byte more is refused.
    if (completedPayloadBound(record, members) > FileOperationPayload::maximumBytes) {
        throw ProjectError::invalid("File operation would exceed 1 MiB when completed");
    }
}

} // namespace zorvik::ProjectOperationCapacity
