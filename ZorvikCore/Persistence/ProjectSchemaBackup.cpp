#include "ZorvikCore/Persistence/ProjectSchema.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Foundation/UUID.h"
#include "ZorvikCore/Platform/FileDescriptor.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/Platform/FileSystemCalls.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik::ProjectSchema {

namespace {

constexpr const char* createContext = "Create migration backup directory";

// The version a backup is due for, or absent when none is: a new database,
// a version table the migration must judge, the current version, or a
// version it refuses.
std::optional<std::int64_t> versionNeedingBackup(SQLiteConnection& connection) {
    const auto tables = connection.rows(
        "SELECT name FROM sqlite_master WHERE type='table' AND name='project_schema'");
    if (tables.size() != 1) {
        return std::nullopt;
    }
    const auto versions = connection.rows("SELECT version FROM project_schema");
    if (versions.size() != 1) {
        return std::nullopt;
    }
    const auto version = versions.front().integer("version");
    if (version < 1 || version >= currentVersion) {
        return std::nullopt;
    }
    return version;
}

// An earlier opening may have written a backup and then failed to migrate
// (busy database, full disk, crash): its folder is ours to use again when it
// is a private folder of this user. Anything else there is refused.
bool isPrivateFolderOfThisUser(int descriptor) {
    FileStatus status;
    try {
        status = fileStatus(descriptor, createContext);
    } catch (const SystemCallError& error) {
        throw ProjectError::storage(error);
    }
    return status.isDirectory() && status.userID == ::geteuid() && (status.mode & 077) == 0;
}

// Creates (mode 0700, parent not created) or reuses the backup folder and
// returns it open.
FileDescriptor backupFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) {
        FileDescriptor opened(::open(folder.c_str(), openFlags::readDirectory));
        if (!opened) {
            throw ProjectError::systemCall("Open migration backup directory", errno);
        }
        return opened;
    }
    if (errno != EEXIST) {
        throw ProjectError::systemCall(createContext, errno);
    }
    // O_NOFOLLOW and O_DIRECTORY: a link, or anything but a folder, does not
    // open, and the checks below look at what was opened.
    FileDescriptor existing(::open(folder.c_str(), openFlags::readDirectory));
    if (!existing || !isPrivateFolderOfThisUser(existing.get())) {
        throw ProjectError::systemCall(createContext, EEXIST);
    }
    return existing;
}

// Copies the database to `partialPath` and checks the copy through a
// read-only connection of its own (closed again before returning); returns
// the copy's version.
std::int64_t writeVerifiedCopy(SQLiteConnection& connection, const std::string& partialPath) {
    connection.backup(partialPath);
    SQLiteConnection copy(partialPath, true);
    const auto check = copy.rows("PRAGMA integrity_check");
    const auto* verdict = check.empty() ? nullptr : check.front().find("integrity_check");
    if (verdict == nullptr || verdict->textValue() == nullptr || *verdict->textValue() != "ok") {
        throw ProjectError::storage("Migration backup failed integrity verification");
    }
    const auto versions = copy.rows("SELECT version FROM project_schema");
    // An empty version table cannot come from a one-row source; it is
    // refused like any version outside 1 to 5.
    std::int64_t copiedVersion = 0;
    if (!versions.empty()) {
        copiedVersion = versions.front().integer("version");
    }
    if (copiedVersion < 1 || copiedVersion > currentVersion) {
        throw ProjectError::incompatibleSchema("Migration backup contains an unsupported version");
    }
    return copiedVersion;
}

} // namespace

void preserveBeforeMigration(SQLiteConnection& connection, const std::string& projectDirectory) {
    if (!versionNeedingBackup(connection)) {
        return;
    }
    const std::string folderPath = projectDirectory + "/" + backupFolderName;
    const FileDescriptor folder = backupFolder(folderPath);

    const std::string uuid = UUID::random().lowercased();
    const std::string partialName = "project-" + uuid + ".partial";
    const std::string partialPath = folderPath + "/" + partialName;
    try {
        const auto copiedVersion = writeVerifiedCopy(connection, partialPath);
        const std::string finalName = "project-v" + numberText::integer(copiedVersion) +
                                      "-before-v" + numberText::integer(currentVersion) + "-" +
                                      uuid + ".sqlite";
        try {
            renameNoReplace(folder.get(), partialName, folder.get(), finalName,
                            "Rename migration backup");
        } catch (const SystemCallError& error) {
            throw ProjectError::storage(error);
        }
    } catch (...) {
        // Each attempt's copy is about the database's size; left behind by
        // every failed opening (a full disk, say) they would pile up. Only
        // this attempt's files go; completed backups stay.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            ::unlinkat(folder.get(), (partialName + suffix).c_str(), 0);
        }
        throw;
    }
}

} // namespace zorvik::ProjectSchema
