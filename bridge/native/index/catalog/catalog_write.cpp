// Writers of the catalogue: the upsert of photo revisions and the setters of
// every analysis family.
#include "native/index/catalog/catalog.h"

#include "native/core/json_escape.h"

#include "native/index/catalog/catalog_schema.h"
#include "native/index/catalog/sqlite_support.h"

#include <cmath>
#include <limits>
#include <sqlite3.h>

namespace zorvik {
namespace {

using sqlite::bindInt64;
using sqlite::bindText;

// The largest 32-bit signed value, 2147483647, because sqlite3_bind_text takes its length as an
// int. The checks below refuse longer texts before they reach a statement.
constexpr std::size_t kMaximumText =
    static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// SQLite integers are signed 64-bit. A size above 2^63 - 1 would turn negative in the casts of
// bindRevision and of the revision comparison in upsertPhotos, so each writer refuses it first.
bool isSignedSize(std::uint64_t size) {
    return size <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// Both ends are included, so 0 and 1 pass. NaN and the infinities fail.
bool isFraction(float value) {
    return !std::isnan(value) && value >= 0.0f && value <= 1.0f;
}

// An absent value passes, since a confidence may be missing; a present one must lie in 0..1.
bool isOptionalFraction(std::optional<float> value) {
    return !value || isFraction(*value);
}

// Weaker than isValidRecord, as it does not check for UTF-8. The setters only update existing
// rows, and upsertPhotos stores no such path, so one matches no row written there.
bool isPath(const std::string& path) {
    return !path.empty() && sqlite::fitsSqliteText(path);
}

// Also used for error texts in setFaceFailure, where the same rule holds: not empty and not too
// long.
bool isVersionText(const std::string& text) {
    return !text.empty() && text.size() <= kMaximumText;
}

// Every float converts to double exactly, so the stored number narrows back to the same float. An
// absent value stays absent rather than becoming 0.
std::optional<double> widened(std::optional<float> value) {
    return value ? std::optional<double>(static_cast<double>(*value)) : std::nullopt;
}

// Checks only fields that upsertPhotos stores. The analysis, face, eye, semantic and focus fields
// of the record are neither checked nor written by the upsert; they have their own setters.
bool isValidRecord(const PhotoRecord& record) {
    // A path that is not UTF-8 would reach the program as U+FFFD and name no
    // file: it is never stored.
    return !record.path.empty() && sqlite::fitsSqliteText(record.path) &&
           cli::isValidUtf8(record.path) && isSignedSize(record.sizeBytes) &&
           record.cameraModel.size() <= kMaximumText && record.captureTime.size() <= kMaximumText;
}

// The three channels must together account for each pixel exactly once. For example 25 red, 50
// green and 25 blue samples fit a pixelCount of 100, while 25, 25 and 25 are refused. A single
// channel may have no samples.
bool isValidEvidence(const RawExposureEvidence& evidence) {
    const RawChannelEvidence* channels[] = {&evidence.red, &evidence.green, &evidence.blue};
    std::int64_t samples = 0;
    for (const auto* channel : channels) {
        // Tests the room left before adding, because signed overflow is undefined. `samples` never
        // goes below 0 here, so the subtraction itself cannot overflow.
        if (channel->samples < 0 ||
            channel->samples > std::numeric_limits<std::int64_t>::max() - samples) {
            return false;
        }
        samples += channel->samples;
        if (!isFraction(channel->nearBlack) || !isFraction(channel->nearWhite) ||
            !isFraction(channel->atWhite) || !isFraction(channel->p99Signal)) {
            return false;
        }
    }
    // A pixelCount of at least 1 refuses a default-made record. The black level must lie strictly
    // below the white level, so 512 and 16383 pass while two equal levels do not; 65535 is the
    // largest 16-bit value.
    return evidence.pixelCount >= 1 && evidence.blackLevel < evidence.whiteLevel &&
           evidence.whiteLevel <= 65535 && samples == evidence.pixelCount;
}

// The reset of the semantic, eye and focus families when a revision changes.
constexpr const char* kResetClassifications =
    "semantic_state='Unknown',semantic_category=NULL,semantic_confidence=NULL,"
    "semantic_version='',semantic_error='',"
    "eye_result_state='Unknown',eye_verdict=NULL,eye_confidence=NULL,eye_version='',"
    "eye_error='',"
    "focus_state='Unknown',focus_verdict=NULL,focus_confidence=NULL,focus_version='',"
    "focus_error=''";

// Keeps a classification column when the stored revision equals the new one.
#define ZORVIK_KEEP_IF_SAME(column, reset)                                                         \
    column "=CASE WHEN photos.mtime_ns=excluded.mtime_ns AND "                                     \
           "photos.size_bytes=excluded.size_bytes THEN photos." column " ELSE " reset " END"

// On a conflict `photos.` names the stored row and `excluded.` the new one. SQLite evaluates the
// right-hand sides before it assigns, so the CASE tests still see the old revision although
// mtime_ns is set first. With 100/5000 stored as Failed, a new 100/5000 resets analysis and face
// but keeps semantic, eye and focus results; 101/5000 resets those too. The final WHERE leaves a
// row alone when its revision is the same and its analysis Complete. Columns not named in the
// INSERT take their schema defaults.
constexpr const char* kUpsertSql =
    "INSERT INTO photos(path,mtime_ns,size_bytes,camera_model,capture_time,capture_day,width,"
    "height,iso) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9) "
    "ON CONFLICT(path) DO UPDATE SET "
    "mtime_ns=excluded.mtime_ns,size_bytes=excluded.size_bytes,"
    "camera_model=excluded.camera_model,capture_time=excluded.capture_time,"
    "capture_day=excluded.capture_day,width=excluded.width,height=excluded.height,"
    "iso=excluded.iso,"
    "analysis_state='Unknown',exposure=NULL,focus_score=NULL,analysis_version='',"
    "analysis_error='',raw_exposure_error='',"
    "face_state='Unknown',face_count=NULL,face_top_confidence=NULL,face_version='',"
    "face_error='',eye_state='Unknown',"                     //
    ZORVIK_KEEP_IF_SAME("semantic_state", "'Unknown'") ","   //
    ZORVIK_KEEP_IF_SAME("semantic_category", "NULL") ","     //
    ZORVIK_KEEP_IF_SAME("semantic_confidence", "NULL") ","   //
    ZORVIK_KEEP_IF_SAME("semantic_version", "''") ","        //
    ZORVIK_KEEP_IF_SAME("semantic_error", "''") ","          //
    ZORVIK_KEEP_IF_SAME("eye_result_state", "'Unknown'") "," //
    ZORVIK_KEEP_IF_SAME("eye_verdict", "NULL") ","           //
    ZORVIK_KEEP_IF_SAME("eye_confidence", "NULL") ","        //
    ZORVIK_KEEP_IF_SAME("eye_version", "''") ","             //
    ZORVIK_KEEP_IF_SAME("eye_error", "''") ","               //
    ZORVIK_KEEP_IF_SAME("focus_state", "'Unknown'") ","      //
    ZORVIK_KEEP_IF_SAME("focus_verdict", "NULL") ","         //
    ZORVIK_KEEP_IF_SAME("focus_confidence", "NULL") ","      //
    ZORVIK_KEEP_IF_SAME("focus_version", "''") ","           //
    ZORVIK_KEEP_IF_SAME("focus_error", "''")                 //
    " WHERE photos.mtime_ns<>excluded.mtime_ns OR photos.size_bytes<>excluded.size_bytes "
    "OR photos.analysis_state<>'Complete'";

#undef ZORVIK_KEEP_IF_SAME

// Runs a prepared single-row update and reports whether a row changed.
Result<bool> stepUpdate(sqlite3* db, sqlite3_stmt* statement) {
    // An UPDATE that returns no rows is finished after one step, so anything but SQLITE_DONE is an
    // error.
    if (sqlite3_step(statement) != SQLITE_DONE) {
        return Failure{sqlite::dbError(db)};
    }
    // SQLite counts the rows matched by the WHERE, even when the new values equal the old ones.
    // Zero therefore means that the path is not stored or has another revision; callers get false
    // for that, not a failure. The count belongs to the latest write on the connection, so it must
    // be read before another one runs.
    return sqlite3_changes(db) > 0;
}

// Binds three consecutive parameters in the order path, mtime, size; the SQL must number them so.
// With `first` = 5 they are ?5, ?6 and ?7. The caller must have passed the size through
// isSignedSize, or the cast could give a negative number.
bool bindRevision(sqlite3_stmt* s, int first, const std::string& path, std::int64_t mtimeNs,
                  std::uint64_t sizeBytes) {
    return bindText(s, first, path) && bindInt64(s, first + 1, mtimeNs) &&
           bindInt64(s, first + 2, static_cast<std::int64_t>(sizeBytes));
}

} // namespace

// Writes the batch in one transaction and counts what the lookup found for each record. The loop
// looks up the stored revision, skips finished rows, drops the cluster of a changed photo, upserts
// the row and deletes its old RAW evidence. A path given twice with the same revision counts once
// as inserted or by its stored state, then as unchanged, because the second lookup sees the first
// write.
Result<UpsertCounts> Catalog::upsertPhotos(const std::vector<PhotoRecord>& records) {
    UpsertCounts counts;
    if (records.empty()) {
        return counts;
    }
    // Checks the whole batch before the transaction begins, so one bad record refuses all of them
    // with nothing written.
    for (const auto& record : records) {
        if (!isValidRecord(record)) {
            return Failure{"invalid photo path or size"};
        }
    }
    auto transaction = sqlite::WriteTransaction::begin(db_);
    if (!transaction) {
        return transaction.failure();
    }
    auto& tx = **transaction;
    // The upsert alone cannot tell an insert from an update, so this lookup decides the counts. It
    // runs inside the transaction, so no other connection's change can slip in between it and the
    // upsert. The four statements are prepared once and reused for every record.
    auto lookup =
        sqlite::prepare(db_, "SELECT mtime_ns,size_bytes,analysis_state FROM photos WHERE path=?1");
    if (!lookup) {
        return tx.fail(lookup.error());
    }
    auto upsert = sqlite::prepare(db_, kUpsertSql);
    if (!upsert) {
        return tx.fail(upsert.error());
    }
    auto deleteRaw = sqlite::prepare(db_, "DELETE FROM raw_exposure WHERE photo_path=?1");
    if (!deleteRaw) {
        return tx.fail(deleteRaw.error());
    }
    auto dropCluster = sqlite::prepare(db_, catalog_schema::dropPhotoCluster);
    if (!dropCluster) {
        return tx.fail(dropCluster.error());
    }
    for (const auto& record : records) {
        // A statement that has been stepped must be reset before it can be bound again. The reset
        // keeps the old values, so they are cleared separately; the other statements in this loop
        // follow the same pattern.
        sqlite3_stmt* s = lookup->get();
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        if (!bindText(s, 1, record.path)) {
            return tx.failWithDbError();
        }
        const int found = sqlite3_step(s);
        bool finished = false;
        bool changedRevision = false;
        if (found == SQLITE_ROW) {
            const bool sameRevision =
                sqlite3_column_int64(s, 0) == record.mtimeNs &&
                sqlite3_column_int64(s, 1) == static_cast<std::int64_t>(record.sizeBytes);
            // "Unchanged" speaks of the file revision only. A row whose analysis is Unknown or
            // Failed counts as unchanged too, yet goes on to the upsert and has its analysis
            // reset.
            if (sameRevision) {
                ++counts.unchanged;
                // The text belongs to the statement and is valid only until the next step or
                // reset, so it is compared here and only the bool is kept.
                const auto* state = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
                finished = state != nullptr && std::string_view(state) == "Complete";
            } else {
                ++counts.changed;
                changedRevision = true;
            }
        } else if (found == SQLITE_DONE) {
            ++counts.inserted;
        } else {
            return tx.failWithDbError();
        }
        // Ends the read before the same row is written, so no cursor stays open on it. The column
        // values must not be used after this.
        sqlite3_reset(s);
        // Skipping is more than a shortcut: the upsert's WHERE would spare the photo row, but the
        // delete further down would still remove its RAW evidence. A finished row also keeps its
        // stored camera model, capture time and dimensions, whatever the record holds.
        if (finished) {
            continue;
        }
        // A cluster membership was made from one revision of the file, so it goes when the
        // revision changes. An unfinished row of the same revision keeps its membership.
        if (changedRevision) {
            s = dropCluster->get();
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
            if (!bindText(s, 1, record.path) || sqlite3_step(s) != SQLITE_DONE) {
                return tx.failWithDbError();
            }
        }

        s = upsert->get();
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        // Empty when the capture time does not start with a valid date, and the record is stored
        // all the same. The named local keeps the text alive until the step has run.
        const std::string day = captureDay(record.captureTime);
        if (!bindRevision(s, 1, record.path, record.mtimeNs, record.sizeBytes) ||
            !bindText(s, 4, record.cameraModel) || !bindText(s, 5, record.captureTime) ||
            !bindText(s, 6, day) || !bindInt64(s, 7, record.width) ||
            !bindInt64(s, 8, record.height) || !bindInt64(s, 9, record.iso)) {
            return tx.failWithDbError();
        }
        if (sqlite3_step(s) != SQLITE_DONE) {
            return tx.failWithDbError();
        }

        // The upsert has just cleared the exposure columns, so evidence from an earlier analysis
        // must not outlive them. For a newly inserted photo this normally finds nothing, which is
        // no error.
        s = deleteRaw->get();
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        if (!bindText(s, 1, record.path) || sqlite3_step(s) != SQLITE_DONE) {
            return tx.failWithDbError();
        }
    }
    // The counts describe stored rows only once the commit succeeds, so a failed commit returns
    // its failure in their place.
    auto committed = tx.commit();
    if (!committed) {
        return committed.failure();
    }
    return counts;
}

// With one record exactly one counter becomes 1, so testing two of them is enough. Unchanged may
// still mean that an unfinished analysis was reset, as in upsertPhotos.
Result<UpsertOutcome> Catalog::upsertPhoto(const PhotoRecord& record) {
    auto counts = upsertPhotos({record});
    if (!counts) {
        return counts.failure();
    }
    if (counts->inserted > 0) {
        return UpsertOutcome::Inserted;
    }
    return counts->changed > 0 ? UpsertOutcome::Changed : UpsertOutcome::Unchanged;
}

// Stores a finished exposure analysis together with its RAW evidence, in one transaction so that
// the two cannot disagree. The row is matched by path, mtime and size: a result computed from an
// older revision of the file changes nothing and returns false.
Result<bool> Catalog::setAnalysisResult(const std::string& path, std::int64_t mtimeNs,
                                        std::uint64_t sizeBytes, ExposureVerdict exposure,
                                        std::optional<float> focusScore,
                                        const std::optional<RawExposureEvidence>& rawExposure,
                                        const std::string& rawExposureError,
                                        const std::string& analysisVersion) {
    if (!isSignedSize(sizeBytes) || path.empty() || analysisVersion.empty()) {
        return Failure{"invalid exposure source revision or version"};
    }
    // An absent score is allowed and means that none was measured.
    if (focusScore && (!std::isfinite(*focusScore) || *focusScore < 0.0f || *focusScore > 1.0f)) {
        return Failure{"focus score must be finite and in 0..1"};
    }
    // Evidence and error exclude each other: a RAW measure either gave figures or failed. Both may
    // be missing.
    if (rawExposureError.size() > kMaximumText ||
        (rawExposure && (!isValidEvidence(*rawExposure) || !rawExposureError.empty()))) {
        return Failure{"invalid RAW evidence or error"};
    }
    auto transaction = sqlite::WriteTransaction::begin(db_);
    if (!transaction) {
        return transaction.failure();
    }
    auto& tx = **transaction;
    // Sets only the exposure and focus score columns with their state, version and errors. Face,
    // semantic, eye and focus verdict columns keep their values.
    auto update = sqlite::prepare(
        db_, "UPDATE photos SET analysis_state='Complete',exposure=?1,focus_score=?2,"
             "analysis_version=?3,analysis_error='',raw_exposure_error=?4 "
             "WHERE path=?5 AND mtime_ns=?6 AND size_bytes=?7");
    if (!update) {
        return tx.fail(update.error());
    }
    sqlite3_stmt* s = update->get();
    if (!bindText(s, 1, exposureVerdictText(exposure)) ||
        !sqlite::bindOptionalDouble(s, 2, widened(focusScore)) ||
        !bindText(s, 3, analysisVersion) || !bindText(s, 4, rawExposureError) ||
        !bindRevision(s, 5, path, mtimeNs, sizeBytes)) {
        return tx.failWithDbError();
    }
    auto changed = stepUpdate(db_, s);
    if (!changed) {
        return tx.fail(changed.error());
    }
    // No row has this path and revision. Nothing was written, so the commit only closes the
    // transaction, and the evidence stored for the path stays as it is.
    if (!*changed) {
        auto committed = tx.commit();
        if (!committed) {
            return committed.failure();
        }
        return false;
    }
    auto deleteRaw = sqlite::prepare(db_, "DELETE FROM raw_exposure WHERE photo_path=?1");
    if (!deleteRaw) {
        return tx.fail(deleteRaw.error());
    }
    auto dropCluster = sqlite::prepare(db_, catalog_schema::dropPhotoCluster);
    if (!dropCluster) {
        return tx.fail(dropCluster.error());
    }
    // Runs whether or not new evidence follows. It makes room for the insert, and without new
    // evidence it keeps figures of an earlier analysis from standing beside the new verdict.
    if (!bindText(deleteRaw->get(), 1, path) || sqlite3_step(deleteRaw->get()) != SQLITE_DONE) {
        return tx.failWithDbError();
    }
    if (rawExposure) {
        // The INSERT names no columns, so it relies on raw_exposure having exactly 19 of them in
        // this order: path, pixel count, black level, white level, then five per channel. A change
        // to the table must be matched here.
        auto insert = sqlite::prepare(db_, "INSERT INTO raw_exposure VALUES(?1,?2,?3,?4,?5,?6,?7,"
                                           "?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19)");
        if (!insert) {
            return tx.fail(insert.error());
        }
        s = insert->get();
        const auto& e = *rawExposure;
        bool bound = bindText(s, 1, path) && bindInt64(s, 2, e.pixelCount) &&
                     bindInt64(s, 3, e.blackLevel) && bindInt64(s, 4, e.whiteLevel);
        // Each channel fills five places: red 5 to 9, green 10 to 14, blue 15 to 19. After a
        // failed bind `bound` stays false and the remaining binds are skipped, so one test after
        // the loop covers them all.
        int index = 5;
        for (const RawChannelEvidence* channel : {&e.red, &e.green, &e.blue}) {
            bound = bound && bindInt64(s, index, channel->samples) &&
                    sqlite3_bind_double(s, index + 1, channel->nearBlack) == SQLITE_OK &&
                    sqlite3_bind_double(s, index + 2, channel->nearWhite) == SQLITE_OK &&
                    sqlite3_bind_double(s, index + 3, channel->atWhite) == SQLITE_OK &&
                    sqlite3_bind_double(s, index + 4, channel->p99Signal) == SQLITE_OK;
            index += 5;
        }
        if (!bound || sqlite3_step(s) != SQLITE_DONE) {
            return tx.failWithDbError();
        }
    }
    auto committed = tx.commit();
    if (!committed) {
        return committed.failure();
    }
    return true;
}

// Passes neither RAW evidence nor a RAW error, so a match also deletes evidence stored earlier and
// empties the RAW error.
Result<bool> Catalog::setAnalysisResult(const std::string& path, std::int64_t mtimeNs,
                                        std::uint64_t sizeBytes, ExposureVerdict exposure,
                                        std::optional<float> focusScore,
                                        const std::string& analysisVersion) {
    return setAnalysisResult(path, mtimeNs, sizeBytes, exposure, focusScore, std::nullopt, {},
                             analysisVersion);
}

// Passes no focus score either, so a score stored earlier for this revision is replaced by an
// absent one.
Result<bool> Catalog::setExposure(const std::string& path, std::int64_t mtimeNs,
                                  std::uint64_t sizeBytes, ExposureVerdict exposure,
                                  const std::string& analysisVersion) {
    return setAnalysisResult(path, mtimeNs, sizeBytes, exposure, std::nullopt, std::nullopt, {},
                             analysisVersion);
}

// Marks the analysis Failed and clears the results of every other family as well, face, semantic,
// eye and focus, so none of them stands beside a failed analysis. As with the results, a revision
// that no longer matches gives false and changes nothing.
Result<bool> Catalog::setAnalysisFailure(const std::string& path, std::int64_t mtimeNs,
                                         std::uint64_t sizeBytes, const std::string& error) {
    // The error must have text, because an empty analysis_error is what a successful result
    // writes.
    if (!isSignedSize(sizeBytes) || path.empty() || error.empty()) {
        return Failure{"invalid analysis failure source revision or error"};
    }
    auto transaction = sqlite::WriteTransaction::begin(db_);
    if (!transaction) {
        return transaction.failure();
    }
    auto& tx = **transaction;
    // kResetClassifications holds constants only and no parameters, so the numbers ?1 to ?4 stay
    // correct around it. eye_state is reset here by name, since the shared text covers the
    // separate column eye_result_state.
    const std::string sql =
        std::string("UPDATE photos SET analysis_state='Failed',exposure=NULL,focus_score=NULL,"
                    "analysis_version='',raw_exposure_error='',analysis_error=?1,"
                    "face_state='Unknown',face_count=NULL,face_top_confidence=NULL,"
                    "face_version='',face_error='',eye_state='Unknown',") +
        kResetClassifications + " WHERE path=?2 AND mtime_ns=?3 AND size_bytes=?4";
    auto update = sqlite::prepare(db_, sql.c_str());
    if (!update) {
        return tx.fail(update.error());
    }
    if (!bindText(update->get(), 1, error) ||
        !bindRevision(update->get(), 2, path, mtimeNs, sizeBytes)) {
        return tx.failWithDbError();
    }
    auto changed = stepUpdate(db_, update->get());
    if (!changed) {
        return tx.fail(changed.error());
    }
    // The DELETE goes by path alone and knows no revision. Without this test, a late failure for
    // an old revision would delete the evidence of the current one.
    if (*changed) {
        auto deleteRaw = sqlite::prepare(db_, "DELETE FROM raw_exposure WHERE photo_path=?1");
        if (!deleteRaw) {
            return tx.fail(deleteRaw.error());
        }
        if (!bindText(deleteRaw->get(), 1, path) || sqlite3_step(deleteRaw->get()) != SQLITE_DONE) {
            return tx.failWithDbError();
        }
    }
    auto committed = tx.commit();
    if (!committed) {
        return committed.failure();
    }
    return *changed;
}

// A single UPDATE, which SQLite applies wholly or not at all, so no explicit transaction is begun.
// It returns false when the path and revision match no row.
Result<bool> Catalog::setFaceResult(const std::string& path, std::int64_t mtimeNs,
                                    std::uint64_t sizeBytes, std::uint32_t faceCount,
                                    std::optional<float> topConfidence,
                                    const std::string& version) {
    // Confidence goes with faces: a count of 0 must come without one, while a count of 3 needs
    // one, such as 0.92. Any other pairing is refused.
    const bool confidenceFits =
        faceCount == 0 ? !topConfidence.has_value() : topConfidence && isFraction(*topConfidence);
    if (!isPath(path) || !isSignedSize(sizeBytes) || !isVersionText(version) || !confidenceFits) {
        return Failure{"invalid face detection result or source revision"};
    }
    auto update = sqlite::prepare(
        db_, "UPDATE photos SET face_state='Complete',face_count=?1,face_top_confidence=?2,"
             "face_version=?3,face_error='' WHERE path=?4 AND mtime_ns=?5 AND size_bytes=?6");
    if (!update) {
        return update.failure();
    }
    sqlite3_stmt* s = update->get();
    if (!bindInt64(s, 1, faceCount) || !sqlite::bindOptionalDouble(s, 2, widened(topConfidence)) ||
        !bindText(s, 3, version) || !bindRevision(s, 4, path, mtimeNs, sizeBytes)) {
        return Failure{sqlite::dbError(db_)};
    }
    return stepUpdate(db_, s);
}

// Clears the count and the confidence but keeps the version, so the row still tells which version
// failed.
Result<bool> Catalog::setFaceFailure(const std::string& path, std::int64_t mtimeNs,
                                     std::uint64_t sizeBytes, const std::string& error,
                                     const std::string& version) {
    if (!isPath(path) || !isSignedSize(sizeBytes) || !isVersionText(error) ||
        !isVersionText(version)) {
        return Failure{"invalid face failure or source revision"};
    }
    auto update = sqlite::prepare(
        db_, "UPDATE photos SET face_state='Failed',face_count=NULL,face_top_confidence=NULL,"
             "face_version=?1,face_error=?2 WHERE path=?3 AND mtime_ns=?4 AND size_bytes=?5");
    if (!update) {
        return update.failure();
    }
    sqlite3_stmt* s = update->get();
    if (!bindText(s, 1, version) || !bindText(s, 2, error) ||
        !bindRevision(s, 3, path, mtimeNs, sizeBytes)) {
        return Failure{sqlite::dbError(db_)};
    }
    return stepUpdate(db_, s);
}

namespace {

// Column names of one classification family. SQL parameters can stand for values but not for
// names, so writeClassification joins these into its statement; they must stay constants of the
// program and never come from input.
struct ClassificationColumns {
    const char* state;
    const char* verdict;
    const char* confidence;
    const char* version;
    const char* error;
};

constexpr ClassificationColumns kSemantic{"semantic_state", "semantic_category",
                                          "semantic_confidence", "semantic_version",
                                          "semantic_error"};
// The state column is eye_result_state. The similar eye_state is a different column, which this
// family does not write.
constexpr ClassificationColumns kEye{"eye_result_state", "eye_verdict", "eye_confidence",
                                     "eye_version", "eye_error"};
constexpr ClassificationColumns kFocus{"focus_state", "focus_verdict", "focus_confidence",
                                       "focus_version", "focus_error"};

// The one writer of the semantic, eye and focus families: a result (empty
// error, a verdict, an optional confidence) or a failure (an error, no verdict,
// no confidence).
Result<bool> writeClassification(sqlite3* db, const ClassificationColumns& columns,
                                 const std::string& path, std::int64_t mtimeNs,
                                 std::uint64_t sizeBytes, const std::string& verdict,
                                 std::optional<float> confidence, const std::string& version,
                                 const std::string& error) {
    // Exactly one of the two forms can hold. Verdict "Sharp" with 0.8 and no error is a result; an
    // error with neither verdict nor confidence is a failure. A call with both texts, or with
    // neither, matches no form and is refused.
    const bool isResult = error.empty() && !verdict.empty() && isOptionalFraction(confidence);
    const bool isFailure = !error.empty() && verdict.empty() && !confidence.has_value();
    if (!isPath(path) || !isSignedSize(sizeBytes) || !isVersionText(version) ||
        verdict.size() > kMaximumText || error.size() > kMaximumText || !(isResult || isFailure)) {
        return Failure{"invalid classification result or source revision"};
    }
    // The placeholders are the same for each family: ?1 to ?5 are state, verdict, confidence,
    // version and error, and ?6 to ?8 the revision. The binding below therefore needs no case per
    // family.
    const std::string sql = std::string("UPDATE photos SET ") + columns.state + "=?1," +
                            columns.verdict + "=?2," + columns.confidence + "=?3," +
                            columns.version + "=?4," + columns.error +
                            "=?5 WHERE path=?6 AND mtime_ns=?7 AND size_bytes=?8";
    auto update = sqlite::prepare(db, sql.c_str());
    if (!update) {
        return update.failure();
    }
    sqlite3_stmt* s = update->get();
    // A failure stores NULL rather than an empty text, the same absent value that the resets above
    // write.
    const bool verdictBound = isResult ? bindText(s, 2, verdict) : sqlite::bindNull(s, 2);
    if (!bindText(s, 1, isResult ? "Complete" : "Failed") || !verdictBound ||
        !sqlite::bindOptionalDouble(s, 3, widened(confidence)) || !bindText(s, 4, version) ||
        !bindText(s, 5, error) || !bindRevision(s, 6, path, mtimeNs, sizeBytes)) {
        return Failure{sqlite::dbError(db)};
    }
    return stepUpdate(db, s);
}

} // namespace

// The category arrives as free text, and writeClassification checks only its presence and length,
// so the allowed names are enforced here. The eye and focus setters take enumerations and need no
// such test.
Result<bool> Catalog::setSemanticResult(const std::string& path, std::int64_t mtimeNs,
                                        std::uint64_t sizeBytes, const std::string& category,
                                        std::optional<float> confidence,
                                        const std::string& version) {
    if (!isSemanticCategory(category)) {
        return Failure{"unsupported semantic category"};
    }
    return writeClassification(db_, kSemantic, path, mtimeNs, sizeBytes, category, confidence,
                               version, {});
}

// An empty error is refused: with the verdict empty too, writeClassification sees neither a result
// nor a failure.
Result<bool> Catalog::setSemanticFailure(const std::string& path, std::int64_t mtimeNs,
                                         std::uint64_t sizeBytes, const std::string& error,
                                         const std::string& version) {
    return writeClassification(db_, kSemantic, path, mtimeNs, sizeBytes, {}, std::nullopt, version,
                               error);
}

// eyeVerdictText gives a text for any code, so the verdict is never empty and the call counts as a
// result unless the confidence lies outside 0..1.
Result<bool> Catalog::setEyeResult(const std::string& path, std::int64_t mtimeNs,
                                   std::uint64_t sizeBytes, EyeVerdict verdict,
                                   std::optional<float> confidence, const std::string& version) {
    return writeClassification(db_, kEye, path, mtimeNs, sizeBytes, eyeVerdictText(verdict),
                               confidence, version, {});
}

// Replaces an earlier eye verdict and confidence of the same revision with NULL; the version that
// failed is kept.
Result<bool> Catalog::setEyeFailure(const std::string& path, std::int64_t mtimeNs,
                                    std::uint64_t sizeBytes, const std::string& error,
                                    const std::string& version) {
    return writeClassification(db_, kEye, path, mtimeNs, sizeBytes, {}, std::nullopt, version,
                               error);
}

// Writes the focus verdict family only. The numeric focus_score is a separate column that comes
// from setAnalysisResult and is not touched.
Result<bool> Catalog::setFocusResult(const std::string& path, std::int64_t mtimeNs,
                                     std::uint64_t sizeBytes, CatalogFocusVerdict verdict,
                                     std::optional<float> confidence, const std::string& version) {
    return writeClassification(db_, kFocus, path, mtimeNs, sizeBytes,
                               catalogFocusVerdictText(verdict), confidence, version, {});
}

// Clears the verdict and its confidence but leaves focus_score and the analysis state alone, so a
// failed focus verdict does not undo a finished exposure analysis.
Result<bool> Catalog::setFocusFailure(const std::string& path, std::int64_t mtimeNs,
                                      std::uint64_t sizeBytes, const std::string& error,
                                      const std::string& version) {
    return writeClassification(db_, kFocus, path, mtimeNs, sizeBytes, {}, std::nullopt, version,
                               error);
}

} // namespace zorvik
