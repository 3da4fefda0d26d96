// Readers of the catalogue: one photo, or a filtered page of photos.
#include "native/index/catalog/catalog.h"

#include "native/index/catalog/sqlite_support.h"

#include <cmath>
#include <limits>
#include <sqlite3.h>

namespace zorvik {
namespace {

// The 55 columns every read selects, in the order readRecord expects.
constexpr const char* kSelectRecord =
    "SELECT photos.path,mtime_ns,size_bytes,camera_model,capture_time,width,height,iso,"
    "analysis_state,exposure,analysis_version,analysis_error,focus_score,raw_exposure_error,"
    "raw_exposure.photo_path,raw_exposure.pixel_count,raw_exposure.black_level,"
    "raw_exposure.white_level,"
    "raw_exposure.r_samples,raw_exposure.r_near_black,raw_exposure.r_near_white,"
    "raw_exposure.r_at_white,raw_exposure.r_p99_signal,"
    "raw_exposure.g_samples,raw_exposure.g_near_black,raw_exposure.g_near_white,"
    "raw_exposure.g_at_white,raw_exposure.g_p99_signal,"
    "raw_exposure.b_samples,raw_exposure.b_near_black,raw_exposure.b_near_white,"
    "raw_exposure.b_at_white,raw_exposure.b_p99_signal,"
    "face_state,face_count,face_top_confidence,face_version,face_error,eye_result_state,"
    "semantic_state,semantic_category,semantic_confidence,semantic_version,semantic_error,"
    "eye_verdict,eye_confidence,eye_version,eye_error,"
    "focus_state,focus_verdict,focus_confidence,focus_version,focus_error,"
    "cluster_memberships.cluster_id,cluster_memberships.kind "
    "FROM photos LEFT JOIN raw_exposure ON raw_exposure.photo_path=photos.path "
    "LEFT JOIN cluster_memberships ON cluster_memberships.photo_path=photos.path";

// The 17 columns of the catalogue reply, in the order readListing expects.
constexpr const char* kSelectListing =
    "SELECT photos.path,mtime_ns,size_bytes,capture_time,camera_model,width,height,iso,"
    "analysis_state,exposure,face_state,face_count,eye_result_state,focus_state,focus_score,"
    "cluster_memberships.cluster_id,cluster_memberships.kind,analysis_error "
    "FROM photos LEFT JOIN cluster_memberships ON cluster_memberships.photo_path=photos.path";

// Points into SQLite's own memory for the current row, so the view is good only until the next
// step, reset or finalize of the statement. The blob is fetched before its length, the order
// SQLite asks for, and a NULL column gives an empty view instead of a null pointer.
std::string_view view(sqlite3_stmt* s, int column) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(s, column));
    const int size = sqlite3_column_bytes(s, column);
    return bytes != nullptr ? std::string_view(bytes, static_cast<std::size_t>(size))
                            : std::string_view();
}

// Copies the bytes, so the string outlives the row; a NULL column and an empty text both become an
// empty string. Where the two must differ, optionalText is used.
std::string text(sqlite3_stmt* s, int column) {
    return std::string(view(s, column));
}

bool isNull(sqlite3_stmt* s, int column) {
    return sqlite3_column_type(s, column) == SQLITE_NULL;
}

// Keeps NULL apart from a stored empty text, which comes back as an optional holding "".
std::optional<std::string> optionalText(sqlite3_stmt* s, int column) {
    return isNull(s, column) ? std::nullopt : std::optional<std::string>(text(s, column));
}

// As optionalText but without the copy: the view inside has the same short life as one from view.
std::optional<std::string_view> optionalView(sqlite3_stmt* s, int column) {
    return isNull(s, column) ? std::nullopt : std::optional<std::string_view>(view(s, column));
}

// The NULL test is needed because sqlite3_column_double gives 0.0 for NULL, which would pass for a
// real score of zero.
std::optional<float> optionalFloat(sqlite3_stmt* s, int column) {
    return isNull(s, column)
               ? std::nullopt
               : std::optional<float>(static_cast<float>(sqlite3_column_double(s, column)));
}

