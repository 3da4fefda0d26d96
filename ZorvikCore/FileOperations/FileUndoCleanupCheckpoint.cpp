/*
 * Converts an undo's cleanup record and its phase to and from JSON. The phase is stored as its
 * number and range-checked when read, so a stored 4 is reported as corrupted instead of becoming
 * an enum value without a name.
 */
#include "ZorvikCore/FileOperations/FileUndoCleanupCheckpoint.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Foundation/NumberText.h"

namespace zorvik {

std::int64_t rawValue(FileUndoCleanupPhase phase) {
    return static_cast<std::int64_t>(phase);
}

std::optional<FileUndoCleanupPhase> fileUndoCleanupPhaseFromRawValue(std::int64_t raw) {
    // The cast below would accept any number, so these bounds must follow the enum's first and
    // last values.
    if (raw < 0 || raw > 3) {
        return std::nullopt;
    }
    return static_cast<FileUndoCleanupPhase>(raw);
}

Json JsonCoding<FileUndoCleanupPhase>::encode(FileUndoCleanupPhase phase) {
    return rawValue(phase);
}

FileUndoCleanupPhase JsonCoding<FileUndoCleanupPhase>::decode(const Json& json) {
    const auto raw = JsonCoding<std::int64_t>::decode(json);
    const auto phase = fileUndoCleanupPhaseFromRawValue(raw);
    if (!phase) {
        json::corrupted("unknown cleanup phase " + numberText::integer(raw));
    }
    return *phase;
}

// The keys must stay the same as those fromJson() reads, or records already stored no longer
// decode.
Json FileUndoCleanupCheckpoint::toJson() const {
    return json::ObjectWriter()
        .put("directory", directory)
        .put("name", name)
        .put("version", version)
        .put("sha256", sha256)
        .put("phase", phase)
        .put("holderDirectoryID", holderDirectoryID)
        .put("holderCreatedNanoseconds", holderCreatedNanoseconds)
        .done();
}

FileUndoCleanupCheckpoint FileUndoCleanupCheckpoint::fromJson(const Json& json) {
    const json::ObjectReader reader(json);
    // The holder fields are optional because a record still in `pending` may have no holder folder
    // yet.
    return FileUndoCleanupCheckpoint{
        .directory = reader.required<SourceReference>("directory"),
        .name = reader.required<std::string>("name"),
        .version = reader.required<SourceVersion>("version"),
        .sha256 = reader.required<std::string>("sha256"),
        .phase = reader.required<FileUndoCleanupPhase>("phase"),
        .holderDirectoryID = reader.optional<std::string>("holderDirectoryID"),
        .holderCreatedNanoseconds = reader.optional<std::int64_t>("holderCreatedNanoseconds"),
    };
}

} // namespace zorvik
