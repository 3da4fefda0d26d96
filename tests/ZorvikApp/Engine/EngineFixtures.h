/*
 * Each builder takes the fields a test wants to vary and fills the rest with fixed or random
 * values, without touching a file. Member, project and operation IDs are random, so the same
 * arguments never stand for the same object twice. A group's ID comes from the caller, who first
 * makes the ID, then the members with it, then the group.
 */
#pragma once

// Small builders of the project values the engine tests feed in: members,
// groups, catalogue records, projects and file operations.

#include "ZorvikApp/Engine/Photo.h"

#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/ProjectModel/PhotoAssetGroup.h"
#include "ZorvikCore/ProjectModel/Project.h"

#include <optional>
#include <string>
#include <vector>

namespace zorvik::test::engine {

// The two volumes differ so that a test can tell a file in the source from one in the output
// folder.
inline constexpr const char* kSourceVolume = "0A4E1F62-33B9-4B1B-9A5A-2C8F0D5A1E01";
inline constexpr const char* kOutputVolume = "7C2D9B10-5E4F-4A3B-8C1D-0E9F8A7B6C02";

// Calls that give just bytes and modified share the resource and creation time, so equal arguments
// give equal fields. Pass nullopt for a version without a creation time.
inline SourceVersion version(std::int64_t bytes, std::int64_t modified,
                             std::string resource = "2049:77",
                             std::optional<std::int64_t> created = 1'000) {
    return SourceVersion{bytes, modified, std::move(resource), created};
}

// This names the group but does not join it; the member must still be passed to group() with the
// same ID.
inline PhotoAssetMember member(const GroupID& group, AssetMemberKind kind, std::string relative,
                               std::string current, std::optional<SourceVersion> v,
                               AssetAvailability availability = AssetAvailability::present) {
    return PhotoAssetMember{MemberID::random(), group, std::move(relative), std::move(current),
                            std::nullopt,       kind,  std::move(v),        availability};
}

inline PhotoAssetGroup group(const GroupID& id, std::vector<PhotoAssetMember> members,
                             std::optional<GroupDecision> decision = std::nullopt,
                             bool conflict = false) {
    PhotoAssetGroup g{id, "key", std::move(members), {}, std::nullopt};
    // A group without a decision or a conflict has no decision record at all. A conflict alone
    // gives a record whose decision is empty, which is a different state.
    if (decision || conflict) {
        g.decision = DecisionRecord{id, decision, 1, 1, Date{}, conflict};
    }
    return g;
}

inline app::Photo record(std::string path, std::int64_t bytes, std::int64_t modified,
                         std::string camera = "ILCE-7M3") {
    // The placeholder supplies every field not set here; the state is then set to complete so the
    // photo passes for an analysed one.
    app::Photo photo = app::Photo::placeholder(std::move(path));
    photo.byteCount = bytes;
    photo.modifiedNanoseconds = modified;
    photo.cameraModel = std::move(camera);
    photo.analysisState = "complete";
    return photo;
}

inline SourceReference folder(std::string path, std::optional<std::string> volume) {
    SourceReference reference;
    reference.lastKnownPath = std::move(path);
    reference.volumeID = std::move(volume);
    return reference;
}

inline Project project(std::string sourcePath, std::optional<std::string> volume = kSourceVolume) {
    return Project{ProjectID::random(), "Trip", folder(std::move(sourcePath), std::move(volume)),
                   Date{}};
}

// A move of one member whose checkpoint recorded `destination` in `into`.
inline FileOperationRecord moveRecord(const Project& definition, const PhotoAssetMember& moved,
                                      SourceVersion destination, SourceReference into) {
    // The plan names no destination. The place the file went to is recorded in the checkpoint
    // below, so code under test has to read it from there.
    const FileMemberPlan memberPlan{moved.id,
                                    moved.kind,
                                    moved.currentPath,
                                    std::nullopt,
                                    moved.originalRelativePath,
                                    std::nullopt,
                                    std::nullopt,
                                    "held"};
    const FileOperationPlan plan{
        OperationID::random(), definition.id,     moved.groupID,    1,
        ProjectRules{},        definition.source, FileAction::move, {memberPlan}};
    FileOperationRecord operation(plan, FileOperationState::completed, std::nullopt, Date{});
    // The plan has one member, so the record must have made a checkpoint for it; at(0) throws if
    // it did not.
    operation.checkpoints.at(0).destinationVersion = std::move(destination);
    operation.checkpoints.at(0).destinationDirectory = std::move(into);
    return operation;
}

} // namespace zorvik::test::engine