// The reverse of analysisStateText. NULL or an unexpected text reads as Unknown, so one odd row
// does not fail the whole read.
AnalysisState state(sqlite3_stmt* s, int column) {
    const std::string_view value = view(s, column);
    if (value == "Complete") {
        return AnalysisState::Complete;
    }
    return value == "Failed" ? AnalysisState::Failed : AnalysisState::Unknown;
}

// NULL, which the schema allows for a photo without a verdict, matches none of the names and ends
// as nullopt.
std::optional<ExposureVerdict> exposure(sqlite3_stmt* s, int column) {
    const std::string_view value = view(s, column);
    if (value == "Good") {
        return ExposureVerdict::Good;
    }
    if (value == "Suspect") {
        return ExposureVerdict::Suspect;
    }
    if (value == "Bad") {
        return ExposureVerdict::Bad;
    }
    return std::nullopt;
}

std::optional<EyeVerdict> eyeVerdict(sqlite3_stmt* s, int column) {
    const std::string_view value = view(s, column);
    if (value == "Open") {
        return EyeVerdict::Open;
    }
    // The explicit std::optional gives both branches a common type; the bare enumerator and
    // std::nullopt have none.
    return value == "Closed" ? std::optional(EyeVerdict::Closed) : std::nullopt;
}

std::optional<CatalogFocusVerdict> focusVerdict(sqlite3_stmt* s, int column) {
    const std::string_view value = view(s, column);
    if (value == "Sharp") {
        return CatalogFocusVerdict::Sharp;
    }
    if (value == "Soft") {
        return CatalogFocusVerdict::Soft;
    }
    return value == "Missed" ? std::optional(CatalogFocusVerdict::Missed) : std::nullopt;
}

// Reads five neighbouring columns from `first` on: samples, near black, near white, at white, p99
// signal. With first = 18 these are columns 18 to 22, so green starts at 23 and blue at 28. The
// braces fill the struct by position, so the column order is part of the contract.
RawChannelEvidence channel(sqlite3_stmt* s, int first) {
    return RawChannelEvidence{sqlite3_column_int64(s, first),
                              static_cast<float>(sqlite3_column_double(s, first + 1)),
                              static_cast<float>(sqlite3_column_double(s, first + 2)),
                              static_cast<float>(sqlite3_column_double(s, first + 3)),
                              static_cast<float>(sqlite3_column_double(s, first + 4))};
}

// Reads by column number, so a column added to or moved in kSelectRecord means renumbering here.
// Text goes through text and optionalText, whose copies let the record outlive the row.
PhotoRecord readRecord(sqlite3_stmt* s) {
    PhotoRecord r;
    r.path = text(s, 0);
    r.mtimeNs = sqlite3_column_int64(s, 1);
    r.sizeBytes = static_cast<std::uint64_t>(sqlite3_column_int64(s, 2));
    r.cameraModel = text(s, 3);
    r.captureTime = text(s, 4);
    r.width = static_cast<std::uint32_t>(sqlite3_column_int64(s, 5));
    r.height = static_cast<std::uint32_t>(sqlite3_column_int64(s, 6));
    r.iso = static_cast<std::uint32_t>(sqlite3_column_int64(s, 7));
    r.analysisState = state(s, 8);
    r.exposure = exposure(s, 9);
    r.analysisVersion = text(s, 10);
    r.analysisError = text(s, 11);
    r.focusScore = optionalFloat(s, 12);
    r.rawExposureError = text(s, 13);
    // Column 14 is raw_exposure.photo_path, declared NOT NULL, so it is NULL only when the LEFT
    // JOIN found no row. Without this test a photo lacking raw evidence would get one full of
    // zeros.
    if (!isNull(s, 14)) {
        RawExposureEvidence evidence;
        evidence.pixelCount = sqlite3_column_int64(s, 15);
        evidence.blackLevel = static_cast<std::uint32_t>(sqlite3_column_int64(s, 16));
        evidence.whiteLevel = static_cast<std::uint32_t>(sqlite3_column_int64(s, 17));
        evidence.red = channel(s, 18);
        evidence.green = channel(s, 23);
        evidence.blue = channel(s, 28);
        r.rawExposure = evidence;
    }
    r.faceState = state(s, 33);
    // A NULL count leaves faceCount unset, so "not counted" stays distinct from zero faces.
    if (!isNull(s, 34)) {
        r.faceCount = static_cast<std::uint32_t>(sqlite3_column_int64(s, 34));
    }
    r.faceTopConfidence = optionalFloat(s, 35);
    r.faceVersion = text(s, 36);
    r.faceError = text(s, 37);
    r.eyeState = state(s, 38);
    r.semanticState = state(s, 39);
    r.semanticCategory = optionalText(s, 40);
    r.semanticConfidence = optionalFloat(s, 41);
    r.semanticVersion = text(s, 42);
    r.semanticError = text(s, 43);
    r.eyeVerdict = eyeVerdict(s, 44);
    r.eyeConfidence = optionalFloat(s, 45);
    r.eyeVersion = text(s, 46);
    r.eyeError = text(s, 47);
    r.focusState = state(s, 48);
    r.focusVerdict = focusVerdict(s, 49);
    r.focusConfidence = optionalFloat(s, 50);
    r.focusVersion = text(s, 51);
    r.focusError = text(s, 52);
    r.clusterId = optionalText(s, 53);
    r.clusterKind = optionalText(s, 54);
    return r;
}

