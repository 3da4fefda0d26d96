#pragma once

namespace zorvik::catalog_schema {

// The migration step that lifts a catalogue from user version `found` (0..6)
// to found + 1; its last statement sets the user version, so the version
// moves together with the change. nullptr for any other version.
const char* migrationStep(int found);

// What a new revision or the removal of one photo makes stale among the
// cluster memberships: the photo's own, and the whole cluster when the photo
// is its anchor (its other members name the photo as their cluster). Every
// other cluster stays whole, so one added or edited file does not send the
// groups of unchanged photos back to "awaiting grouping".
inline constexpr const char* dropPhotoCluster =
    "DELETE FROM cluster_memberships WHERE photo_path=?1 OR cluster_id=?1";

} // namespace zorvik::catalog_schema
