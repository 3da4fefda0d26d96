/*
 * Stores a member checkpoint as one JSON object and rebuilds it from the same keys. Writing and
 * reading are two separate lists, so a new field must be added to both under one spelling. A field
 * left out of either would be lost on reload, although equality still compares it.
 */
#include "ZorvikCore/FileOperations/FileMemberCheckpoint.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/ProjectModel/RawEnumCoding.h"

namespace zorvik {

Json FileMemberCheckpoint::toJson() const {
    // A fresh checkpoint yields just memberID and phase 0, because absent optionals write no key.
    return json::ObjectWriter()
        .put("memberID", memberID)
        .put("phase", phase)
        .put("sourceSHA256", sourceSHA256)
        .put("stagingVersion", stagingVersion)
        .put("destinationVersion", destinationVersion)
        .put("destinationSHA256", destinationSHA256)
        .put("sourceHoldingVersion", sourceHoldingVersion)
        .put("executionSourceVersion", executionSourceVersion)
        .put("sourceDirectory", sourceDirectory)
        .put("sourceName", sourceName)
        .put("sourceAvailability", sourceAvailability)
        .put("sourceOutputPath", sourceOutputPath)
        .put("destinationDirectory", destinationDirectory)
        .put("sourceHoldingDirectoryID", sourceHoldingDirectoryID)
        .put("sourceHoldingDirectoryCreatedNanoseconds", sourceHoldingDirectoryCreatedNanoseconds)
        .put("sourceFromOperationID", sourceFromOperationID)
        .put("outputFromOperationID", outputFromOperationID)
        .put("trashPath", trashPath)
        .put("trashDirectory", trashDirectory)
        .put("error", error)
        .put("keptOutput", keptOutput)
        .put("undo", undo)
        .done();
}

FileMemberCheckpoint FileMemberCheckpoint::fromJson(const Json& json) {
    const json::ObjectReader reader(json);
    // Read first because a checkpoint cannot be built without its member; the constructor leaves
    // the optionals absent for the reads below to fill.
    FileMemberCheckpoint checkpoint(reader.required<MemberID>("memberID"));
    // Required despite the field's default: a record without its phase must not pass as pending,
    // which would make an advanced member look untouched.
    checkpoint.phase = reader.required<FileMemberPhase>("phase");
    checkpoint.sourceSHA256 = reader.optional<std::string>("sourceSHA256");
    checkpoint.stagingVersion = reader.optional<SourceVersion>("stagingVersion");
    checkpoint.destinationVersion = reader.optional<SourceVersion>("destinationVersion");
    checkpoint.destinationSHA256 = reader.optional<std::string>("destinationSHA256");
    checkpoint.sourceHoldingVersion = reader.optional<SourceVersion>("sourceHoldingVersion");
    checkpoint.executionSourceVersion = reader.optional<SourceVersion>("executionSourceVersion");
    checkpoint.sourceDirectory = reader.optional<SourceReference>("sourceDirectory");
    checkpoint.sourceName = reader.optional<std::string>("sourceName");
    checkpoint.sourceAvailability = reader.optional<AssetAvailability>("sourceAvailability");
    checkpoint.sourceOutputPath = reader.optional<std::string>("sourceOutputPath");
    checkpoint.destinationDirectory = reader.optional<SourceReference>("destinationDirectory");
    checkpoint.sourceHoldingDirectoryID = reader.optional<std::string>("sourceHoldingDirectoryID");
    // Kept as a 64-bit integer because a double is exact for whole numbers only up to 2^53, about
    // 104 days in nanoseconds, and a rounded birth time would no longer match the folder.
    checkpoint.sourceHoldingDirectoryCreatedNanoseconds =
        reader.optional<std::int64_t>("sourceHoldingDirectoryCreatedNanoseconds");
    checkpoint.sourceFromOperationID = reader.optional<OperationID>("sourceFromOperationID");
    checkpoint.outputFromOperationID = reader.optional<OperationID>("outputFromOperationID");
    checkpoint.trashPath = reader.optional<std::string>("trashPath");
    checkpoint.trashDirectory = reader.optional<SourceReference>("trashDirectory");
    checkpoint.error = reader.optional<std::string>("error");
    checkpoint.keptOutput = reader.optional<FileKeptOutput>("keptOutput");
    checkpoint.undo = reader.optional<FileMemberUndoCheckpoint>("undo");
    // Fields are decoded one by one and not checked against each other: phase 7 without a
    // destinationVersion still reads back, so code needing a combination has to test for it.
    return checkpoint;
}

} // namespace zorvik