// The numbering follows kSelectListing and differs from readRecord: here capture time is column 3
// and camera model column 4. Text is read through view and optionalView, so a field holding a view
// must be used or copied before the statement steps on.
PhotoListing readListing(sqlite3_stmt* s) {
    PhotoListing r;
    r.path = view(s, 0);
    r.mtimeNs = sqlite3_column_int64(s, 1);
    r.sizeBytes = static_cast<std::uint64_t>(sqlite3_column_int64(s, 2));
    r.captureTime = view(s, 3);
    r.cameraModel = view(s, 4);
    r.width = static_cast<std::uint32_t>(sqlite3_column_int64(s, 5));
    r.height = static_cast<std::uint32_t>(sqlite3_column_int64(s, 6));
    r.iso = static_cast<std::uint32_t>(sqlite3_column_int64(s, 7));
    r.analysisState = state(s, 8);
    r.exposure = exposure(s, 9);
    r.faceState = state(s, 10);
    if (!isNull(s, 11)) {
        r.faceCount = static_cast<std::uint32_t>(sqlite3_column_int64(s, 11));
    }
    r.eyeState = state(s, 12);
    r.focusState = state(s, 13);
    r.focusScore = optionalFloat(s, 14);
    r.clusterId = optionalView(s, 15);
    r.clusterKind = optionalView(s, 16);
    r.analysisError = view(s, 17);
    return r;
}

} // namespace

// Yields at most one row: path is the primary key of photos, and photo_path that of both joined
// tables, so the joins cannot multiply it. One step is therefore enough.
Result<std::optional<PhotoRecord>> Catalog::getPhoto(const std::string& path) {
    const std::string sql = std::string(kSelectRecord) + " WHERE photos.path=?1";
    auto statement = sqlite::prepare(db_, sql.c_str());
    if (!statement) {
        return statement.failure();
    }
    sqlite3_stmt* s = statement->get();
    if (!sqlite::bindText(s, 1, path)) {
        return Failure{sqlite::dbError(db_)};
    }
    const int step = sqlite3_step(s);
    // A path the catalogue does not hold is a success with an empty optional, not a failure.
    if (step == SQLITE_DONE) {
        return std::optional<PhotoRecord>();
    }
    if (step != SQLITE_ROW) {
        return Failure{sqlite::dbError(db_)};
    }
    return std::optional<PhotoRecord>(readRecord(s));
}

