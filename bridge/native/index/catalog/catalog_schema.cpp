/*
 * Holds the SQL that builds the photo catalogue and lifts it from one schema version to the next,
 * and hands out the step for a given version. The place of a string in the array is the version it
 * starts from, so order is meaning: a new step goes at the end. A catalogue at version 4 runs only
 * the strings at 4, 5 and 6, so a change made inside an earlier string would never reach it. New
 * and old catalogues pass through the same chain and end with the same tables.
 */
#include "native/index/catalog/catalog_schema.h"

namespace zorvik::catalog_schema {
namespace {

// Column order matters: raw_exposure rows are inserted by position and the
// version 7 rebuild copies memberships by position.
constexpr const char* kSteps[] = {
    // 0 -> 1
    "CREATE TABLE photos ("
    "path TEXT NOT NULL PRIMARY KEY,"
    "mtime_ns INTEGER NOT NULL,"
    "size_bytes INTEGER NOT NULL CHECK (size_bytes >= 0),"
    "camera_model TEXT NOT NULL DEFAULT '',"
    "capture_time TEXT NOT NULL DEFAULT '',"
    "capture_day TEXT NOT NULL DEFAULT '',"
    "width INTEGER NOT NULL DEFAULT 0,"
    "height INTEGER NOT NULL DEFAULT 0,"
    "iso INTEGER NOT NULL DEFAULT 0,"
    "analysis_state TEXT NOT NULL DEFAULT 'Unknown' "
    "CHECK (analysis_state IN ('Unknown','Complete','Failed')),"
    "exposure TEXT CHECK (exposure IS NULL OR exposure IN ('Good','Suspect','Bad')),"
    "analysis_version TEXT NOT NULL DEFAULT '',"
    "analysis_error TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX photos_day_path ON photos(capture_day, path);"
    "CREATE INDEX photos_state_day ON photos(analysis_state, capture_day);"
    "CREATE INDEX photos_exposure_day ON photos(exposure, capture_day);"
    "PRAGMA user_version=1;",

    // 1 -> 2
    "ALTER TABLE photos ADD COLUMN focus_score REAL "
    "CHECK (focus_score IS NULL OR (focus_score >= 0 AND focus_score <= 1));"
    "PRAGMA user_version=2;",

    // 2 -> 3
    "ALTER TABLE photos ADD COLUMN raw_exposure_error TEXT NOT NULL DEFAULT '';"
    "CREATE TABLE raw_exposure ("
    "photo_path TEXT NOT NULL PRIMARY KEY REFERENCES photos(path) ON DELETE CASCADE,"
    "pixel_count INTEGER NOT NULL CHECK (pixel_count >= 0),"
    "black_level INTEGER NOT NULL CHECK (black_level >= 0),"
    "white_level INTEGER NOT NULL CHECK (white_level > black_level),"
    "r_samples INTEGER NOT NULL CHECK (r_samples >= 0),"
    "r_near_black REAL NOT NULL CHECK (r_near_black >= 0 AND r_near_black <= 1),"
    "r_near_white REAL NOT NULL CHECK (r_near_white >= 0 AND r_near_white <= 1),"
    "r_at_white REAL NOT NULL CHECK (r_at_white >= 0 AND r_at_white <= 1),"
    "r_p99_signal REAL NOT NULL CHECK (r_p99_signal >= 0 AND r_p99_signal <= 1),"
    "g_samples INTEGER NOT NULL CHECK (g_samples >= 0),"
    "g_near_black REAL NOT NULL CHECK (g_near_black >= 0 AND g_near_black <= 1),"
    "g_near_white REAL NOT NULL CHECK (g_near_white >= 0 AND g_near_white <= 1),"
    "g_at_white REAL NOT NULL CHECK (g_at_white >= 0 AND g_at_white <= 1),"
    "g_p99_signal REAL NOT NULL CHECK (g_p99_signal >= 0 AND g_p99_signal <= 1),"
    "b_samples INTEGER NOT NULL CHECK (b_samples >= 0),"
    "b_near_black REAL NOT NULL CHECK (b_near_black >= 0 AND b_near_black <= 1),"
    "b_near_white REAL NOT NULL CHECK (b_near_white >= 0 AND b_near_white <= 1),"
    "b_at_white REAL NOT NULL CHECK (b_at_white >= 0 AND b_at_white <= 1),"
    "b_p99_signal REAL NOT NULL CHECK (b_p99_signal >= 0 AND b_p99_signal <= 1));"
    "PRAGMA user_version=3;",

    // 3 -> 4
    "ALTER TABLE photos ADD COLUMN face_state TEXT NOT NULL DEFAULT 'Unknown' "
    "CHECK (face_state IN ('Unknown','Complete','Failed'));"
    "ALTER TABLE photos ADD COLUMN face_count INTEGER "
    "CHECK (face_count IS NULL OR face_count >= 0);"
    "ALTER TABLE photos ADD COLUMN face_top_confidence REAL CHECK (face_top_confidence IS NULL "
    "OR (face_top_confidence >= 0 AND face_top_confidence <= 1));"
    "ALTER TABLE photos ADD COLUMN face_version TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE photos ADD COLUMN face_error TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE photos ADD COLUMN eye_state TEXT NOT NULL DEFAULT 'Unknown' "
    "CHECK (eye_state = 'Unknown');"
    "CREATE INDEX photos_face_state_count ON photos(face_state, face_count);"
    "PRAGMA user_version=4;",

    // 4 -> 5
    // eye_state of version 4 only admits 'Unknown' and is never written with
    // anything else; every eye result lives in eye_result_state and the eye_*
    // columns added here.
    "ALTER TABLE photos ADD COLUMN semantic_state TEXT NOT NULL DEFAULT 'Unknown' "
    "CHECK (semantic_state IN ('Unknown','Complete','Failed'));"
    "ALTER TABLE photos ADD COLUMN semantic_category TEXT CHECK (semantic_category IS NULL OR "
    "semantic_category IN ('landscape','portrait','group','street','other'));"
    "ALTER TABLE photos ADD COLUMN semantic_confidence REAL CHECK (semantic_confidence IS NULL "
    "OR (semantic_confidence >= 0 AND semantic_confidence <= 1));"
    "ALTER TABLE photos ADD COLUMN semantic_version TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE photos ADD COLUMN semantic_error TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE photos ADD COLUMN eye_result_state TEXT NOT NULL DEFAULT 'Unknown' "
    "CHECK (eye_result_state IN ('Unknown','Complete','Failed'));"
    "ALTER TABLE photos ADD COLUMN eye_verdict TEXT "
    "CHECK (eye_verdict IS NULL OR eye_verdict IN ('Open','Closed'));"
    "ALTER TABLE photos ADD COLUMN eye_confidence REAL CHECK (eye_confidence IS NULL "
    "OR (eye_confidence >= 0 AND eye_confidence <= 1));"
    "ALTER TABLE photos ADD COLUMN eye_version TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE photos ADD COLUMN eye_error TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE photos ADD COLUMN focus_state TEXT NOT NULL DEFAULT 'Unknown' "
    "CHECK (focus_state IN ('Unknown','Complete','Failed'));"
    "ALTER TABLE photos ADD COLUMN focus_verdict TEXT "
    "CHECK (focus_verdict IS NULL OR focus_verdict IN ('Sharp','Soft','Missed'));"
    "ALTER TABLE photos ADD COLUMN focus_confidence REAL CHECK (focus_confidence IS NULL "
    "OR (focus_confidence >= 0 AND focus_confidence <= 1));"
    "ALTER TABLE photos ADD COLUMN focus_version TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE photos ADD COLUMN focus_error TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX photos_semantic ON photos(semantic_state, semantic_category);"
    "CREATE INDEX photos_eye ON photos(eye_result_state, eye_verdict);"
    "CREATE INDEX photos_focus ON photos(focus_state, focus_verdict);"
    "PRAGMA user_version=5;",

    // 5 -> 6
    "CREATE TABLE cluster_memberships ("
    "photo_path TEXT NOT NULL PRIMARY KEY REFERENCES photos(path) ON DELETE CASCADE,"
    "source_mtime_ns INTEGER NOT NULL,"
    "source_size_bytes INTEGER NOT NULL CHECK (source_size_bytes >= 0),"
    "fingerprint_hash TEXT CHECK (fingerprint_hash IS NULL OR length(fingerprint_hash) = 16),"
    "fingerprint_version TEXT NOT NULL,"
    "cluster_id TEXT NOT NULL,"
    "kind TEXT NOT NULL CHECK (kind IN ('singleton','burst','near_duplicate')));"
    "CREATE INDEX cluster_memberships_cluster ON cluster_memberships(cluster_id, photo_path);"
    "PRAGMA user_version=6;",

    // 6 -> 7: SQLite cannot change a CHECK constraint in place, so the table
    // is rebuilt with the two kinds for photos without time or fingerprint.
    "CREATE TABLE cluster_memberships_v7 ("
    "photo_path TEXT NOT NULL PRIMARY KEY REFERENCES photos(path) ON DELETE CASCADE,"
    "source_mtime_ns INTEGER NOT NULL,"
    "source_size_bytes INTEGER NOT NULL CHECK (source_size_bytes >= 0),"
    "fingerprint_hash TEXT CHECK (fingerprint_hash IS NULL OR length(fingerprint_hash) = 16),"
    "fingerprint_version TEXT NOT NULL,"
    "cluster_id TEXT NOT NULL,"
    "kind TEXT NOT NULL CHECK (kind IN "
    "('singleton','burst','near_duplicate','unknown_time','unknown_fingerprint')));"
    "INSERT INTO cluster_memberships_v7 SELECT * FROM cluster_memberships;"
    "DROP TABLE cluster_memberships;"
    "ALTER TABLE cluster_memberships_v7 RENAME TO cluster_memberships;"
    "CREATE INDEX cluster_memberships_cluster ON cluster_memberships(cluster_id, photo_path);"
    "PRAGMA user_version=7;",
};

} // namespace

// Meant to be called again with the version each step leaves behind: 0 gives the string that
// creates photos and sets version 1, then 1 gives the next, until 7 gives nullptr. Each string
// holds several statements, so it has to be run as a script, as sqlite3_exec does;
// sqlite3_prepare_v2 would compile just the first one. No step opens or commits a transaction.
// SQLite keeps the user version in the database file and rolls it back with the rest, so a caller
// that wraps a step in a transaction gets all of it or nothing.
const char* migrationStep(int found) {
    // The array size is taken from the initialiser, now 7 entries, so appending a step makes
    // version 7 acceptable without a change here. The cast keeps the comparison between signed
    // values. nullptr has two meanings the caller must tell apart by the version itself: 7 has
    // nothing left to do, while -1 or 8 is a version this table does not know.
    if (found < 0 || found >= static_cast<int>(sizeof kSteps / sizeof kSteps[0])) {
        return nullptr;
    }
    // The result points at a string literal, which lives as long as the program and must not be
    // freed. With found = 6 it is the rebuild of cluster_memberships: the copy uses SELECT *, so
    // the new table must list the same seven columns in the same order as the old. The old table
    // goes before the rename because its name has to be free, and the index is created anew
    // because dropping a table drops its indexes too.
    return kSteps[found];
}

} // namespace zorvik::catalog_schema
