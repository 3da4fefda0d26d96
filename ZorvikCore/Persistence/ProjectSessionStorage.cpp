/*
 * Stores window sessions as JSON blobs and reads them back, checking them on both ways. save
 * validates and fits the snapshot before its transaction opens, so a refused snapshot leaves the
 * table untouched. load passes rows, newest first, to readSnapshot and turns project and decoding
 * errors into warnings, so a damaged newest row does not hide the one before it.
 */
#include "ZorvikCore/Persistence/ProjectSessionStorage.h"

#include "ZorvikCore/Foundation/Date.h"
#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <limits>
#include <string_view>

namespace zorvik {

namespace {

// save writes the snapshot's own schemaVersion, not this constant, so a stored row loads only
// while the two are equal.
constexpr std::int64_t supportedSchemaVersion = 1;

WindowSessionSnapshot readSnapshot(const SQLRow& row, const ProjectID& projectID) {
    if (row.integer("schema_version") != supportedSchemaVersion) {
        throw ProjectError::incompatibleSchema("Unsupported session schema");
    }
    const auto& payload = row.data("payload");
    // Checked before decoding, so an oversized payload never reaches the JSON parser.
    if (payload.size() > ProjectSessionStorage::maximumPayloadBytes) {
        throw ProjectError::invalid("Oversized browser snapshot");
    }
    auto snapshot = json::decodeText<WindowSessionSnapshot>(
        std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    snapshot.validate(projectID);
    return snapshot;
}

} // namespace

std::int64_t ProjectSessionStorage::save(const WindowSessionSnapshot& snapshot,
                                         const ProjectID& projectID) {
    snapshot.validate(projectID);
    // Remembered photo views can outgrow the limit while every tab is within
    // its own: the least visible of them are given up rather than the save.
    WindowSessionSnapshot fitted = snapshot;
    const auto payload = fitted.fittedText(maximumPayloadBytes);
    if (payload.size() > maximumPayloadBytes) {
        throw ProjectError::invalid("Browser snapshot exceeds 1 MiB");
    }
    return connection_.transaction([&] {
        // MAX without GROUP BY yields one row even on an empty table, so front() has a row;
        // COALESCE turns its NULL into 0.
        const auto highest =
            connection_.rows("SELECT COALESCE(MAX(revision),0) AS revision FROM session_snapshots")
                .front()
                .integer("revision");
        // Adding 1 to the largest value would be signed overflow, which is undefined.
        if (highest == std::numeric_limits<std::int64_t>::max()) {
            throw ProjectError::invalid("Session revision exhausted");
        }
        const auto revision = highest + 1;
        connection_.execute("INSERT INTO session_snapshots VALUES(?,?,?,?)",
                            {SQLValue::integer(revision), SQLValue::integer(snapshot.schemaVersion),
                             SQLValue::blob(payload), SQLValue::real(Date::now().unixSeconds())});
        // Runs after the insert so that the new row counts among the two kept: with 4 and 5
        // stored, saving adds 6 and removes 4.
        connection_.execute("DELETE FROM session_snapshots WHERE revision NOT IN (SELECT revision "
                            "FROM session_snapshots ORDER BY revision DESC LIMIT 2)");
        return revision;
    });
}

SessionLoadResult ProjectSessionStorage::load(const ProjectID& projectID) {
    const auto rows = connection_.rows(
        "SELECT revision,schema_version,payload FROM session_snapshots ORDER BY revision DESC "
        "LIMIT 2");
    SessionLoadResult result;
    for (const auto& row : rows) {
        try {
            auto snapshot = readSnapshot(row, projectID);
            // Read before result is touched, so a bad revision column cannot leave a snapshot
            // without its revision.
            const auto revision = row.integer("revision");
            result.snapshot = std::move(snapshot);
            result.revision = revision;
            return result;
        } catch (const ProjectError& error) {
            result.warnings.push_back(error.message());
        } catch (const JsonDecodingError& error) {
            result.warnings.push_back(error.what());
        }
    }
    return result;
}

} // namespace zorvik