// Streams every photo through one statement without collecting them, so memory does not grow with
// the catalogue here. The SQL has no ORDER BY, so `visit` must not count on an order. A failure
// midway leaves the earlier visits done.
Status Catalog::forEachListing(const std::function<void(const PhotoListing&)>& visit) {
    auto statement = sqlite::prepare(db_, kSelectListing);
    if (!statement) {
        return statement.failure();
    }
    sqlite3_stmt* s = statement->get();
    while (true) {
        const int step = sqlite3_step(s);
        if (step == SQLITE_DONE) {
            return success();
        }
        if (step != SQLITE_ROW) {
            return Failure{sqlite::dbError(db_)};
        }
        // The statement still stands on this row while `visit` runs; the next turn of the loop
        // steps on and ends the life of the row's views.
        visit(readListing(s));
    }
}

// Works in four stages: check the filter, build the SQL from fixed fragments, bind the values in
// the same order, then collect the rows. Set filters are joined with AND, and no filter value is
// written into the SQL text.
Result<std::vector<PhotoRecord>> Catalog::query(const QueryFilter& filter) {
    constexpr auto kMaximumOffset =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The offset is bound as a signed 64-bit integer; a larger one would turn negative in the
    // cast, and SQLite treats a negative OFFSET as 0, giving the first page again.
    if (filter.limit < 1 || filter.limit > 10000 || filter.offset > kMaximumOffset) {
        return Failure{"query limit must be 1..10000 and offset must fit SQLite"};
    }
    // The finite test comes first because NaN passes both range comparisons, and SQLite would bind
    // it as NULL, which matches no row.
    if (filter.minimumFocusScore &&
        (!std::isfinite(*filter.minimumFocusScore) || *filter.minimumFocusScore < 0.0f ||
         *filter.minimumFocusScore > 1.0f)) {
        return Failure{"minimum focus score must be finite and in 0..1"};
    }
    // Refused here so that a misspelt category is reported instead of looking like an empty
    // result.
    if (filter.semanticCategory && !isSemanticCategory(*filter.semanticCategory)) {
        return Failure{"unsupported semantic category"};
    }
    if (filter.clusterId &&
        (filter.clusterId->empty() || !sqlite::fitsSqliteText(*filter.clusterId))) {
        return Failure{"invalid cluster id"};
    }
    std::string firstDay;
    std::string lastDay;
    if (filter.date) {
        const std::string& date = *filter.date;
        const auto separator = date.find("..");
        // "2024-05-01..2024-05-03" splits at 10 into characters 0 to 9 and those from 12 on. An
        // open range such as "..2024-05-03" leaves one side empty and is refused; the same day on
        // both sides is allowed.
        if (separator != std::string::npos) {
            firstDay = date.substr(0, separator);
            lastDay = date.substr(separator + 2);
            // Both sides are validated first, so they have the fixed form YYYY-MM-DD and comparing
            // them as text gives calendar order.
            if (!isValidCatalogDate(firstDay) || !isValidCatalogDate(lastDay) ||
                firstDay > lastDay) {
                return Failure{"invalid query date range"};
            }
        } else if (isValidCatalogDate(date)) {
            // lastDay stays empty for a single day; that is what later picks one placeholder over
            // two, in the SQL and in the binding alike.
            firstDay = date;
        } else {
            return Failure{"query date must use YYYY-MM-DD or YYYY-MM-DD..YYYY-MM-DD"};
        }
    }

    // The constant condition lets each clause start with AND, whichever comes first. Every plain ?
    // takes the next number, so a clause added here needs its binding at the same place in the
    // block below.
    std::string sql = std::string(kSelectRecord) + " WHERE 1=1";
    if (filter.date) {
        // BETWEEN includes both end days. A photo whose capture_day is the default '' matches
        // neither form.
        sql += lastDay.empty() ? " AND capture_day=?" : " AND capture_day BETWEEN ? AND ?";
    }
    if (filter.analysisState) {
        sql += " AND analysis_state=?";
    }
    if (filter.exposure) {
        sql += " AND exposure=?";
    }
    if (filter.minimumFocusScore) {
        sql += " AND focus_score>=?";
    }
    if (filter.faceState) {
        sql += " AND face_state=?";
    }
    if (filter.minimumFaceCount) {
        // The state is required too, so a minimum of 0 still leaves out photos whose face analysis
        // is not Complete. Together with a faceState of Failed nothing can match.
        sql += " AND face_state='Complete' AND face_count>=?";
    }
    if (filter.semanticState) {
        sql += " AND semantic_state=?";
    }
    if (filter.semanticCategory) {
        sql += " AND semantic_state='Complete' AND semantic_category=?";
    }
    if (filter.eyeState) {
        sql += " AND eye_result_state=?";
    }
    if (filter.eyeVerdict) {
        sql += " AND eye_result_state='Complete' AND eye_verdict=?";
    }
    if (filter.focusState) {
        sql += " AND focus_state=?";
    }
    if (filter.focusVerdict) {
        sql += " AND focus_state='Complete' AND focus_verdict=?";
    }
    if (filter.clusterId) {
        // This condition undoes the LEFT JOIN for photos without a membership: their cluster_id is
        // NULL, and NULL = ? is not true.
        sql += " AND cluster_memberships.cluster_id=?";
    }
    // path is unique and breaks ties between equal capture times, so pages do not overlap while
    // the catalogue is unchanged. Limit 100 with offset 200 gives rows 201 to 300.
    sql += " ORDER BY capture_time, path LIMIT ? OFFSET ?";

    auto statement = sqlite::prepare(db_, sql.c_str());
    if (!statement) {
        return statement.failure();
    }
    sqlite3_stmt* s = statement->get();
    // SQLite numbers parameters from 1, hence the increment before each use. After a failed bind
    // the later ones are skipped, and one check of `bound` covers them all.
    int index = 0;
    bool bound = true;
    const auto bindText = [&](std::string_view value) {
        bound = bound && sqlite::bindText(s, ++index, value);
    };
    const auto bindInt = [&](std::int64_t value) {
        bound = bound && sqlite::bindInt64(s, ++index, value);
    };
    if (filter.date) {
        bindText(firstDay);
        if (!lastDay.empty()) {
            bindText(lastDay);
        }
    }
    if (filter.analysisState) {
        bindText(analysisStateText(*filter.analysisState));
    }
    if (filter.exposure) {
        bindText(exposureVerdictText(*filter.exposure));
    }
    if (filter.minimumFocusScore) {
        // The float widens to a double without change, so 0.7f is compared as roughly 0.69999999,
        // not as 0.7.
        bound = bound && sqlite3_bind_double(s, ++index, *filter.minimumFocusScore) == SQLITE_OK;
    }
    if (filter.faceState) {
        bindText(analysisStateText(*filter.faceState));
    }
    if (filter.minimumFaceCount) {
        bindInt(*filter.minimumFaceCount);
    }
    if (filter.semanticState) {
        bindText(analysisStateText(*filter.semanticState));
    }
    if (filter.semanticCategory) {
        bindText(*filter.semanticCategory);
    }
    if (filter.eyeState) {
        bindText(analysisStateText(*filter.eyeState));
    }
    if (filter.eyeVerdict) {
        bindText(eyeVerdictText(*filter.eyeVerdict));
    }
    if (filter.focusState) {
        bindText(analysisStateText(*filter.focusState));
    }
    if (filter.focusVerdict) {
        bindText(catalogFocusVerdictText(*filter.focusVerdict));
    }
    if (filter.clusterId) {
        bindText(*filter.clusterId);
    }
    // Last, because LIMIT and OFFSET close the SQL. The range checks at the top make both casts
    // exact.
    bindInt(static_cast<std::int64_t>(filter.limit));
    bindInt(static_cast<std::int64_t>(filter.offset));
    if (!bound) {
        return Failure{sqlite::dbError(db_)};
    }

    std::vector<PhotoRecord> page;
    while (true) {
        const int step = sqlite3_step(s);
        if (step == SQLITE_DONE) {
            // An offset past the last match ends here at once, with an empty page as a success.
            return page;
        }
        if (step != SQLITE_ROW) {
            // The rows gathered so far are dropped: the caller gets a whole page or a failure.
            return Failure{sqlite::dbError(db_)};
        }
        page.push_back(readRecord(s));
    }
}

} // namespace zorvik
