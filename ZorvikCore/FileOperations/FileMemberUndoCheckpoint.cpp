/*
 * Decides whether a newer undo binding may replace the stored one, and carries bindings to and
 * from JSON. preserves() settles the fixed fields first and then hands the cleanup to
 * cleanupPreserves(), which lets a phase advance and empty holder fields be filled in. toJson()
 * and fromJson() share the same keys, so a key changed in one has to change in the other.
 */
#include "ZorvikCore/FileOperations/FileMemberUndoCheckpoint.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/ProjectModel/RawEnumCoding.h"

namespace zorvik {

namespace {

// A recorded holder field stays; an absent one may be filled in.
template <class T>
bool keepsRecorded(const std::optional<T>& candidate, const std::optional<T>& previous) {
    // With nothing recorded, an absent candidate passes too. With 7 recorded, 7 passes while 8
    // fails, and so does an absent candidate, since an empty optional does not equal a filled one.
    return !previous || candidate == previous;
}

bool cleanupPreserves(const FileUndoCleanupCheckpoint& candidate,
                      const FileUndoCleanupCheckpoint& previous) {
    // The phase test relies on the order of the phase values: an equal or later phase passes, an
    // earlier one fails.
    return candidate.directory == previous.directory && candidate.name == previous.name &&
           candidate.version == previous.version && candidate.sha256 == previous.sha256 &&
           candidate.phase >= previous.phase &&
           keepsRecorded(candidate.holderDirectoryID, previous.holderDirectoryID) &&
           keepsRecorded(candidate.holderCreatedNanoseconds, previous.holderCreatedNanoseconds);
}

} // namespace

bool FileMemberUndoCheckpoint::preserves(const FileMemberUndoCheckpoint& previous) const {
    if (mode != previous.mode || originalName != previous.originalName ||
        requiresCopy != previous.requiresCopy ||
        authorizationFromOperationID != previous.authorizationFromOperationID) {
        return false;
    }
    if (!previous.cleanup) {
        // A cleanup cannot be added to a stored binding.
        return !cleanup;
    }
    // Testing the candidate first makes a dropped cleanup fail and keeps an empty optional from
    // being dereferenced.
    return cleanup && cleanupPreserves(*cleanup, *previous.cleanup);
}

Json FileMemberUndoCheckpoint::toJson() const {
    return json::ObjectWriter()
        .put("mode", mode)
        .put("originalName", originalName)
        .put("requiresCopy", requiresCopy)
        .put("authorizationFromOperationID", authorizationFromOperationID)
        .put("cleanup", cleanup)
        .done();
}

FileMemberUndoCheckpoint FileMemberUndoCheckpoint::fromJson(const Json& json) {
    const json::ObjectReader reader(json);
    return FileMemberUndoCheckpoint{
        .mode = reader.required<FileUndoMemberMode>("mode"),
        .originalName = reader.optional<std::string>("originalName"),
        .requiresCopy = reader.required<bool>("requiresCopy"),
        .authorizationFromOperationID =
            reader.optional<OperationID>("authorizationFromOperationID"),
        .cleanup = reader.optional<FileUndoCleanupCheckpoint>("cleanup"),
    };
}

} // namespace zorvik
